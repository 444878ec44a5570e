/*
 * Turns what a user typed as a server into host, port, security and, for SMTP, a user name. With a
 * scheme, the table sets the security and the default port; without one, both follow from the port
 * and the service. MailboxService only guesses between POP3 and IMAP from the same text and
 * validates nothing, so ParseServerAddress must still accept the field.
 */
#include "net/server_address.h"

#include "ascii/ascii.h"

#include <algorithm>
#include <charconv>

namespace {

struct TScheme {
    std::string_view Name;
    TMailService Service;
    TSecurity Security;
    uint16_t Port;
};

// Names are compared whole, so "pop3" can't take "pop3s" and the order is free. The smtp scheme
// means SubmissionPort, whereas an SMTP host without a scheme defaults to SmtpPort.
constexpr TScheme Schemes[] = {
    {"pop3s", TMailService::Pop3, TSecurity::Tls, Pop3TlsPort},
    {"pop3", TMailService::Pop3, TSecurity::StartTls, Pop3Port},
    {"smtps", TMailService::Smtp, TSecurity::Tls, SmtpTlsPort},
    {"smtp", TMailService::Smtp, TSecurity::StartTls, SubmissionPort},
    {"imaps", TMailService::Imap, TSecurity::Tls, ImapTlsPort},
    {"imap", TMailService::Imap, TSecurity::StartTls, ImapPort},
};

constexpr std::string_view SchemeEnd = "://";

char Lower(char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

// Only the first text is lowered, so the second must already be in lower case, as the names in
// Schemes are.
bool SameBlind(std::string_view a, std::string_view b) {
    return std::equal(a.begin(), a.end(), b.begin(), b.end(), [](char x, char y) { return Lower(x) == y; });
}

bool IsHostChar(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
           c == '_' || c == '.';
}

bool IsHost(std::string_view host) {
    return !host.empty() && std::all_of(host.begin(), host.end(), IsHostChar);
}

// A name is any printable text without the characters that would end it or smuggle a password in.
bool IsUserName(std::string_view name) {
    return !name.empty() && std::none_of(name.begin(), name.end(), [](char c) {
        // As an unsigned byte, a non-ASCII character is not taken for a control character, so
        // UTF-8 names pass.
        const auto byte = static_cast<unsigned char>(c);
        return byte < 0x20 || byte == 0x7f || c == ':' || c == '/' || c == ' ';
    });
}

std::optional<uint16_t> ParsePort(std::string_view text) {
    // Five digits at most keep the value within unsigned, so the result of from_chars needs no
    // check. "00025" gives 25, and the empty text after "host:" is refused.
    if (text.empty() || text.size() > 5 || !std::all_of(text.begin(), text.end(), IsDigit))
        return std::nullopt;
    unsigned value = 0;
    std::from_chars(text.data(), text.data() + text.size(), value);
    if (value == 0 || value > 65535)
        return std::nullopt;
    return static_cast<uint16_t>(value);
}

// The security a port stands for when no scheme names it.
TSecurity PortSecurity(uint16_t port, TMailService service) {
    // IMAP never comes out as Plain here, while POP3 gets StartTls only through its scheme.
    if (service == TMailService::Imap)
        return port == ImapTlsPort ? TSecurity::Tls : TSecurity::StartTls;
    if (service == TMailService::Pop3)
        return port == Pop3TlsPort ? TSecurity::Tls : TSecurity::Plain;
    if (port == SmtpTlsPort)
        return TSecurity::Tls;
    return port == SubmissionPort ? TSecurity::StartTls : TSecurity::Plain;
}

// "host" or "host:port" into `address`, keeping its port when none is given.
bool ParseHostPort(std::string_view text, TServerAddress& address) {
    // The first colon splits the text, so in "a:1:2" the port text is "1:2", which ParsePort
    // refuses.
    const std::size_t colon = text.find(':');
    address.Host = std::string(text.substr(0, colon));
    if (!IsHost(address.Host))
        return false;
    if (colon == std::string_view::npos)
        return true;
    const auto port = ParsePort(text.substr(colon + 1));
    if (!port)
        return false;
    address.Port = *port;
    return true;
}

const TScheme* FindScheme(std::string_view name) {
    const auto scheme = std::find_if(std::begin(Schemes), std::end(Schemes),
                                     [&](const TScheme& s) { return SameBlind(name, s.Name); });
    return scheme == std::end(Schemes) ? nullptr : scheme;
}

uint16_t OwnPort(TMailService service) {
    switch (service) {
    case TMailService::Pop3:
        return Pop3Port;
    case TMailService::Smtp:
        return SmtpPort;
    case TMailService::Imap:
        break;
    }
    return ImapPort;
}

} // namespace

TMailService MailboxService(std::string_view field) {
    const std::size_t schemeEnd = field.find(SchemeEnd);
    if (schemeEnd != std::string_view::npos) {
        const TScheme* scheme = FindScheme(field.substr(0, schemeEnd));
        // An unknown scheme counts as POP3 here and is refused later by ParseServerAddress.
        return scheme && scheme->Service == TMailService::Imap ? TMailService::Imap : TMailService::Pop3;
    }
    const std::size_t colon = field.find(':');
    if (colon == std::string_view::npos)
        return TMailService::Pop3;
    const auto port = ParsePort(field.substr(colon + 1));
    // An unreadable port is an empty optional, which equals neither number, so it also gives POP3.
    return port == ImapTlsPort || port == ImapPort ? TMailService::Imap : TMailService::Pop3;
}

std::optional<TServerAddress> ParseServerAddress(std::string_view field, TMailService service) {
    return ParseServerAddress(field, service, OwnPort(service));
}

std::optional<TServerAddress> ParseServerAddress(std::string_view field, TMailService service,
                                                 uint16_t bareHostPort) {
    TServerAddress address;
    const std::size_t schemeEnd = field.find(SchemeEnd);
    if (schemeEnd == std::string_view::npos) {
        address.Port = bareHostPort;
        if (!ParseHostPort(field, address))
            return std::nullopt;
        // A POP3 or SMTP host without a written port is Plain whatever bareHostPort says; IMAP
        // goes by the port in either case.
        const bool bare = field.find(':') == std::string_view::npos;
        address.Security =
            bare && service != TMailService::Imap ? TSecurity::Plain : PortSecurity(address.Port, service);
        return address;
    }
    const TScheme* scheme = FindScheme(field.substr(0, schemeEnd));
    if (!scheme || scheme->Service != service)
        return std::nullopt;
    address.Security = scheme->Security;
    address.Port = scheme->Port;
    std::string_view rest = field.substr(schemeEnd + SchemeEnd.size());
    const std::size_t at = rest.rfind('@');
    if (at != std::string_view::npos) {
        const std::string_view name = rest.substr(0, at);
        // For POP3 and IMAP any "@" refuses the whole field, as does an empty name before it for
        // SMTP.
        if (service != TMailService::Smtp || !IsUserName(name))
            return std::nullopt;
        address.UserName = std::string(name);
        rest = rest.substr(at + 1);
    }
    if (!ParseHostPort(rest, address))
        return std::nullopt;
    return address;
}
