#pragma once

#include "tcpip/component.h"
#include "tcpip/errors.h"
#include "tcpip/server_address.h"
#include "tcpip/socket_posix.h"

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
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

// A dotted address or a host name to an IPv4 address in network byte order; -1 (all bits) on any failure.
uint32_t ResolveHost(const std::string& name);
// An address in network byte order as dotted decimal text, most significant byte first.
std::string AddressToText(uint32_t address);

// One blocking TCP connection that sends text lines and reads reply lines. It knows no protocol: T_Pop3 and
// T_SMTP add their dialogues. Every wait on the network ends after TimeLimit; a wait that runs out, like a
// reply line longer than MaxLineLength, ends the connection as finished, so the readers' failure paths apply.
// Login raises ETcpIpError (host not resolvable) or ESocketError (no connection); nothing else raises.
// Under the lines runs plain text or, once asked for, a TLS session (tls.h): the same limits, the same
// cancellation, the same reading; a TLS failure raises ETcpIpError with the reason and closes.
class T_TcpIp : public T_Vox_Component {
public:
    static constexpr std::chrono::seconds DefaultTimeLimit{60};
    static constexpr std::size_t MaxLineLength = 1 << 20;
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

    // How long any one wait on the network may take; tests of silent servers shorten it.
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
    void Receive(int socket, char* buffer, long& count, long size);
    // Reads one line: the bytes before LF with every CR dropped. At the end of the connection `line` keeps
    // the value it had and the bytes gathered since the last LF are dropped.
    void ReadLine(int socket, std::string& line);
    void SendBuffer(int socket, const char* data, long& count);
    void SendString(int socket, const std::string& text);
    void Trace(const std::string& text, TTraceLevel level) const;
    // Eof as far as reading goes, without asking the socket: a closed or broken connection has already
    // ended a Receive by then. The readers ask it once per line, so it must cost no system call.
    bool ReadEnded(int socket) const { return Finished || socket == sockets::NoHandle; }

    int Socket = sockets::NoHandle;
    uint16_t Port = 0;
    std::chrono::milliseconds TimeLimit = DefaultTimeLimit;
    const sockets::CancelSignal* Canceller = nullptr;
    bool Finished = false;

private:
    uint32_t address_ = sockets::NoAddress;
    bool connected_ = false;
    std::string stream_;
    std::string peerName_; // the host the certificate must name
    std::unique_ptr<tls::TSession> tls_;
    // Received bytes that ReadLine has not consumed yet: [readPos_, readEnd_) of readBuffer_.
    std::vector<char> readBuffer_;
    std::size_t readPos_ = 0;
    std::size_t readEnd_ = 0;
};
