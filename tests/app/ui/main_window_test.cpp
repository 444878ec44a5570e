#include "app/ui/format_panel.h"
#include "app/ui/main_window.h"
#include "app/ui/tray_double_click.h"
#include "app/ui/window_font.h"
#include "caption_grey.h"
#include "net/tcpip.h"
#include "sms/compose.h"
#include "sms/format.h"
#include "support/mail_servers.h"
#include "support/sample_message.h"
#include "support/settings_fields.h"
#include "window_test_support.h"

#include <QCheckBox>
#include <QComboBox>
#include <QFontInfo>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QRadioButton>
#include <QScreen>
#include <QScrollArea>
#include <QSignalSpy>
#include <QStatusBar>
#include <QSystemTrayIcon>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <functional>
#include <sstream>
#include <vector>

void PrintTo(const QString& text, std::ostream* os) {
    *os << '"' << text.toStdString() << '"';
}

namespace {

using Lines = std::vector<std::string>;

std::string FileBytes(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream bytes;
    bytes << in.rdbuf();
    return bytes.str();
}

// Every window test runs in its own working directory, with a mailbox of its own on the real servers.
class MainWindow : public testing::Test {
protected:
    void SetUp() override {
        StartWinsock(); // each window's close stops the socket layer
        user = testing::UnitTest::GetInstance()->current_test_info()->name();
        servers.CreateAccount(user, "heslo");
        servers.ClearReceived();
    }

    void WriteSettings(const TSettings& settings) {
        ASSERT_TRUE(SaveSettings(dir.SettingsFile().string(), settings));
    }
    TSettings Valid(bool autoStart) const {
        return ValidSettings(MailServers::kHost, user, "heslo", autoStart);
    }

    // Fills the account and phone fields as a user would type them.
    static void FillFields(TForm1& form, const std::string& user) {
        QTest::keyClicks(form.ControlsForTests().Edit1, MailServers::kHost);
        QTest::keyClicks(form.ControlsForTests().Edit4, MailServers::kHost);
        QTest::keyClicks(form.ControlsForTests().Edit2, QString::fromStdString(user));
        QTest::keyClicks(form.ControlsForTests().Edit3, "heslo");
        QTest::keyClicks(form.ControlsForTests().Edit6, "603123");
    }

    // The settings controls, which Start locks and Edit unlocks.
    static std::vector<const QWidget*> SettingsControls(const TForm1& form) {
        const TForm1Controls& c = form.ControlsForTests();
        return {c.Edit1,        c.Edit2,     c.Edit3,     c.Edit4,     c.Edit6,    c.RadioButton1,
                c.RadioButton2, c.ComboBox1, c.ComboBox2, c.ComboBox3, c.CheckBox1};
    }
    static bool SettingsEnabled(const TForm1& form) {
        const auto controls = SettingsControls(form);
        return std::all_of(controls.begin(), controls.end(), [](const QWidget* c) { return c->isEnabled(); });
    }
    static bool SettingsDisabled(const TForm1& form) {
        const auto controls = SettingsControls(form);
        return std::none_of(controls.begin(), controls.end(),
                            [](const QWidget* c) { return c->isEnabled(); });
    }

    // The subject of the one notice the gateway should get for what the window's last scan found.
    static std::string ExpectedSubject(TForm1& form, const Lines& pending) {
        return "\r\nSubject: " +
               ComposeSmsText(form.Watch().Settings, form.Watch().MailCount, pending) + "\r\n";
    }

    static void ShowActive(TForm1& form) {
        form.show();
        form.activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(&form));
    }

    // Presses `key` where the focus is and waits until Button1 has been clicked and the cycle, if any,
    // has ended.
    static void PressForButton1(TForm1& form, Qt::Key key) {
        QSignalSpy clicked(form.ControlsForTests().Button1, &QPushButton::clicked);
        QTest::keyClick(QApplication::focusWidget(), key);
        // The focused default button clicks at once, the window's Enter after the button's press.
        ASSERT_TRUE(!clicked.empty() || clicked.wait());
        WaitForCycle(form);
    }

    // The names of the controls that Tab visits from Edit1 on, until it comes back to Edit1.
    static std::vector<std::string> TabChain(TForm1& form) {
        std::vector<std::string> chain;
        form.ControlsForTests().Edit1->setFocus(Qt::TabFocusReason);
        for (int presses = 0; presses < 60; ++presses) {
            QWidget* focused = QApplication::focusWidget();
            if (focused == form.ControlsForTests().Edit1 && presses > 0)
                break;
            chain.push_back(focused == nullptr ? "(none)" : focused->objectName().toStdString());
            QTest::keyClick(focused, Qt::Key_Tab);
        }
        return chain;
    }

    MailServers servers;
    std::string user;
    TWorkingDir dir;
};

const std::vector<std::string> NarrowTabChain = {
    "Edit1",        "Edit4", "Edit2",   "Edit3",     "ComboBox1", "ComboBox2", "ComboBox3",
    "RadioButton1", "Edit6", "Button3", "CheckBox1", "Button1",   "Button2"};

TEST_F(MainWindow, FirstLaunchWithoutTheFileOpensForEditingWithTheDefaults) {
    auto form = Launch();
    EXPECT_TRUE(form->NeedsSave());
    EXPECT_EQ(form->windowTitle(), "Pipster 2.2");
    EXPECT_EQ(form->size(), QSize(356, 319)) << "250 and the rows of another gateway";
    EXPECT_EQ(form->ControlsForTests().ComboBox1->currentText(), "5");
    EXPECT_EQ(form->ControlsForTests().ComboBox2->currentText(), "22");
    EXPECT_EQ(form->ControlsForTests().ComboBox3->currentText(), "7");
    EXPECT_TRUE(form->ControlsForTests().RadioButton1->isChecked());
    EXPECT_FALSE(form->ControlsForTests().CheckBox1->isChecked());
    EXPECT_EQ(form->Controls().Format.HeaderText, DefaultSmsFormat().HeaderText);
    EXPECT_EQ(form->Controls().Format.SubjectMaxChars, "20");
    EXPECT_TRUE(form->FormatPanel().CheckBox2->isChecked());
    EXPECT_FALSE(form->FormatPanel().CheckBox10->isChecked());
    EXPECT_EQ(form->ControlsForTests().Panels[0]->text(), Utf8("Úprava údajů..."));
    EXPECT_EQ(form->ControlsForTests().Panels[0]->width(),
              form->ControlsForTests().Panels[0]->fontMetrics().horizontalAdvance(Utf8("Úprava údajů...")) +
                  10);
    EXPECT_EQ(form->ControlsForTests().Button1->text(), "&Start");
    EXPECT_TRUE(SettingsEnabled(*form));
    EXPECT_EQ(form->focusWidget(), form->ControlsForTests().Edit1);
    EXPECT_EQ(form->ControlsForTests().TrayIcon1->toolTip(), Utf8("Pipster (Počet nových zpráv...0)"));
    EXPECT_FALSE(std::filesystem::exists(dir.SettingsFile()));

    // The first Start checks the fields and writes the whole file.
    FillFields(*form, user);
    const auto box = AnswerNextMessageBox();
    form->Button1Click();
    EXPECT_FALSE(box->Seen);
    EXPECT_EQ(form->ControlsForTests().Button1->text(), Utf8("&Upravit údaje"));
    EXPECT_TRUE(SettingsDisabled(*form));
    EXPECT_TRUE(form->ControlsForTests().Timer2->isActive() || form->Watch().CycleRunning());
    WaitForCycle(*form);
    EXPECT_TRUE(form->ControlsForTests().Timer2->isActive());
    EXPECT_EQ(form->ControlsForTests().Timer2->interval(), 5 * 60000);
    EXPECT_EQ(form->ControlsForTests().Panels[0]->text(), Utf8("Aktivní"));
    EXPECT_EQ(form->ControlsForTests().Panels[1]->text(), "");
    ASSERT_TRUE(std::filesystem::exists(dir.SettingsFile()));
    TSettings saved;
    TShownSettings ignored;
    EXPECT_EQ(LoadSettings(dir.SettingsFile().string(), saved, ignored), TSettingsLoad::Valid);
    EXPECT_EQ(saved.AccountName, user);
    EXPECT_EQ(saved.PhoneNumber, "603123");
    EXPECT_EQ(saved.Password, "heslo");
}

