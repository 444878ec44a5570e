#pragma once

#include "app/settings.h"

#include <string>
#include <string_view>

class T_Mail;

// The mail domains of the operators' e-mail-to-SMS gateways.
inline constexpr std::string_view EurotelSmsDomain = "sms.eurotel.cz";
inline constexpr std::string_view PaegasSmsDomain = "sms.paegas.cz";

// The gateway address of the user's phone: PhoneNumber@domain of the chosen operator.
std::string GatewayAddress(const TSettings& settings);

// Fills `mail` with one notice carrying `smsText` to the gateway: Eurotel reads the text from the Subject,
// Paegas from the one body line. Exactly one recipient, whatever the mail held before.
void PrepareNotice(T_Mail& mail, const TSettings& settings, const std::string& smsText);
