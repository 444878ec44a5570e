#include "support/scripted_server.h"

#include <arpa/inet.h>
#include <cerrno>
#include <fcntl.h>
#include <netinet/in.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <future>
#include <stdexcept>
#include <thread>

namespace scripted {
namespace {

// How long the server waits for the client at any step before it calls the script broken.
constexpr int StepTimeoutMs = 10000;

// Waits until `fd` is ready for `events` or the stop pipe is written; false when stopped or timed out.
bool WaitFor(int fd, short events, int stopFd, int timeoutMs) {
    pollfd entries[2] = {{fd, events, 0}, {stopFd, POLLIN, 0}};
    for (;;) {
        const int ready = ::poll(entries, 2, timeoutMs);
        if (ready < 0 && errno == EINTR)
            continue;
        return ready > 0 && !(entries[1].revents & POLLIN);
    }
}

// The first error OpenSSL queued on this thread, in its words.
std::string OpenSslReason() {
    const unsigned long code = ERR_peek_error();
    ERR_clear_error();
    const char* reason = code != 0 ? ERR_reason_error_string(code) : nullptr;
    return reason ? reason : "the connection ended";
}

using TlsContext = std::unique_ptr<SSL_CTX, decltype(&SSL_CTX_free)>;

TlsContext NewTlsContext(const TlsFiles& files) {
    TlsContext context(SSL_CTX_new(TLS_server_method()), SSL_CTX_free);
    if (!context || SSL_CTX_use_certificate_chain_file(context.get(), files.certificate.c_str()) != 1 ||
        SSL_CTX_use_PrivateKey_file(context.get(), files.key.c_str(), SSL_FILETYPE_PEM) != 1 ||
        SSL_CTX_check_private_key(context.get()) != 1)
        throw std::runtime_error("scripted server: no TLS with " + files.certificate + " and " + files.key +
                                 ": " + OpenSslReason());
    SSL_CTX_set_min_proto_version(context.get(), TLS1_2_VERSION);
    // Nothing goes out after the handshake that the script does not say: a client that closes with session
    // tickets unread would reset the connection.
    SSL_CTX_set_num_tickets(context.get(), 0);
    return context;
}

class Connection {
public:
    Connection(int fd, int stopFd, std::atomic<std::size_t>& sent, SSL_CTX* tls)
        : fd_(fd), stopFd_(stopFd), sent_(sent), tls_(tls) {}
    // Without SSL_shutdown: no close_notify goes out.
    ~Connection() {
        SSL_free(ssl_);
        ::close(fd_);
    }

    // Plays one script, after a TLS handshake when `tlsFirst` (unless the script expects that handshake to
    // fail); returns the deviation or "".
    std::string Play(const Script& script, bool tlsFirst) {
        if (tlsFirst && (script.empty() || script.front().kind != Step::Kind::ExpectHandshakeFailure)) {
            std::string problem = Handshake(/*failureExpected=*/false);
            if (!problem.empty())
                return "before step 1: " + problem;
        }
        for (std::size_t index = 0; index < script.size(); ++index) {
            const Step& step = script[index];
            std::string problem = PlayStep(step);
            if (!problem.empty())
                return "step " + std::to_string(index + 1) + ": " + problem;
            if (step.kind == Step::Kind::Hangup || step.kind == Step::Kind::Reset ||
                step.kind == Step::Kind::Stall || step.kind == Step::Kind::SayForever ||
                step.kind == Step::Kind::Trickle || step.kind == Step::Kind::ExpectHandshakeFailure)
                return {};
        }
        return AwaitClose();
    }

private:
    std::string PlayStep(const Step& step) {
        switch (step.kind) {
        case Step::Kind::Say:
            return SendAll(step.text.data(), step.text.size()) ? "" : "could not send";
        case Step::Kind::SayBytewise:
            for (char byte : step.text)
                if (!Pause(step.pause) || !SendAll(&byte, 1))
                    return "could not send";
            return {};
        case Step::Kind::SayForever:
            if (step.pause.count() == 0)
                SendUntilClosed(step.text);
            else
                SendPacedUntilClosed(step.text, step.text.size(), step.pause);
            return {};
        case Step::Kind::Trickle:
            SendPacedUntilClosed(step.text, 1, step.pause);
            return {};
        case Step::Kind::Expect:
        case Step::Kind::ExpectPrefix: {
            std::string line;
            if (!ReadLine(line))
                return "expected \"" + step.text + "\", the client sent \"" + pending_ + "\" and stopped";
            const bool matches = step.kind == Step::Kind::Expect
                                     ? line == step.text
                                     : line.compare(0, step.text.size(), step.text) == 0;
            return matches ? "" : "expected \"" + step.text + "\", got \"" + line + "\"";
        }
        case Step::Kind::Hangup:
            return {};
        case Step::Kind::Reset: {
            const linger abort{1, 0}; // closing with unsent or unread data and no linger time sends RST
            ::setsockopt(fd_, SOL_SOCKET, SO_LINGER, &abort, sizeof abort);
            return {};
        }
        case Step::Kind::Stall:
            return AwaitClose(/*tolerateData=*/true);
        case Step::Kind::StartTls:
            return Handshake(/*failureExpected=*/false);
        case Step::Kind::ExpectHandshakeFailure:
            return Handshake(/*failureExpected=*/true);
        }
        return "unknown step";
    }

