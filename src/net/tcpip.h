#pragma once

#include "net/component.h"
#include "net/errors.h"
#include "net/server_address.h"
#include "net/socket_posix.h"

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace tls {
class TSession;
}

enum TTraceLevel : uint8_t { tlCommand = 0, tlReply = 1, tlSocket = 2 };
using TTraceProc = std::function<void(const std::string& s, TTraceLevel level)>;

enum TSocketState { stNoSocket, stNotConnected, stConnected, stSocketError };

// The socket layer's start-up and shut-down, once each per program run. Stopping cancels every wait on
// the network still running on any thread, so the program ends promptly even in the middle of a cycle.
extern bool WinsockStarted;
void StartWinsock();
void StopWinsock();

// An address in network byte order as dotted decimal text, most significant byte first.
std::string AddressToText(uint32_t address);

// One blocking TCP connection that sends text lines and reads reply lines. It knows no protocol: T_Pop3 and
// T_SMTP add their dialogues. Time is bounded by TimeLimit: the name lookup and the connect each take at
// most that long, and so does every reply as a whole, from the moment its command went out (the greeting:
// from the connect) to its last line, however the server spaces its bytes. A reply that runs out of time,
// or a line that runs past MaxLineReadLength, ends the connection as finished, so the readers' failure
// paths apply. Login raises ETcpIpError (host not resolvable) or ESocketError (no connection); nothing else
// raises.
// Under the lines runs plain text or, once asked for, a TLS session (tls.h): the same limits, the same
// cancellation, the same reading; a TLS failure raises ETcpIpError with the reason and closes.
class T_TcpIp : public T_Vox_Component {
public:
    static constexpr std::chrono::seconds DefaultTimeLimit{60};
    // A line keeps at most this many bytes; the rest of a longer one is read and dropped.
    static constexpr std::size_t MaxLineLength = 1 << 20;
    // A line that goes on for longer than this is no line: the connection counts as finished.
    static constexpr std::size_t MaxLineReadLength = 16 << 20;
    static constexpr std::size_t BufferSize = 0x7f00;

    explicit T_TcpIp(TComponent* owner);
    ~T_TcpIp() override;

    std::string Hostname;
    TTraceProc OnTrace;
    // A PEM file of certificates trusted beside the system's, for a server whose certificate no public
    // authority signed; none when empty or missing.
    std::string TrustFile;

    virtual void Action();
    virtual void SendCommand(const std::string& line);
    virtual void Login();
    virtual void Logout();
    virtual bool Eof(int socket);

    // How long a lookup, a connect or a reply may take; tests of silent servers shorten it.
    void SetTimeLimit(std::chrono::milliseconds limit) { TimeLimit = limit; }
    // A signal, owned by the caller, that ends this connection's waits when raised from another thread; a
    // wait it ends ends the connection as finished. None by default.
    void SetCancelSignal(const sockets::CancelSignal* signal) { Canceller = signal; }

    // Everything the base Action received.
    const std::string& Stream() const { return stream_; }
    uint32_t Address() const { return address_; }
    bool Connected() const { return connected_; }
    bool Secured() const { return tls_ != nullptr; }

protected:
    virtual void OpenSocket(int& socket, uint16_t port, uint32_t address);

    // Login to a server given by its parts: TLS security starts the session before anything is read.
    void LoginTo(const TServerAddress& server);
    // Turns the open connection into TLS with the server LoginTo named; what was received before and not
    // read yet is dropped, as it came in plain text. A failure closes the connection and raises.
    void StartTls();
    // The server field as this protocol reads it, Port serving a bare host; malformed raises ETcpIpError.
    TServerAddress ServerAddress(TMailService service) const;

