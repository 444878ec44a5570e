#include "net/tls.h"

#include "net/errors.h"

#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509_vfy.h>
#include <openssl/x509v3.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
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

TFailureKind CertificateFailure(long verdict) {
    switch (verdict) {
    case X509_V_ERR_CERT_HAS_EXPIRED:
        return TFailureKind::CertificateExpired;
    case X509_V_ERR_CERT_NOT_YET_VALID:
        return TFailureKind::CertificateNotYetValid;
    case X509_V_ERR_HOSTNAME_MISMATCH:
    case X509_V_ERR_IP_ADDRESS_MISMATCH:
        return TFailureKind::CertificateWrongName;
    case X509_V_ERR_DEPTH_ZERO_SELF_SIGNED_CERT:
    case X509_V_ERR_SELF_SIGNED_CERT_IN_CHAIN:
        return TFailureKind::CertificateSelfSigned;
    case X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT:
    case X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT_LOCALLY:
    case X509_V_ERR_UNABLE_TO_VERIFY_LEAF_SIGNATURE:
        return TFailureKind::CertificateUnknownAuthority;
    default:
        return TFailureKind::CertificateRefused;
    }
}

std::string Name(const X509_NAME* name) {
    BIO* out = BIO_new(BIO_s_mem());
    X509_NAME_print_ex(out, name, 0, XN_FLAG_RFC2253 & ~ASN1_STRFLGS_ESC_MSB);
    char* data = nullptr;
    const long length = BIO_get_mem_data(out, &data);
    std::string text(data, static_cast<std::size_t>(std::max(length, 0L)));
    BIO_free(out);
    return text;
}

std::string Time(const ASN1_TIME* time) {
    std::tm parts{};
    if (ASN1_TIME_to_tm(time, &parts) != 1)
        return "?";
    char text[32];
    std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S UTC", &parts);
    return text;
}

std::string Fingerprint(const X509* certificate) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    X509_digest(certificate, EVP_sha256(), digest, &length);
    std::string text;
    for (unsigned int i = 0; i < length; ++i) {
        char hex[4];
        std::snprintf(hex, sizeof hex, i == 0 ? "%02X" : ":%02X", digest[i]);
        text += hex;
    }
    return text;
}

std::string Pem(X509* certificate) {
    BIO* out = BIO_new(BIO_s_mem());
    PEM_write_bio_X509(out, certificate);
    char* data = nullptr;
    const long length = BIO_get_mem_data(out, &data);
    std::string text(data, static_cast<std::size_t>(std::max(length, 0L)));
    BIO_free(out);
    return text;
}

// What the user needs to judge the server's certificate, whatever the verdict on it.
TCertificate Described(X509* certificate, const std::string& host) {
    TCertificate described;
    described.Pem = Pem(certificate);
    described.Subject = Name(X509_get_subject_name(certificate));
    described.Issuer = Name(X509_get_issuer_name(certificate));
    described.NotBefore = Time(X509_get0_notBefore(certificate));
    described.NotAfter = Time(X509_get0_notAfter(certificate));
    described.Sha256 = Fingerprint(certificate);
    described.NamesHost = sockets::ParseDottedAddress(host) == sockets::NoAddress
                              ? X509_check_host(certificate, host.data(), host.size(), 0, nullptr) == 1
                              : X509_check_ip_asc(certificate, host.c_str(), 0) == 1;
    described.Current = X509_cmp_current_time(X509_get0_notBefore(certificate)) < 0 &&
                        X509_cmp_current_time(X509_get0_notAfter(certificate)) > 0;
    return described;
}

// Keeps the server's own certificate, which a refused handshake does not keep, for the user to judge; the
// verdict stays OpenSSL's. The session's app data points at where it goes.
int KeepServerCertificate(int verified, X509_STORE_CTX* store) {
    auto* ssl = static_cast<SSL*>(X509_STORE_CTX_get_ex_data(store, SSL_get_ex_data_X509_STORE_CTX_idx()));
    auto** kept = ssl ? static_cast<X509**>(SSL_get_app_data(ssl)) : nullptr;
    X509* certificate = X509_STORE_CTX_get0_cert(store);
    if (kept && !*kept && certificate && X509_up_ref(certificate) == 1)
        *kept = certificate;
    return verified;
}

// Why the handshake failed, in plain words, with the certificate when it was refused.
[[noreturn]] void ThrowHandshakeFailure(ssl_st* ssl, X509* certificate, const std::string& host,
                                        int socketError) {
    const long verdict = SSL_get_verify_result(ssl);
    if (verdict != X509_V_OK) {
        const std::string message =
            "The certificate of " + host + " was refused: " + X509_verify_cert_error_string(verdict);
        throw ECertificateError(message, CertificateFailure(verdict), verdict,
                                certificate ? Described(certificate, host) : TCertificate{});
    }
    if (socketError == ECANCELED)
        throw ETcpIpError("The TLS handshake with " + host + " was cancelled");
    if (socketError == ETIMEDOUT)
        throw ETcpIpError("The TLS handshake with " + host + " timed out", TFailureKind::TimedOut);
    if (socketError != 0)
        throw ETcpIpError("The TLS handshake with " + host + " failed: " + std::strerror(socketError),
                          TFailureKind::ConnectionLost);
    throw ETcpIpError("The TLS handshake with " + host + " failed: " + OpenSslReason(),
                      TFailureKind::TlsFailed);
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
    X509* certificate = nullptr;
    SSL_set_app_data(ssl_, &certificate);
    SSL_set_verify(ssl_, SSL_VERIFY_PEER, KeepServerCertificate);
    ERR_clear_error();
    const bool connected = SSL_connect(ssl_) == 1;
    SSL_set_app_data(ssl_, nullptr);
    if (!connected) {
        try {
            ThrowHandshakeFailure(ssl_, certificate, host, wait_.Error);
        } catch (...) {
            X509_free(certificate);
            SSL_free(ssl_);
            SSL_CTX_free(context_);
            throw;
        }
    }
    X509_free(certificate);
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