TEST_F(MainWindow, AutoStartWatchesWithoutAClickAndRunsTheFirstCycle) {
    servers.Deliver(user, Message("Dotaz", 1));
    servers.Deliver(user, Message("Nabidka", 2));
    WriteSettings(Valid(true));
    const std::string before = FileBytes(dir.SettingsFile());

    auto form = Launch();
    EXPECT_FALSE(form->NeedsSave());
    EXPECT_EQ(form->ControlsForTests().Button1->text(), Utf8("&Upravit údaje"));
    EXPECT_TRUE(SettingsDisabled(*form));
    EXPECT_FALSE(form->FormatPanel().CheckBox2->isEnabled());
    EXPECT_TRUE(form->ControlsForTests().Timer2->isActive());
    EXPECT_EQ(form->ControlsForTests().Label10->text(), "2");
    EXPECT_EQ(form->ControlsForTests().TrayIcon1->toolTip(), Utf8("Pipster (Počet nových e-mailů...2)"));
    EXPECT_EQ(form->ControlsForTests().Panels[0]->text(), Utf8("Aktivní"));
    EXPECT_EQ(form->ControlsForTests().Panels[1]->text(), "");
    EXPECT_EQ(form->Watch().PreviousList.size(), 2u);

    const auto received = servers.WaitForReceived(1);
    ASSERT_EQ(received.size(), 1u);
    EXPECT_EQ(received[0].rcptTo, (Lines{"603123@sms.eurotel.cz"}));
    EXPECT_NE(received[0].data.find(ExpectedSubject(*form, form->Watch().CurrentList)), std::string::npos)
        << received[0].data;
    EXPECT_EQ(FileBytes(dir.SettingsFile()), before) << "an unchanged start writes nothing";
}

TEST_F(MainWindow, WithoutAutoStartTheFileOpensForEditingWithItsValues) {
    TSettings settings = Valid(false);
    settings.IntervalMinutes = 12;
    settings.QuietFrom = 23;
    settings.QuietTo = 6;
    settings.Operator = opPaegas;
    settings.Password = "P\xf8\xedli\x9a"; // "Příliš" in Windows-1250
    settings.HeaderText = "Posta";
    WriteSettings(settings);

    auto form = Launch();
    EXPECT_FALSE(form->NeedsSave());
    EXPECT_EQ(form->ControlsForTests().Button1->text(), "&Start");
    EXPECT_EQ(form->ControlsForTests().Panels[0]->text(), Utf8("Úprava údajů..."));
    EXPECT_EQ(form->ControlsForTests().Edit1->text(), MailServers::kHost);
    EXPECT_EQ(form->ControlsForTests().Edit2->text(), QString::fromStdString(user));
    EXPECT_EQ(form->ControlsForTests().Edit3->text(), Utf8("Příliš"));
    EXPECT_EQ(form->ControlsForTests().Edit6->text(), "603123");
    EXPECT_EQ(form->ControlsForTests().ComboBox1->currentText(), "12");
    EXPECT_EQ(form->ControlsForTests().ComboBox2->currentText(), "23");
    EXPECT_EQ(form->ControlsForTests().ComboBox3->currentText(), "6");
    EXPECT_TRUE(form->ControlsForTests().RadioButton2->isChecked());
    EXPECT_EQ(form->FormatPanel().Edit5->text(), "Posta");
    EXPECT_FALSE(SettingsChanged(form->Watch().Settings, form->Controls()));
    EXPECT_EQ(form->Watch().Settings.Password, settings.Password);
}

TEST_F(MainWindow, AutoStartWithAnInvalidFileOpensForEditing) {
    TSettings settings = Valid(true);
    settings.PhoneNumber = "60312"; // five digits
    WriteSettings(settings);

    auto form = Launch();
    EXPECT_TRUE(form->NeedsSave());
    EXPECT_TRUE(form->ControlsForTests().CheckBox1->isChecked());
    EXPECT_EQ(form->ControlsForTests().Button1->text(), "&Start");
    EXPECT_FALSE(form->ControlsForTests().Timer2->isActive());
    EXPECT_EQ(form->ControlsForTests().Edit6->text(), "") << "an invalid phone line is not shown";
    EXPECT_EQ(form->ControlsForTests().Panels[0]->text(), Utf8("Úprava údajů..."));
    EXPECT_TRUE(SettingsEnabled(*form));
    EXPECT_EQ(servers.Received().size(), 0u);
}

TEST_F(MainWindow, EachStartCheckShowsItsMessageAndFocusesItsField) {
    struct Case {
        const char* name;
        TSettingEdit* TForm1Controls::*field;
        const char* replacement; // what the field holds instead of its valid value
        const char* text;
        const char* caption;
    };
    const Case cases[] = {
        {"Edit1", &TForm1Controls::Edit1, "", "Položka \"Server POP3\" nesmí být prázdná !!!",
         "Chybějící údaj !"},
        {"Edit4", &TForm1Controls::Edit4, "", "Položka \"Server SMTP\" nesmí být prázdná !!!",
         "Chybějící údaj !"},
        {"Edit2", &TForm1Controls::Edit2, "", "Položka \"Název účtu\" nesmí být prázdná !!!",
         "Chybějící údaj !"},
        {"Edit3", &TForm1Controls::Edit3, "", "Položka \"Heslo\" nesmí být prázdná !!!", "Chybějící údaj !"},
        {"Edit6", &TForm1Controls::Edit6, "60312", "Položka \"Tel. číslo\" je chybně vyplněná !!!",
         "Chybný údaj !"},
        {"Edit1 form", &TForm1Controls::Edit1, "pop3s://pop.example.cz:0",
         "Položka \"Server POP3\" je chybně vyplněná !!!", "Chybný údaj !"},
        {"Edit4 form", &TForm1Controls::Edit4, "smtps://novak:heslo@smtp.example.cz",
         "Položka \"Server SMTP\" je chybně vyplněná !!!", "Chybný údaj !"},
    };
    for (const Case& c : cases) {
        auto form = Launch();
        form->show();
        FillFields(*form, user);
        (form->ControlsForTests().*c.field)->setText(c.replacement);
        form->ControlsForTests().Button2->setFocus();
        const auto box = AnswerNextMessageBox();
        form->Button1Click();
        ASSERT_TRUE(box->Seen) << c.name;
        EXPECT_EQ(box->Text, Utf8(c.text)) << c.name;
        EXPECT_EQ(box->Caption, Utf8(c.caption)) << c.name;
        EXPECT_EQ(box->Icon, QMessageBox::Critical) << c.name;
        EXPECT_EQ(form->focusWidget(), form->ControlsForTests().*c.field) << c.name;
        EXPECT_EQ(form->ControlsForTests().Button1->text(), "&Start") << c.name;
        EXPECT_TRUE(SettingsEnabled(*form)) << c.name;
        EXPECT_FALSE(form->ControlsForTests().Timer2->isActive()) << c.name;
        EXPECT_FALSE(std::filesystem::exists(dir.SettingsFile())) << c.name;
        form->close();
    }
}

