/*
 * Drives a real TFormatPanel on a bare form and checks the layout, enabling rules, key filters,
 * preview text and final validation of the SMS format. The panel reads the edit state from edit1's
 * enabled flag, so a test sets that flag and then has the panel re-read it, through
 * UpdateFormatControls or Button3Click. A change to a check box or field shows up in Label13, the
 * preview, which most expectations here compare with DefaultPreview or a piece cut from it. Typed
 * characters are filtered at once, while text that arrives by paste or setText stays as it is
 * until ValidateSmsFormat cleans it. The form has a fixed width, and expanding widens it over
 * controls that already lie beyond its right edge.
 */
#include "app/ui/format_panel.h"
#include "caption_grey.h"

#include <QApplication>
#include <QCheckBox>
#include <QClipboard>
#include <QGroupBox>
#include <QInputMethodEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>
#include <QSignalSpy>
#include <QTest>

#include <gtest/gtest.h>

#include <algorithm>
#include <ostream>
#include <string>
#include <vector>

// Readable failures: gtest finds this by the argument's namespace.
void PrintTo(const QString& text, std::ostream* os) {
    *os << '"' << text.toStdString() << '"';
}

namespace {

// The ampersand makes M the mnemonic, which the focus test relies on when it presses Alt+M. Both
// captions keep it, so the same shortcut opens and closes the panel.
const QString Collapsed = QString::fromUtf8("&Možnosti formátu SMS >>");
const QString ExpandedText = QString::fromUtf8("&Možnosti formátu SMS <<");

// The preview of the default format. The subject is cut to the default limit of 20 characters:
// "Odpoved na vasi nabi" is exactly 20 long. The sender is passed with its size, so its length
// comes from the constant itself and not from a terminating zero.
const QString DefaultPreview = QString::fromUtf8("Pipster Neprectene:4 Nove od: ") +
                               QString::fromUtf8(SampleSender.data(), SampleSender.size()) +
                               QString::fromUtf8(" 23.9. 13:43h 34kB Odpoved na vasi nabi");

// A window as the main window makes it: narrow, with the POP3 server field that tells the edit state.
class FormatPanelTest : public testing::Test {
protected:
    FormatPanelTest() {
        // Width 356 ends just left of GroupBox5 and GroupBox6, which start at x = 360. The
        // collapsed panel is therefore out of view because the form is narrow, not because its
        // widgets are hidden.
        form.setFixedSize(356, 250);
        edit1->setGeometry(75, 17, 83, 21);
        edit1->setEnabled(false);
    }

    void StartEditing() {
        // Enabling the field alone does not change the format controls; the panel looks at it when
        // UpdateFormatControls runs, so the order of these two lines matters.
        edit1->setEnabled(true);
        panel.UpdateFormatControls();
    }

    // The order is part of the expectation: it is compared element by element with the tab stops,
    // and it fixes the order of names in Enabled(). Keep AllControls in the same order when a
    // control is added.
    std::vector<QWidget*> FormatControls() const {
        return {panel.CheckBox2,  panel.Edit5,      panel.CheckBox3,  panel.Edit7,     panel.CheckBox4,
                panel.Edit9,      panel.CheckBox5,  panel.CheckBox6,  panel.CheckBox7, panel.CheckBox9,
                panel.CheckBox10, panel.CheckBox11, panel.CheckBox12, panel.Edit8,     panel.Button4};
    }

    std::vector<QCheckBox*> CheckBoxes() const {
        return {panel.CheckBox2, panel.CheckBox3, panel.CheckBox4,  panel.CheckBox5,  panel.CheckBox6,
                panel.CheckBox7, panel.CheckBox9, panel.CheckBox10, panel.CheckBox11, panel.CheckBox12};
    }

    // The names of the enabled format controls.
    std::string Enabled() const {
        std::string names;
        for (QWidget* control : FormatControls()) {
            // isEnabled() is also false when a parent is disabled, so this reports whether the
            // user can really use the control, not just its own flag.
            if (control->isEnabled()) {
                names += (names.empty() ? "" : " ") + control->objectName().toStdString();
            }
        }
        return names;
    }

    std::vector<QWidget*> TabStops() const {
        std::vector<QWidget*> stops;
        for (QWidget* control : FormatControls()) {
            // The focus policies are bit sets: StrongFocus and WheelFocus contain the TabFocus
            // bit, while ClickFocus and NoFocus do not. An equality test would miss the first two.
            if (control->focusPolicy() & Qt::TabFocus) {
                stops.push_back(control);
            }
        }
        return stops;
    }

    // Types one character as a key press with its text, as the keyboard would.
    static void Type(QWidget* field, const QString& character) {
        // Key_unknown carries no hint of the character, so a filter has to judge by the event's
        // text. That suits letters such as "č", which have no plain key code to send.
        QTest::sendKeyEvent(QTest::Press, field, Qt::Key_unknown, character, Qt::NoModifier);
        QTest::sendKeyEvent(QTest::Release, field, Qt::Key_unknown, character, Qt::NoModifier);
    }

