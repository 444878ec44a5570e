/*
 * Pins down what CheckStartFields returns for the settings entered before a start: which field it
 * names first, and with which Czech message and caption. The tests begin with the valid settings
 * from Complete, spoil one or more fields and compare the returned failure, or expect no value
 * when the settings pass. Cases with several bad fields fix the order: an empty password is
 * reported before a bad phone number or gateway address, and those before a server field in a
 * malformed form.
 */
#include "app/start_checks.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// The gateway choice is not set here, so the defaults of TShownSettings decide it. They must
// select a gateway for which PhoneNumber is checked, or the phone cases below would pass
// unnoticed.
TShownSettings Complete() {
    TShownSettings shown;
    shown.Pop3Server = "pop3.example.cz";
    shown.SmtpServer = "smtp.example.cz";
    shown.AccountName = "novak";
    shown.Password = "tajne";
    // Six digits is the shortest number that passes; 60212, with five, is refused below.
    shown.PhoneNumber = "602123";
    return shown;
}

TEST(StartChecks, CompleteFieldsPass) {
    EXPECT_FALSE(CheckStartFields(Complete()).has_value());
}

TEST(StartChecks, FirstFailingFieldInCheckOrderWithItsMessage) {
    struct Case {
        const char* name;
        // Lambdas without captures convert to this plain function pointer, so a row can carry its
        // own change.
        void (*spoil)(TShownSettings&);
        TStartField field;
        const char* text;
        const char* caption;
    };
    // An empty phone number gets the "chybně vyplněná" text, not the "prázdná" one: its length 0
    // falls under the same rule as 5.
    const Case cases[] = {
        {"Pop3Server empty", [](TShownSettings& c) { c.Pop3Server.clear(); }, TStartField::Pop3Server,
         "Položka \"Server POP3\" nesmí být prázdná !!!", "Chybějící údaj !"},
        {"SmtpServer empty", [](TShownSettings& c) { c.SmtpServer.clear(); }, TStartField::SmtpServer,
         "Položka \"Server SMTP\" nesmí být prázdná !!!", "Chybějící údaj !"},
        {"AccountName empty", [](TShownSettings& c) { c.AccountName.clear(); }, TStartField::AccountName,
         "Položka \"Název účtu\" nesmí být prázdná !!!", "Chybějící údaj !"},
        {"Password empty", [](TShownSettings& c) { c.Password.clear(); }, TStartField::Password,
         "Položka \"Heslo\" nesmí být prázdná !!!", "Chybějící údaj !"},
        {"PhoneNumber five digits", [](TShownSettings& c) { c.PhoneNumber = "60212"; },
         TStartField::PhoneNumber, "Položka \"Tel. číslo\" je chybně vyplněná !!!", "Chybný údaj !"},
        {"PhoneNumber empty", [](TShownSettings& c) { c.PhoneNumber.clear(); }, TStartField::PhoneNumber,
         "Položka \"Tel. číslo\" je chybně vyplněná !!!", "Chybný údaj !"},
        // The order: SMTP before the account name, the password before the phone number.
        {"AccountName and SmtpServer empty",
         [](TShownSettings& c) { c.AccountName.clear(), c.SmtpServer.clear(); }, TStartField::SmtpServer,
         "Položka \"Server SMTP\" nesmí být prázdná !!!", "Chybějící údaj !"},
        {"everything empty", [](TShownSettings& c) { c = TShownSettings{}; }, TStartField::Pop3Server,
         "Položka \"Server POP3\" nesmí být prázdná !!!", "Chybějící údaj !"},
        {"Password and PhoneNumber bad", [](TShownSettings& c) { c.Password.clear(), c.PhoneNumber = "1"; },
         TStartField::Password, "Položka \"Heslo\" nesmí být prázdná !!!", "Chybějící údaj !"},
    };
    for (const Case& c : cases) {
        // A fresh copy for each row, so that one row's damage does not reach the next.
        TShownSettings shown = Complete();
        c.spoil(shown);
        const auto failure = CheckStartFields(shown);
        // ASSERT leaves the test here when there is no failure, because the lines below
        // dereference the optional.
        ASSERT_TRUE(failure.has_value()) << c.name;
        EXPECT_EQ(failure->Field, c.field) << c.name;
        EXPECT_EQ(failure->Text, c.text) << c.name;
        EXPECT_EQ(failure->Caption, c.caption) << c.name;
    }
}

TEST(StartChecks, OnlyEmptinessThePhoneLengthAndTheServerFormsAreChecked) {
    TShownSettings shown = Complete();
    shown.Pop3Server = "x"; // a host name, even one no name server knows
    // One NUL character has length 1 and so is not empty. Code that read the password as a C
    // string would see nothing and refuse it.
    shown.Password = std::string(1, '\0');
    shown.PhoneNumber = "6021234"; // the field holds at most six; longer passes the "fewer than 6" rule
    EXPECT_FALSE(CheckStartFields(shown).has_value());
}

