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

// The longest text line an SMTP server must accept (RFC 5321 4.5.3.1.6: 1000 octets with CR LF).
inline constexpr std::size_t MaxMailLineLength = 998;

// Fills `mail` with one notice carrying `smsText` to the gateway: Eurotel reads the text from the Subject,
// Paegas from the one body line. Exactly one recipient, whatever the mail held before. The text is cut to
// fit its line: the first notice for a full mailbox can run to many kilobytes, and a server refusing the
// line would refuse the same notice at every later cycle, so no notice would ever arrive. The gateway
// shows only the beginning of the text anyway.
void PrepareNotice(T_Mail& mail, const TSettings& settings, const std::string& smsText);