    static void Paste(QLineEdit* field, const QString& text) {
        QApplication::clipboard()->setText(text);
        field->setFocus();
        // With everything selected the paste replaces the old text. Calling paste() directly sends
        // no key event, so the key filters do not see it; the field's maximum length still
        // applies.
        field->selectAll();
        field->paste();
    }

    // Every widget of the panel that takes the focus from Tab.
    std::vector<QWidget*> PanelTabStops() const {
        // Unlike TabStops(), this searches all descendants, so it also catches widgets that
        // FormatControls() does not name, such as the scroll box and its parts. findChildren
        // returns siblings in child order, so comparing the result with FormatControls() also
        // checks that order. Button4 is a child of the form, not of a group box, and is therefore
        // added last by hand.
        std::vector<QWidget*> stops;
        for (QWidget* owner :
             {static_cast<QWidget*>(panel.GroupBox5), static_cast<QWidget*>(panel.GroupBox6)}) {
            for (QWidget* widget : owner->findChildren<QWidget*>()) {
                if (widget->focusPolicy() & Qt::TabFocus) {
                    stops.push_back(widget);
                }
            }
        }
        if (panel.Button4->focusPolicy() & Qt::TabFocus) {
            stops.push_back(panel.Button4);
        }
        return stops;
    }

    void ShowActive() {
        form.show();
        form.activateWindow();
        // Focus checks need an active window, since QApplication::focusWidget() is null without
        // one. A failed ASSERT in this helper returns from the helper only; the calling test goes
        // on, with the failure recorded.
        ASSERT_TRUE(QTest::qWaitForWindowActive(&form));
    }

