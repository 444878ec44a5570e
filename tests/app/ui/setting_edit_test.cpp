/*
 * Checks a line edit that must give a stored setting back unharmed even when it cannot show all of
 * it. The tests load a value with ShowValue, then type, delete or paste as a user would, and
 * compare the text on show, as Windows-1250 bytes, with what Value returns. As long as the text
 * equals what was first shown, Value returns the loaded bytes; after a change it returns the text.
 */
#include "app/ui/cp1250.h"
#include "app/ui/setting_edit.h"

#include <QApplication>
#include <QClipboard>
#include <QTest>

#include <gtest/gtest.h>

#include <string>

namespace {

// A field of the window: a typing limit of 30 and the Windows-1250 filter every text field has.
class SettingEdit : public testing::Test {
protected:
    SettingEdit() { edit.setValidator(new TCp1250Validator(&edit)); }

    std::string Text() const { return ToCp1250(edit.text()); }

    TSettingEdit edit{nullptr, 30};
};

// Six over the limit of 30, so one deletion still leaves it too long.
const std::string Long(36, 'x');

} // namespace

TEST_F(SettingEdit, ShowsAValueLongerThanTheTypingLimitWholeAndGivesItBack) {
    edit.ShowValue(Long);
    EXPECT_EQ(Text(), Long);
    EXPECT_EQ(edit.Value(), Long);
}

TEST_F(SettingEdit, GivesBackWhatItCannotShowWhileTheUserLeavesItAsShown) {
    // The explicit length keeps the bytes after the embedded NUL; 11 less CR and LF gives the 9
    // shown.
    const std::string value("a\rb\nc\x81\x98\xF8\x9A\0\xFF", 11);
    edit.ShowValue(value);
    ASSERT_EQ(Text(), std::string("abc\x81\x98\xF8\x9A\0\xFF", 9)) << "no CR or LF in a line edit";
    EXPECT_EQ(edit.Value(), value);

    edit.setFocus();
    edit.end(false);
    QTest::keyClicks(&edit, "d");
    EXPECT_EQ(edit.Value(), Text()) << "what the user changed is what the field shows";
    // Removing the "d" must bring back the CR and LF too, so having been edited once is not what
    // counts.
    QTest::keyClick(&edit, Qt::Key_Backspace);
    EXPECT_EQ(edit.Value(), value) << "as shown again";

    edit.ShowValue("plain");
    EXPECT_EQ(edit.Value(), "plain");
}

TEST_F(SettingEdit, TheTypingLimitHoldsForTyping) {
    edit.ShowValue("");
    edit.setFocus();
    QTest::keyClicks(&edit, QString::fromStdString(Long));
    EXPECT_EQ(Text(), std::string(30, 'x'));
    EXPECT_EQ(edit.Value(), std::string(30, 'x'));
}

TEST_F(SettingEdit, ALongerValueTakesNoMoreTypingUntilTheUserHasShortenedItBelowTheLimit) {
    edit.ShowValue(Long);
    edit.setFocus();
    edit.end(false);
    QTest::keyClicks(&edit, "y");
    EXPECT_EQ(Text(), Long);
    QTest::keyClick(&edit, Qt::Key_Backspace);
    QTest::keyClicks(&edit, "y");
    EXPECT_EQ(Text(), std::string(35, 'x')) << "the room shrinks with the text";

    edit.home(false);
    // 35 less 10 leaves 25, so five of the eight letters fit.
    for (int i = 0; i < 10; ++i)
        QTest::keyClick(&edit, Qt::Key_Delete);
    QTest::keyClicks(&edit, "abcdefgh");
    EXPECT_EQ(Text(), "abcde" + std::string(25, 'x')) << "typed where the cursor stood, up to the limit";
}

TEST_F(SettingEdit, APasteIsCutToTheRoomLeft) {
    edit.ShowValue(std::string(26, 'x'));
    edit.setFocus();
    edit.end(false);
    QApplication::clipboard()->setText("abcdefgh");
    edit.paste();
    EXPECT_EQ(Text(), std::string(26, 'x') + "abcd");

    edit.ShowValue(Long);
    edit.end(false);
    edit.paste();
    EXPECT_EQ(Text(), Long);
}