TEST_F(MainWindow, ServerFieldsTellTheirFormsInTheirTooltips) {
    auto form = Launch();
    for (const char* form_ : {"pop3s://", "pop3://", ":995"})
        EXPECT_TRUE(form->ControlsForTests().Edit1->toolTip().contains(form_)) << form_;
    for (const char* form_ : {"smtps://", "smtp://", ":465", ":587"})
        EXPECT_TRUE(form->ControlsForTests().Edit4->toolTip().contains(form_)) << form_;
    form->close();
}

TEST_F(MainWindow, AnUnchangedValidFileIsNotCheckedAtStart) {
    TSettings settings = Valid(false);
    settings.SmtpServer = ""; // accepted as read: nothing changed, so nothing is checked
    WriteSettings(settings);
    const std::string before = FileBytes(dir.SettingsFile());

    auto form = Launch();
    const auto box = AnswerNextMessageBox();
    form->Button1Click();
    EXPECT_FALSE(box->Seen);
    EXPECT_EQ(form->ControlsForTests().Button1->text(), Utf8("&Upravit údaje"));
    WaitForCycle(*form);
    EXPECT_EQ(FileBytes(dir.SettingsFile()), before);
}

TEST_F(MainWindow, EveryValidFileSurvivesStartEditAndStartByteForByte) {
    const std::string passwordOfEveryKind("h\re\ns\x81l\x98o\xF8\x9A\0\xFF\r\n", 15);
    const struct {
        const char* Name;
        std::function<void(TSettings&)> Make;
    } cases[] = {
        {"plain", [](TSettings&) {}},
        {"header text of 36 characters",
         [](TSettings& s) { s.HeaderText = "Pipster hlasi novou postu, ctete ji!"; }},
        {"subject limit 1000", [](TSettings& s) { s.SubjectMaxChars = "1000"; }},
        {"password with CR, LF and bytes from 0x80 up",
         [&](TSettings& s) { s.Password = passwordOfEveryKind; }},
        {"every field at its extreme, started at launch",
         [&](TSettings& s) {
             s.AutoStart = true;
             s.Password = passwordOfEveryKind;
             s.HeaderText = std::string(40, 'H');
             s.UnreadLabel = std::string(31, 'U');
             s.NewMailLabel = std::string(25, 'N');
             s.SubjectMaxChars = "1000";
             s.IncludeSeconds = true;
             s.Operator = opPaegas;
             s.IntervalMinutes = 60;
             s.QuietFrom = 24;
             s.QuietTo = 1;
             s.AccountName += "\r"; // a CR that is not followed by LF belongs to the text
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        TSettings settings = Valid(false);
        c.Make(settings);
        WriteSettings(settings);
        const TFileState written(dir.SettingsFile());

        auto form = Launch();
        ASSERT_FALSE(form->NeedsSave());
        if (!settings.AutoStart)
            form->Button1Click();
        ASSERT_EQ(form->ControlsForTests().Button1->text(), Utf8("&Upravit údaje"));
        WaitForCycle(*form);
        EXPECT_EQ(Fields(form->Watch().Settings), Fields(settings));
        form->Button1Click(); // edit
        ASSERT_EQ(form->ControlsForTests().Button1->text(), "&Start");
        const auto box = AnswerNextMessageBox();
        form->Button1Click();
        EXPECT_FALSE(box->Seen);
        ASSERT_EQ(form->ControlsForTests().Button1->text(), Utf8("&Upravit údaje"));
        WaitForCycle(*form);

        EXPECT_EQ(Fields(form->Watch().Settings), Fields(settings));
        EXPECT_TRUE(TFileState(dir.SettingsFile()) == written) << "data.dat neither written nor replaced";
        form->close();
    }
}

TEST_F(MainWindow, AnEmptySmsFormatOpensThePanelAndKeepsEditing) {
    auto form = Launch();
    FillFields(*form, user);
    TFormatPanel& panel = form->FormatPanel();
    panel.CheckBox2->setChecked(false);
    panel.CheckBox3->setChecked(false);
    for (QCheckBox* detail :
         {panel.CheckBox5, panel.CheckBox6, panel.CheckBox7, panel.CheckBox11, panel.CheckBox12})
        detail->setChecked(false);

    // Near the right edge of the screen the widened window moves left so that 637 pixels fit.
    const QRect screen = form->screen()->availableGeometry();
    const int right = screen.x() + screen.width();
    form->move(right - 500, screen.y() + 40);
    form->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(form.get()));

    const auto box = AnswerNextMessageBox();
    form->Button1Click();
    ASSERT_TRUE(box->Seen);
    EXPECT_EQ(box->Text,
              Utf8("Takto nastavený formát SMS nedává smysl (SMS by neobsahovala žádnou zprávu) !!!"));
    EXPECT_EQ(box->Caption, Utf8("Prázdná SMS !"));
    EXPECT_EQ(box->Icon, QMessageBox::Critical);
    EXPECT_FALSE(panel.CheckBox4->isChecked());
    EXPECT_EQ(panel.Button3->text(), Utf8("&Možnosti formátu SMS <<"));
    EXPECT_EQ(form->width(), 632 - 8) << "the window of 632 pixels, frame included";
    EXPECT_EQ(form->frameGeometry().left(), right - 637);
    EXPECT_EQ(form->ControlsForTests().Button1->text(), "&Start");
    EXPECT_TRUE(SettingsEnabled(*form));
    EXPECT_TRUE(panel.CheckBox2->isEnabled());
    EXPECT_FALSE(std::filesystem::exists(dir.SettingsFile()));
    EXPECT_EQ(form->ControlsForTests().StatusBar1->width(), form->width())
        << "the status bar spans the widened window";
}

TEST_F(MainWindow, PhoneFieldTakesSixDigitsOnly) {
    auto form = Launch();
    Type(form->ControlsForTests().Edit6, Utf8("6a0-3 1ž2345678"));
    EXPECT_EQ(form->ControlsForTests().Edit6->text(), "603123");
    QTest::keyClick(form->ControlsForTests().Edit6, Qt::Key_Backspace);
    EXPECT_EQ(form->ControlsForTests().Edit6->text(), "60312");
}

// "Jiná brána" and its two fields sit in "Mobilní telefon" below the phone number; every control before
// them keeps its place.
TEST_F(MainWindow, AnotherGatewaySitsInThePhoneGroupBelowThePhoneNumber) {
    auto form = Launch();
    const TForm1Controls& c = form->ControlsForTests();
    const std::pair<const QWidget*, QRect> places[] = {
        {c.GroupBox1, {4, 5, 168, 126}},    {c.GroupBox2, {176, 4, 176, 97}},
        {c.GroupBox4, {8, 16, 177, 41}},    {c.Edit6, {125, 64, 59, 21}},
        {c.Image1, {178, 104, 33, 29}},     {c.GroupBox7, {216, 103, 136, 41}},
        {c.CheckBox1, {213, 179, 129, 17}}, {c.Button1, {209, 201, 87, 27}},
        {c.Button2, {304, 201, 48, 27}},
    };
    for (const auto& [control, place] : places)
        EXPECT_EQ(control->geometry(), place) << control->objectName().toStdString();
    EXPECT_EQ(c.GroupBox3->pos(), QPoint(4, 134));
    EXPECT_EQ(c.Label12->pos(), QPoint(8, 67));
    EXPECT_EQ(c.RadioButton1->pos(), QPoint(8, 20));
    EXPECT_EQ(c.RadioButton2->pos(), QPoint(105, 20));
    EXPECT_EQ(c.RadioButton3->text(), Utf8("Jiná brána"));
    EXPECT_EQ(c.Label14->text(), Utf8("Adresa brány"));
    EXPECT_EQ(c.Label15->text(), "Text SMS");
    ASSERT_EQ(c.ComboBox4->count(), 2);
    EXPECT_EQ(c.ComboBox4->itemText(tpSubject), Utf8("v předmětu"));
    EXPECT_EQ(c.ComboBox4->itemText(tpBody), Utf8("v těle e-mailu"));
    EXPECT_EQ(c.Edit10->TypingLimit(), 254);
    EXPECT_TRUE(c.Edit10->toolTip().contains(Utf8("operátora nebo služby")));
    const QRect inside = c.GroupBox3->contentsRect();
    // Row by row: each control lies below the row above it.
    const std::pair<const QWidget*, std::vector<const QWidget*>> rows[] = {
        {c.RadioButton3, {c.Label12, c.Edit6}}, {c.Label14, {c.RadioButton3}},
        {c.Edit10, {c.RadioButton3}},           {c.Label15, {c.Label14, c.Edit10}},
        {c.ComboBox4, {c.Label14, c.Edit10}},
    };
    for (const auto& [control, above] : rows) {
        const std::string name = control->objectName().toStdString();
        EXPECT_EQ(control->parentWidget(), c.GroupBox3) << name;
        EXPECT_TRUE(inside.contains(control->geometry())) << name;
        for (const QWidget* higher : above)
            EXPECT_GT(control->geometry().top(), higher->geometry().bottom())
                << name << " below " << higher->objectName().toStdString();
    }
    EXPECT_TRUE(form->rect().contains(c.GroupBox3->geometry()));
    EXPECT_LT(c.GroupBox3->geometry().bottom(), c.StatusBar1->geometry().top());
}

// The three operators are one choice. Of the phone fields only the chosen gateway's is enabled, and only
// while editing; the preview of the SMS does not change with the gateway.
TEST_F(MainWindow, AnotherGatewaysFieldsFollowTheChoiceAndTheSettings) {
    auto form = Launch();
    ShowActive(*form);
    const TForm1Controls& c = form->ControlsForTests();
    const QString preview = form->FormatPanel().Label13->text();
    ASSERT_TRUE(c.RadioButton1->isChecked());
    EXPECT_FALSE(c.RadioButton3->isChecked());
    EXPECT_TRUE(c.RadioButton3->isEnabled());
    EXPECT_TRUE(c.Edit6->isEnabled());
    EXPECT_FALSE(c.Edit10->isEnabled());
    EXPECT_FALSE(c.ComboBox4->isEnabled());

    QTest::mouseClick(c.RadioButton3, Qt::LeftButton);
    EXPECT_TRUE(c.RadioButton3->isChecked());
    EXPECT_FALSE(c.RadioButton1->isChecked());
    EXPECT_FALSE(c.RadioButton2->isChecked());
    EXPECT_FALSE(c.Edit6->isEnabled());
    EXPECT_TRUE(c.Edit10->isEnabled());
    EXPECT_TRUE(c.ComboBox4->isEnabled());
    EXPECT_EQ(ShownOperator(form->Controls()), opOtherSubject);
    c.ComboBox4->setCurrentIndex(tpBody);
    EXPECT_EQ(ShownOperator(form->Controls()), opOtherBody);
    QTest::keyClicks(c.Edit10, "420777123456@sms.example.net");
    EXPECT_EQ(form->Controls().OtherGatewayAddress, "420777123456@sms.example.net");
    EXPECT_EQ(form->FormatPanel().Label13->text(), preview);

    QTest::mouseClick(c.RadioButton2, Qt::LeftButton);
    EXPECT_FALSE(c.RadioButton3->isChecked());
    EXPECT_TRUE(c.Edit6->isEnabled());
    EXPECT_FALSE(c.Edit10->isEnabled());
    EXPECT_EQ(ShownOperator(form->Controls()), opPaegas);
    QTest::mouseClick(c.RadioButton3, Qt::LeftButton);

    // Start locks all of them, the edit command gives back the chosen gateway's.
    FillFields(*form, user);
    const auto box = AnswerNextMessageBox();
    form->Button1Click();
    ASSERT_FALSE(box->Seen) << box->Text.toStdString();
    for (const QWidget* control : std::initializer_list<const QWidget*>{
             c.RadioButton1, c.RadioButton2, c.RadioButton3, c.Edit6, c.Edit10, c.ComboBox4})
        EXPECT_FALSE(control->isEnabled()) << control->objectName().toStdString();
    WaitForCycle(*form);
    EXPECT_EQ(form->Watch().Settings.Operator, opOtherBody);
    EXPECT_EQ(form->Watch().Settings.PhoneNumber, "420777123456@sms.example.net");
    form->Button1Click(); // edit
    EXPECT_TRUE(c.RadioButton3->isEnabled());
    EXPECT_TRUE(c.Edit10->isEnabled());
    EXPECT_TRUE(c.ComboBox4->isEnabled());
    EXPECT_FALSE(c.Edit6->isEnabled());
    EXPECT_EQ(form->FormatPanel().Label13->text(), preview);
}

TEST_F(MainWindow, TabWalksAnotherGatewaysFieldsInsteadOfThePhoneNumber) {
    auto form = Launch();
    ShowActive(*form);
    // Chosen by the program, as loading does: Tab comes to the chosen button all the same.
    form->ControlsForTests().RadioButton3->setChecked(true);
    EXPECT_EQ(TabChain(*form),
              (std::vector<std::string>{"Edit1", "Edit4", "Edit2", "Edit3", "ComboBox1", "ComboBox2",
                                        "ComboBox3", "RadioButton3", "Edit10", "ComboBox4", "Button3",
                                        "CheckBox1", "Button1", "Button2"}));
    QTest::mouseClick(form->ControlsForTests().RadioButton2, Qt::LeftButton);
    std::vector<std::string> paegas = NarrowTabChain;
    std::replace(paegas.begin(), paegas.end(), std::string("RadioButton1"), std::string("RadioButton2"));
    EXPECT_EQ(TabChain(*form), paegas);
}

TEST_F(MainWindow, StartChecksTheAddressOfAnotherGatewayAndFocusesIt) {
    const std::pair<const char*, const char*> cases[] = {
        {"", "Položka \"Adresa brány\" nesmí být prázdná !!!"},
        {"420777123456", "Položka \"Adresa brány\" je chybně vyplněná !!!"},
        {"jan novak@example.cz", "Položka \"Adresa brány\" je chybně vyplněná !!!"},
        {"Jan <jan@example.cz>", "Položka \"Adresa brány\" je chybně vyplněná !!!"},
    };
    for (const auto& [address, text] : cases) {
        auto form = Launch();
        form->show();
        FillFields(*form, user);
        form->ControlsForTests().RadioButton3->click();
        QTest::keyClicks(form->ControlsForTests().Edit10, address);
        form->ControlsForTests().Button2->setFocus();
        const auto box = AnswerNextMessageBox();
        form->Button1Click();
        ASSERT_TRUE(box->Seen) << address;
        EXPECT_EQ(box->Text, Utf8(text)) << address;
        EXPECT_EQ(box->Caption, Utf8(*address ? "Chybný údaj !" : "Chybějící údaj !")) << address;
        EXPECT_EQ(box->Icon, QMessageBox::Critical) << address;
        EXPECT_EQ(form->focusWidget(), form->ControlsForTests().Edit10) << address;
        EXPECT_EQ(form->ControlsForTests().Button1->text(), "&Start") << address;
        EXPECT_FALSE(std::filesystem::exists(dir.SettingsFile())) << address;
        form->close();
    }
}

// A file of another gateway opens with its choice and address, starts without a change or a write, and its
// notice goes to that address with the text where the user said.
TEST_F(MainWindow, AFileOfAnotherGatewayShowsItAndNotifiesThere) {
    servers.Deliver(user, Message("Dotaz", 1));
    for (const TOperator kind : {opOtherSubject, opOtherBody}) {
        SCOPED_TRACE(OperatorLine(kind));
        StartWinsock(); // the window before stopped it as it closed
        servers.ClearReceived();
        TSettings settings = Valid(false);
        settings.Operator = kind;
        settings.PhoneNumber = "jan.novak+sms@example.cz";
        WriteSettings(settings);
        const TFileState written(dir.SettingsFile());

        auto form = Launch();
        const TForm1Controls& c = form->ControlsForTests();
        EXPECT_FALSE(form->NeedsSave());
        EXPECT_TRUE(c.RadioButton3->isChecked());
        EXPECT_EQ(c.Edit10->text(), "jan.novak+sms@example.cz");
        EXPECT_EQ(c.ComboBox4->currentIndex(), kind == opOtherSubject ? tpSubject : tpBody);
        EXPECT_EQ(c.Edit6->text(), "");
        EXPECT_FALSE(c.Edit6->isEnabled());
        EXPECT_FALSE(SettingsChanged(form->Watch().Settings, form->Controls()));

        const auto box = AnswerNextMessageBox();
        form->Button1Click();
        EXPECT_FALSE(box->Seen);
        WaitForCycle(*form);
        const auto received = servers.WaitForReceived(1);
        ASSERT_EQ(received.size(), 1u) << form->ControlsForTests().Panels[1]->text().toStdString();
        EXPECT_EQ(received[0].rcptTo, (Lines{"jan.novak+sms@example.cz"}));
        const std::string text = ComposeSmsText(form->Watch().Settings, form->Watch().MailCount,
                                                form->Watch().CurrentList);
        if (kind == opOtherSubject)
            EXPECT_NE(received[0].data.find("\r\nSubject: " + text + "\r\n"), std::string::npos);
        else
            EXPECT_TRUE(received[0].data.ends_with("\r\nSubject: \r\nTo: jan.novak+sms@example.cz\r\n\r\n" +
                                                   text + "\r\n"))
                << received[0].data;
        EXPECT_TRUE(TFileState(dir.SettingsFile()) == written) << "data.dat neither written nor replaced";
        form->close();
    }
}

TEST_F(MainWindow, TextFieldsTakeOnlyWhatWindows1250Holds) {
    auto form = Launch();
    Type(form->ControlsForTests().Edit2, Utf8("Šárka\u0416\u00e5"));
    EXPECT_EQ(form->ControlsForTests().Edit2->text(), Utf8("Šárka"));
    EXPECT_EQ(form->Controls().AccountName, "\x8a\xe1rka");
    Type(form->ControlsForTests().Edit3, Utf8("ř"));
    EXPECT_EQ(form->ControlsForTests().Edit3->displayText(), "?")
        << "the password shows every character as a question mark";
}

TEST_F(MainWindow, EditCommandStopsTheTimerAndKeepsWhatWasSeen) {
    servers.Deliver(user, Message("Dotaz", 1));
    WriteSettings(Valid(true));
    auto form = Launch();
    ASSERT_EQ(servers.WaitForReceived(1).size(), 1u);
    const TSeenLines seen = form->Watch().PreviousList;
    ASSERT_EQ(seen.size(), 1u);

    form->Button1Click(); // edit
    EXPECT_FALSE(form->ControlsForTests().Timer2->isActive());
    EXPECT_EQ(form->ControlsForTests().Button1->text(), "&Start");
    EXPECT_EQ(form->ControlsForTests().Panels[0]->text(), Utf8("Úprava údajů..."));
    EXPECT_TRUE(SettingsEnabled(*form));
    EXPECT_EQ(form->Watch().PreviousList.Scan(), seen.Scan());
    EXPECT_EQ(form->Watch().PreviousList.size(), seen.size());

    servers.ClearReceived();
    servers.Deliver(user, Message("Nabidka", 2));
    form->Button1Click(); // start again: only the new message is notified
    WaitForCycle(*form);
    const auto received = servers.WaitForReceived(1);
    ASSERT_EQ(received.size(), 1u);
    EXPECT_NE(received[0].data.find(ExpectedSubject(*form, {form->Watch().CurrentList.back()})),
              std::string::npos)
        << received[0].data;
    EXPECT_EQ(form->ControlsForTests().Label10->text(), "2");
}

TEST_F(MainWindow, EditingDuringACycleKeepsTheTimerOff) {
    servers.Deliver(user, Message("Dotaz", 1));
    WriteSettings(Valid(false));
    auto form = Launch();
    form->Button1Click(); // start: the first cycle runs on
    ASSERT_TRUE(form->Watch().CycleRunning());
    form->Button1Click(); // edit while it runs
    WaitForCycle(*form);
    EXPECT_FALSE(form->ControlsForTests().Timer2->isActive());
    EXPECT_EQ(form->ControlsForTests().Button1->text(), "&Start");
}

TEST_F(MainWindow, TrayHintFollowsTheCountAndIsCutTo63Characters) {
    auto form = Launch();
    EXPECT_EQ(form->ControlsForTests().TrayIcon1->toolTip(), Utf8("Pipster (Počet nových zpráv...0)"));
    form->ShowTrayHint(MailCountHint(7));
    EXPECT_EQ(form->ControlsForTests().TrayIcon1->toolTip(), Utf8("Pipster (Počet nových e-mailů...7)"));
    form->ShowTrayHint(std::string(70, 'x'));
    EXPECT_EQ(form->ControlsForTests().TrayIcon1->toolTip(), QString(63, 'x'));
}

TEST_F(MainWindow, MinimisingGoesToTheTrayWhoseMenuShowsOnlyWhileHidden) {
    auto form = Launch();
    form->TrayAvailable = [] { return true; };
    form->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(form.get()));
    EXPECT_EQ(form->ControlsForTests().TrayIcon1->contextMenu(), nullptr);

    form->showMinimized();
    QCoreApplication::processEvents(); // the window hides once the minimising has been handled
    EXPECT_FALSE(form->isVisible());
    ASSERT_EQ(form->ControlsForTests().TrayIcon1->contextMenu(), form->ControlsForTests().PopupMenu1);
    const auto actions = form->ControlsForTests().PopupMenu1->actions();
    ASSERT_EQ(actions.size(), 5);
    EXPECT_EQ(actions[0]->text(), "Aktivovat Pipster");
    EXPECT_EQ(actions[1]->text(), Utf8("Zkontrolovat teď"));
    EXPECT_EQ(actions[2]->text(), Utf8("Upozornění na ploše"));
    EXPECT_TRUE(actions[2]->isCheckable());
    EXPECT_TRUE(actions[2]->isChecked()) << "on by default";
    EXPECT_TRUE(actions[3]->isSeparator());
    EXPECT_EQ(actions[4]->text(), Utf8("Ukončit program"));

    actions[0]->trigger();
    EXPECT_TRUE(form->isVisible());
    EXPECT_FALSE(form->isMinimized());
    EXPECT_EQ(form->ControlsForTests().TrayIcon1->contextMenu(), nullptr);
}