    // The declaration order is required: the panel is built from the form and the field, so both
    // must exist first. In destruction the panel goes before the form, and the form then deletes
    // edit1 as its child.
    QWidget form;
    QLineEdit* edit1 = new QLineEdit(&form);
    TFormatPanel panel{&form, edit1};
};

const std::string AllControls =
    "CheckBox2 Edit5 CheckBox3 Edit7 CheckBox4 Edit9 CheckBox5 CheckBox6 CheckBox7 "
    "CheckBox9 CheckBox10 CheckBox11 CheckBox12 Edit8 Button4";

TEST_F(FormatPanelTest, StartsUncheckedDisabledWithoutTabStopsAndCollapsed) {
    for (QCheckBox* box : CheckBoxes()) {
        // Nothing has loaded a format yet, so this is the state straight from the constructor; the
        // default checks and texts come later with SetDefaultFormat().
        EXPECT_FALSE(box->isChecked()) << box->objectName().toStdString();
    }
    EXPECT_EQ(Enabled(), "");
    EXPECT_TRUE(TabStops().empty());
    EXPECT_FALSE(panel.Expanded());
    EXPECT_EQ(panel.Button3->text(), Collapsed);
    EXPECT_TRUE(panel.Button3->isEnabled());
    EXPECT_EQ(panel.Label13->text(), "");
}

TEST_F(FormatPanelTest, PlacesEveryControlWithItsCaption) {
    struct TPlace {
        QWidget* Control;
        QRect Place;
        const char* Caption; // nullptr for the edits and the scroll box
    };
    // Each rectangle is relative to the control's own parent: CheckBox2 at x = 8 lies inside
    // GroupBox5, which itself starts at 360 on the form. Button3 ends at 209 + 143 = 352, inside
    // the collapsed width of 356, so it stays reachable. Button4 ends at 566 + 55 = 621, inside
    // the expanded width of 624.
    const TPlace places[] = {
        {panel.GroupBox5, {360, 4, 262, 162}, "Do odesílané SMS zahrnout : "},
        {panel.CheckBox2, {8, 20, 73, 17}, "Hlavičku :"},
        {panel.Edit5, {77, 17, 177, 21}, nullptr},
        {panel.CheckBox3, {8, 46, 157, 17}, "Počet nepřečtených e-mailů :"},
        {panel.Edit7, {168, 43, 86, 21}, nullptr},
        {panel.CheckBox4, {8, 72, 169, 17}, "Informace o nových e-mailech :"},
        {panel.Edit9, {176, 69, 79, 21}, nullptr},
        {panel.CheckBox5, {8, 95, 163, 17}, "Odesilatele"},
        {panel.CheckBox6, {88, 95, 141, 17}, "Datum odeslání e-mailu"},
        {panel.CheckBox7, {8, 116, 150, 17}, "Čas odeslání e-mailu (hod.,"},
        {panel.CheckBox9, {157, 116, 43, 17}, "min.,"},
        {panel.CheckBox10, {201, 116, 36, 17}, "vt.)"},
        {panel.CheckBox11, {8, 137, 89, 17}, "Délku e-mailu"},
        {panel.CheckBox12, {96, 137, 124, 17}, "Předmět, max. znaků :"},
        {panel.Edit8, {222, 134, 28, 21}, nullptr},
        {panel.GroupBox6, {360, 169, 201, 60}, "Náhled na formát SMS : "},
        {panel.ScrollBox1, {8, 16, 185, 38}, nullptr},
        {panel.Button4, {566, 175, 55, 27}, "Vý&chozí"},
        {panel.Button3, {209, 148, 143, 27}, "&Možnosti formátu SMS >>"},
    };
    for (const auto& [control, place, caption] : places) {
        EXPECT_EQ(control->geometry(), place) << control->metaObject()->className();
        if (caption == nullptr) {
            continue;
        }
        QString text;
        if (auto* box = qobject_cast<QGroupBox*>(control)) {
            text = box->title();
        } else if (auto* button = qobject_cast<QAbstractButton*>(control)) {
            text = button->text();
        }
        EXPECT_EQ(text.toStdString(), caption);
    }
    for (QWidget* inGroupBox5 : FormatControls()) {
        if (inGroupBox5 != panel.Button4) {
            EXPECT_EQ(inGroupBox5->parentWidget(), panel.GroupBox5);
        }
    }
    EXPECT_EQ(panel.GroupBox5->parentWidget(), &form);
    EXPECT_EQ(panel.GroupBox6->parentWidget(), &form);
    EXPECT_EQ(panel.Button3->parentWidget(), &form);
    EXPECT_EQ(panel.Button4->parentWidget(), &form);
    EXPECT_EQ(panel.ScrollBox1->parentWidget(), panel.GroupBox6);
    EXPECT_EQ(panel.Label13->pos(), QPoint(4, 3));
    EXPECT_EQ(panel.Edit5->maxLength(), 30);
    EXPECT_EQ(panel.Edit7->maxLength(), 30);
    EXPECT_EQ(panel.Edit9->maxLength(), 20);
    EXPECT_EQ(panel.Edit8->maxLength(), 3);
}

TEST_F(FormatPanelTest, GroupBoxCaptionsAreBlueAndTheOptionsBlack) {
    for (QGroupBox* box : {panel.GroupBox5, panel.GroupBox6}) {
        // The form is not shown in this test, so the style must be applied by hand before the
        // palette is read.
        box->ensurePolished();
        EXPECT_EQ(box->palette().color(QPalette::WindowText), QColor(Qt::blue));
    }
    panel.CheckBox2->ensurePolished();
    // Child widgets normally inherit palette colours from their parent, so the blue of the caption
    // must be kept from spreading to the options.
    EXPECT_NE(panel.CheckBox2->palette().color(QPalette::WindowText), QColor(Qt::blue));
    EXPECT_EQ(panel.Label13->palette().color(QPalette::WindowText), QColor(Qt::black));
}

TEST_F(FormatPanelTest, EveryControlHasItsNameAsObjectName) {
    const std::pair<QObject*, const char*> names[] = {
        {panel.GroupBox5, "GroupBox5"},   {panel.CheckBox2, "CheckBox2"},   {panel.Edit5, "Edit5"},
        {panel.CheckBox3, "CheckBox3"},   {panel.Edit7, "Edit7"},           {panel.CheckBox4, "CheckBox4"},
        {panel.Edit9, "Edit9"},           {panel.CheckBox5, "CheckBox5"},   {panel.CheckBox6, "CheckBox6"},
        {panel.CheckBox7, "CheckBox7"},   {panel.CheckBox9, "CheckBox9"},   {panel.CheckBox10, "CheckBox10"},
        {panel.CheckBox11, "CheckBox11"}, {panel.CheckBox12, "CheckBox12"}, {panel.Edit8, "Edit8"},
        {panel.GroupBox6, "GroupBox6"},   {panel.ScrollBox1, "ScrollBox1"}, {panel.Label13, "Label13"},
        {panel.Button3, "Button3"},       {panel.Button4, "Button4"},
    };
    for (const auto& [control, name] : names) {
        EXPECT_EQ(control->objectName().toStdString(), name);
        // findChild searches the whole tree below the form by name, so this also shows that the
        // control is attached to the form and that no other object is found first under its name.
        EXPECT_EQ(form.findChild<QObject*>(name), control) << name;
    }
}

TEST_F(FormatPanelTest, OnlyTheSwitchedControlsAreTabStops) {
    panel.SetDefaultFormat();
    StartEditing();
    EXPECT_EQ(panel.ScrollBox1->focusPolicy(), Qt::NoFocus);
    // Editing is on but the panel is collapsed: the controls are enabled, yet Tab must not lead
    // into the part beyond the form's edge. Tab stops therefore depend on expanding, not on
    // enabling.
    EXPECT_TRUE(PanelTabStops().empty());
    panel.Button3Click();
    EXPECT_EQ(PanelTabStops(), FormatControls());
    EXPECT_EQ(panel.ScrollBox1->focusPolicy(), Qt::NoFocus);
    panel.Button3Click();
    EXPECT_TRUE(PanelTabStops().empty());
}

TEST_F(FormatPanelTest, CollapsingMovesTheFocusOutOfThePanelToButton3) {
    panel.SetDefaultFormat();
    StartEditing();
    ShowActive();
    // Alt+M clicks Button3 as its shortcut does: after the button's short press animation.
    const auto altM = [this](QWidget* focused) {
        // The shortcut's click arrives later, from a timer, so the lambda has to run the event
        // loop until the signal comes. It returns false if no click follows, which makes a lost
        // shortcut fail the test.
        QSignalSpy clicked(panel.Button3, &QPushButton::clicked);
        QTest::keyClick(focused, Qt::Key_M, Qt::AltModifier);
        return clicked.wait();
    };
    ASSERT_TRUE(altM(edit1));
    ASSERT_TRUE(panel.Expanded());
    for (QWidget* field : {static_cast<QWidget*>(panel.Edit5), static_cast<QWidget*>(panel.CheckBox10),
                           static_cast<QWidget*>(panel.Button4)}) {
        field->setFocus();
        ASSERT_EQ(QApplication::focusWidget(), field);
        ASSERT_TRUE(altM(field));
        ASSERT_FALSE(panel.Expanded()) << field->objectName().toStdString();
        EXPECT_EQ(QApplication::focusWidget(), panel.Button3) << field->objectName().toStdString();
        // If the focus had stayed in Edit5, these letters would change a field the user can no
        // longer see.
        QTest::keyClicks(QApplication::focusWidget(), "zz");
        EXPECT_EQ(panel.Edit5->text(), "Pipster");
        // Expands the panel again, because each round starts expanded. After the last round it is
        // expanded too, so the Alt+M from edit1 below collapses it.
        ASSERT_TRUE(altM(panel.Button3));
    }
    // A focus outside the panel stays where it is.
    edit1->setFocus();
    ASSERT_TRUE(altM(edit1));
    EXPECT_FALSE(panel.Expanded());
    EXPECT_EQ(QApplication::focusWidget(), edit1);
}

TEST_F(FormatPanelTest, DisabledOptionsShowDisabledCaptions) {
    panel.SetDefaultFormat();
    StartEditing();
    panel.CheckBox4->setChecked(false); // the details are disabled by the panel's rule
    ASSERT_FALSE(panel.CheckBox5->isEnabled());
    ASSERT_TRUE(panel.CheckBox2->isEnabled());
    const QColor disabledText =
        QApplication::palette(panel.CheckBox5).color(QPalette::Disabled, QPalette::WindowText);
    // If the theme drew disabled text in black as well, the comparisons below could not tell the
    // two states apart.
    ASSERT_NE(disabledText, QColor(Qt::black));
    for (QCheckBox* box : CheckBoxes()) {
        EXPECT_EQ(box->palette().color(QPalette::Active, QPalette::WindowText), QColor(Qt::black));
        EXPECT_EQ(box->palette().color(QPalette::Disabled, QPalette::WindowText), disabledText);
    }
    // As drawn: black letters while usable, lighter ones while disabled.
    form.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&form));
    EXPECT_LT(DarkestCaptionGrey(panel.CheckBox2), 40);
    EXPECT_GT(DarkestCaptionGrey(panel.CheckBox5), 80);
}

