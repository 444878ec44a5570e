/*
 * Runs one TCP connection at a time, plain or under TLS, on top of the sockets layer. LoginTo
 * resolves the host, connects, secures the socket if asked and starts the clock for the greeting.
 * Incoming bytes pass through Receive into one buffer that ReadLine and ReadSome share; outgoing
 * bytes leave at once through SendBuffer or wait in a queue that the next Receive or SendString
 * empties first. Receiving reports its end through flags: Finished stops further reading, and
 * ranOutOfTime_ lets ClassifyEnd name a timeout. CloseSocket clears the session, buffer and queue
 * together, so nothing carries over to the next connection.
 */
#include "net/tcpip.h"

#include "net/tls.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

bool WinsockStarted = false;

// Undoes the program-wide cancel an earlier stop left raised; without that every later wait would
// fail with ECANCELED. Call it only while no thread waits on the network.
void StartWinsock() {
    sockets::ResetCancel();
    WinsockStarted = true;
}

void StopWinsock() {
    // A stop without a start must not raise the cancel, which would stay raised until the next
    // start.
    if (WinsockStarted)
        sockets::CancelBlockingCalls();
    WinsockStarted = false;
}

uint32_t ResolveHost(const std::string& name, std::chrono::milliseconds limit,
                     const sockets::CancelSignal* cancel) {
    if (name.empty())
        return sockets::NoAddress;
    const uint32_t dotted = sockets::ParseDottedAddress(name);
    return dotted != sockets::NoAddress ? dotted : sockets::LookUpHost(name, limit, cancel);
}

std::string AddressToText(uint32_t address) {
    const auto* bytes = reinterpret_cast<const unsigned char*>(&address); // network order: first byte first
    return std::to_string(bytes[0]) + "." + std::to_string(bytes[1]) + "." + std::to_string(bytes[2]) + "." +
           std::to_string(bytes[3]);
}

T_TcpIp::T_TcpIp(TComponent* owner) : T_Vox_Component(owner), readBuffer_(BufferSize) {}

T_TcpIp::~T_TcpIp() {
    // Closing traces too, and no handler should be called from an object that is being destroyed.
    OnTrace = nullptr;
    if (Socket != sockets::NoHandle)
        T_TcpIp::Logout();
}

void T_TcpIp::Trace(const std::string& text, TTraceLevel level) const {
    if (OnTrace)
        OnTrace(text, level);
}

// Takes Hostname literally, without parsing a scheme or port out of it; ServerAddress does that
// for callers of LoginTo.
void T_TcpIp::Login() {
    LoginTo({Hostname, Port, TSecurity::Plain, {}});
}

void T_TcpIp::LoginTo(const TServerAddress& server) {
    if (connected_)
        Logout();
    address_ = ResolveHost(server.Host, TimeLimit, Canceller);
    if (address_ == sockets::NoAddress)
        throw ETcpIpError("Couldn't resolve hostname " + server.Host, TFailureKind::HostNotFound);
    OpenSocket(Socket, server.Port, address_);
    // OpenSocket reports failure only through the handle; ConnectSocket has put the connect's
    // errno back for this line to read.
    if (Socket == sockets::NoHandle)
        throw ESocketError(static_cast<uint16_t>(sockets::LastSocketError()));
    // Left over from the previous connection, these would make Eof true at once or turn a later
    // failure into a timeout.
    Finished = false;
    ranOutOfTime_ = false;
    connected_ = true;
    peerName_ = server.Host;
    // The handshake gets a TimeLimit of its own and the reply clock starts after it, so a slow
    // handshake takes nothing from the greeting's time.
    if (server.Security == TSecurity::Tls)
        StartTls();
    StartReplyClock(); // the greeting's
}

void T_TcpIp::StartTls() {
    // Bytes that came before the handshake were plain text and must not be read later as if TLS
    // had carried them.
    readPos_ = readEnd_ = 0;
    try {
        tls_ = std::make_unique<tls::TSession>(Socket, peerName_, TrustFile, TimeLimit, Canceller);
    } catch (const ETcpIpError& failure) {
        // Traced before the logout, which sets Socket to NoHandle and so loses the ID the trace
        // names.
        TraceTlsFailure(failure);
        T_TcpIp::Logout();
        throw;
    }
    Trace("Secured socket ID " + std::to_string(Socket) + " with " + tls_->Version(), tlSocket);
}