TEST_F(MainWindow, CheckNowFromTheTrayShowsTheMailboxAndSendsNothing) {
    servers.Deliver(user, Message("Dotaz na cenu", 1));
    TSettings settings = Valid(true);
    settings.QuietFrom = 11; // the watch sleeps at noon; the check does not
    settings.QuietTo = 13;
    WriteSettings(settings);
    auto form = Launch();
    ASSERT_TRUE(form->Watch().Watching());
    ASSERT_FALSE(form->Watch().InActiveHours);
    const auto pendingBefore = form->Watch().PendingList;

    QAction* check = form->ControlsForTests().Zkontrolovatted1;
    QSignalSpy shown(form.get(), &TForm1::CheckShown);
    check->trigger();
    EXPECT_FALSE(check->isEnabled()) << "one check at a time";
    ASSERT_TRUE(shown.wait(30000));
    EXPECT_TRUE(check->isEnabled());
    auto* box = form->findChild<QMessageBox*>("CheckResult");
    ASSERT_NE(box, nullptr);
    EXPECT_EQ(box->windowTitle(), Utf8("Kontrola schránky"));
    EXPECT_EQ(box->icon(), QMessageBox::Information);
    EXPECT_TRUE(box->text().startsWith("Server: 127.0.0.1, port 110, POP3")) << box->text().toStdString();
    EXPECT_TRUE(box->text().contains(Utf8("Zpráv ve schránce: 1\nSMS: "))) << box->text().toStdString();
    EXPECT_TRUE(box->text().contains("Dotaz na cenu")) << box->text().toStdString();
    delete box; // closing it would delete it only later

    // A wrong password: the failure, with the warning icon.
    form->Button1Click(); // editing
    form->ControlsForTests().Edit3->setText("spatne");
    QSignalSpy shownAgain(form.get(), &TForm1::CheckShown);
    check->trigger();
    ASSERT_TRUE(shownAgain.wait(30000));
    box = form->findChild<QMessageBox*>("CheckResult");
    ASSERT_NE(box, nullptr);
    EXPECT_EQ(box->icon(), QMessageBox::Warning);
    EXPECT_TRUE(box->text().contains(Utf8(watch_text::ConnectFailed))) << box->text().toStdString();
    EXPECT_FALSE(box->text().contains("spatne"));

    EXPECT_EQ(form->Watch().PendingList, pendingBefore) << "no bookkeeping changed";
    EXPECT_TRUE(form->Watch().CurrentList.empty());
    EXPECT_EQ(servers.Received().size(), 0u);
}