TEST_F(FormatPanelTest, ALimitThatIsNoNumberKeepsThePreviousPreview) {
    panel.SetDefaultFormat();
    StartEditing();
    // "2x" can be pasted but not typed, since the field's key filter lets only digits through.
    Paste(panel.Edit8, "2x");
    EXPECT_EQ(panel.Edit8->text(), "2x");
    EXPECT_EQ(panel.Label13->text(), DefaultPreview);
    // Other changes leave it too while the limit holds no number.
    panel.CheckBox6->setChecked(false);
    EXPECT_EQ(panel.Label13->text(), DefaultPreview);
    // Without the subject the limit is not read.
    panel.CheckBox12->setChecked(false);
    // The preview is built again now, and the date switched off earlier disappears with it. The
    // expected text is cut just behind "34kB" (its index plus 4 characters) and loses " 23.9.".
    EXPECT_EQ(panel.Label13->text(),
              DefaultPreview.left(DefaultPreview.indexOf("34kB") + 4).remove(" 23.9."));
    panel.CheckBox12->setChecked(true);
    panel.Edit8->setText("5");
    EXPECT_TRUE(panel.Label13->text().endsWith("34kB Odpov"));
}

TEST_F(FormatPanelTest, DefaultsGiveThePreview) {
    panel.SetDefaultFormat();
    EXPECT_EQ(panel.Edit5->text(), "Pipster");
    EXPECT_EQ(panel.Edit7->text(), "Neprectene:");
    EXPECT_EQ(panel.Edit9->text(), "Nove od:");
    EXPECT_EQ(panel.Edit8->text(), "20");
    for (QCheckBox* box : CheckBoxes()) {
        // Seconds are the one option the default format leaves off, hence "13:43h" in the preview
        // and not "13:43:55h".
        EXPECT_EQ(box->isChecked(), box != panel.CheckBox10) << box->objectName().toStdString();
    }
    EXPECT_EQ(panel.Label13->text(), DefaultPreview);
    // The preview is wider than the box: it scrolls to its last letter.
    form.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&form));
    // The label starts 4 pixels into the scrolled widget, so the widget must be exactly that much
    // wider than the label. Narrower would cut off the last letters, and wider would scroll into
    // empty space.
    EXPECT_EQ(panel.ScrollBox1->widget()->width(), 4 + panel.Label13->width());
    EXPECT_GT(panel.ScrollBox1->horizontalScrollBar()->maximum(), 0);
    EXPECT_TRUE(panel.ScrollBox1->horizontalScrollBar()->hasTracking());
    EXPECT_FALSE(panel.ScrollBox1->verticalScrollBar()->isVisible());
}

