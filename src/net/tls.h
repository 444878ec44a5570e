#pragma once

#include "net/socket_posix.h"

#include <cstddef>
#include <string>

struct ssl_st;
struct ssl_ctx_st;

// TLS 1.2 or later over a connected socket, for the line connection. Every wait of the handshake, of a
// read and of a write goes through the socket layer, so the time limits and the cancel signals apply to
// them as they do to plain text; a whole handshake takes at most one time limit.
// The server's certificate must chain to the system's trust store or to a certificate of the trust file
// (a PEM file of further trusted certificates, none when empty or missing), and must name the host (which
// also goes out as SNI). There is no way to switch that off.
namespace tls {

class TSession {
public:
    // Runs the handshake; raises ETcpIpError saying why in plain words when it fails.
    TSession(sockets::Handle socket, const std::string& host, const std::string& trustFile,
             sockets::Duration limit, const sockets::CancelSignal* cancel);
    // Says goodbye to the server (close_notify) when that needs no wait; the socket stays the caller's.
    ~TSession();
    TSession(const TSession&) = delete;
    TSession& operator=(const TSession&) = delete;

    // As sockets::Send and sockets::Receive: all bytes or -1; > 0 bytes, 0 at the end, -1 on an error,
    // with the errno of the socket layer (ETIMEDOUT, ECANCELED, ...) or EPROTO for a broken TLS record.
    long Send(const char* data, std::size_t count, sockets::Duration limit,
              const sockets::CancelSignal* cancel);
    long Receive(char* buffer, std::size_t size, sockets::Duration limit,
                 const sockets::CancelSignal* cancel);

    // Whether bytes taken from the socket wait to be received, decrypted or still in records read ahead:
    // the socket may have nothing more to read then.
    bool Pending() const;

    // The protocol agreed, for example "TLSv1.3".
    std::string Version() const;

    // What a socket wait needs; the session's transport reads it.
    struct TWait {
        sockets::Handle Socket;
        sockets::Duration Limit;
        const sockets::CancelSignal* Cancel;
        bool Bounded; // the whole handshake, send or receive within one limit
        std::chrono::steady_clock::time_point Deadline; // when Bounded
        int Error;                                      // the socket layer's errno of the last failure
    };

private:
    // A broken session takes no more transfers (false, errno EPIPE); else the transfer's wait starts now.
    bool StartTransfer(sockets::Duration limit, const sockets::CancelSignal* cancel);
    long Failed(int result);

    ssl_ctx_st* context_ = nullptr;
    ssl_st* ssl_ = nullptr;
    TWait wait_;
    bool broken_ = false;
};

} // namespace tls
