/*
 * Addresses each notice both to and from the phone's gateway address, and empties whichever of
 * Subject and Body the operator does not read, so no earlier text remains.
 */
#include "app/dispatch.h"

#include "tcpip/mail.h"

namespace {
// What the line of the text holds besides the text on the wire.
constexpr std::string_view SubjectPrefix = "Subject: ";
constexpr std::string_view TransparencyDot = ".";
} // namespace

std::string GatewayAddress(const TSettings& settings) {
    const std::string_view domain = settings.Operator == opEurotel ? EurotelSmsDomain : PaegasSmsDomain;
    return settings.PhoneNumber + "@" + std::string(domain);
}

void PrepareNotice(T_Mail& mail, const TSettings& settings, const std::string& smsText) {
    const std::string address = GatewayAddress(settings);
    mail.Recipients = {address};
    mail.From = "Pipster <" + address + ">";
    if (settings.Operator == opEurotel) {
        // 998 - 9 leaves 989 bytes of text.
        mail.Subject = smsText.substr(0, MaxMailLineLength - SubjectPrefix.size());
        mail.Body.clear();
    } else {
        mail.Subject.clear();
        // SMTP doubles a leading dot, so one byte stays free: 997 of text.
        mail.Body = {smsText.substr(0, MaxMailLineLength - TransparencyDot.size())};
    }
}