TEST_F(FormatPanelTest, ShowAndShownSpeakWindows1250) {
    TSmsFormat format = DefaultSmsFormat();
    // The literal is split before "f" because a hex escape takes all hex digits that follow:
    // "\x9Df" would be read as one escape.
    format.HeaderText = "P\xF8\xEDli\x9A \x9Elu\x9D"
                        "f"; // "Příliš žluťf"
    format.IncludeSeconds = true;
    panel.Show(format);
    // Show() keeps letters with diacritics although the field refuses them when typed: loading a
    // format does not go through the key filter.
    EXPECT_EQ(panel.Edit5->text(), QString::fromUtf8("Příliš žluťf"));
    EXPECT_TRUE(panel.CheckBox10->isChecked());
    const TSmsFormat shown = panel.Shown();
    EXPECT_EQ(shown.HeaderText, format.HeaderText);
    EXPECT_TRUE(shown.IncludeSeconds);
    EXPECT_EQ(shown.SubjectMaxChars, "20");
    EXPECT_TRUE(panel.Label13->text().startsWith(QString::fromUtf8("Příliš žluťf Neprectene:4")));
    EXPECT_TRUE(panel.Label13->text().contains("13:43:55h"));
}

TEST_F(FormatPanelTest, SubjectLimitInThePreview) {
    panel.SetDefaultFormat();
    const QString upToSize = DefaultPreview.left(DefaultPreview.indexOf("34kB") + 4);
    // An empty limit counts as 0, unlike "2x", which is no number and freezes the preview. With 0
    // the subject part still adds its separating space, so the text ends in a blank. With 999 the
    // whole sample subject fits, and the default's "nabi" becomes "nabidku".
    const std::pair<const char*, QString> limits[] = {
        {"0", upToSize + " "},
        {"", upToSize + " "},
        {"999", DefaultPreview + "dku"},
        {"5", upToSize + " Odpov"},
    };
    for (const auto& [limit, preview] : limits) {
        panel.Edit8->setText(limit);
        EXPECT_EQ(panel.Label13->text(), preview) << limit;
    }
}

TEST_F(FormatPanelTest, EditingEnablesByTheChecksAndWatchingDisablesAll) {
    panel.SetDefaultFormat();
    StartEditing();
    EXPECT_EQ(Enabled(), AllControls);
    edit1->setEnabled(false);
    panel.UpdateFormatControls();
    EXPECT_EQ(Enabled(), "");
    // The check changes while the controls are disabled; the next StartEditing() must still take
    // it into account. Edit5 and Edit7 come back because their boxes are checked, while Edit9 and
    // all the details stay disabled with CheckBox4.
    panel.CheckBox4->setChecked(false);
    StartEditing();
    EXPECT_EQ(Enabled(), "CheckBox2 Edit5 CheckBox3 Edit7 CheckBox4 Button4");
}

TEST_F(FormatPanelTest, EachPartCheckSwitchesItsControls) {
    panel.SetDefaultFormat();
    StartEditing();
    QTest::mouseClick(panel.CheckBox2, Qt::LeftButton);
    QTest::mouseClick(panel.CheckBox3, Qt::LeftButton);
    QTest::mouseClick(panel.CheckBox12, Qt::LeftButton);
    // Switching a part off disables its text field but not its own check box, otherwise the user
    // could not switch it on again.
    EXPECT_EQ(Enabled(),
              "CheckBox2 CheckBox3 CheckBox4 Edit9 CheckBox5 CheckBox6 CheckBox7 CheckBox9 CheckBox10 "
              "CheckBox11 CheckBox12 Button4");
    // No blank stands in front: the separator goes between parts, so the first part that is left
    // starts the text.
    EXPECT_EQ(panel.Label13->text(),
              "Nove od: " + QString::fromUtf8(SampleSender.data(), SampleSender.size()) +
                  " 23.9. 13:43h 34kB");
    QTest::mouseClick(panel.CheckBox4, Qt::LeftButton);
    EXPECT_EQ(Enabled(), "CheckBox2 CheckBox3 CheckBox4 Button4");
    EXPECT_EQ(panel.Label13->text(), "");
    QTest::mouseClick(panel.CheckBox4, Qt::LeftButton);
    QTest::mouseClick(panel.CheckBox2, Qt::LeftButton);
    // Turning CheckBox4 on again does not enable everything under it: Edit8 stays disabled because
    // CheckBox12 is still unchecked.
    EXPECT_EQ(Enabled(), "CheckBox2 Edit5 CheckBox3 CheckBox4 Edit9 CheckBox5 CheckBox6 CheckBox7 CheckBox9 "
                         "CheckBox10 CheckBox11 CheckBox12 Button4");
}

