#include "app/dispatch.h"

#include "tcpip/mail.h"

std::string GatewayAddress(const TSettings& settings) {
    const std::string_view domain = settings.Operator == opEurotel ? EurotelSmsDomain : PaegasSmsDomain;
    return settings.PhoneNumber + "@" + std::string(domain);
}

void PrepareNotice(T_Mail& mail, const TSettings& settings, const std::string& smsText) {
    const std::string address = GatewayAddress(settings);
    mail.Recipients = {address};
    mail.From = "Pipster <" + address + ">";
    if (settings.Operator == opEurotel) {
        mail.Subject = smsText;
        mail.Body.clear();
    } else {
        mail.Subject.clear();
        mail.Body = {smsText};
    }
}