TEST_F(MainWindow, WithoutATrayMinimisingKeepsTheWindowReachable) {
    auto form = Launch();
    form->TrayAvailable = [] { return false; };
    form->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(form.get()));
    form->showMinimized();
    QCoreApplication::processEvents();
    EXPECT_TRUE(form->isVisible());
    EXPECT_TRUE(form->isMinimized());
}

TEST_F(MainWindow, LaunchedMinimisedWithAutoStartSitsInTheTray) {
    WriteSettings(Valid(true));
    // Launch() sets the tray before the start-up tick runs.
    auto form = std::make_unique<TForm1>(true);
    form->TrayAvailable = [] { return true; };
    form->Watch().CurrentHour = [] { return 12; };
    QSignalSpy started(form->ControlsForTests().Timer1, &QTimer::timeout);
    ASSERT_TRUE(started.wait());
    WaitForCycle(*form);
    EXPECT_TRUE(form->Watch().Watching());
    EXPECT_FALSE(form->isVisible());
    EXPECT_EQ(form->ControlsForTests().TrayIcon1->contextMenu(), form->ControlsForTests().PopupMenu1);
}

TEST_F(MainWindow, LaunchedMinimisedWithoutAutoStartOpensTheWindow) {
    auto form = Launch(true);
    EXPECT_TRUE(form->isVisible());
    EXPECT_EQ(form->ControlsForTests().Button1->text(), "&Start");
}