TEST_F(FormatPanelTest, SecondsFollowMinutesAndHours) {
    panel.SetDefaultFormat();
    StartEditing();
    panel.CheckBox10->setChecked(true);
    EXPECT_TRUE(panel.Label13->text().contains("13:43:55h"));

    // Unchecking minutes unchecks and disables seconds.
    QTest::mouseClick(panel.CheckBox9, Qt::LeftButton);
    EXPECT_FALSE(panel.CheckBox10->isChecked());
    EXPECT_FALSE(panel.CheckBox10->isEnabled());

    // Hours off and on again: minutes and seconds both enabled, though minutes are unchecked.
    QTest::mouseClick(panel.CheckBox7, Qt::LeftButton);
    EXPECT_FALSE(panel.CheckBox9->isEnabled());
    EXPECT_FALSE(panel.CheckBox10->isEnabled());
    QTest::mouseClick(panel.CheckBox7, Qt::LeftButton);
    EXPECT_TRUE(panel.CheckBox9->isEnabled());
    EXPECT_TRUE(panel.CheckBox10->isEnabled());
    EXPECT_FALSE(panel.CheckBox9->isChecked());

    // Seconds without minutes do not show, and Start unchecks them.
    QTest::mouseClick(panel.CheckBox10, Qt::LeftButton);
    EXPECT_TRUE(panel.CheckBox10->isChecked());
    EXPECT_TRUE(panel.Label13->text().contains(" 13h "));
    EXPECT_TRUE(panel.ValidateSmsFormat());
    EXPECT_FALSE(panel.CheckBox10->isChecked());
}

TEST_F(FormatPanelTest, UpdateFormatControlsNeverDisablesWhileEditing) {
    panel.SetDefaultFormat();
    StartEditing();
    panel.CheckBox9->setChecked(false); // disables CheckBox10
    panel.CheckBox7->setChecked(false);
    panel.CheckBox7->setChecked(true); // enables CheckBox10 again
    panel.UpdateFormatControls();
    // CheckBox9 is unchecked here and CheckBox10 is enabled all the same; the update must leave
    // that as it is and not apply the rule that unchecking minutes follows.
    EXPECT_EQ(Enabled(), AllControls);
}

TEST_F(FormatPanelTest, TextFieldsTakeOnlyTheSmsAlphabetWhenTyped) {
    panel.SetDefaultFormat();
    StartEditing();
    for (QLineEdit* field : {panel.Edit5, panel.Edit7, panel.Edit9}) {
        field->clear();
        field->setFocus();
        // "=", ";" and "<" are dropped one by one and the rest is kept, which leaves "Abc". The
        // two accented letters add nothing, and " d@" completes the text. Backspace must still
        // pass the filter.
        QTest::keyClicks(field, "Ab=c;<");
        Type(field, QString::fromUtf8("č"));
        Type(field, QString::fromUtf8("í"));
        QTest::keyClicks(field, " d@");
        EXPECT_EQ(field->text(), "Abc d@") << field->objectName().toStdString();
        QTest::keyClick(field, Qt::Key_Backspace);
        EXPECT_EQ(field->text(), "Abc d");
    }
}

TEST_F(FormatPanelTest, KeysThatTypeNothingStayTheFields) {
    panel.SetDefaultFormat();
    StartEditing();
    panel.Edit5->setFocus();
    panel.Edit5->setCursorPosition(0);
    // Delete at the start turns "Pipster" into "ipster". End and Left put the cursor before the
    // "r", and Backspace then removes the "e", giving "ipstr".
    QTest::keyClick(panel.Edit5, Qt::Key_Delete);
    QTest::keyClick(panel.Edit5, Qt::Key_End);
    QTest::keyClick(panel.Edit5, Qt::Key_Left);
    QTest::keyClick(panel.Edit5, Qt::Key_Backspace);
    EXPECT_EQ(panel.Edit5->text(), "ipstr");
}

TEST_F(FormatPanelTest, KeyboardPasteIsSwallowedAndAMousePasteIsNot) {
    panel.SetDefaultFormat();
    StartEditing();
    ShowActive();
    QApplication::clipboard()->setText("=x5");
    for (QLineEdit* field : {panel.Edit5, panel.Edit7, panel.Edit9, panel.Edit8}) {
        const QString before = field->text();
        field->setFocus();
        // The selection makes a paste that slips through visible, as it would replace the whole
        // text. It also survives the two swallowed shortcuts, so the direct paste() below replaces
        // everything. "=x5" has three characters and so fits even Edit8.
        field->selectAll();
        QTest::keyClick(field, Qt::Key_V, Qt::ControlModifier);
        QTest::keyClick(field, Qt::Key_Insert, Qt::ShiftModifier);
        EXPECT_EQ(field->text(), before) << field->objectName().toStdString();
        // The menu's Paste (or the middle button) bypasses the key filters; Start cleans it.
        field->paste();
        EXPECT_EQ(field->text(), "=x5") << field->objectName().toStdString();
    }
    // The same keys still paste in a field without a key filter.
    edit1->clear();
    edit1->setFocus();
    QTest::keyClick(edit1, Qt::Key_V, Qt::ControlModifier);
    EXPECT_EQ(edit1->text(), "=x5");
}

