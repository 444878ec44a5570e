#pragma once

#include <cerrno>
#include <cstdint>
#include <stdexcept>
#include <string>

// What went wrong, as a program can tell it apart: the caller words it for the user, the English text of the
// exception stays for the trace and the tests.
enum class TFailureKind : uint8_t {
    Unspecified,       // none of the kinds below; the text says what
    HostNotFound,      // the server's name does not resolve
    TimedOut,          // the server did not answer within the time limit
    ConnectionRefused, // nothing listens on that port
    ConnectFailed,     // no connection for another reason (no route, network down)
    ConnectionLost,    // the server ended the connection in the middle of a reply
    TlsFailed,         // the TLS handshake failed (not a TLS port, no common protocol)
    // The server's certificate was refused, and why.
    CertificateExpired,
    CertificateNotYetValid,
    CertificateWrongName,        // issued for another host
    CertificateUnknownAuthority, // signed by an authority nobody here trusts
    CertificateSelfSigned,
    CertificateRefused, // for another reason; the server words hold OpenSSL's
    SecurityNotOffered, // STLS or STARTTLS not offered, so nothing secret was sent
    SecurityRefused,    // STLS or STARTTLS refused
    LoginRefused,
    LoginNotOffered, // no way of logging in that the client knows
    MailboxTooLarge,
    ReplyBroken,      // a reply that does not follow the protocol
    CommandRefused,   // a command refused that none of the kinds below covers
    SessionEnded,     // the server ended the session of its own accord (IMAP's BYE)
    SenderRefused,    // SMTP: MAIL FROM
    RecipientRefused, // SMTP: every RCPT TO
    MessageRefused,   // SMTP: DATA or the message itself
};

// The failures of the mail components. They never show anything; the caller turns them into status texts.
// ServerWords: what the server itself said about it, where it said anything (a reply line without its
// status, an SMTP reply with its code), for the user to read.
class ETcpIpError : public std::runtime_error {
public:
    explicit ETcpIpError(const std::string& message, TFailureKind kind = TFailureKind::Unspecified,
                         std::string serverWords = {})
        : std::runtime_error(message), Kind(kind), ServerWords(std::move(serverWords)) {}
    TFailureKind Kind;
    std::string ServerWords;
};

// A server's certificate as a user may judge it.
struct TCertificate {
    std::string Pem;                 // the certificate itself
    std::string Subject, Issuer;     // one line each, "CN=mail.example.cz, O=Example"
    std::string NotBefore, NotAfter; // "2026-12-25 10:00:00 UTC"
    std::string Sha256;              // the fingerprint, "AB:CD:...", 32 bytes
    bool NamesHost = false;          // issued for the host the connection was made to
    bool Current = false;            // within its validity now
};

// The TLS handshake refused the server's certificate; Kind says why, Verdict is OpenSSL's verify result.
class ECertificateError : public ETcpIpError {
public:
    ECertificateError(const std::string& message, TFailureKind kind, long verdict, TCertificate certificate)
        : ETcpIpError(message, kind), Verdict(verdict), Certificate(std::move(certificate)) {}
    long Verdict;
    TCertificate Certificate;
};

// A socket could not be created or connected.
class ESocketError : public ETcpIpError {
public:
    explicit ESocketError(uint16_t errorCode)
        : ETcpIpError("Error creating socket", KindOf(errorCode)), ErrorCode(errorCode) {}
    uint16_t ErrorCode;

private:
    static TFailureKind KindOf(uint16_t errorCode) {
        switch (errorCode) {
        case ECONNREFUSED:
            return TFailureKind::ConnectionRefused;
        case ETIMEDOUT:
            return TFailureKind::TimedOut;
        default:
            return TFailureKind::ConnectFailed;
        }
    }
};

// A server's reply refused or broke the dialogue; the message is the server's reply text. The kind is
// ReplyBroken for an unreadable reply (the protocol's UnreadableReply number) and CommandRefused for a
// refusal, unless the dialogue knows better.
class EProtocolError : public ETcpIpError {
public:
    static constexpr uint16_t UnreadableReply = 999;

    EProtocolError(std::string protocol, const std::string& message, uint16_t replyNumber)
        : EProtocolError(std::move(protocol), message, replyNumber,
                         replyNumber == UnreadableReply ? TFailureKind::ReplyBroken
                                                        : TFailureKind::CommandRefused,
                         message) {}
    EProtocolError(std::string protocol, const std::string& message, uint16_t replyNumber, TFailureKind kind,
                   std::string serverWords)
        : ETcpIpError(message, kind, std::move(serverWords)), ReplyNumber(replyNumber),
          Protocol(std::move(protocol)) {}
    uint16_t ReplyNumber;
    std::string Protocol;
};
