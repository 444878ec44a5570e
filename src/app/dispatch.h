#pragma once

#include "app/settings.h"

#include <string>
#include <string_view>

class T_Mail;

// The gateway address of the user's phone (gateway.h).
std::string GatewayAddress(const TSettings& settings);

// The address the notice comes from, in MAIL FROM and in its From line. A provider that logs its users in
// commonly refuses mail from any other sender than the account that logged in, so where the SMTP field
// is a secure form (server_address.h: Pipster logs in) and the name that logs in (the field's own, else
// AccountName) is an e-mail address, that address; otherwise, and always for a bare host name, the
// gateway address, as it always was.
std::string NoticeSender(const TSettings& settings);

// The longest text line an SMTP server must accept (RFC 5321 4.5.3.1.6: 1000 octets with CR LF).
inline constexpr std::size_t MaxMailLineLength = 998;

// Fills `mail` with one notice carrying `smsText` to the gateway from NoticeSender: Eurotel and another
// gateway of the Subject kind read the text from the Subject, Paegas and another gateway of the body kind
// from the one body line. Exactly one recipient, whatever the mail held before. The text is cut to fit its
// line: the first notice for a full mailbox can run to many kilobytes, and a server refusing the line
// would refuse the same notice at every later cycle, so no notice would ever arrive. The gateway shows only
// the beginning of the text anyway.
void PrepareNotice(T_Mail& mail, const TSettings& settings, const std::string& smsText);
