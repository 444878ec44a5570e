#include "app/start_checks.h"

#include "net/server_address.h"

namespace {

constexpr std::string_view MissingCaption = "Chybějící údaj !";
constexpr std::string_view WrongCaption = "Chybný údaj !";

} // namespace

std::optional<TStartCheckFailure> CheckStartFields(const TShownSettings& shown) {
    const bool otherGateway = IsOtherGateway(ShownOperator(shown));
    struct Check {
        bool fails;
        TStartCheckFailure failure;
    };
    const Check checks[] = {
        {shown.Pop3Server.empty(),
         {TStartField::Pop3Server, "Položka \"Server POP3\" nesmí být prázdná !!!", MissingCaption}},
        {shown.SmtpServer.empty(),
         {TStartField::SmtpServer, "Položka \"Server SMTP\" nesmí být prázdná !!!", MissingCaption}},
        {shown.AccountName.empty(),
         {TStartField::AccountName, "Položka \"Název účtu\" nesmí být prázdná !!!", MissingCaption}},
        {shown.Password.empty(),
         {TStartField::Password, "Položka \"Heslo\" nesmí být prázdná !!!", MissingCaption}},
        {!otherGateway && shown.PhoneNumber.size() < 6,
         {TStartField::PhoneNumber, "Položka \"Tel. číslo\" je chybně vyplněná !!!", WrongCaption}},
        {otherGateway && shown.OtherGatewayAddress.empty(),
         {TStartField::OtherGatewayAddress, "Položka \"Adresa brány\" nesmí být prázdná !!!",
          MissingCaption}},
        {otherGateway && !IsMailAddress(shown.OtherGatewayAddress),
         {TStartField::OtherGatewayAddress, "Položka \"Adresa brány\" je chybně vyplněná !!!", WrongCaption}},
    };
    for (const Check& check : checks)
        if (check.fails)
            return check.failure;
    return CheckServerFields(shown);
}

std::optional<TStartCheckFailure> CheckServerFields(const TShownSettings& shown) {
    if (!ParseServerAddress(shown.Pop3Server, MailboxService(shown.Pop3Server)))
        return TStartCheckFailure{TStartField::Pop3Server, "Položka \"Server POP3\" je chybně vyplněná !!!",
                                  WrongCaption};
    if (!ParseServerAddress(shown.SmtpServer, TMailService::Smtp))
        return TStartCheckFailure{TStartField::SmtpServer, "Položka \"Server SMTP\" je chybně vyplněná !!!",
                                  WrongCaption};
    return std::nullopt;
}