// Why TLS failed, and of a refused certificate what it is, as the trace of a refused login shows its reply.
void T_TcpIp::TraceTlsFailure(const ETcpIpError& failure) const {
    Trace("TLS on socket ID " + std::to_string(Socket) + " failed: " + failure.what(), tlSocket);
    const auto* refused = dynamic_cast<const ECertificateError*>(&failure);
    if (!refused)
        return;
    const TCertificate& certificate = refused->Certificate;
    Trace("Verify result " + std::to_string(refused->Verdict) + "; certificate subject " +
              certificate.Subject + ", issuer " + certificate.Issuer + ", valid from " +
              certificate.NotBefore + " to " + certificate.NotAfter + ", SHA-256 " + certificate.Sha256,
          tlSocket);
}

// Port counts only for a bare host name: with Port 110, "host:995" for POP3 still gives port 995
// and TLS from the first byte.
TServerAddress T_TcpIp::ServerAddress(TMailService service) const {
    const auto server = ParseServerAddress(Hostname, service, Port);
    if (!server) // not the text itself: a user may have put a password in it
        throw ETcpIpError("The server field is in none of the forms a server can be given in");
    return *server;
}

void T_TcpIp::Logout() {
    CloseSocket(Socket);
    connected_ = false;
}

void T_TcpIp::OpenSocket(int& socket, uint16_t port, uint32_t address) {
    CloseSocket(socket);
    socket = CreateSocket();
    ConnectSocket(socket, port, address);
}

int T_TcpIp::CreateSocket() {
    return sockets::CreateStreamSocket();
}

// Takes the handle by reference, because a failed connect closes it and leaves NoHandle for the
// caller to see.
void T_TcpIp::ConnectSocket(int& socket, uint16_t port, uint32_t address) {
    if (sockets::Connect(socket, port, address, TimeLimit, Canceller) == 0) {
        Trace("Opened output socket " + std::to_string(port) + " to host " + AddressToText(address) +
                  " successfully; ID " + std::to_string(socket),
              tlSocket);
        return;
    }
    const int error = sockets::LastSocketError();
    if (sockets::IsWouldBlock(error))
        return;
    CloseSocket(socket);
    Trace("Failed to open output socket " + std::to_string(port) + " to host " + AddressToText(address),
          tlSocket);
    errno = error; // the close must not hide why the connect failed
}

TSocketState T_TcpIp::SocketState(int socket) {
    if (socket == sockets::NoHandle)
        return stNoSocket;
    switch (sockets::QueryPeer(socket)) {
    case sockets::PeerState::Connected:
        return stConnected;
    case sockets::PeerState::NotConnected:
        return stNotConnected;
    case sockets::PeerState::Error:
        break;
    }
    return stSocketError;
}

// NoHandle returns at once, so callers may close without asking first. The TLS session, buffer and
// queue are the object's only ones and go whichever handle is passed.
void T_TcpIp::CloseSocket(int& socket) {
    if (socket == sockets::NoHandle)
        return;
    tls_.reset(); // its goodbye needs the socket
    sockets::Close(socket);
    Trace("Closed socket ID " + std::to_string(socket), tlSocket);
    socket = sockets::NoHandle;
    readPos_ = readEnd_ = 0; // unread and unsent bytes belonged to that connection
    queued_.clear();
    queuedPos_ = 0;
}

// Both tests are needed: a socket can still have a peer name after the peer's orderly close, which
// only Finished records.
bool T_TcpIp::Eof(int socket) {
    return Finished || SocketState(socket) != stConnected;
}

// Replaces only the general kinds; one that already says something more exact, such as
// HostNotFound, stays.
void T_TcpIp::ClassifyEnd(ETcpIpError& failure) const {
    if (ranOutOfTime_ &&
        (failure.Kind == TFailureKind::ConnectionLost || failure.Kind == TFailureKind::ReplyBroken ||
         failure.Kind == TFailureKind::Unspecified))
        failure.Kind = TFailureKind::TimedOut;
}

// Sets one deadline for a whole reply, not for each receive: with a TimeLimit of 30 s, a piece
// that arrives after 25 s leaves 5 s for the rest.
void T_TcpIp::StartReplyClock() {
    replyDeadline_ = std::chrono::steady_clock::now() + TimeLimit;
}

std::chrono::milliseconds T_TcpIp::ReplyTimeLeft() const {
    const auto left =
        std::chrono::ceil<std::chrono::milliseconds>(replyDeadline_ - std::chrono::steady_clock::now());
    // Never negative: at zero the sockets layer still polls once, so bytes that have already
    // arrived are read.
    return std::max(left, std::chrono::milliseconds::zero());
}

