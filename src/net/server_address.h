#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

// What a server field says about how to reach the server. A bare host name means what it always meant:
// the protocol's own port, plain text. A port or a scheme asks for more:
//   host:port                   995 (POP3) and 465 (SMTP) mean TLS from the first byte, 587 (SMTP) means
//                               STARTTLS; any other port is plain text on that port
//   pop3s://host[:port]         TLS from the first byte, port 995 unless given
//   pop3://host[:port]          plain connection upgraded with STLS before the login, port 110 unless given
//   smtps://[name@]host[:port]  TLS from the first byte, port 465 unless given
//   smtp://[name@]host[:port]   plain connection upgraded with STARTTLS, port 587 unless given
//   imaps://host[:port]         IMAP with TLS from the first byte, port 993 unless given
//   imap://host[:port]          IMAP upgraded with STARTTLS before the login, port 143 unless given
// For IMAP, port 993 means TLS from the first byte and any other STARTTLS: IMAP is never plain text.
// Schemes are case-blind. The name, for SMTP only, is the account to authenticate as; it runs to the last
// "@", so it may itself be an e-mail address. A host is letters, digits, "-", "_" and "."; a port 1 to
// 65535. Anything else (a scheme of the other protocol, a password after the name, a path) is malformed.
enum class TMailService { Pop3, Smtp, Imap };
enum class TSecurity {
    Plain,    // no TLS at all: the dialogue as it always was
    Tls,      // TLS from the first byte
    StartTls, // the protocol's upgrade command before anything secret; refused or missing fails
};

struct TServerAddress {
    std::string Host;
    uint16_t Port = 0;
    TSecurity Security = TSecurity::Plain;
    std::string UserName; // empty: the mailbox's account name
    bool operator==(const TServerAddress&) const = default;
};

inline constexpr uint16_t Pop3Port = 110;
inline constexpr uint16_t Pop3TlsPort = 995;
inline constexpr uint16_t SmtpPort = 25;
inline constexpr uint16_t SmtpTlsPort = 465;
inline constexpr uint16_t SubmissionPort = 587;
inline constexpr uint16_t ImapPort = 143;
inline constexpr uint16_t ImapTlsPort = 993;

// The protocol a mailbox field names: IMAP for the imaps:// and imap:// forms and for host:993 and
// host:143, POP3 for everything else (a bare host name included, as it always was).
TMailService MailboxService(std::string_view field);

// The field's meaning, or nothing when it is malformed (empty included). A bare host name gets
// `bareHostPort`: the protocol's own port (110, 25, 143) unless a caller has its reasons.
std::optional<TServerAddress> ParseServerAddress(std::string_view field, TMailService service,
                                                 uint16_t bareHostPort);
// With the protocol's own port for a bare host name.
std::optional<TServerAddress> ParseServerAddress(std::string_view field, TMailService service);
