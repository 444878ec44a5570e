/*
 * Turns the settings and the text of a notice into a mail ready to send. PrepareNotice overwrites
 * recipient, sender, subject and body, and takes the sender from NoticeSender, which falls back on
 * the gateway address.
 */
#include "app/dispatch.h"

#include "net/server_address.h"
#include "submission/mail.h"

namespace {
// What the line of the text holds besides the text on the wire.
constexpr std::string_view SubjectPrefix = "Subject: ";
constexpr std::string_view TransparencyDot = ".";
} // namespace

std::string GatewayAddress(const TSettings& settings) {
    return GatewayAddress(settings.Operator, settings.PhoneNumber);
}

std::string NoticeSender(const TSettings& settings) {
    const std::optional<TServerAddress> server = ParseServerAddress(settings.SmtpServer, TMailService::Smtp);
    if (server && server->Security != TSecurity::Plain) {
        const std::string& login = server->UserName.empty() ? settings.AccountName : server->UserName;
        if (IsMailAddress(login))
            return login;
    }
    return GatewayAddress(settings);
}

void PrepareNotice(T_Mail& mail, const TSettings& settings, const std::string& smsText) {
    mail.Recipients = {GatewayAddress(settings)};
    mail.From = "Pipster <" + NoticeSender(settings) + ">";
    // The place not used is emptied, so a reused mail keeps no earlier text. "Subject: " takes 9
    // of the 998 bytes, which leaves 989.
    if (TextInSubject(settings.Operator)) {
        mail.Subject = smsText.substr(0, MaxMailLineLength - SubjectPrefix.size());
        mail.Body.clear();
    } else {
        mail.Subject.clear();
        mail.Body = {smsText.substr(0, MaxMailLineLength - TransparencyDot.size())};
    }
}