void T_TcpIp::Receive(int socket, char* buffer, long& count, long size) {
    count = -1;
    // Queued commands must go out first, or both sides could wait for each other. On failure count
    // stays -1 and Finished is set.
    if (!SendQueuedUntilReadable(socket))
        return;
    do {
        count = tls_ ? tls_->Receive(buffer, static_cast<std::size_t>(size), ReplyTimeLeft(), Canceller)
                     : sockets::Receive(socket, buffer, static_cast<std::size_t>(size), ReplyTimeLeft(),
                                        Canceller);
        if (count <= 0) {
            const int error = sockets::LastSocketError();
            // An orderly close (0) sets no errno, so the old value must not decide; only a real
            // "would block" error goes round again.
            Finished = !sockets::IsWouldBlock(error) || count == 0;
            ranOutOfTime_ |= count < 0 && error == ETIMEDOUT;
        } else if (OnTrace)
            Trace("Received " + std::to_string(count) + " bytes on socket ID " + std::to_string(socket),
                  tlSocket);
    } while (!Finished && count <= 0);
}

// Gathers up to the LF across as many refills as it takes: "+OK\r" and then "\nabc" give "+OK" and
// leave "abc" buffered. `line` is assigned only once the LF is found; if the connection ends
// first, it keeps its old content.
void T_TcpIp::ReadLine(int socket, std::string& line) {
    std::string gathered;
    std::size_t length = 0; // of the line on the wire so far, dropped bytes included
    for (;;) {
        // Buffered bytes are used up before the end is checked, so lines that came with the last
        // receive are still delivered.
        if (readPos_ == readEnd_) {
            if (ReadEnded(socket))
                return;
            long count = 0;
            Receive(socket, readBuffer_.data(), count, static_cast<long>(readBuffer_.size()));
            if (count <= 0)
                return;
            readPos_ = 0;
            readEnd_ = static_cast<std::size_t>(count);
        }
        const char* begin = readBuffer_.data() + readPos_;
        const char* end = readBuffer_.data() + readEnd_;
        const auto* found =
            static_cast<const char*>(std::memchr(begin, '\n', static_cast<std::size_t>(end - begin)));
        const char* lf = found ? found : end;
        // Past MaxLineLength the text is dropped but still read up to its LF, so the next call
        // starts at a line's beginning.
        for (const char* piece = begin; piece < lf && gathered.size() < MaxLineLength;) { // CRs dropped
            const auto* cr =
                static_cast<const char*>(std::memchr(piece, '\r', static_cast<std::size_t>(lf - piece)));
            const char* pieceEnd = cr ? cr : lf;
            gathered.append(
                piece, std::min(static_cast<std::size_t>(pieceEnd - piece), MaxLineLength - gathered.size()));
            piece = pieceEnd + 1;
        }
        length += static_cast<std::size_t>(lf - begin);
        // Without an LF this equals readEnd_, which makes the next round refill the buffer.
        readPos_ = static_cast<std::size_t>(lf - readBuffer_.data());
        if (lf != end) {
            ++readPos_;
            line = std::move(gathered);
            return;
        }
        if (length > MaxLineReadLength) {
            Finished = true; // a peer that never ends its line must not keep us reading
            return;
        }
    }
}

// The view points into readBuffer_ and holds only until the next receive overwrites it. Bytes left
// behind by ReadLine come first; an empty view means nothing more could be read.
std::string_view T_TcpIp::ReadSome(int socket) {
    if (readPos_ == readEnd_) {
        if (ReadEnded(socket))
            return {};
        long count = 0;
        Receive(socket, readBuffer_.data(), count, static_cast<long>(readBuffer_.size()));
        if (count <= 0)
            return {};
        readPos_ = 0;
        readEnd_ = static_cast<std::size_t>(count);
    }
    const std::string_view bytes(readBuffer_.data() + readPos_, readEnd_ - readPos_);
    readPos_ = readEnd_;
    return bytes;
}

T_TcpIp::TUnasked T_TcpIp::WaitUnasked(std::chrono::milliseconds limit, const sockets::CancelSignal& wake) {
    if (ReadEnded(Socket))
        return TUnasked::Ended;
    // Bytes already taken off the socket do not make it readable again, so waiting on it could
    // miss them.
    if (readPos_ == readEnd_ && !(tls_ && tls_->Pending())) {
        switch (sockets::WaitReadable(Socket, limit, Canceller, wake)) {
        case sockets::Waited::Readable:
            break;
        case sockets::Waited::Woken:
            return TUnasked::Woken;
        case sockets::Waited::TimedOut:
            return TUnasked::TimedOut;
        case sockets::Waited::Failed:
            Finished = true;
            return TUnasked::Ended;
        }
    }
    // No command started the clock for what the peer sends unasked; the old deadline may be long
    // past and would fail the read. Bytes can also mean the peer closed, which that read then
    // finds.
    StartReplyClock();
    return TUnasked::Bytes;
}