TEST_F(FormatPanelTest, SubjectLimitTakesOnlyDigitsWhenTyped) {
    panel.SetDefaultFormat();
    StartEditing();
    panel.Edit8->clear();
    QTest::keyClicks(panel.Edit8, "1a -2");
    // An Arabic-Indic digit counts as a digit in Unicode, so a filter built on QChar::isDigit()
    // would accept it; the field takes 0 to 9 only.
    Type(panel.Edit8, QString::fromUtf8("١"));
    EXPECT_EQ(panel.Edit8->text(), "12");
    QTest::keyClicks(panel.Edit8, "34");
    // The "4" is a valid digit but is refused by the maximum length of 3.
    EXPECT_EQ(panel.Edit8->text(), "123");
    QTest::keyClick(panel.Edit8, Qt::Key_Backspace);
    EXPECT_EQ(panel.Edit8->text(), "12");
}

TEST_F(FormatPanelTest, CharactersOfAnInputMethodAreFilteredToo) {
    panel.SetDefaultFormat();
    panel.Edit5->clear();
    QInputMethodEvent composed;
    // Composed text arrives as one event with several characters and no key press. The filter must
    // pick out the bad ones, "č" and "=", and not reject the whole string.
    composed.setCommitString(QString::fromUtf8("ač=b"));
    QApplication::sendEvent(panel.Edit5, &composed);
    EXPECT_EQ(panel.Edit5->text(), "ab");
}

TEST_F(FormatPanelTest, ValidateCleansPastedText) {
    panel.SetDefaultFormat();
    StartEditing();
    Paste(panel.Edit7, QString::fromUtf8("Nepřečtené=:"));
    EXPECT_EQ(panel.Edit7->text(), QString::fromUtf8("Nepřečtené=:"));
    Paste(panel.Edit5, QString::fromUtf8("ěščřžýáíé="));
    EXPECT_EQ(panel.Edit5->text(), QString::fromUtf8("ěščřžýáíé="));

    EXPECT_TRUE(panel.ValidateSmsFormat());
    // Cleaning removes ř, č, é and "=" and leaves the rest in order, so the part stays on. Nothing
    // of Edit5's text survives, so the header is unchecked and its field disabled instead of
    // sending an empty header.
    EXPECT_EQ(panel.Edit7->text(), "Nepeten:");
    EXPECT_TRUE(panel.CheckBox3->isChecked());
    EXPECT_EQ(panel.Edit5->text(), "");
    EXPECT_FALSE(panel.CheckBox2->isChecked());
    EXPECT_FALSE(panel.Edit5->isEnabled());
    EXPECT_TRUE(panel.Label13->text().startsWith("Nepeten:4 Nove od:"));
}

TEST_F(FormatPanelTest, ValidateFailsWhenNothingIsLeft) {
    panel.SetDefaultFormat();
    StartEditing();
    Paste(panel.Edit5, QString::fromUtf8("č"));
    panel.CheckBox3->setChecked(false);
    for (QCheckBox* detail : {panel.CheckBox5, panel.CheckBox6, panel.CheckBox7, panel.CheckBox11}) {
        detail->setChecked(false);
    }
    panel.Edit8->setText("0");
    // The result depends on a chain: the header is cleaned to nothing and the limit of 0 switches
    // off the subject, which was the last checked detail. Only then is the new mail part left
    // without content and unchecked too. Its caption in Edit9 alone does not keep it.
    EXPECT_FALSE(panel.ValidateSmsFormat());
    EXPECT_FALSE(panel.CheckBox2->isChecked());
    EXPECT_FALSE(panel.CheckBox12->isChecked());
    EXPECT_FALSE(panel.CheckBox4->isChecked());
    EXPECT_EQ(Enabled(), "CheckBox2 CheckBox3 CheckBox4 Button4");
    EXPECT_EQ(panel.Label13->text(), "");
}

TEST_F(FormatPanelTest, ValidateKeepsTheNewMailPartForOneDetail) {
    panel.SetDefaultFormat();
    StartEditing();
    panel.CheckBox2->setChecked(false);
    panel.CheckBox3->setChecked(false);
    for (QCheckBox* detail : {panel.CheckBox6, panel.CheckBox7, panel.CheckBox11, panel.CheckBox12}) {
        detail->setChecked(false);
    }
    EXPECT_TRUE(panel.ValidateSmsFormat());
    EXPECT_TRUE(panel.CheckBox4->isChecked());
    EXPECT_TRUE(panel.CheckBox5->isChecked());
}