TEST_F(MainWindow, AboutBoxNamesTheProgramWithTheInformationIcon) {
    auto form = Launch();
    const auto box = AnswerNextMessageBox();
    QTest::mouseDClick(form->ControlsForTests().Image1, Qt::LeftButton);
    ASSERT_TRUE(box->Seen);
    EXPECT_EQ(box->Caption, "O aplikaci...");
    EXPECT_TRUE(box->Text.startsWith("Pipster 2.2"));
    EXPECT_EQ(box->Icon, QMessageBox::Information);
}

TEST_F(MainWindow, EnterStartsAndEditsAgainWhereverTheFocusWas) {
    WriteSettings(Valid(false));
    const std::pair<const char*, QWidget* (*)(TForm1&)> focusBeforeStart[] = {
        {"Edit1", [](TForm1& form) -> QWidget* { return form.ControlsForTests().Edit1; }},
        {"Edit6", [](TForm1& form) -> QWidget* { return form.ControlsForTests().Edit6; }},
        {"ComboBox2", [](TForm1& form) -> QWidget* { return form.ControlsForTests().ComboBox2; }},
        {"Edit5",
         [](TForm1& form) -> QWidget* {
             form.FormatPanel().Button3Click(); // opens the panel, its controls tab stops
             return form.FormatPanel().Edit5;
         }},
    };
    for (const auto& [name, focus] : focusBeforeStart) {
        auto form = Launch();
        ShowActive(*form);
        focus(*form)->setFocus();
        PressForButton1(*form, Qt::Key_Return); // Start: the field with the focus is locked
        ASSERT_EQ(form->ControlsForTests().Button1->text(), Utf8("&Upravit údaje")) << name;
        EXPECT_EQ(QApplication::focusWidget(), form->ControlsForTests().Button1) << name;
        PressForButton1(*form, Qt::Key_Return); // edit
        EXPECT_EQ(form->ControlsForTests().Button1->text(), "&Start") << name;
        EXPECT_EQ(QApplication::focusWidget(), form->ControlsForTests().Edit1) << name;
        PressForButton1(*form, Qt::Key_Enter); // and Start again
        EXPECT_EQ(form->ControlsForTests().Button1->text(), Utf8("&Upravit údaje")) << name;
        form->close();
    }
}