    // The server's side of the TLS handshake; "" when it went as the script expects, else what went wrong.
    std::string Handshake(bool failureExpected) {
        if (!tls_)
            return "the server has no certificate for TLS";
        if (ssl_)
            return "TLS is on already";
        if (!pending_.empty())
            return "the client sent \"" + pending_ + "\" before the TLS handshake";
        // Non-blocking, so that every wait of TLS is a poll that the stop and the step's time limit end.
        ssl_ = SSL_new(tls_);
        if (!ssl_ || SSL_set_fd(ssl_, fd_) != 1 ||
            ::fcntl(fd_, F_SETFL, ::fcntl(fd_, F_GETFL) | O_NONBLOCK) != 0)
            return "TLS is not available: " + OpenSslReason();
        switch (CallTls([this] { return SSL_accept(ssl_); }, StepTimeoutMs)) {
        case TlsOutcome::Done:
            return failureExpected ? "the client finished the TLS handshake it should have abandoned" : "";
        case TlsOutcome::Failed: {
            const std::string reason = OpenSslReason();
            return failureExpected ? "" : "the TLS handshake failed: " + reason;
        }
        case TlsOutcome::TimedOut:
            break;
        }
        return "the client did not finish the TLS handshake";
    }

    enum class TlsOutcome { Done, Failed, TimedOut /* or the server stopped */ };

    // Runs a TLS call until it is done, waiting for the socket whenever the call asks to: at most
    // `timeoutMs` each time (-1: no limit), and never past the server's stop.
    template <typename Call> TlsOutcome CallTls(Call call, int timeoutMs) {
        for (;;) {
            ERR_clear_error();
            const int result = call();
            if (result == 1)
                return TlsOutcome::Done;
            const int error = SSL_get_error(ssl_, result);
            if (error != SSL_ERROR_WANT_READ && error != SSL_ERROR_WANT_WRITE)
                return TlsOutcome::Failed;
            if (!WaitFor(fd_, error == SSL_ERROR_WANT_READ ? POLLIN : POLLOUT, stopFd_, timeoutMs))
                return TlsOutcome::TimedOut;
        }
    }

    bool SendAll(const char* data, std::size_t size) {
        if (ssl_) {
            std::size_t written = 0;
            if (size > 0 &&
                CallTls([&] { return SSL_write_ex(ssl_, data, size, &written); }, -1) != TlsOutcome::Done)
                return false;
            sent_ += size;
            return true;
        }
        while (size > 0) {
            const ssize_t n = ::send(fd_, data, size, MSG_NOSIGNAL);
            if (n <= 0)
                return false;
            sent_ += static_cast<std::size_t>(n);
            data += n;
            size -= static_cast<std::size_t>(n);
        }
        return true;
    }

    // Sends `bytes` over and over while the client takes them, until it closes or the server is stopped. A
    // client that stops reading without closing leaves the server waiting here for the stop.
    void SendUntilClosed(const std::string& bytes) {
        if (ssl_) { // every TLS write waits as this loop does
            while (SendAll(bytes.data(), bytes.size())) {
            }
            return;
        }
        for (std::size_t at = 0;;) {
            pollfd entries[2] = {{fd_, POLLOUT, 0}, {stopFd_, POLLIN, 0}};
            if (::poll(entries, 2, -1) < 0 && errno != EINTR)
                return;
            if (entries[1].revents || (entries[0].revents & (POLLERR | POLLHUP)))
                return;
            if (!(entries[0].revents & POLLOUT))
                continue;
            const ssize_t n = ::send(fd_, bytes.data() + at, bytes.size() - at, MSG_NOSIGNAL | MSG_DONTWAIT);
            if (n < 0 && errno != EAGAIN && errno != EINTR)
                return;
            if (n > 0) {
                sent_ += static_cast<std::size_t>(n);
                at = (at + static_cast<std::size_t>(n)) % bytes.size();
            }
        }
    }

