#include "support/imap_fetch_dropper.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <mutex>
#include <optional>
#include <random>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace {

// The length of the literal a line announces at its end ("{123}" or "{123+}"), if it does.
std::optional<std::size_t> LiteralAtEnd(std::string_view line) {
    if (line.empty() || line.back() != '}')
        return std::nullopt;
    const std::size_t open = line.rfind('{');
    if (open == std::string_view::npos)
        return std::nullopt;
    std::string_view digits = line.substr(open + 1, line.size() - open - 2);
    if (!digits.empty() && digits.back() == '+')
        digits.remove_suffix(1);
    if (digits.empty() || digits.find_first_not_of("0123456789") != std::string_view::npos)
        return std::nullopt;
    return static_cast<std::size_t>(std::stoull(std::string(digits)));
}

} // namespace

struct ImapFetchDropper::State {
    using Context = std::unique_ptr<SSL_CTX, decltype(&SSL_CTX_free)>;
    Context tls{nullptr, SSL_CTX_free};
    uint16_t upstream = 0;
    int listenFd = -1;
    int stopPipe[2] = {-1, -1};
    uint16_t port = 0;
    std::atomic<double> chance{0};
    std::atomic<std::size_t> dropped{0};
    std::mutex randomMutex;
    std::mt19937 random;
    std::thread acceptor;
    std::mutex connectionsMutex;
    std::vector<std::thread> connections;

    bool Drop() {
        const double p = chance;
        if (p <= 0)
            return false;
        std::lock_guard lock(randomMutex);
        return std::uniform_real_distribution<>(0, 1)(random) < p;
    }

    // The whole responses at the front of `pending`, filtered, taken out of it.
    std::string Filter(std::string& pending, bool& refuseNext) {
        std::string out;
        for (;;) {
            std::size_t at = 0;
            std::size_t end = std::string::npos;
            for (;;) {
                const std::size_t lf = pending.find("\r\n", at);
                if (lf == std::string::npos)
                    break;
                const std::optional<std::size_t> literal =
                    LiteralAtEnd(std::string_view(pending).substr(at, lf - at));
                if (!literal) {
                    end = lf + 2;
                    break;
                }
                at = lf + 2 + *literal;
                if (at > pending.size())
                    break;
            }
            if (end == std::string::npos)
                return out;
            const std::string response = pending.substr(0, end);
            pending.erase(0, end);
            const bool untagged = response.starts_with("* ") || response.starts_with("+");
            if (untagged && response.find(" FETCH (") != std::string::npos &&
                response.find("BODY[HEADER.FIELDS") != std::string::npos && Drop()) {
                ++dropped;
                refuseNext = true;
            } else if (!untagged && refuseNext) {
                out += response.substr(0, response.find(' ')) +
                       " NO [SERVERBUG] a message could not be read\r\n";
                refuseNext = false;
            } else {
                out += response;
            }
        }
    }

    void Serve(int client) {
        SSL* ssl = SSL_new(tls.get());
        const int up = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(upstream);
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (ssl && SSL_set_fd(ssl, client) == 1 && SSL_accept(ssl) == 1 && up >= 0 &&
            ::connect(up, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) {
            std::string pending;
            bool refuseNext = false;
            char buffer[16384];
            for (bool open = true; open;) {
                pollfd entries[3] = {{client, POLLIN, 0}, {up, POLLIN, 0}, {stopPipe[0], POLLIN, 0}};
                const bool decrypted = SSL_has_pending(ssl) == 1;
                if (::poll(entries, 3, decrypted ? 0 : -1) < 0 && errno != EINTR)
                    break;
                if (entries[2].revents)
                    break;
                if (decrypted || entries[0].revents) {
                    const int n = SSL_read(ssl, buffer, sizeof buffer);
                    open = n > 0 && ::send(up, buffer, static_cast<std::size_t>(n), MSG_NOSIGNAL) == n;
                }
                if (open && entries[1].revents) {
                    const ssize_t n = ::recv(up, buffer, sizeof buffer, 0);
                    if (n <= 0)
                        break;
                    pending.append(buffer, static_cast<std::size_t>(n));
                    const std::string out = Filter(pending, refuseNext);
                    open = out.empty() || SSL_write(ssl, out.data(), static_cast<int>(out.size())) > 0;
                }
            }
        }
        ERR_clear_error();
        SSL_free(ssl); // without a TLS goodbye, as a server that drops the connection
        if (up >= 0)
            ::close(up);
        ::close(client);
    }

    void Accept() {
        // OpenSSL writes with write(), which raises SIGPIPE when the client has gone.
        sigset_t pipe;
        sigemptyset(&pipe);
        sigaddset(&pipe, SIGPIPE);
        pthread_sigmask(SIG_BLOCK, &pipe, nullptr);
        for (;;) {
            pollfd entries[2] = {{listenFd, POLLIN, 0}, {stopPipe[0], POLLIN, 0}};
            if (::poll(entries, 2, -1) < 0 && errno != EINTR)
                return;
            if (entries[1].revents)
                return;
            if (!entries[0].revents)
                continue;
            const int client = ::accept4(listenFd, nullptr, nullptr, SOCK_CLOEXEC);
            if (client < 0)
                continue;
            std::lock_guard lock(connectionsMutex);
            connections.emplace_back([this, client] {
                sigset_t blocked;
                sigemptyset(&blocked);
                sigaddset(&blocked, SIGPIPE);
                pthread_sigmask(SIG_BLOCK, &blocked, nullptr);
                Serve(client);
            });
        }
    }
};

ImapFetchDropper::ImapFetchDropper(const scripted::TlsFiles& tls, uint16_t upstreamPort, unsigned seed)
    : state_(std::make_unique<State>()) {
    State& s = *state_;
    s.upstream = upstreamPort;
    s.random.seed(seed);
    s.tls.reset(SSL_CTX_new(TLS_server_method()));
    if (!s.tls || SSL_CTX_use_certificate_chain_file(s.tls.get(), tls.certificate.c_str()) != 1 ||
        SSL_CTX_use_PrivateKey_file(s.tls.get(), tls.key.c_str(), SSL_FILETYPE_PEM) != 1)
        throw std::runtime_error("IMAP FETCH dropper: no TLS with " + tls.certificate);
    SSL_CTX_set_num_tickets(s.tls.get(), 0);
    s.listenFd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (s.listenFd < 0 || ::bind(s.listenFd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(s.listenFd, 8) != 0 ||
        ::getsockname(s.listenFd, reinterpret_cast<sockaddr*>(&address), &length) != 0 ||
        ::pipe2(s.stopPipe, O_CLOEXEC) != 0)
        throw std::runtime_error(std::string("IMAP FETCH dropper: ") + std::strerror(errno));
    s.port = ntohs(address.sin_port);
    s.acceptor = std::thread([&s] { s.Accept(); });
}

ImapFetchDropper::~ImapFetchDropper() {
    State& s = *state_;
    [[maybe_unused]] const ssize_t written = ::write(s.stopPipe[1], "x", 1);
    s.acceptor.join();
    for (std::thread& connection : s.connections)
        connection.join();
    ::close(s.listenFd);
    ::close(s.stopPipe[0]);
    ::close(s.stopPipe[1]);
}

uint16_t ImapFetchDropper::Port() const {
    return state_->port;
}

void ImapFetchDropper::SetDropChance(double chance) {
    state_->chance = chance;
}

std::size_t ImapFetchDropper::Dropped() const {
    return state_->dropped;
}