TEST_F(MainWindow, AFocusedDetailThatARuleDisablesHandsTheFocusToButton1) {
    auto form = Launch();
    ShowActive(*form);
    TFormatPanel& panel = form->FormatPanel();
    panel.Button3Click();
    panel.CheckBox10->setFocus();
    ASSERT_EQ(QApplication::focusWidget(), panel.CheckBox10);
    panel.CheckBox9->setChecked(false); // unchecks and disables CheckBox10
    ASSERT_FALSE(panel.CheckBox10->isEnabled());
    EXPECT_EQ(QApplication::focusWidget(), form->ControlsForTests().Button1);
}

TEST_F(MainWindow, TabWalksOnlyVisibleControlsCollapsedAndThePanelExpanded) {
    auto form = Launch();
    ShowActive(*form);
    const std::vector<std::string> collapsed = TabChain(*form);
    EXPECT_EQ(collapsed, NarrowTabChain);
    for (const std::string& name : collapsed) {
        const auto* control = form->findChild<QWidget*>(QString::fromStdString(name));
        ASSERT_NE(control, nullptr) << name;
        EXPECT_TRUE(form->rect().contains(QRect(control->mapTo(form.get(), QPoint()), control->size())))
            << name << " lies outside the window";
    }

    form->FormatPanel().Button3Click();
    std::vector<std::string> expanded = NarrowTabChain;
    const auto afterButton3 = std::find(expanded.begin(), expanded.end(), "Button3") + 1;
    expanded.insert(afterButton3, {"CheckBox2", "Edit5", "CheckBox3", "Edit7", "CheckBox4", "Edit9",
                                   "CheckBox5", "CheckBox6", "CheckBox7", "CheckBox9", "CheckBox10",
                                   "CheckBox11", "CheckBox12", "Edit8", "Button4"});
    EXPECT_EQ(TabChain(*form), expanded);

    form->FormatPanel().Button3Click();
    EXPECT_EQ(TabChain(*form), NarrowTabChain);
}

TEST_F(MainWindow, DisabledOptionsShowDisabledCaptionsWhileWatching) {
    WriteSettings(Valid(true));
    auto form = Launch();
    ASSERT_TRUE(form->Watch().Watching());
    form->FormatPanel().Expand();
    form->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(form.get()));
    const TFormatPanel& panel = form->FormatPanel();
    for (QAbstractButton* option : std::initializer_list<QAbstractButton*>{
             form->ControlsForTests().RadioButton1, form->ControlsForTests().RadioButton2,
             form->ControlsForTests().CheckBox1, panel.CheckBox2, panel.CheckBox5, panel.CheckBox9,
             panel.CheckBox12}) {
        const std::string name = option->objectName().toStdString();
        ASSERT_FALSE(option->isEnabled()) << name;
        EXPECT_EQ(option->palette().color(QPalette::Disabled, QPalette::WindowText),
                  QApplication::palette(option).color(QPalette::Disabled, QPalette::WindowText))
            << name;
        EXPECT_GT(DarkestCaptionGrey(option), 80) << name;
    }
    // The blue group boxes keep their captions blue and GroupBox4 its black one.
    EXPECT_EQ(form->ControlsForTests().GroupBox3->palette().color(QPalette::WindowText), QColor(Qt::blue));
    EXPECT_EQ(form->ControlsForTests().GroupBox4->palette().color(QPalette::Active, QPalette::WindowText),
              QColor(Qt::black));

    form->Button1Click(); // edit: black again
    for (QAbstractButton* option : std::initializer_list<QAbstractButton*>{
             form->ControlsForTests().RadioButton1, form->ControlsForTests().CheckBox1, panel.CheckBox5})
        EXPECT_LT(DarkestCaptionGrey(option), 40) << option->objectName().toStdString();
}

TEST_F(MainWindow, EveryControlHasItsNameAsObjectName) {
    auto form = Launch();
    const std::pair<QObject*, const char*> names[] = {
        {form->ControlsForTests().GroupBox1, "GroupBox1"},
        {form->ControlsForTests().Edit1, "Edit1"},
        {form->ControlsForTests().Edit4, "Edit4"},
        {form->ControlsForTests().Edit2, "Edit2"},
        {form->ControlsForTests().Edit3, "Edit3"},
        {form->ControlsForTests().GroupBox2, "GroupBox2"},
        {form->ControlsForTests().ComboBox1, "ComboBox1"},
        {form->ControlsForTests().ComboBox2, "ComboBox2"},
        {form->ControlsForTests().ComboBox3, "ComboBox3"},
        {form->ControlsForTests().GroupBox3, "GroupBox3"},
        {form->ControlsForTests().GroupBox4, "GroupBox4"},
        {form->ControlsForTests().RadioButton1, "RadioButton1"},
        {form->ControlsForTests().RadioButton2, "RadioButton2"},
        {form->ControlsForTests().Label12, "Label12"},
        {form->ControlsForTests().Edit6, "Edit6"},
        {form->ControlsForTests().RadioButton3, "RadioButton3"},
        {form->ControlsForTests().Label14, "Label14"},
        {form->ControlsForTests().Edit10, "Edit10"},
        {form->ControlsForTests().Label15, "Label15"},
        {form->ControlsForTests().ComboBox4, "ComboBox4"},
        {form->ControlsForTests().Image1, "Image1"},
        {form->ControlsForTests().GroupBox7, "GroupBox7"},
        {form->ControlsForTests().Label10, "Label10"},
        {form->ControlsForTests().CheckBox1, "CheckBox1"},
        {form->ControlsForTests().Button1, "Button1"},
        {form->ControlsForTests().Button2, "Button2"},
        {form->ControlsForTests().StatusBar1, "StatusBar1"},
        {form->ControlsForTests().Timer1, "Timer1"},
        {form->ControlsForTests().Timer2, "Timer2"},
        {form->FormatPanel().Button3, "Button3"},
        {form->FormatPanel().Edit8, "Edit8"},
        {form->FormatPanel().ScrollBox1, "ScrollBox1"},
    };
    for (const auto& [control, name] : names) {
        EXPECT_EQ(control->objectName().toStdString(), name);
        EXPECT_EQ(form->findChild<QObject*>(name), control) << name;
    }
}