// Passes no cancel signal, so a parting still goes out after Canceller was raised, within
// PartingLimit. Commands still queued are dropped, and the outcome is only traced.
void T_TcpIp::SendParting(std::string_view text) {
    if (Socket == sockets::NoHandle)
        return;
    queued_.clear();
    queuedPos_ = 0;
    const long sent = tls_ ? tls_->Send(text.data(), text.size(), PartingLimit, nullptr)
                           : sockets::Send(Socket, text.data(), text.size(), PartingLimit, nullptr);
    if (OnTrace)
        Trace("Sent " + std::to_string(sent) + " bytes on socket ID " + std::to_string(Socket), tlSocket);
}

// `count` goes in as the size and comes back as the send's result, -1 for a failure on a plain
// socket. The clock starts after the send, so time spent sending is not taken from the reply.
void T_TcpIp::SendBuffer(int socket, const char* data, long& count) {
    count = tls_ ? tls_->Send(data, static_cast<std::size_t>(count), TimeLimit, Canceller)
                 : sockets::Send(socket, data, static_cast<std::size_t>(count), TimeLimit, Canceller);
    StartReplyClock();
    if (OnTrace)
        Trace("Sent " + std::to_string(count) + " bytes on socket ID " + std::to_string(socket), tlSocket);
}

void T_TcpIp::SendString(int socket, const std::string& text) {
    // What was queued earlier goes first, to keep the commands in order.
    if (QueuedBytes() > 0) {
        long count = static_cast<long>(QueuedBytes());
        SendBuffer(socket, queued_.data() + queuedPos_, count);
        queued_.clear();
        queuedPos_ = 0;
    }
    long count = static_cast<long>(text.size());
    SendBuffer(socket, text.data(), count);
}

// Sends nothing and starts no clock. With 10 bytes queued and 4 of them sent, the 6 that wait move
// to the front and the new text follows.
void T_TcpIp::QueueSend(std::string_view text) {
    queued_.erase(0, queuedPos_); // what was sent goes, so the queue holds no more than is waiting
    queuedPos_ = 0;
    queued_.append(text);
}

// Sends the queue, but on a plain socket stops as soon as replies arrive: a server blocked on
// writing replies stops reading commands, and both sides would hang. False means the wait failed
// and Finished is set; true lets the receive go ahead, even after a failed send.
bool T_TcpIp::SendQueuedUntilReadable(int socket) {
    if (tls_) {
        // TLS cannot leave the socket part of a record, so what is queued goes out whole before the wait.
        // That never waits on a peer that waits for its replies to be read: a queued batch of commands is
        // far smaller than any peer's receive window.
        if (QueuedBytes() > 0) {
            const long sent =
                tls_->Send(queued_.data() + queuedPos_, QueuedBytes(), ReplyTimeLeft(), Canceller);
            if (OnTrace)
                Trace("Sent " + std::to_string(sent) + " bytes on socket ID " + std::to_string(socket),
                      tlSocket);
            queued_.clear(); // a failed send leaves a broken session, which the receive that follows meets
            queuedPos_ = 0;
        }
        return true;
    }
    // First without waiting: the socket usually takes the bytes at once.
    int ready = sockets::Writable;
    while (QueuedBytes() > 0) {
        if (ready & sockets::Writable) {
            const long sent =
                sockets::SendSome(socket, queued_.data() + queuedPos_, QueuedBytes(), Canceller);
            if (sent < 0) { // the peer is gone or the work cancelled: the receive that follows tells which
                queued_.clear();
                queuedPos_ = 0;
                break;
            }
            // The socket may take only part: of 100 bytes with 60 taken, 40 stay queued for the
            // next round.
            queuedPos_ += static_cast<std::size_t>(sent);
            if (sent > 0 && OnTrace)
                Trace("Sent " + std::to_string(sent) + " bytes on socket ID " + std::to_string(socket),
                      tlSocket);
            if (QueuedBytes() == 0)
                break;
        }
        // Replies are read first; the rest of the queue goes out with a later receive or send.
        if (ready & sockets::Readable)
            break;
        ready = sockets::WaitReadableOrWritable(socket, ReplyTimeLeft(), Canceller);
        if (ready < 0) {
            ranOutOfTime_ |= sockets::LastSocketError() == ETIMEDOUT;
            Finished = true;
            return false;
        }
    }
    return true;
}

void T_TcpIp::SendCommand(const std::string& line) {
    SendString(Socket, line + "\r\n");
    Trace(line, tlCommand);
}

// Reads until the peer closes and keeps everything in stream_. The clock started at login is not
// restarted, so the whole transfer shares one TimeLimit; when it runs out, the loop ends without
// an exception and stream_ holds what had come.
void T_TcpIp::Action() {
    Login();
    stream_.clear();
    while (!Eof(Socket)) {
        long count = 0;
        Receive(Socket, readBuffer_.data(), count, static_cast<long>(readBuffer_.size()));
        if (count > 0)
            stream_.append(readBuffer_.data(), static_cast<std::size_t>(count));
    }
}
