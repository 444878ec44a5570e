#pragma once

#include <openssl/ssl.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

// The raw clients of the benchmarks: a TCP connection to 127.0.0.1, and TLS over it as the servers of
// scripts/mail-servers speak it. Failures throw std::runtime_error.

// A connected, blocking socket; the caller closes it.
int ConnectToLoopback(std::uint16_t port);

// TLS settings made once, trusting the authority in `authority`, as Pipster keeps its own.
class TTlsContext {
public:
    explicit TTlsContext(const std::string& authority);
    ~TTlsContext();
    TTlsContext(const TTlsContext&) = delete;
    TTlsContext& operator=(const TTlsContext&) = delete;
    SSL_CTX* Get() const { return context_; }

private:
    SSL_CTX* context_;
};

// One TLS connection to 127.0.0.1:port, the certificate checked for `name`. A read waits at most
// `readLimitSeconds`, then fails.
class TTlsStream {
public:
    TTlsStream(std::uint16_t port, const TTlsContext& context, const std::string& name,
               int readLimitSeconds = 60);
    ~TTlsStream();
    TTlsStream(const TTlsStream&) = delete;
    TTlsStream& operator=(const TTlsStream&) = delete;

    void Write(std::string_view bytes);
    // The bytes read into `buffer`, at most `size`; 0 at the end of the connection.
    std::size_t Read(char* buffer, std::size_t size);

private:
    int socket_;
    SSL* session_ = nullptr;
};
