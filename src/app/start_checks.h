#pragma once

#include "app/settings.h"

#include <optional>
#include <string_view>

// The checks of the Start command on what the user typed (texts UTF-8).

// ValidateSmsFormat said the SMS would carry nothing.
inline constexpr std::string_view EmptySmsText =
    "Takto nastavený formát SMS nedává smysl (SMS by neobsahovala žádnou zprávu) !!!";
inline constexpr std::string_view EmptySmsCaption = "Prázdná SMS !";

// The fields Start checks, in the order it checks them; of PhoneNumber and OtherGatewayAddress only the one
// that holds the phone number for the chosen gateway (ShownPhoneNumber).
enum class TStartField { Pop3Server, SmtpServer, AccountName, Password, PhoneNumber, OtherGatewayAddress };

struct TStartCheckFailure {
    TStartField Field; // gets the focus after the message
    std::string_view Text;
    std::string_view Caption;
};

// The first field that fails, or nothing. Start asks only when the file was invalid at start-up or some
// setting shown changed (StartNeedsSave): an unchanged valid configuration is taken as it stands.
std::optional<TStartCheckFailure> CheckStartFields(const TShownSettings& shown);
// The last of those checks: a server field in none of the forms of server_address.h.
std::optional<TStartCheckFailure> CheckServerFields(const TShownSettings& shown);
