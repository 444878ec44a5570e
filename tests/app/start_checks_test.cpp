#include "app/start_checks.h"

#include <gtest/gtest.h>

#include <string>

namespace {

TSettingsControls Complete() {
    TSettingsControls controls;
    controls.Edit1 = "pop3.example.cz";
    controls.Edit4 = "smtp.example.cz";
    controls.Edit2 = "novak";
    controls.Edit3 = "tajne";
    controls.Edit6 = "602123";
    return controls;
}

TEST(StartChecks, CompleteFieldsPass) {
    EXPECT_FALSE(CheckStartFields(Complete()).has_value());
}

TEST(StartChecks, FirstFailingFieldInCheckOrderWithItsMessage) {
    struct Case {
        const char* name;
        void (*spoil)(TSettingsControls&);
        TStartField field;
        const char* text;
        const char* caption;
    };
    const Case cases[] = {
        {"Edit1 empty", [](TSettingsControls& c) { c.Edit1.clear(); }, TStartField::Edit1,
         "Položka \"Server POP3\" nesmí být prázdná !!!", "Chybějící údaj !"},
        {"Edit4 empty", [](TSettingsControls& c) { c.Edit4.clear(); }, TStartField::Edit4,
         "Položka \"Server SMTP\" nesmí být prázdná !!!", "Chybějící údaj !"},
        {"Edit2 empty", [](TSettingsControls& c) { c.Edit2.clear(); }, TStartField::Edit2,
         "Položka \"Název účtu\" nesmí být prázdná !!!", "Chybějící údaj !"},
        {"Edit3 empty", [](TSettingsControls& c) { c.Edit3.clear(); }, TStartField::Edit3,
         "Položka \"Heslo\" nesmí být prázdná !!!", "Chybějící údaj !"},
        {"Edit6 five digits", [](TSettingsControls& c) { c.Edit6 = "60212"; }, TStartField::Edit6,
         "Položka \"Tel. číslo\" je chybně vyplněná !!!", "Chybný údaj !"},
        {"Edit6 empty", [](TSettingsControls& c) { c.Edit6.clear(); }, TStartField::Edit6,
         "Položka \"Tel. číslo\" je chybně vyplněná !!!", "Chybný údaj !"},
        // The order: SMTP before the account name, the password before the phone number.
        {"Edit2 and Edit4 empty", [](TSettingsControls& c) { c.Edit2.clear(), c.Edit4.clear(); },
         TStartField::Edit4, "Položka \"Server SMTP\" nesmí být prázdná !!!", "Chybějící údaj !"},
        {"everything empty", [](TSettingsControls& c) { c = TSettingsControls{}; }, TStartField::Edit1,
         "Položka \"Server POP3\" nesmí být prázdná !!!", "Chybějící údaj !"},
        {"Edit3 and Edit6 bad", [](TSettingsControls& c) { c.Edit3.clear(), c.Edit6 = "1"; },
         TStartField::Edit3, "Položka \"Heslo\" nesmí být prázdná !!!", "Chybějící údaj !"},
    };
    for (const Case& c : cases) {
        TSettingsControls controls = Complete();
        c.spoil(controls);
        const auto failure = CheckStartFields(controls);
        ASSERT_TRUE(failure.has_value()) << c.name;
        EXPECT_EQ(failure->Field, c.field) << c.name;
        EXPECT_EQ(failure->Text, c.text) << c.name;
        EXPECT_EQ(failure->Caption, c.caption) << c.name;
    }
}

TEST(StartChecks, OnlyEmptinessThePhoneLengthAndTheServerFormsAreChecked) {
    TSettingsControls controls = Complete();
    controls.Edit1 = "x"; // a host name, even one no name server knows
    controls.Edit3 = std::string(1, '\0');
    controls.Edit6 = "6021234"; // the field holds at most six; longer passes the "fewer than 6" rule
    EXPECT_FALSE(CheckStartFields(controls).has_value());
}

TEST(StartChecks, ServerFieldInNoFormIsRefusedLastWithTheFocusInIt) {
    struct Case {
        std::string edit1, edit4;
        TStartField field;
        const char* text;
    };
    const Case cases[] = {
        {" ", "smtp.example.cz", TStartField::Edit1, "Položka \"Server POP3\" je chybně vyplněná !!!"},
        {"smtps://pop.example.cz", "smtp.example.cz", TStartField::Edit1,
         "Položka \"Server POP3\" je chybně vyplněná !!!"},
        {"pop3s://pop.example.cz", "smtp.example.cz:0", TStartField::Edit4,
         "Položka \"Server SMTP\" je chybně vyplněná !!!"},
        {"pop.example.cz:99999", "smtps://a:b@smtp.example.cz", TStartField::Edit1,
         "Položka \"Server POP3\" je chybně vyplněná !!!"},
        {"imaps://novak@imap.example.cz", "smtp.example.cz", TStartField::Edit1,
         "Položka \"Server POP3\" je chybně vyplněná !!!"},
        {"imap.example.cz:993", "imaps://smtp.example.cz", TStartField::Edit4,
         "Položka \"Server SMTP\" je chybně vyplněná !!!"},
    };
    for (const Case& c : cases) {
        TSettingsControls controls = Complete();
        controls.Edit1 = c.edit1;
        controls.Edit4 = c.edit4;
        const auto failure = CheckStartFields(controls);
        ASSERT_TRUE(failure.has_value()) << c.edit1 << " " << c.edit4;
        EXPECT_EQ(failure->Field, c.field);
        EXPECT_EQ(failure->Text, c.text);
        EXPECT_EQ(failure->Caption, "Chybný údaj !");
        controls.Edit6.clear(); // the phone comes first
        EXPECT_EQ(CheckStartFields(controls)->Field, TStartField::Edit6);
    }
    TSettingsControls secure = Complete();
    secure.Edit1 = "pop3s://pop.example.cz";
    secure.Edit4 = "smtp://novak@smtp.example.cz:587";
    EXPECT_FALSE(CheckStartFields(secure).has_value());
    for (const char* imap :
         {"imaps://imap.example.cz", "imap://imap.example.cz:1143", "imap.example.cz:993"}) {
        secure.Edit1 = imap;
        EXPECT_FALSE(CheckStartFields(secure).has_value()) << imap;
    }
}

// Another gateway: Edit10 is checked in Edit6's place, whatever Edit6 holds.
TEST(StartChecks, AnotherGatewayNeedsOneAddressInEdit10) {
    TSettingsControls other = Complete();
    other.RadioButton1 = false;
    other.RadioButton3 = true;
    other.Edit6.clear();
    other.Edit10 = "420777123456@sms.example.net";
    EXPECT_FALSE(CheckStartFields(other).has_value());
    other.ComboBox4 = tpBody;
    EXPECT_FALSE(CheckStartFields(other).has_value());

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
        TSettingsControls controls = other;
        controls.Edit10 = c.edit10;
        const auto failure = CheckStartFields(controls);
        ASSERT_TRUE(failure.has_value()) << c.edit10;
        EXPECT_EQ(failure->Field, TStartField::Edit10) << c.edit10;
        EXPECT_EQ(failure->Text, c.text) << c.edit10;
        EXPECT_EQ(failure->Caption, c.caption) << c.edit10;
        // After the password, before the server fields' forms.
        controls.Edit4 = "smtp.example.cz:0";
        EXPECT_EQ(CheckStartFields(controls)->Field, TStartField::Edit10) << c.edit10;
        controls.Edit3.clear();
        EXPECT_EQ(CheckStartFields(controls)->Field, TStartField::Edit3) << c.edit10;
    }

    // For Eurotel and Paegas Edit10 is no setting and goes unchecked.
    TSettingsControls eurotel = Complete();
    eurotel.Edit10 = "no address";
    EXPECT_FALSE(CheckStartFields(eurotel).has_value());
    eurotel.RadioButton1 = false;
    EXPECT_FALSE(CheckStartFields(eurotel).has_value());
}

} // namespace
