#include "loopback_tls.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <openssl/err.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>

namespace {

[[noreturn]] void FailErrno(const std::string& what) {
    throw std::runtime_error("loopback client: " + what + ": " + std::strerror(errno));
}

[[noreturn]] void FailTls(const std::string& what) {
    char reason[256] = "";
    ERR_error_string_n(ERR_get_error(), reason, sizeof reason);
    throw std::runtime_error("TLS client: " + what + ": " + reason);
}

} // namespace

int ConnectToLoopback(std::uint16_t port) {
    const int socket = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (socket < 0)
        FailErrno("socket");
    sockaddr_in peer{};
    peer.sin_family = AF_INET;
    peer.sin_port = htons(port);
    peer.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(socket, reinterpret_cast<const sockaddr*>(&peer), sizeof peer) != 0) {
        ::close(socket);
        FailErrno("connect");
    }
    return socket;
}

TTlsContext::TTlsContext(const std::string& authority) : context_(SSL_CTX_new(TLS_client_method())) {
    if (!context_ || SSL_CTX_load_verify_locations(context_, authority.c_str(), nullptr) != 1)
        FailTls("cannot load the authority");
    // On a client this makes the handshake itself fail when the certificate does not chain to the
    // authority.
    SSL_CTX_set_verify(context_, SSL_VERIFY_PEER, nullptr);
    // A server that closes without close_notify has still ended the connection: no error.
    SSL_CTX_set_options(context_, SSL_OP_IGNORE_UNEXPECTED_EOF);
}

TTlsContext::~TTlsContext() {
    SSL_CTX_free(context_);
}

TTlsStream::TTlsStream(std::uint16_t port, const TTlsContext& context, const std::string& name,
                       int readLimitSeconds)
    : socket_(ConnectToLoopback(port)) {
    // Set before the handshake, so it also bounds each wait for the server's handshake replies.
    const timeval limit{readLimitSeconds, 0};
    ::setsockopt(socket_, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    session_ = SSL_new(context.Get());
    if (!session_ || SSL_set_fd(session_, socket_) != 1 ||
        SSL_set_tlsext_host_name(session_, name.c_str()) != 1 || SSL_set1_host(session_, name.c_str()) != 1 ||
        SSL_connect(session_) != 1) {
        // The destructor does not run when a constructor throws, so both are released here.
        // SSL_free accepts null, and SSL_set_fd leaves closing the socket to its owner.
        SSL_free(session_);
        ::close(socket_);
        FailTls("handshake");
    }
}

TTlsStream::~TTlsStream() {
    SSL_free(session_);
    ::close(socket_);
}

void TTlsStream::Write(std::string_view bytes) {
    // Partial writes are not enabled, so on this blocking socket success means the whole of
    // `bytes` was written.
    if (SSL_write(session_, bytes.data(), static_cast<int>(bytes.size())) != static_cast<int>(bytes.size()))
        FailTls("write");
}

std::size_t TTlsStream::Read(char* buffer, std::size_t size) {
    const int n = SSL_read(session_, buffer, static_cast<int>(size));
    if (n > 0)
        return static_cast<std::size_t>(n);
    const int error = SSL_get_error(session_, n);
    // Reached by close_notify or, through the context's option, by a bare end of the TCP stream.
    if (error == SSL_ERROR_ZERO_RETURN)
        return 0;
    FailTls("read (or no reply in time)");
}