TEST_F(FormatPanelTest, ValidateSwitchesOffAnEmptyOrZeroSubjectLimit) {
    for (const char* limit : {"0", ""}) {
        // The panel is shared by both rounds, so the defaults must check CheckBox12 again after
        // the first round has switched it off.
        panel.SetDefaultFormat();
        StartEditing();
        panel.Edit8->setText(limit);
        EXPECT_TRUE(panel.ValidateSmsFormat());
        EXPECT_FALSE(panel.CheckBox12->isChecked()) << limit;
        EXPECT_FALSE(panel.Edit8->isEnabled()) << limit;
        // The box itself stays usable, so the user can turn the subject back on and enter another
        // limit.
        EXPECT_TRUE(panel.CheckBox12->isEnabled()) << limit;
    }
}

TEST_F(FormatPanelTest, Button4PutsTheDefaultsBack) {
    panel.SetDefaultFormat();
    StartEditing();
    panel.Edit5->setText("Jiny");
    panel.CheckBox10->setChecked(true);
    panel.CheckBox6->setChecked(false);
    QTest::mouseClick(panel.Button4, Qt::LeftButton);
    EXPECT_EQ(panel.Label13->text(), DefaultPreview);
    EXPECT_FALSE(panel.CheckBox10->isChecked());
}

TEST_F(FormatPanelTest, Button3ExpandsAndCollapses) {
    panel.SetDefaultFormat();
    StartEditing();
    QTest::mouseClick(panel.Button3, Qt::LeftButton);
    EXPECT_TRUE(panel.Expanded());
    EXPECT_EQ(panel.Button3->text(), ExpandedText);
    EXPECT_EQ(form.width(), 624);
    EXPECT_EQ(TabStops(), FormatControls());
    EXPECT_EQ(Enabled(), AllControls);

    QTest::mouseClick(panel.Button3, Qt::LeftButton);
    EXPECT_FALSE(panel.Expanded());
    EXPECT_EQ(panel.Button3->text(), Collapsed);
    EXPECT_EQ(form.width(), 356);
    EXPECT_TRUE(TabStops().empty());
}

TEST_F(FormatPanelTest, Button3FollowsTheEditStateWhileWatching) {
    panel.SetDefaultFormat();
    StartEditing();
    edit1->setEnabled(false); // watching, before UpdateFormatControls has run
    // The controls are still enabled from StartEditing() at this point. Expanding must read edit1
    // afresh, or the panel would open with usable controls during watching.
    panel.Button3Click();
    EXPECT_EQ(Enabled(), "");
}

TEST_F(FormatPanelTest, ExpandLeavesTheTabStopsAndOnlyOpens) {
    panel.Expand();
    EXPECT_TRUE(panel.Expanded());
    EXPECT_EQ(panel.Button3->text(), ExpandedText);
    EXPECT_EQ(form.width(), 624);
    // Opening by Expand() gives no tab stops; they come with Button3Click(), even though editing
    // has not started in this test. The later Expand() on an open panel neither toggles it nor
    // takes those tab stops away.
    EXPECT_TRUE(TabStops().empty());

    panel.Button3Click(); // collapses
    panel.Button3Click(); // expands with tab stops
    panel.Expand();
    EXPECT_TRUE(panel.Expanded());
    EXPECT_EQ(TabStops(), FormatControls());
}

TEST(ExpandedLeftEdgeTest, MovesLeftSo637PixelsFitOnTheScreen) {
    // The rightmost allowed edge is 1024 - 637 = 387. From 500 the window moves there, while 300
    // and 387 already fit and stay. On a screen only 600 wide the result is negative, 600 - 637 =
    // -37: the right end is kept in view and the left end goes off the screen.
    EXPECT_EQ(ExpandedLeftEdge(500, 1024), 387);
    EXPECT_EQ(ExpandedLeftEdge(300, 1024), 300);
    EXPECT_EQ(ExpandedLeftEdge(387, 1024), 387);
    EXPECT_EQ(ExpandedLeftEdge(388, 1024), 387);
    EXPECT_EQ(ExpandedLeftEdge(0, 600), -37);
}

TEST_F(FormatPanelTest, ExpandingNearTheRightScreenEdgeMovesTheWindowLeft) {
    const QRect screen = form.screen()->availableGeometry();
    // The available area need not begin at 0, for example beside a docked taskbar, so the expected
    // edge counts from the screen's own left side.
    const int edge = screen.x() + screen.width() - 637;
    form.move(edge + 113, screen.y() + 50);
    form.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&form));
    panel.Button3Click();
    EXPECT_EQ(form.frameGeometry().left(), edge);
    EXPECT_EQ(form.y(), screen.y() + 50);

    // Collapsed and moved 200 pixels left of the limit, the window already has room, so expanding
    // must not shift it. This also covers Expand(), while the first half went through
    // Button3Click().
    panel.Button3Click();
    form.move(edge - 200, screen.y() + 50);
    panel.Expand();
    EXPECT_EQ(form.frameGeometry().left(), edge - 200);
}

} // namespace