TEST(StartChecks, ServerFieldInNoFormIsRefusedLastWithTheFocusInIt) {
    struct Case {
        // edit1 goes into Pop3Server and edit4 into SmtpServer.
        std::string edit1, edit4;
        TStartField field;
        const char* text;
    };
    // A single space gets past the emptiness check but has no valid form. Port 0 and port 99999,
    // above the limit of 65535, are refused. IMAP schemes are wrong only in the SMTP field, while
    // the POP3 field refuses imaps with a user name in it.
    const Case cases[] = {
        {" ", "smtp.example.cz", TStartField::Pop3Server, "Položka \"Server POP3\" je chybně vyplněná !!!"},
        {"smtps://pop.example.cz", "smtp.example.cz", TStartField::Pop3Server,
         "Položka \"Server POP3\" je chybně vyplněná !!!"},
        {"pop3s://pop.example.cz", "smtp.example.cz:0", TStartField::SmtpServer,
         "Položka \"Server SMTP\" je chybně vyplněná !!!"},
        {"pop.example.cz:99999", "smtps://a:b@smtp.example.cz", TStartField::Pop3Server,
         "Položka \"Server POP3\" je chybně vyplněná !!!"},
        {"imaps://novak@imap.example.cz", "smtp.example.cz", TStartField::Pop3Server,
         "Položka \"Server POP3\" je chybně vyplněná !!!"},
        {"imap.example.cz:993", "imaps://smtp.example.cz", TStartField::SmtpServer,
         "Položka \"Server SMTP\" je chybně vyplněná !!!"},
    };
    for (const Case& c : cases) {
        TShownSettings shown = Complete();
        shown.Pop3Server = c.edit1;
        shown.SmtpServer = c.edit4;
        const auto failure = CheckStartFields(shown);
        ASSERT_TRUE(failure.has_value()) << c.edit1 << " " << c.edit4;
        EXPECT_EQ(failure->Field, c.field);
        EXPECT_EQ(failure->Text, c.text);
        EXPECT_EQ(failure->Caption, "Chybný údaj !");
        shown.PhoneNumber.clear(); // the phone comes first
        EXPECT_EQ(CheckStartFields(shown)->Field, TStartField::PhoneNumber);
    }
    // The accepted counterparts: a scheme, a port and, for SMTP, a user name before the host.
    TShownSettings secure = Complete();
    secure.Pop3Server = "pop3s://pop.example.cz";
    secure.SmtpServer = "smtp://novak@smtp.example.cz:587";
    EXPECT_FALSE(CheckStartFields(secure).has_value());
    for (const char* imap :
         {"imaps://imap.example.cz", "imap://imap.example.cz:1143", "imap.example.cz:993"}) {
        // Only Pop3Server changes, so SmtpServer keeps its valid URL. The POP3 field takes IMAP
        // servers too, with a scheme or as a bare host with port 993.
        secure.Pop3Server = imap;
        EXPECT_FALSE(CheckStartFields(secure).has_value()) << imap;
    }
}

// Another gateway: OtherGatewayAddress is checked in PhoneNumber's place, whatever PhoneNumber holds.
TEST(StartChecks, AnotherGatewayNeedsOneAddressInOtherGatewayAddress) {
    // PhoneNumber is emptied, which fails for the default gateway, so a pass here shows that it is
    // not looked at.
    TShownSettings other = Complete();
    other.EurotelChosen = false;
    other.OtherGatewayChosen = true;
    other.PhoneNumber.clear();
    other.OtherGatewayAddress = "420777123456@sms.example.net";
    EXPECT_FALSE(CheckStartFields(other).has_value());
    // The place of the text does not affect the verdict. The rows below copy this setting along
    // with the rest of other.
    other.OtherGatewayTextPlace = tpBody;
    EXPECT_FALSE(CheckStartFields(other).has_value());

    // Exactly one bare address is wanted: no missing @, no space, no display name and no list. The
    // last row has 250 + 5 = 255 characters and is refused although its characters are ordinary.
    const struct {
        std::string edit10;
        const char* text;
        const char* caption;
    } cases[] = {
        {"", "Položka \"Adresa brány\" nesmí být prázdná !!!", "Chybějící údaj !"},
        {"420777123456", "Položka \"Adresa brány\" je chybně vyplněná !!!", "Chybný údaj !"},
        {"jan novak@example.cz", "Položka \"Adresa brány\" je chybně vyplněná !!!", "Chybný údaj !"},
        {"Jan <jan@example.cz>", "Položka \"Adresa brány\" je chybně vyplněná !!!", "Chybný údaj !"},
        {"a@example.cz,b@example.cz", "Položka \"Adresa brány\" je chybně vyplněná !!!", "Chybný údaj !"},
        {std::string(250, 'a') + "@b.cz", "Položka \"Adresa brány\" je chybně vyplněná !!!", "Chybný údaj !"},
    };
    for (const auto& c : cases) {
        TShownSettings shown = other;
        shown.OtherGatewayAddress = c.edit10;
        const auto failure = CheckStartFields(shown);
        ASSERT_TRUE(failure.has_value()) << c.edit10;
        EXPECT_EQ(failure->Field, TStartField::OtherGatewayAddress) << c.edit10;
        EXPECT_EQ(failure->Text, c.text) << c.edit10;
        EXPECT_EQ(failure->Caption, c.caption) << c.edit10;
        // After the password, before the server fields' forms.
        shown.SmtpServer = "smtp.example.cz:0";
        // The faults pile up on the same copy. With a bad address and SMTP port 0 the address is
        // named; once the password is empty as well, the password is.
        EXPECT_EQ(CheckStartFields(shown)->Field, TStartField::OtherGatewayAddress) << c.edit10;
        shown.Password.clear();
        EXPECT_EQ(CheckStartFields(shown)->Field, TStartField::Password) << c.edit10;
    }

    // For Eurotel and Paegas OtherGatewayAddress is no setting and goes unchecked.
    TShownSettings eurotel = Complete();
    // Without an @ this would be refused if OtherGatewayChosen were set.
    eurotel.OtherGatewayAddress = "no address";
    EXPECT_FALSE(CheckStartFields(eurotel).has_value());
    // With neither flag set the choice is Paegas, and the six-digit phone number still passes.
    eurotel.EurotelChosen = false;
    EXPECT_FALSE(CheckStartFields(eurotel).has_value());
}

} // namespace