    // Waits `pause` unless the client closes or the server is stopped first; what the client sends in the
    // meantime is dropped. False when the wait ended early.
    bool Pause(std::chrono::milliseconds pause) {
        const auto end = std::chrono::steady_clock::now() + pause;
        for (auto left = pause; left.count() > 0;
             left = std::chrono::duration_cast<std::chrono::milliseconds>(end -
                                                                          std::chrono::steady_clock::now())) {
            const bool decrypted = Decrypted();
            pollfd entries[2] = {{fd_, POLLIN, 0}, {stopFd_, POLLIN, 0}};
            const int ready = ::poll(entries, 2, decrypted ? 0 : static_cast<int>(left.count()));
            if (ready < 0 && errno == EINTR)
                continue;
            if (ready < 0 || entries[1].revents)
                return false;
            if (decrypted || entries[0].revents) {
                char buffer[4096];
                if (Receive(buffer, sizeof buffer) <= 0)
                    return false;
            }
        }
        return true;
    }

    // Sends `bytes` in pieces of `piece` bytes, one piece every `pause`, over and over, until the client
    // closes or the server is stopped.
    void SendPacedUntilClosed(const std::string& bytes, std::size_t piece, std::chrono::milliseconds pause) {
        for (std::size_t at = 0; Pause(pause); at = (at + piece) % bytes.size())
            if (!SendAll(bytes.data() + at, std::min(piece, bytes.size() - at)))
                return;
    }

    // Bytes of the client that TLS decrypted already, so that no poll of the socket announces them.
    bool Decrypted() const { return ssl_ && SSL_pending(ssl_) > 0; }

    // Waits until the client's bytes are there to receive; false when the server stopped or the step's
    // time ran out.
    bool AwaitClient() const { return Decrypted() || WaitFor(fd_, POLLIN, stopFd_, StepTimeoutMs); }

    // Receives what the client sent, once it is there: > 0 bytes, <= 0 when the client closed or broke off.
    ssize_t Receive(char* buffer, std::size_t size) {
        if (!ssl_)
            return ::recv(fd_, buffer, size, 0);
        std::size_t received = 0;
        const TlsOutcome outcome =
            CallTls([&] { return SSL_read_ex(ssl_, buffer, size, &received); }, StepTimeoutMs);
        return outcome == TlsOutcome::Done ? static_cast<ssize_t>(received) : -1;
    }

    bool Fill() {
        if (!AwaitClient())
            return false;
        char buffer[4096];
        const ssize_t n = Receive(buffer, sizeof buffer);
        if (n <= 0)
            return false;
        pending_.append(buffer, static_cast<std::size_t>(n));
        return true;
    }

    // One CR LF ended line from the client, without its CR LF.
    bool ReadLine(std::string& line) {
        for (;;) {
            const std::size_t end = pending_.find("\r\n");
            if (end != std::string::npos) {
                line = pending_.substr(0, end);
                pending_.erase(0, end + 2);
                return true;
            }
            if (!Fill())
                return false;
        }
    }

    std::string AwaitClose(bool tolerateData = false) {
        for (;;) {
            if (!pending_.empty() && !tolerateData)
                return "unexpected data from the client: \"" + pending_ + "\"";
            pending_.clear();
            if (!AwaitClient())
                return "the client did not close the connection";
            char buffer[4096];
            const ssize_t n = Receive(buffer, sizeof buffer);
            if (n <= 0)
                return {};
            pending_.append(buffer, static_cast<std::size_t>(n));
        }
    }

