#include "app/start_checks.h"

#include "net/server_address.h"

namespace {

constexpr std::string_view MissingCaption = "Chybějící údaj !";
constexpr std::string_view WrongCaption = "Chybný údaj !";

} // namespace

std::optional<TStartCheckFailure> CheckStartFields(const TSettingsControls& controls) {
    const bool otherGateway = IsOtherGateway(ShownOperator(controls));
    struct Check {
        bool fails;
        TStartCheckFailure failure;
    };
    const Check checks[] = {
        {controls.Edit1.empty(),
         {TStartField::Edit1, "Položka \"Server POP3\" nesmí být prázdná !!!", MissingCaption}},
        {controls.Edit4.empty(),
         {TStartField::Edit4, "Položka \"Server SMTP\" nesmí být prázdná !!!", MissingCaption}},
        {controls.Edit2.empty(),
         {TStartField::Edit2, "Položka \"Název účtu\" nesmí být prázdná !!!", MissingCaption}},
        {controls.Edit3.empty(),
         {TStartField::Edit3, "Položka \"Heslo\" nesmí být prázdná !!!", MissingCaption}},
        {!otherGateway && controls.Edit6.size() < 6,
         {TStartField::Edit6, "Položka \"Tel. číslo\" je chybně vyplněná !!!", WrongCaption}},
        {otherGateway && controls.Edit10.empty(),
         {TStartField::Edit10, "Položka \"Adresa brány\" nesmí být prázdná !!!", MissingCaption}},
        {otherGateway && !IsMailAddress(controls.Edit10),
         {TStartField::Edit10, "Položka \"Adresa brány\" je chybně vyplněná !!!", WrongCaption}},
    };
    for (const Check& check : checks)
        if (check.fails)
            return check.failure;
    return CheckServerFields(controls);
}

std::optional<TStartCheckFailure> CheckServerFields(const TSettingsControls& controls) {
    if (!ParseServerAddress(controls.Edit1, MailboxService(controls.Edit1)))
        return TStartCheckFailure{TStartField::Edit1, "Položka \"Server POP3\" je chybně vyplněná !!!",
                                  WrongCaption};
    if (!ParseServerAddress(controls.Edit4, TMailService::Smtp))
        return TStartCheckFailure{TStartField::Edit4, "Položka \"Server SMTP\" je chybně vyplněná !!!",
                                  WrongCaption};
    return std::nullopt;
}