    int CreateSocket();
    void ConnectSocket(int& socket, uint16_t port, uint32_t address);
    TSocketState SocketState(int socket);
    void CloseSocket(int& socket);
    // Waits for bytes no longer than the current reply has time left.
    void Receive(int socket, char* buffer, long& count, long size);
    // Reads one line: the bytes before LF with every CR dropped, cut to its first MaxLineLength bytes. At
    // the end of the connection `line` keeps the value it had and the bytes gathered since the last LF are
    // dropped.
    void ReadLine(int socket, std::string& line);
    // Every send starts the clock of the reply to it.
    void SendBuffer(int socket, const char* data, long& count);
    // Sends the text whole, after anything still queued.
    void SendString(int socket, const std::string& text);
    // Queues bytes to go out while replies are read: whenever ReadLine waits for bytes, it sends whatever
    // the socket takes meanwhile, so a peer that stops reading until its replies are read never meets a
    // client that only writes. Closing the socket drops what is still queued.
    void QueueSend(std::string_view text);
    std::size_t QueuedBytes() const { return queued_.size() - queuedPos_; }
    // The bytes received and not read yet, receiving first when there are none, as Receive waits; empty
    // at the end of the connection. They count as read: for a reader that frames replies itself.
    std::string_view ReadSome(int socket);
    // Waits for the server to speak unasked, at most `limit`, or until `wake` is raised; no reply clock
    // runs meanwhile. Bytes: they are there, and the reply they begin gets TimeLimit from now. Ended: the
    // connection broke or the wait was cancelled, and counts as finished.
    enum class TUnasked { Bytes, Woken, TimedOut, Ended };
    TUnasked WaitUnasked(std::chrono::milliseconds limit, const sockets::CancelSignal& wake);
    // A goodbye that nobody waits for: sent as far as the socket takes it within PartingLimit, whatever
    // the cancel signal says, and dropped otherwise.
    static constexpr std::chrono::milliseconds PartingLimit{100};
    void SendParting(std::string_view text);
    void Trace(const std::string& text, TTraceLevel level) const;
    void TraceTlsFailure(const ETcpIpError& failure) const;
    // Eof as far as reading goes, without asking the socket: a closed or broken connection has already
    // ended a Receive by then. The readers ask it once per line, so it must cost no system call.
    bool ReadEnded(int socket) const { return Finished || socket == sockets::NoHandle; }
    // A failure that met the end of the connection (a reply cut short or empty) becomes TimedOut when that
    // end was the server running out of time.
    void ClassifyEnd(ETcpIpError& failure) const;
    // The next reply gets TimeLimit from now. A reply to a command sent ahead of it (pipelining) starts
    // its clock here once the reply before it has been read, never earlier than its command went out.
    void StartReplyClock();
    // What is left of the reply's time; zero once it is up.
    std::chrono::milliseconds ReplyTimeLeft() const;

    int Socket = sockets::NoHandle;
    uint16_t Port = 0;
    std::chrono::milliseconds TimeLimit = DefaultTimeLimit;
    const sockets::CancelSignal* Canceller = nullptr;
    bool Finished = false;

private:

    uint32_t address_ = sockets::NoAddress;
    // Before the first Login or send there is no reply to wait for: reading then waits not at all.
    std::chrono::steady_clock::time_point replyDeadline_;
    bool connected_ = false;
    bool ranOutOfTime_ = false; // a wait of this connection ended for lack of time
    std::string stream_;
    std::string peerName_; // the host the certificate must name
    std::unique_ptr<tls::TSession> tls_;
    // Received bytes that ReadLine has not consumed yet: [readPos_, readEnd_) of readBuffer_.
    std::vector<char> readBuffer_;
    std::size_t readPos_ = 0;
    std::size_t readEnd_ = 0;
    // Bytes queued to be sent: [queuedPos_, end) of queued_.
    std::string queued_;
    std::size_t queuedPos_ = 0;

    // Sends queued bytes as the socket takes them until bytes wait to be read; false when the wait ended
    // the connection as finished.
    bool SendQueuedUntilReadable(int socket);
};

// A dotted address or a host name to an IPv4 address in network byte order; -1 (all bits) on any failure,
// a lookup that takes longer than `limit` or is cancelled (the program's stop or `cancel`) included.
uint32_t ResolveHost(const std::string& name, std::chrono::milliseconds limit = T_TcpIp::DefaultTimeLimit,
                     const sockets::CancelSignal* cancel = nullptr);