    int fd_;
    int stopFd_;
    std::atomic<std::size_t>& sent_;
    SSL_CTX* tls_;       // none: plain text only
    SSL* ssl_ = nullptr; // once the handshake began
    std::string pending_;
};

// Plays each script on the next connection, on the server's own thread; returns the first deviation or "".
std::string PlayAll(const std::vector<Script>& scripts, int listenFd, int stopFd,
                    std::atomic<std::size_t>& sent, SSL_CTX* tls, bool tlsFirst) {
    // OpenSSL writes with write(), which raises SIGPIPE when the client has gone; this thread takes none
    // (the signal goes to the thread that wrote).
    sigset_t pipe;
    sigemptyset(&pipe);
    sigaddset(&pipe, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &pipe, nullptr);
    for (std::size_t index = 0; index < scripts.size(); ++index) {
        const std::string which = "connection " + std::to_string(index + 1) + ", ";
        if (!WaitFor(listenFd, POLLIN, stopFd, StepTimeoutMs))
            return which + "the client did not connect";
        Connection connection(::accept4(listenFd, nullptr, nullptr, SOCK_CLOEXEC), stopFd, sent, tls);
        std::string problem = connection.Play(scripts[index], tlsFirst);
        if (!problem.empty())
            return which + problem;
    }
    return {};
}

} // namespace

struct ScriptedServer::State {
    int listenFd = -1;
    int stopPipe[2] = {-1, -1};
    uint16_t port = 0;
    TlsContext tls{nullptr, SSL_CTX_free};
    std::atomic<std::size_t> sent{0};
    std::future<std::string> result;
};

ScriptedServer::ScriptedServer(std::vector<Script> connections) : ScriptedServer(std::move(connections), 0) {}

ScriptedServer::ScriptedServer(std::vector<Script> connections, uint16_t port)
    : ScriptedServer(std::move(connections), "127.0.0.1", port) {}

ScriptedServer::ScriptedServer(std::vector<Script> connections, const std::string& listenAddress,
                               uint16_t port)
    : ScriptedServer(std::move(connections), listenAddress, port, nullptr, TlsStart::StartTlsStep) {}

ScriptedServer::ScriptedServer(std::vector<Script> connections, const TlsFiles& tls, TlsStart start)
    : ScriptedServer(std::move(connections), "127.0.0.1", 0, &tls, start) {}

ScriptedServer::ScriptedServer(std::vector<Script> connections, const std::string& listenAddress,
                               const TlsFiles& tls, TlsStart start)
    : ScriptedServer(std::move(connections), listenAddress, 0, &tls, start) {}

ScriptedServer::ScriptedServer(std::vector<Script> connections, const std::string& listenAddress,
                               uint16_t port, const TlsFiles* tls, TlsStart start)
    : state_(std::make_unique<State>()) {
    State& s = *state_;
    if (tls)
        s.tls = NewTlsContext(*tls);
    s.listenFd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const int reuse = 1; // a fixed port must be free again at once when the test before used it
    ::setsockopt(s.listenFd, SOL_SOCKET, SO_REUSEADDR, &reuse, sizeof reuse);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    socklen_t length = sizeof address;
    if (::inet_pton(AF_INET, listenAddress.c_str(), &address.sin_addr) != 1)
        throw std::runtime_error("scripted server: no address " + listenAddress);
    if (s.listenFd < 0 || ::bind(s.listenFd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(s.listenFd, 8) != 0 ||
        ::getsockname(s.listenFd, reinterpret_cast<sockaddr*>(&address), &length) != 0 ||
        ::pipe2(s.stopPipe, O_CLOEXEC) != 0)
        throw std::runtime_error(std::string("scripted server: ") + std::strerror(errno));
    s.port = ntohs(address.sin_port);
    s.result =
        std::async(std::launch::async,
                   [listenFd = s.listenFd, stopFd = s.stopPipe[0], &sent = s.sent, context = s.tls.get(),
                    tlsFirst = tls && start == TlsStart::FirstByte, scripts = std::move(connections)] {
                       return PlayAll(scripts, listenFd, stopFd, sent, context, tlsFirst);
                   });
}

ScriptedServer::~ScriptedServer() {
    if (state_->result.valid()) {
        [[maybe_unused]] const ssize_t written = ::write(state_->stopPipe[1], "x", 1);
        state_->result.wait();
    }
    ::close(state_->listenFd);
    ::close(state_->stopPipe[0]);
    ::close(state_->stopPipe[1]);
}

uint16_t ScriptedServer::Port() const {
    return state_->port;
}

std::size_t ScriptedServer::BytesSent() const {
    return state_->sent;
}

std::string ScriptedServer::Finish() {
    return state_->result.get();
}

} // namespace scripted