TEST_F(MainWindow, EveryCaptionFitsInTheWindowFont) {
    auto form = Launch();
    const QFontInfo font(form->font());
    EXPECT_EQ(font.family(), "DejaVu Sans Condensed");
    EXPECT_EQ(font.pixelSize(), 10);
    EXPECT_TRUE(CutCaptions(form.get()).empty());
    form->ControlsForTests().Button1->setText(Utf8("&Upravit údaje"));
    EXPECT_TRUE(CutCaptions(form.get()).empty());
    // The check sees a cut comma: CheckBox9 at its first width, 41 pixels.
    form->FormatPanel().CheckBox9->resize(41, 17);
    EXPECT_EQ(CutCaptions(form.get()), std::vector<const QWidget*>{form->FormatPanel().CheckBox9});
}

TEST_F(MainWindow, WithoutTheCondensedFaceTheFontShrinksUntilEveryCaptionFits) {
    auto form = Launch();
    QFont missing("Pipster No Such Face");
    missing.setPixelSize(10);
    form->setFont(missing);
    ASSERT_NE(QFontInfo(form->font()).family(), "DejaVu Sans Condensed");
    EXPECT_GE(CutCaptions(form.get()).size(), 6u) << "the face given instead is wider";
    FitWindowFont(form.get());
    EXPECT_TRUE(CutCaptions(form.get()).empty());
    EXPECT_LT(form->font().pixelSize(), 10);
    EXPECT_GE(form->font().pixelSize(), 8) << "one or two pixels less are enough";
    EXPECT_EQ(form->FormatPanel().CheckBox9->font(), form->font());
}

TEST_F(MainWindow, AMiddleButtonDoubleClickOnTheTrayRestoresTheWindow) {
    auto form = Launch();
    form->TrayAvailable = [] { return true; };
    auto* tray = form->ControlsForTests().TrayIcon1->findChild<TTrayDoubleClick*>();
    ASSERT_NE(tray, nullptr);
    qint64 now = 0;
    tray->Now = [&now] { return now; };
    const auto minimise = [&form, &now] {
        now += 10000; // each try long after the one before
        form->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(form.get()));
        form->showMinimized();
        QCoreApplication::processEvents();
        ASSERT_FALSE(form->isVisible());
    };

    // Where the platform reports each click as an activation: two middle clicks in a row.
    minimise();
    emit form->ControlsForTests().TrayIcon1->activated(QSystemTrayIcon::MiddleClick);
    EXPECT_FALSE(form->isVisible()) << "one click is no double click";
    emit form->ControlsForTests().TrayIcon1->activated(QSystemTrayIcon::MiddleClick);
    EXPECT_TRUE(form->isVisible());
    EXPECT_FALSE(form->isMinimized());

    // Where it reports the first click only (the X11 notification area): the double-click event of
    // the icon's own window, with the middle button.
    minimise();
    QWidget iconWindow;
    iconWindow.setGeometry(600, 0, 24, 24);
    tray->IconGeometry = [&iconWindow] { return iconWindow.geometry(); };
    emit form->ControlsForTests().TrayIcon1->activated(QSystemTrayIcon::MiddleClick);
    QMouseEvent doubleClick(QEvent::MouseButtonDblClick, QPointF(12, 12), QPointF(612, 12), Qt::MiddleButton,
                            Qt::MiddleButton, Qt::NoModifier);
    QApplication::sendEvent(&iconWindow, &doubleClick);
    EXPECT_TRUE(form->isVisible());

    // A double click elsewhere is not one on the icon.
    minimise();
    QMouseEvent elsewhere(QEvent::MouseButtonDblClick, QPointF(12, 12), QPointF(100, 300), Qt::RightButton,
                          Qt::RightButton, Qt::NoModifier);
    QApplication::sendEvent(&iconWindow, &elsewhere);
    EXPECT_FALSE(form->isVisible());
}

TEST_F(MainWindow, ClosingDuringACycleOnASilentServerEndsAtOnce) {
    TSilentPop3Port silent(servers);
    WriteSettings(Valid(false));
    auto form = Launch();
    form->Button1Click();
    silent.AcceptClient(); // the cycle now waits for a greeting
    EXPECT_EQ(form->ControlsForTests().Panels[1]->text(), Utf8("Připojuji se k poštovnímu serveru..."));
    QSignalSpy closed(form.get(), &TForm1::Closed);
    const auto closing = std::chrono::steady_clock::now();
    form->close();
    EXPECT_EQ(closed.size(), 1);
    EXPECT_FALSE(form->Runner().Busy());
    form.reset();
    const auto took = std::chrono::steady_clock::now() - closing;
    // Well inside the connection's own time limit: the wait was cancelled, not run out.
    EXPECT_LT(took, std::chrono::seconds(5))
        << "against a limit of " << T_TcpIp::DefaultTimeLimit.count() << " s";
}

// The clicks of the tray icon against a clock of the test's own.
class TrayDoubleClickTest : public testing::Test {
protected:
    TrayDoubleClickTest() {
        tray.Now = [this] { return now; };
        QObject::connect(&tray, &TTrayDoubleClick::DoubleClicked, [this] { ++doubleClicks; });
    }
    void Click(QSystemTrayIcon::ActivationReason reason, qint64 at) {
        now = at;
        emit icon.activated(reason);
    }

    QSystemTrayIcon icon;
    TTrayDoubleClick& tray = *new TTrayDoubleClick(&icon);
    qint64 now = 0;
    int doubleClicks = 0;
};

TEST_F(TrayDoubleClickTest, TwoClicksOfOneButtonWithinTheIntervalAreADoubleClick) {
    const int interval = QApplication::doubleClickInterval();
    qint64 at = 10000;
    for (auto reason : {QSystemTrayIcon::Trigger, QSystemTrayIcon::MiddleClick, QSystemTrayIcon::Context}) {
        doubleClicks = 0;
        Click(reason, at);
        Click(reason, at + interval);
        EXPECT_EQ(doubleClicks, 1) << reason;
        at += 10000;
        Click(reason, at);
        Click(reason, at + interval + 1);
        EXPECT_EQ(doubleClicks, 1) << "too slow: " << reason;
        at += 10000;
    }
}

TEST_F(TrayDoubleClickTest, ClicksOfTwoButtonsAreNone) {
    Click(QSystemTrayIcon::Trigger, 1000);
    Click(QSystemTrayIcon::MiddleClick, 1100);
    Click(QSystemTrayIcon::Context, 1200);
    EXPECT_EQ(doubleClicks, 0);
}

TEST_F(TrayDoubleClickTest, ADoubleClickReportedTwiceCountsOnce) {
    // The left button: a click, then the platform's double click.
    Click(QSystemTrayIcon::Trigger, 1000);
    Click(QSystemTrayIcon::DoubleClick, 1100);
    EXPECT_EQ(doubleClicks, 1);
    Click(QSystemTrayIcon::Trigger, 1150); // the third press of a fast triple click
    Click(QSystemTrayIcon::DoubleClick, 1200);
    EXPECT_EQ(doubleClicks, 1);
    Click(QSystemTrayIcon::DoubleClick, 5000);
    EXPECT_EQ(doubleClicks, 2);
}

} // namespace
