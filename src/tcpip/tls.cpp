#include "tcpip/tls.h"

#include "tcpip/errors.h"

#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509_vfy.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <mutex>

namespace tls {
namespace {

using Clock = std::chrono::steady_clock;

constexpr std::size_t ReadAheadSize = 1 << 16;

// How long one wait of the transport may take: what is left of the handshake's limit, or of the limit of
// the send or receive under way, so that a record that trickles in cannot stretch a reply's time.
bool WaitLimit(TSession::TWait& wait, sockets::Duration& limit) {
    limit = wait.Limit;
    if (wait.Bounded) {
        const auto left = std::chrono::duration_cast<sockets::Duration>(wait.Deadline - Clock::now());
        if (left <= sockets::Duration::zero()) {
            wait.Error = ETIMEDOUT;
            return false;
        }
        limit = std::min(limit, left);
    }
    return true;
}

// The transport under the TLS session: the socket layer's bounded, cancellable sends and receives.
int TransportWrite(BIO* bio, const char* data, int count) {
    auto& wait = *static_cast<TSession::TWait*>(BIO_get_data(bio));
    BIO_clear_retry_flags(bio);
    sockets::Duration limit;
    if (!WaitLimit(wait, limit))
        return -1;
    const long sent = sockets::Send(wait.Socket, data, static_cast<std::size_t>(count), limit, wait.Cancel);
    if (sent < 0)
        wait.Error = sockets::LastSocketError();
    return static_cast<int>(sent);
}

int TransportRead(BIO* bio, char* buffer, int size) {
    auto& wait = *static_cast<TSession::TWait*>(BIO_get_data(bio));
    BIO_clear_retry_flags(bio);
    sockets::Duration limit;
    if (!WaitLimit(wait, limit))
        return -1;
    const long received =
        sockets::Receive(wait.Socket, buffer, static_cast<std::size_t>(size), limit, wait.Cancel);
    if (received < 0)
        wait.Error = sockets::LastSocketError();
    return static_cast<int>(received);
}

long TransportControl(BIO*, int command, long, void*) {
    return command == BIO_CTRL_FLUSH ? 1 : 0; // every write is on the wire already
}

BIO_METHOD* TransportMethod() {
    static BIO_METHOD* const method = [] {
        BIO_METHOD* m = BIO_meth_new(BIO_get_new_index() | BIO_TYPE_SOURCE_SINK, "pipster transport");
        BIO_meth_set_write(m, TransportWrite);
        BIO_meth_set_read(m, TransportRead);
        BIO_meth_set_ctrl(m, TransportControl);
        return m;
    }();
    return method;
}

// The first error OpenSSL queued, in its words.
std::string OpenSslReason() {
    const unsigned long code = ERR_peek_error();
    ERR_clear_error();
    if (code == 0)
        return "the connection ended";
    char text[256];
    ERR_error_string_n(code, text, sizeof text);
    return text;
}

// Why the handshake failed, in plain words.
std::string HandshakeFailure(ssl_st* ssl, const std::string& host, int socketError) {
    const long verdict = SSL_get_verify_result(ssl);
    if (verdict != X509_V_OK)
        return "The certificate of " + host + " was refused: " + X509_verify_cert_error_string(verdict);
    if (socketError == ECANCELED)
        return "The TLS handshake with " + host + " was cancelled";
    if (socketError == ETIMEDOUT)
        return "The TLS handshake with " + host + " timed out";
    if (socketError != 0)
        return "The TLS handshake with " + host + " failed: " + std::strerror(socketError);
    return "The TLS handshake with " + host + " failed: " + OpenSslReason();
}

ssl_ctx_st* NewContext(const std::string& trustFile) {
    SSL_CTX* context = SSL_CTX_new(TLS_client_method());
    if (!context)
        throw ETcpIpError("TLS is not available: " + OpenSslReason());
    SSL_CTX_set_min_proto_version(context, TLS1_2_VERSION);
    SSL_CTX_set_verify(context, SSL_VERIFY_PEER, nullptr);
    // A line protocol says where it ends; a server that drops the connection without a TLS goodbye is an
    // end like any other, not an error.
    SSL_CTX_set_options(context, SSL_OP_IGNORE_UNEXPECTED_EOF);
    // Fewer, larger reads: a scan's replies come in many small records, read as plain text is read, many
    // at a time.
    SSL_CTX_set_read_ahead(context, 1);
    SSL_CTX_set_default_read_buffer_len(context, ReadAheadSize);
    SSL_CTX_set_default_verify_paths(context);
    std::error_code unreadable;
    if (!trustFile.empty() && std::filesystem::exists(trustFile, unreadable)) {
        if (SSL_CTX_load_verify_locations(context, trustFile.c_str(), nullptr) != 1) {
            SSL_CTX_free(context);
            throw ETcpIpError("The trusted certificates in " + trustFile +
                              " cannot be read: " + OpenSslReason());
        }
        // A certificate in the file is trusted by itself, even when it is a server's own and not a CA's.
        X509_STORE_set_flags(SSL_CTX_get_cert_store(context), X509_V_FLAG_PARTIAL_CHAIN);
    }
    return context;
}

// When a file was last changed; the minimum when it is not there.
std::filesystem::file_time_type Changed(const std::string& path) {
    std::error_code error;
    const auto time =
        path.empty() ? std::filesystem::file_time_type::min() : std::filesystem::last_write_time(path, error);
    return error ? std::filesystem::file_time_type::min() : time;
}

// The system's bundle of trusted certificates, as SSL_CTX_set_default_verify_paths finds it.
std::string SystemTrustFile() {
    const char* chosen = std::getenv(X509_get_default_cert_file_env());
    return chosen ? chosen : X509_get_default_cert_file();
}

// Reading the system's trust store takes tens of milliseconds, so the context is made once and made
// anew only when the store or the trust file changes. The caller owns one reference to what it gets.
ssl_ctx_st* SharedContext(const std::string& trustFile) {
    struct TCached {
        SSL_CTX* Context = nullptr;
        std::string TrustFile, SystemFile;
        std::filesystem::file_time_type TrustChanged, SystemChanged;
    };
    static std::mutex guard;
    static TCached cached;
    const std::string systemFile = SystemTrustFile();
    const auto trustChanged = Changed(trustFile);
    const auto systemChanged = Changed(systemFile);
    const std::lock_guard<std::mutex> lock(guard);
    if (!cached.Context || cached.TrustFile != trustFile || cached.TrustChanged != trustChanged ||
        cached.SystemFile != systemFile || cached.SystemChanged != systemChanged) {
        SSL_CTX* fresh = NewContext(trustFile);
        SSL_CTX_free(cached.Context);
        cached = {fresh, trustFile, systemFile, trustChanged, systemChanged};
    }
    SSL_CTX_up_ref(cached.Context);
    return cached.Context;
}

} // namespace

TSession::TSession(sockets::Handle socket, const std::string& host, const std::string& trustFile,
                   sockets::Duration limit, const sockets::CancelSignal* cancel)
    : context_(SharedContext(trustFile)), wait_{socket, limit, cancel, true, Clock::now() + limit, 0} {
    ssl_ = SSL_new(context_);
    BIO* transport = ssl_ ? BIO_new(TransportMethod()) : nullptr;
    if (!transport) {
        SSL_free(ssl_);
        SSL_CTX_free(context_);
        throw ETcpIpError("TLS is not available: " + OpenSslReason());
    }
    BIO_set_data(transport, &wait_);
    BIO_set_init(transport, 1);
    SSL_set_bio(ssl_, transport, transport);
    // The name is checked against the certificate (as an address when it is one); SNI carries names only.
    SSL_set1_host(ssl_, host.c_str());
    if (sockets::ParseDottedAddress(host) == sockets::NoAddress)
        SSL_set_tlsext_host_name(ssl_, host.c_str());
    ERR_clear_error();
    if (SSL_connect(ssl_) != 1) {
        const std::string reason = HandshakeFailure(ssl_, host, wait_.Error);
        SSL_free(ssl_);
        SSL_CTX_free(context_);
        throw ETcpIpError(reason);
    }
    wait_.Bounded = false;
}

TSession::~TSession() {
    if (!broken_) {
        wait_.Limit = sockets::Duration::zero(); // the goodbye goes when it fits, never waits
        wait_.Cancel = nullptr;
        wait_.Bounded = false;
        SSL_shutdown(ssl_);
    }
    SSL_free(ssl_);
    SSL_CTX_free(context_);
    ERR_clear_error();
}

long TSession::Failed(int result) {
    const int kind = SSL_get_error(ssl_, result);
    if (kind == SSL_ERROR_ZERO_RETURN)
        return 0;
    broken_ = true;
    ERR_clear_error();
    errno = wait_.Error != 0 ? wait_.Error : EPROTO;
    return -1;
}

bool TSession::StartTransfer(sockets::Duration limit, const sockets::CancelSignal* cancel) {
    if (broken_) {
        errno = EPIPE;
        return false;
    }
    wait_.Limit = limit;
    wait_.Cancel = cancel;
    wait_.Error = 0;
    wait_.Bounded = true;
    wait_.Deadline = Clock::now() + limit;
    return true;
}

long TSession::Send(const char* data, std::size_t count, sockets::Duration limit,
                    const sockets::CancelSignal* cancel) {
    if (!StartTransfer(limit, cancel))
        return -1;
    std::size_t written = 0;
    if (count == 0)
        return 0;
    const int result = SSL_write_ex(ssl_, data, count, &written);
    return result == 1 ? static_cast<long>(written) : Failed(result);
}

long TSession::Receive(char* buffer, std::size_t size, sockets::Duration limit,
                       const sockets::CancelSignal* cancel) {
    if (!StartTransfer(limit, cancel))
        return -1;
    std::size_t read = 0;
    const int result = SSL_read_ex(ssl_, buffer, size, &read);
    return result == 1 ? static_cast<long>(read) : Failed(result);
}

// SSL_pending counts only the record being read: with read-ahead, the records after it already lie in the
// session's buffer, and the socket has nothing more to say about them.
bool TSession::Pending() const {
    return SSL_has_pending(ssl_) == 1;
}

std::string TSession::Version() const {
    return SSL_get_version(ssl_);
}

} // namespace tls
