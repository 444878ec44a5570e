#include "sms/format.h"

#include "sms/alphabet.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>

namespace {

const std::string DefaultPreview =
    "Pipster Neprectene:4 Nove od: " + std::string(SampleSender) + " 23.9. 13:43h 34kB Odpoved na vasi nabi";

TSmsFormat DefaultsWith(const std::function<void(TSmsFormat&)>& change) {
    TSmsFormat format = DefaultSmsFormat();
    change(format);
    return format;
}

TEST(DefaultSmsFormatTest, ChoosesEveryPartAndDetailButSeconds) {
    const TSmsFormat format = DefaultSmsFormat();
    EXPECT_TRUE(format.IncludeHeader);
    EXPECT_EQ(format.HeaderText, "Pipster");
    EXPECT_TRUE(format.IncludeUnreadCount);
    EXPECT_EQ(format.UnreadLabel, "Neprectene:");
    EXPECT_TRUE(format.IncludeNewMailInfo);
    EXPECT_EQ(format.NewMailLabel, "Nove od:");
    EXPECT_TRUE(format.IncludeSender);
    EXPECT_TRUE(format.IncludeDate);
    EXPECT_TRUE(format.IncludeHours);
    EXPECT_TRUE(format.IncludeMinutes);
    EXPECT_FALSE(format.IncludeSeconds);
    EXPECT_TRUE(format.IncludeSize);
    EXPECT_TRUE(format.IncludeSubject);
    EXPECT_EQ(format.SubjectMaxChars, "20");
}

TEST(SampleSenderTest, IsAnAddressTheSmsCanCarry) {
    EXPECT_EQ(FilterSmsText(SampleSender), SampleSender);
    EXPECT_NE(SampleSender.find("@example."), std::string_view::npos);
}

struct TPreviewCase {
    const char* Name;
    TSmsFormat Shown;
    std::string Expected;
};

void PrintTo(const TPreviewCase& c, std::ostream* os) {
    *os << '"' << c.Name << '"';
}

class PreviewTextTest : public testing::TestWithParam<TPreviewCase> {};

TEST_P(PreviewTextTest, ShowsTheSampleMessage) {
    EXPECT_EQ(PreviewText(GetParam().Shown), GetParam().Expected);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, PreviewTextTest,
    testing::Values(TPreviewCase{"Defaults", DefaultSmsFormat(), DefaultPreview},
                    TPreviewCase{"EmptyLimitLeavesTheSpaceBeforeTheSubject",
                                 DefaultsWith([](TSmsFormat& f) { f.SubjectMaxChars = ""; }),
                                 DefaultPreview.substr(0, DefaultPreview.find("34kB") + 4) + " "},
                    TPreviewCase{"ZeroLimitLeavesTheSpaceBeforeTheSubject",
                                 DefaultsWith([](TSmsFormat& f) { f.SubjectMaxChars = "0"; }),
                                 DefaultPreview.substr(0, DefaultPreview.find("34kB") + 4) + " "},
                    TPreviewCase{"LimitThatIsNoNumberShowsNoSubject",
                                 DefaultsWith([](TSmsFormat& f) { f.SubjectMaxChars = "2x"; }),
                                 DefaultPreview.substr(0, DefaultPreview.find("34kB") + 4) + " "},
                    TPreviewCase{"LargeLimitShowsTheWholeSubject",
                                 DefaultsWith([](TSmsFormat& f) { f.SubjectMaxChars = "999"; }),
                                 DefaultPreview + "dku"},
                    TPreviewCase{"Seconds", DefaultsWith([](TSmsFormat& f) { f.IncludeSeconds = true; }),
                                 "Pipster Neprectene:4 Nove od: " + std::string(SampleSender) +
                                     " 23.9. 13:43:55h 34kB Odpoved na vasi nabi"},
                    TPreviewCase{"SecondsWithoutMinutesAreIgnored", DefaultsWith([](TSmsFormat& f) {
                                     f.IncludeMinutes = false;
                                     f.IncludeSeconds = true;
                                 }),
                                 "Pipster Neprectene:4 Nove od: " + std::string(SampleSender) +
                                     " 23.9. 13h 34kB Odpoved na vasi nabi"},
                    TPreviewCase{"LabelShownWithoutDetails", DefaultsWith([](TSmsFormat& f) {
                                     f.IncludeSender = f.IncludeDate = f.IncludeHours = f.IncludeSize =
                                         f.IncludeSubject = false;
                                 }),
                                 "Pipster Neprectene:4 Nove od:"},
                    TPreviewCase{"HeaderCheckedButEmpty", DefaultsWith([](TSmsFormat& f) {
                                     f.HeaderText = "";
                                     f.IncludeNewMailInfo = false;
                                 }),
                                 "Neprectene:4"},
                    TPreviewCase{"DetailsAloneWithEmptyLabel", DefaultsWith([](TSmsFormat& f) {
                                     f.IncludeHeader = f.IncludeUnreadCount = false;
                                     f.NewMailLabel = "";
                                     f.IncludeSender = f.IncludeHours = f.IncludeSubject = false;
                                 }),
                                 "23.9. 34kB"},
                    TPreviewCase{"NewMailPartOffHidesItsDetails",
                                 DefaultsWith([](TSmsFormat& f) { f.IncludeNewMailInfo = false; }),
                                 "Pipster Neprectene:4"}),
    [](const testing::TestParamInfo<TPreviewCase>& info) { return std::string(info.param.Name); });

// The names of the enabled controls, for readable comparisons.
std::string EnabledControls(const TFormatControlsEnabled& e) {
    const std::pair<const char*, bool> controls[] = {
        {"CheckBox2", e.CheckBox2},   {"Edit5", e.Edit5},           {"CheckBox3", e.CheckBox3},
        {"Edit7", e.Edit7},           {"CheckBox4", e.CheckBox4},   {"Edit9", e.Edit9},
        {"CheckBox5", e.CheckBox5},   {"CheckBox6", e.CheckBox6},   {"CheckBox7", e.CheckBox7},
        {"CheckBox9", e.CheckBox9},   {"CheckBox10", e.CheckBox10}, {"CheckBox11", e.CheckBox11},
        {"CheckBox12", e.CheckBox12}, {"Edit8", e.Edit8},           {"Button4", e.Button4},
    };
    std::string names;
    for (const auto& [name, enabled] : controls) {
        if (enabled) {
            names += names.empty() ? name : std::string(" ") + name;
        }
    }
    return names;
}

struct TEnabledCase {
    const char* Name;
    TSmsFormat Shown;
    bool Editable;
    std::string Expected;
};

void PrintTo(const TEnabledCase& c, std::ostream* os) {
    *os << '"' << c.Name << '"';
}

class FormatControlsEnabledTest : public testing::TestWithParam<TEnabledCase> {};

TEST_P(FormatControlsEnabledTest, FollowsTheEditStateAndTheChecks) {
    EXPECT_EQ(EnabledControls(FormatControlsEnabled(GetParam().Shown, GetParam().Editable)),
              GetParam().Expected);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, FormatControlsEnabledTest,
    testing::Values(
        TEnabledCase{
            "DefaultsWhileEditable", DefaultSmsFormat(), true,
            "CheckBox2 Edit5 CheckBox3 Edit7 CheckBox4 Edit9 CheckBox5 CheckBox6 CheckBox7 CheckBox9 "
            "CheckBox10 CheckBox11 CheckBox12 Edit8 Button4"},
        TEnabledCase{"WhileWatching", DefaultSmsFormat(), false, ""},
        TEnabledCase{"NewMailPartOff", DefaultsWith([](TSmsFormat& f) { f.IncludeNewMailInfo = false; }),
                     true, "CheckBox2 Edit5 CheckBox3 Edit7 CheckBox4 Button4"},
        TEnabledCase{"HeaderAndCountOff",
                     DefaultsWith([](TSmsFormat& f) { f.IncludeHeader = f.IncludeUnreadCount = false; }),
                     true,
                     "CheckBox2 CheckBox3 CheckBox4 Edit9 CheckBox5 CheckBox6 CheckBox7 CheckBox9 CheckBox10 "
                     "CheckBox11 CheckBox12 Edit8 Button4"},
        TEnabledCase{
            "HoursOffDisablesMinutesAndSeconds", DefaultsWith([](TSmsFormat& f) { f.IncludeHours = false; }),
            true,
            "CheckBox2 Edit5 CheckBox3 Edit7 CheckBox4 Edit9 CheckBox5 CheckBox6 CheckBox7 CheckBox11 "
            "CheckBox12 Edit8 Button4"},
        TEnabledCase{
            "MinutesOffDisablesSeconds", DefaultsWith([](TSmsFormat& f) { f.IncludeMinutes = false; }), true,
            "CheckBox2 Edit5 CheckBox3 Edit7 CheckBox4 Edit9 CheckBox5 CheckBox6 CheckBox7 CheckBox9 "
            "CheckBox11 CheckBox12 Edit8 Button4"},
        TEnabledCase{
            "SubjectOffDisablesItsLimit", DefaultsWith([](TSmsFormat& f) { f.IncludeSubject = false; }), true,
            "CheckBox2 Edit5 CheckBox3 Edit7 CheckBox4 Edit9 CheckBox5 CheckBox6 CheckBox7 CheckBox9 "
            "CheckBox10 CheckBox11 CheckBox12 Button4"}),
    [](const testing::TestParamInfo<TEnabledCase>& info) { return std::string(info.param.Name); });

TEST(UncheckSecondsWithoutMinutesTest, UnchecksSecondsOnlyWhenMinutesAreOff) {
    TSmsFormat withoutMinutes = DefaultsWith([](TSmsFormat& f) {
        f.IncludeMinutes = false;
        f.IncludeSeconds = true;
    });
    UncheckSecondsWithoutMinutes(withoutMinutes);
    EXPECT_FALSE(withoutMinutes.IncludeSeconds);

    TSmsFormat withMinutes = DefaultsWith([](TSmsFormat& f) { f.IncludeSeconds = true; });
    UncheckSecondsWithoutMinutes(withMinutes);
    EXPECT_TRUE(withMinutes.IncludeSeconds);
}

TEST(KeyFilterTest, TextFieldsTakeBackspaceAndTheAlphabet) {
    for (char key : std::string("aZ0 @:'\b")) {
        EXPECT_TRUE(AcceptsSmsTextKey(key)) << static_cast<int>(key);
    }
    // "=", ";", "<", tab, CR, ESC, and č (0xE8 in Windows-1250).
    for (char key : std::string("=;<\t\r\x1B\xE8")) {
        EXPECT_FALSE(AcceptsSmsTextKey(key)) << static_cast<int>(key);
    }
}

TEST(KeyFilterTest, SubjectLimitTakesBackspaceAndDigits) {
    for (char key : std::string("059\b")) {
        EXPECT_TRUE(AcceptsSubjectMaxCharsKey(key)) << static_cast<int>(key);
    }
    for (char key : std::string("a-+ .\xE8")) {
        EXPECT_FALSE(AcceptsSubjectMaxCharsKey(key)) << static_cast<int>(key);
    }
}

TEST(ValidateSmsFormatTest, KeepsTheDefaults) {
    TSmsFormat shown = DefaultSmsFormat();
    EXPECT_TRUE(ValidateSmsFormat(shown));
    EXPECT_EQ(PreviewText(shown), DefaultPreview);
    EXPECT_TRUE(shown.IncludeNewMailInfo && shown.IncludeSubject);
}

TEST(ValidateSmsFormatTest, CleansTheTextsToTheAlphabet) {
    // Pasted texts: "Pípster" with í (0xED), a label with "=" and "<>", a label with a tab.
    TSmsFormat shown = DefaultsWith([](TSmsFormat& f) {
        f.HeaderText = "P\xEDpster";
        f.UnreadLabel = "<Neprectene=>";
        f.NewMailLabel = "Nove\t od:";
    });
    EXPECT_TRUE(ValidateSmsFormat(shown));
    EXPECT_EQ(shown.HeaderText, "Ppster");
    EXPECT_EQ(shown.UnreadLabel, "Neprectene");
    EXPECT_EQ(shown.NewMailLabel, "Nove od:");
    EXPECT_TRUE(shown.IncludeHeader && shown.IncludeUnreadCount && shown.IncludeNewMailInfo);
}

TEST(ValidateSmsFormatTest, TextsThatCleanToNothingSwitchTheirPartOff) {
    TSmsFormat shown = DefaultsWith([](TSmsFormat& f) {
        f.HeaderText = "<<\xE8>>";
        f.UnreadLabel = "";
        f.NewMailLabel = "=";
    });
    EXPECT_TRUE(ValidateSmsFormat(shown));
    EXPECT_FALSE(shown.IncludeHeader);
    EXPECT_FALSE(shown.IncludeUnreadCount);
    EXPECT_EQ(shown.NewMailLabel, "");
    EXPECT_TRUE(shown.IncludeNewMailInfo);
    EXPECT_FALSE(FormatControlsEnabled(shown, true).Edit5);
    EXPECT_FALSE(FormatControlsEnabled(shown, true).Edit7);
}

struct TLimitCase {
    const char* Text;
    bool KeepsSubject;
};

void PrintTo(const TLimitCase& c, std::ostream* os) {
    *os << '"' << c.Text << '"';
}

class ValidateSubjectLimitTest : public testing::TestWithParam<TLimitCase> {};

TEST_P(ValidateSubjectLimitTest, KeepsTheSubjectOnlyForAWholeNumberOfAtLeastOne) {
    TSmsFormat shown = DefaultsWith([](TSmsFormat& f) { f.SubjectMaxChars = GetParam().Text; });
    EXPECT_TRUE(ValidateSmsFormat(shown));
    EXPECT_EQ(shown.IncludeSubject, GetParam().KeepsSubject);
    EXPECT_EQ(FormatControlsEnabled(shown, true).Edit8, GetParam().KeepsSubject);
    EXPECT_EQ(shown.SubjectMaxChars, GetParam().Text);
}

INSTANTIATE_TEST_SUITE_P(Limits, ValidateSubjectLimitTest,
                         testing::Values(TLimitCase{"1", true}, TLimitCase{"020", true},
                                         TLimitCase{"999", true}, TLimitCase{"", false},
                                         TLimitCase{"0", false}, TLimitCase{"00", false},
                                         TLimitCase{"-5", false}, TLimitCase{"+5", false},
                                         TLimitCase{" 5", false}, TLimitCase{"2x", false},
                                         TLimitCase{"99999999999", false}));

TEST(ValidateSmsFormatTest, UnchecksSecondsWithoutMinutes) {
    TSmsFormat shown = DefaultsWith([](TSmsFormat& f) {
        f.IncludeMinutes = false;
        f.IncludeSeconds = true;
    });
    EXPECT_TRUE(ValidateSmsFormat(shown));
    EXPECT_FALSE(shown.IncludeSeconds);
    EXPECT_TRUE(shown.IncludeHours);
}

TEST(ValidateSmsFormatTest, OneDetailKeepsTheNewMailPart) {
    TSmsFormat shown = DefaultsWith([](TSmsFormat& f) {
        f.IncludeHeader = f.IncludeUnreadCount = false;
        f.IncludeDate = f.IncludeHours = f.IncludeSize = f.IncludeSubject = false;
    });
    EXPECT_TRUE(ValidateSmsFormat(shown));
    EXPECT_TRUE(shown.IncludeNewMailInfo);
}

TEST(ValidateSmsFormatTest, NoDetailAndNoOtherPartGivesFalse) {
    TSmsFormat shown = DefaultsWith([](TSmsFormat& f) {
        f.IncludeHeader = f.IncludeUnreadCount = false;
        f.IncludeSender = f.IncludeDate = f.IncludeHours = f.IncludeSize = f.IncludeSubject = false;
    });
    EXPECT_FALSE(ValidateSmsFormat(shown));
    EXPECT_FALSE(shown.IncludeNewMailInfo);
}

TEST(ValidateSmsFormatTest, SubjectSwitchedOffByItsLimitTakesTheNewMailPartWithIt) {
    TSmsFormat shown = DefaultsWith([](TSmsFormat& f) {
        f.IncludeUnreadCount = false;
        f.HeaderText = "\xE8";
        f.IncludeSender = f.IncludeDate = f.IncludeHours = f.IncludeSize = false;
        f.SubjectMaxChars = "0";
    });
    EXPECT_FALSE(ValidateSmsFormat(shown));
    EXPECT_FALSE(shown.IncludeHeader);
    EXPECT_FALSE(shown.IncludeSubject);
    EXPECT_FALSE(shown.IncludeNewMailInfo);
}

TEST(ValidateSmsFormatTest, CountAloneIsEnough) {
    TSmsFormat shown = DefaultsWith([](TSmsFormat& f) { f.IncludeHeader = f.IncludeNewMailInfo = false; });
    EXPECT_TRUE(ValidateSmsFormat(shown));
}

} // namespace
