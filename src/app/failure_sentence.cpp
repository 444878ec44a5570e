/*
 * Builds the Czech sentence for a failed check from the kind of failure, the server's name, the
 * server's own words and, for a few kinds, the exception's text. The overload taking an exception
 * sorts it into these pieces, masks the password in the words and the detail, and hands them to
 * the overload that fills in the pattern. That second overload masks nothing itself, so text
 * passed to it directly must already be fit to show.
 */
#include "app/failure_sentence.h"

#include "app/settings.h"
#include "mailbox/pop3.h"

#include <cstring>

namespace {

std::string Masked(std::string text, std::string_view password) {
    // An empty password would match at every position, and the loop below would go on inserting
    // masks without end.
    if (password.empty())
        return text;
    // The search resumes behind the mask just written, so a password that happens to occur inside
    // the mask is not found there again and the loop ends.
    for (std::size_t at = text.find(password); at != std::string::npos;
         at = text.find(password, at + PasswordMask.size()))
        text.replace(at, password.size(), PasswordMask);
    return text;
}

// The sentence of a kind, before the server's words; `S` stands for the server.
std::string_view Pattern(TFailureKind kind) {
    // Each pattern holds S as a word between two spaces and ends in a full stop; FailureSentence
    // relies on both, so a new sentence has to keep to them.
    switch (kind) {
    case TFailureKind::HostNotFound:
        return "Server S se nepodařilo najít: jeho jméno nelze přeložit na adresu.";
    case TFailureKind::TimedOut:
        return "Server S neodpověděl včas.";
    case TFailureKind::ConnectionRefused:
        return "Server S odmítl spojení: na zadaném portu nic nenaslouchá.";
    case TFailureKind::ConnectFailed:
        return "Se serverem S se nepodařilo spojit.";
    case TFailureKind::ConnectionLost:
        return "Server S nečekaně ukončil spojení.";
    case TFailureKind::TlsFailed:
        return "Se serverem S se nepodařilo navázat šifrované spojení (TLS); na zadaném portu možná "
               "šifrování "
               "nepoužívá.";
    case TFailureKind::CertificateExpired:
        return "Certifikát serveru S byl odmítnut: jeho platnost vypršela.";
    case TFailureKind::CertificateNotYetValid:
        return "Certifikát serveru S byl odmítnut: jeho platnost ještě nezačala.";
    case TFailureKind::CertificateWrongName:
        return "Certifikát serveru S byl odmítnut: je vydán pro jiné jméno serveru.";
    case TFailureKind::CertificateUnknownAuthority:
        return "Certifikát serveru S byl odmítnut: vydala ho neznámá certifikační autorita.";
    case TFailureKind::CertificateSelfSigned:
        return "Certifikát serveru S byl odmítnut: je podepsaný sám sebou.";
    case TFailureKind::CertificateRefused:
        return "Certifikát serveru S byl odmítnut.";
    case TFailureKind::SecurityNotOffered:
        return "Server S nenabízí šifrované spojení (STLS/STARTTLS), proto mu nebylo posláno jméno ani "
               "heslo.";
    case TFailureKind::SecurityRefused:
        return "Server S odmítl přejít na šifrované spojení, proto mu nebylo posláno jméno ani heslo.";
    case TFailureKind::LoginRefused:
        return "Server S odmítl přihlášení.";
    case TFailureKind::LoginNotOffered:
        return "Server S nenabízí žádný způsob přihlášení, který Pipster umí.";
    case TFailureKind::MailboxTooLarge:
        return "Schránka na serveru S je příliš velká (víc než N zpráv).";
    case TFailureKind::ReplyBroken:
        return "Server S poslal odpověď, které Pipster nerozumí.";
    case TFailureKind::CommandRefused:
        return "Server S odmítl požadavek.";
    case TFailureKind::SessionEnded:
        return "Server S ukončil spojení.";
    case TFailureKind::SenderRefused:
        return "Server S odmítl adresu odesílatele.";
    case TFailureKind::RecipientRefused:
        return "Server S odmítl adresu příjemce.";
    case TFailureKind::MessageRefused:
        return "Server S odmítl zprávu.";
    // Shares the general sentence after the switch with any value that has no case of its own.
    case TFailureKind::Unspecified:
        break;
    }
    return "Kontrola u serveru S selhala.";
}

// Replaces the first occurrence only, and leaves the text alone when the placeholder is not in it.
void Replace(std::string& text, std::string_view placeholder, std::string_view value) {
    if (const std::size_t at = text.find(placeholder); at != std::string::npos)
        text.replace(at, placeholder.size(), value);
}

// The sentences of these kinds give no cause, so the exception's text is worth adding; for the
// other kinds a detail passed in is dropped.
bool NeedsDetail(TFailureKind kind) {
    return kind == TFailureKind::Unspecified || kind == TFailureKind::ConnectFailed ||
           kind == TFailureKind::CertificateRefused;
}

} // namespace

std::string FailureSentence(TFailureKind kind, std::string_view server, std::string_view serverWords,
                            std::string_view detail) {
    std::string sentence(Pattern(kind));
    // The number goes in before the server's name, because a malformed field is used as the name
    // unchanged and could itself contain " N ". The spaces around the placeholders matter too: a
    // bare "S" would first match the capital of "Server".
    if (kind == TFailureKind::MailboxTooLarge)
        Replace(sentence, " N ", " " + std::to_string(T_Pop3::MaxMessages) + " ");
    Replace(sentence, " S ", " " + std::string(server) + " ");
    if (!detail.empty() && NeedsDetail(kind)) {
        sentence.pop_back(); // the full stop goes after the detail
        sentence += " (";
        sentence += detail;
        sentence += ").";
    }
    // The server's words follow as they came, with no full stop added after them.
    if (!serverWords.empty()) {
        sentence += " Odpověď serveru: ";
        sentence += serverWords;
    }
    return sentence;
}

// The failure must not be null, since std::rethrow_exception requires an exception to throw.
// Rethrowing is how the type held by the pointer is found out; whatever is thrown is caught here
// again.
std::string FailureSentence(std::exception_ptr failure, std::string_view server, std::string_view password) {
    TFailureKind kind = TFailureKind::Unspecified;
    std::string words;
    try {
        std::rethrow_exception(failure);
    } catch (const ETcpIpError& e) {
        kind = e.Kind;
        words = Masked(e.ServerWords, password);
    } catch (...) {
    }
    // For anything but an ETcpIpError the kind is still Unspecified here, so the reason reaches
    // the user as the detail in brackets.
    return FailureSentence(kind, server, words, FailureReason(failure, password));
}

std::string ServerName(std::string_view field, TMailService service) {
    const auto server = ParseServerAddress(field, service);
    return server ? server->Host : std::string(field);
}

std::string FailureReason(std::exception_ptr failure, std::string_view password) {
    std::string reason;
    try {
        std::rethrow_exception(failure);
    } catch (const ESocketError& e) {
        // "Error creating socket" alone does not tell a refused connection from a silent one.
        reason = e.what();
        // An error code of 0 means there is no system error to describe, and strerror would only
        // add a meaningless text.
        if (e.ErrorCode != 0)
            reason += std::string(": ") + std::strerror(e.ErrorCode);
    } catch (const std::exception& e) {
        reason = e.what();
    } catch (...) {
    }
    // Masking comes last, so that it covers the whole reason, including the part added from the
    // system.
    return Masked(std::move(reason), password);
}
