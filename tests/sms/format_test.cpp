/*
 * Checks how SMS format settings become preview text, how the settings panel enables its controls,
 * which keys its text fields accept and how the settings are validated. Many cases start from the
 * defaults and change a few fields through DefaultsWith. Panel tests build a TFormatPanelState
 * from the checks and texts in Shown and the flags in Enabled, run a handler or ValidateSmsFormat
 * on it, and look at both halves afterwards. EnabledOnly and EnabledControls translate between the
 * flags and a string of control names, so expected strings must list the names in the order of the
 * Controls table.
 */
#include "sms/format.h"

#include "sms/alphabet.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <iterator>
#include <sstream>
#include <string>
#include <utility>

namespace {

// The subject ends after 20 characters, the default limit: "Odpoved na vasi nabi" is
// 7+1+2+1+4+1+4. Other expectations are cut from this string at "34kB" and "13:43h", so both must
// stay in it. If "34kB" were missing, find would return npos, and npos + 4 wraps round to 3,
// leaving an expectation of three letters.
const std::string DefaultPreview =
    "Pipster Neprectene:4 Nove od: " + std::string(SampleSender) + " 23.9. 13:43h 34kB Odpoved na vasi nabi";

// Each call works on its own copy of the defaults, so one case cannot influence another. The
// std::function parameter also takes lambdas that capture, which the loop over the bad limits
// needs.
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
    // The filter drops what an SMS cannot carry, so an unchanged result means the address appears
    // in the preview exactly as it is written, and the expectations can contain it literally.
    EXPECT_EQ(FilterSmsText(SampleSender), SampleSender);
    EXPECT_NE(SampleSender.find("@example."), std::string_view::npos);
}

// One format and the complete preview it must give. Name also becomes the last part of the test's
// name, so it has to be unique in the suite and made of letters, digits and underscores.
struct TPreviewCase {
    const char* Name;
    TSmsFormat Shown;
    std::string Expected;
};

// GoogleTest finds this overload through the namespace of TPreviewCase, so it must stay in the
// same namespace as the type. Without it a failing case would be printed as a dump of the object's
// bytes.
void PrintTo(const TPreviewCase& c, std::ostream* os) {
    *os << '"' << c.Name << '"';
}

class PreviewTextTest : public testing::TestWithParam<TPreviewCase> {};

// PreviewText gives an optional, and comparing it with a string succeeds only if it holds a value
// equal to that string. A preview that is refused therefore fails here too.
TEST_P(PreviewTextTest, ShowsTheSampleMessage) {
    EXPECT_EQ(PreviewText(GetParam().Shown), GetParam().Expected);
}

// The expectations pin down the separators as well as the parts. With a limit of "" or "0" the
// subject contributes no characters, but the space after "34kB" stays, while an unchecked subject,
// tested further down, leaves no such space. The limit "999" is larger than the subject, which
// then appears whole: "nabi" is completed by "dku".
INSTANTIATE_TEST_SUITE_P(
    Cases, PreviewTextTest,
    testing::Values(TPreviewCase{"Defaults", DefaultSmsFormat(), DefaultPreview},
                    TPreviewCase{"EmptyLimitLeavesTheSpaceBeforeTheSubject",
                                 DefaultsWith([](TSmsFormat& f) { f.SubjectMaxChars = ""; }),
                                 DefaultPreview.substr(0, DefaultPreview.find("34kB") + 4) + " "},
                    TPreviewCase{"ZeroLimitLeavesTheSpaceBeforeTheSubject",
                                 DefaultsWith([](TSmsFormat& f) { f.SubjectMaxChars = "0"; }),
                                 DefaultPreview.substr(0, DefaultPreview.find("34kB") + 4) + " "},
                    TPreviewCase{"LargeLimitShowsTheWholeSubject",
                                 DefaultsWith([](TSmsFormat& f) { f.SubjectMaxChars = "999"; }),
                                 DefaultPreview + "dku"},
                    TPreviewCase{"Seconds", DefaultsWith([](TSmsFormat& f) { f.IncludeSeconds = true; }),
                                 "Pipster Neprectene:4 Nove od: " + std::string(SampleSender) +
                                     " 23.9. 13:43:55h 34kB Odpoved na vasi nabi"},
                    TPreviewCase{"SecondsWithoutMinutesAreIgnored", DefaultsWith([](TSmsFormat& f) {
                                     // Seconds depend on minutes. With hours alone the time
                                     // shrinks from "13:43h" to "13h", although the seconds are
                                     // still checked.
                                     f.IncludeMinutes = false;
                                     f.IncludeSeconds = true;
                                 }),
                                 "Pipster Neprectene:4 Nove od: " + std::string(SampleSender) +
                                     " 23.9. 13h 34kB Odpoved na vasi nabi"},
                    TPreviewCase{"LabelShownWithoutDetails", DefaultsWith([](TSmsFormat& f) {
                                     // IncludeMinutes stays true here, yet no time appears,
                                     // because minutes are shown only together with hours. The
                                     // label remains without a space after it.
                                     f.IncludeSender = f.IncludeDate = f.IncludeHours = f.IncludeSize =
                                         f.IncludeSubject = false;
                                 }),
                                 "Pipster Neprectene:4 Nove od:"},
                    TPreviewCase{"HeaderCheckedButEmpty", DefaultsWith([](TSmsFormat& f) {
                                     // An empty header adds neither text nor a separator, so the
                                     // preview starts directly with the unread label.
                                     f.HeaderText = "";
                                     f.IncludeNewMailInfo = false;
                                 }),
                                 "Neprectene:4"},
                    TPreviewCase{"DetailsAloneWithEmptyLabel", DefaultsWith([](TSmsFormat& f) {
                                     // With the label empty and the other parts off, the first
                                     // detail must open the text without a leading space. Only
                                     // date and size are left, as minutes do not show without
                                     // hours.
                                     f.IncludeHeader = f.IncludeUnreadCount = false;
                                     f.NewMailLabel = "";
                                     f.IncludeSender = f.IncludeHours = f.IncludeSubject = false;
                                 }),
                                 "23.9. 34kB"},
                    TPreviewCase{"NewMailPartOffHidesItsDetails",
                                 DefaultsWith([](TSmsFormat& f) { f.IncludeNewMailInfo = false; }),
                                 "Pipster Neprectene:4"}),
    [](const testing::TestParamInfo<TPreviewCase>& test) { return std::string(test.param.Name); });

// These limits give no preview at all, unlike "" and "0", which give one with an empty subject. A
// trailing letter, a leading space and a sign are each refused, and so is 99999999999, which is
// made of digits only but exceeds the 32-bit range.
TEST(PreviewTextTest, ALimitThatIsNoNumberGivesNoPreview) {
    for (const char* limit : {"2x", " 5", "-5", "99999999999"}) {
        EXPECT_EQ(PreviewText(DefaultsWith([limit](TSmsFormat& f) { f.SubjectMaxChars = limit; })),
                  std::nullopt)
            << limit;
    }
    // Without the subject the limit is not read.
    EXPECT_EQ(PreviewText(DefaultsWith([](TSmsFormat& f) {
                  f.SubjectMaxChars = "2x";
                  f.IncludeSubject = false;
              })),
              DefaultPreview.substr(0, DefaultPreview.find("34kB") + 4));
    // Switching off the whole new mail part has the same effect, even though IncludeSubject itself
    // is still true: the subject is not shown, so its bad limit does no harm.
    EXPECT_EQ(PreviewText(DefaultsWith([](TSmsFormat& f) {
                  f.SubjectMaxChars = "2x";
                  f.IncludeNewMailInfo = false;
              })),
              "Pipster Neprectene:4");
}

// The enabled controls by name, for readable states and comparisons.
using TEnabledFlag = bool TFormatControlsEnabled::*;
// Pairs each name with a pointer to the matching flag, so that one table serves both directions of
// the translation. Its order decides the order of names in EnabledControls. A new flag needs an
// entry here and its name at the same place in AllControls, or it goes unnoticed in the
// comparisons.
constexpr std::pair<const char*, TEnabledFlag> Controls[] = {
    {"CheckBox2", &TFormatControlsEnabled::CheckBox2},   {"Edit5", &TFormatControlsEnabled::Edit5},
    {"CheckBox3", &TFormatControlsEnabled::CheckBox3},   {"Edit7", &TFormatControlsEnabled::Edit7},
    {"CheckBox4", &TFormatControlsEnabled::CheckBox4},   {"Edit9", &TFormatControlsEnabled::Edit9},
    {"CheckBox5", &TFormatControlsEnabled::CheckBox5},   {"CheckBox6", &TFormatControlsEnabled::CheckBox6},
    {"CheckBox7", &TFormatControlsEnabled::CheckBox7},   {"CheckBox9", &TFormatControlsEnabled::CheckBox9},
    {"CheckBox10", &TFormatControlsEnabled::CheckBox10}, {"CheckBox11", &TFormatControlsEnabled::CheckBox11},
    {"CheckBox12", &TFormatControlsEnabled::CheckBox12}, {"Edit8", &TFormatControlsEnabled::Edit8},
    {"Button4", &TFormatControlsEnabled::Button4},
};

const std::string AllControls =
    "CheckBox2 Edit5 CheckBox3 Edit7 CheckBox4 Edit9 CheckBox5 CheckBox6 CheckBox7 "
    "CheckBox9 CheckBox10 CheckBox11 CheckBox12 Edit8 Button4";

// Walks the table and not the flags' order of setting, so equal states give equal strings. Names
// are separated by one space with none at the ends, and a state with nothing enabled gives "".
std::string EnabledControls(const TFormatControlsEnabled& enabled) {
    std::string names;
    for (const auto& [name, flag] : Controls) {
        if (enabled.*flag) {
            names += names.empty() ? name : std::string(" ") + name;
        }
    }
    return names;
}

// Accepts the names in any order, separated by any whitespace, and leaves flags that are not named
// at their initial value.
TFormatControlsEnabled EnabledOnly(const std::string& names) {
    TFormatControlsEnabled enabled;
    std::istringstream words(names);
    for (std::string word; words >> word;) {
        const auto* control = std::find_if(std::begin(Controls), std::end(Controls),
                                           [&](const auto& c) { return word == c.first; });
        // A misspelt name is reported as a failure of the running test. EXPECT_NE does not stop
        // the function, so the check below is still needed to keep the end iterator from being
        // dereferenced.
        EXPECT_NE(control, std::end(Controls)) << word;
        if (control != std::end(Controls)) {
            enabled.*(control->second) = true;
        }
    }
    return enabled;
}

// The round trip fails if AllControls holds a name the table lacks, or lists the names in another
// order. The second check ties the empty string to a default-constructed state, which the cases
// with an empty Before rely on.
TEST(EnabledControlsTest, NamesEveryControlOnce) {
    EXPECT_EQ(EnabledControls(EnabledOnly(AllControls)), AllControls);
    EXPECT_EQ(EnabledOnly(""), TFormatControlsEnabled{});
}

// The handlers read the checks as they stand after the click, so a case for unchecking a box
// passes a format in which that box is already unchecked. Before matters because some handlers
// only enable controls and leave others as they were.
struct THandlerCase {
    const char* Name;
    TSmsFormat Shown;   // the checks after the change that runs the handler
    std::string Before; // the controls enabled before the handler
    void (*Handler)(TFormatPanelState&);
    std::string Expected; // the controls enabled after it
};

void PrintTo(const THandlerCase& c, std::ostream* os) {
    *os << '"' << c.Name << '"';
}

class FormatHandlerTest : public testing::TestWithParam<THandlerCase> {};

TEST_P(FormatHandlerTest, EnablesAsTheClicksWent) {
    // EnabledOnly builds fresh flags and the format is copied into the state, so the handler
    // cannot change the shared case.
    TFormatPanelState state{GetParam().Shown, EnabledOnly(GetParam().Before)};
    GetParam().Handler(state);
    EXPECT_EQ(EnabledControls(state.Enabled), GetParam().Expected);
}

// These small functions give every handler the one signature that THandlerCase::Handler can point
// to, including UpdateFormatControls, which needs an argument.
void Editable(TFormatPanelState& s) {
    s.UpdateFormatControls(true);
}
void NotEditable(TFormatPanelState& s) {
    s.UpdateFormatControls(false);
}
void Click2(TFormatPanelState& s) {
    s.CheckBox2Click();
}
void Click3(TFormatPanelState& s) {
    s.CheckBox3Click();
}
void Click4(TFormatPanelState& s) {
    s.CheckBox4Click();
}
void Click7(TFormatPanelState& s) {
    s.CheckBox7Click();
}
void Click9(TFormatPanelState& s) {
    s.CheckBox9Click();
}
void Click12(TFormatPanelState& s) {
    s.CheckBox12Click();
}

// Relies on value initialization leaving the check flags false. Cases that uncheck a box would
// otherwise test the wrong branch.
const TSmsFormat NothingChecked{};

// UpdateFormatControls(true) only adds: it enables a control whose conditions hold and leaves the
// others alone, which is why "CheckBox5 Edit8" survives with the new mail part off. The handlers
// differ on CheckBox10, the seconds. UpdateFormatControls and CheckBox4Click enable it only with
// both hours and minutes checked, whereas CheckBox7Click enables it for hours alone.
// CheckBox9Click ties it to the minutes. Making these rules uniform would break the cases here.
INSTANTIATE_TEST_SUITE_P(
    Cases, FormatHandlerTest,
    testing::Values(
        THandlerCase{"EditableDefaultsEnableEverything", DefaultSmsFormat(), "", Editable, AllControls},
        THandlerCase{"WatchingDisablesEverything", DefaultSmsFormat(), AllControls, NotEditable, ""},
        THandlerCase{"EditableNeverDisables", NothingChecked, AllControls, Editable, AllControls},
        THandlerCase{"EditableWithoutNewMailPartLeavesItsDetails",
                     DefaultsWith([](TSmsFormat& f) { f.IncludeNewMailInfo = false; }), "CheckBox5 Edit8",
                     Editable, "CheckBox2 Edit5 CheckBox3 Edit7 CheckBox4 CheckBox5 Edit8 Button4"},
        THandlerCase{
            "EditableEnablesSecondsOnlyWithHoursAndMinutes",
            DefaultsWith([](TSmsFormat& f) { f.IncludeMinutes = false; }), "", Editable,
            "CheckBox2 Edit5 CheckBox3 Edit7 CheckBox4 Edit9 CheckBox5 CheckBox6 CheckBox7 CheckBox9 "
            "CheckBox11 CheckBox12 Edit8 Button4"},
        THandlerCase{
            "EditableEnablesMinutesOnlyWithHours",
            DefaultsWith([](TSmsFormat& f) { f.IncludeHours = f.IncludeSubject = false; }), "", Editable,
            "CheckBox2 Edit5 CheckBox3 Edit7 CheckBox4 Edit9 CheckBox5 CheckBox6 CheckBox7 CheckBox11 "
            "CheckBox12 Button4"},
        THandlerCase{"HeaderCheckedEnablesItsText", DefaultSmsFormat(), "", Click2, "Edit5"},
        THandlerCase{"HeaderUncheckedDisablesItsText", NothingChecked, AllControls, Click2,
                     "CheckBox2 CheckBox3 Edit7 CheckBox4 Edit9 CheckBox5 CheckBox6 CheckBox7 CheckBox9 "
                     "CheckBox10 CheckBox11 CheckBox12 Edit8 Button4"},
        THandlerCase{"CountCheckedEnablesItsLabel", DefaultSmsFormat(), "", Click3, "Edit7"},
        THandlerCase{"CountUncheckedDisablesItsLabel", NothingChecked, "Edit7 Edit5", Click3, "Edit5"},
        THandlerCase{"SubjectCheckedEnablesItsLimit", DefaultSmsFormat(), "", Click12, "Edit8"},
        THandlerCase{"SubjectUncheckedDisablesItsLimit", NothingChecked, "Edit8 CheckBox12", Click12,
                     "CheckBox12"},
        THandlerCase{"HoursCheckedEnableSecondsEvenWithoutMinutes",
                     DefaultsWith([](TSmsFormat& f) { f.IncludeMinutes = false; }), "CheckBox7", Click7,
                     "CheckBox7 CheckBox9 CheckBox10"},
        THandlerCase{"HoursUncheckedDisableMinutesAndSeconds", NothingChecked,
                     "CheckBox7 CheckBox9 CheckBox10", Click7, "CheckBox7"},
        THandlerCase{"MinutesCheckedEnableSeconds", DefaultSmsFormat(), "CheckBox9", Click9,
                     "CheckBox9 CheckBox10"},
        THandlerCase{"MinutesUncheckedDisableSeconds", NothingChecked, "CheckBox9 CheckBox10", Click9,
                     "CheckBox9"},
        THandlerCase{"NewMailPartCheckedEnablesItsDetails", DefaultSmsFormat(), "", Click4,
                     "Edit9 CheckBox5 CheckBox6 CheckBox7 CheckBox9 CheckBox10 CheckBox11 CheckBox12 Edit8"},
        THandlerCase{"NewMailPartCheckedLeavesSecondsDisabledWithoutMinutes",
                     DefaultsWith([](TSmsFormat& f) { f.IncludeMinutes = false; }), "", Click4,
                     "Edit9 CheckBox5 CheckBox6 CheckBox7 CheckBox9 CheckBox11 CheckBox12 Edit8"},
        THandlerCase{"NewMailPartCheckedKeepsWhatItsConditionsDoNotCover", DefaultsWith([](TSmsFormat& f) {
                         // Neither condition holds here: seconds need minutes, and Edit8 needs the
                         // subject. Both controls start enabled and must stay so, since checking
                         // the new mail part does not disable what it has no reason to enable.
                         f.IncludeMinutes = f.IncludeSubject = false;
                         f.IncludeSeconds = true;
                     }),
                     "CheckBox10 Edit8", Click4,
                     "Edit9 CheckBox5 CheckBox6 CheckBox7 CheckBox9 CheckBox10 CheckBox11 CheckBox12 Edit8"},
        THandlerCase{"NewMailPartUncheckedDisablesItsDetails",
                     DefaultsWith([](TSmsFormat& f) { f.IncludeNewMailInfo = false; }), AllControls, Click4,
                     "CheckBox2 Edit5 CheckBox3 Edit7 CheckBox4 Button4"}),
    [](const testing::TestParamInfo<THandlerCase>& test) { return std::string(test.param.Name); });

// The checked boxes by name.
std::string CheckedBoxes(const TSmsFormat& f) {
    // Lists the boxes in the order of their numbers, independently of the Controls table, as these
    // are the check states in the format and not the enabled flags.
    const std::pair<const char*, bool> boxes[] = {
        {"CheckBox2", f.IncludeHeader},      {"CheckBox3", f.IncludeUnreadCount},
        {"CheckBox4", f.IncludeNewMailInfo}, {"CheckBox5", f.IncludeSender},
        {"CheckBox6", f.IncludeDate},        {"CheckBox7", f.IncludeHours},
        {"CheckBox9", f.IncludeMinutes},     {"CheckBox10", f.IncludeSeconds},
        {"CheckBox11", f.IncludeSize},       {"CheckBox12", f.IncludeSubject},
    };
    std::string names;
    for (const auto& [name, checked] : boxes) {
        if (checked) {
            names += names.empty() ? name : std::string(" ") + name;
        }
    }
    return names;
}

// Disabling a control must not lose what the user entered, so that enabling it again brings the
// same values back. Click9 is not in the list, because CheckBox9Click may change a check: the next
// test shows it clearing the seconds.
TEST(FormatHandlerTest, HandlersKeepTheChecksAndTextsOfTheControlsTheyDisable) {
    const TSmsFormat checks[] = {DefaultsWith([](TSmsFormat& f) { f.IncludeSeconds = true; }),
                                 NothingChecked};
    for (const TSmsFormat& shown : checks) {
        for (auto* handler : {Editable, NotEditable, Click2, Click3, Click4, Click7, Click12}) {
            TFormatPanelState state{shown, EnabledOnly(AllControls)};
            handler(state);
            EXPECT_EQ(CheckedBoxes(state.Shown), CheckedBoxes(shown));
            // Compares the texts through the preview. In the first format every part is on, so a
            // change to the header, to either label or to a limit that cuts the subject would show
            // up here.
            EXPECT_EQ(PreviewText(state.Shown), PreviewText(shown));
        }
    }
}

// Seconds cannot be shown without minutes, so CheckBox9Click clears their check when minutes are
// off, besides disabling the box. With minutes on, the check is left as it was.
TEST(FormatHandlerTest, UncheckingMinutesUnchecksSeconds) {
    TFormatPanelState state{DefaultsWith([](TSmsFormat& f) {
                                f.IncludeMinutes = false;
                                f.IncludeSeconds = true;
                            }),
                            EnabledOnly(AllControls)};
    state.CheckBox9Click();
    EXPECT_FALSE(state.Shown.IncludeSeconds);

    // Starts with no control enabled, which shows that the seconds stay checked whatever the
    // enabled state was.
    TFormatPanelState checked{DefaultsWith([](TSmsFormat& f) { f.IncludeSeconds = true; }), {}};
    checked.CheckBox9Click();
    EXPECT_TRUE(checked.Shown.IncludeSeconds);
}

// Backspace arrives as a character like the others and has to be let through, or the user could
// not delete text. Other control characters, such as tab and CR, are refused.
TEST(KeyFilterTest, TextFieldsTakeBackspaceAndTheAlphabet) {
    for (char32_t key : std::u32string(U"aZ0 @:'\b")) {
        EXPECT_TRUE(AcceptsSmsTextKey(key)) << static_cast<int>(key);
    }
    // "=", ";", "<", tab, CR, ESC, DEL, č, í, the euro sign and a letter that Windows-1250 lacks.
    for (char32_t key : std::u32string(U"=;<\t\r\x1B\x7F\u010D\u00ED\u20AC\u0436")) {
        EXPECT_FALSE(AcceptsSmsTextKey(key)) << static_cast<int>(key);
    }
    // A code unit beyond ASCII that narrows to an alphabet byte ('A' + 0x100) stays out.
    EXPECT_FALSE(AcceptsSmsTextKey(U'\u0141'));
}

// The filter keeps out the sign, the space and letters, but it sees one key at a time. It cannot
// stop a text such as "00" or a number that is too large, so ValidateSmsFormat has to check the
// whole limit again.
TEST(KeyFilterTest, SubjectLimitTakesBackspaceAndDigits) {
    for (char32_t key : std::u32string(U"059\b")) {
        EXPECT_TRUE(AcceptsSubjectMaxCharsKey(key)) << static_cast<int>(key);
    }
    // Among them the full-width and the Arabic-Indic digit one.
    for (char32_t key : std::u32string(U"a-+ .\u010D\uFF11\u0661")) {
        EXPECT_FALSE(AcceptsSubjectMaxCharsKey(key)) << static_cast<int>(key);
    }
}

// The panel after the user's edits, all enabled as while editing, before ValidateSmsFormat runs.
TFormatPanelState Editing(const TSmsFormat& shown) {
    TFormatPanelState state{shown, {}};
    // Starting from no enabled controls, this enables only those whose conditions the given checks
    // meet. With the new mail part off, for example, its details stay disabled.
    state.UpdateFormatControls(true);
    return state;
}

TEST(ValidateSmsFormatTest, KeepsTheDefaults) {
    TFormatPanelState state = Editing(DefaultSmsFormat());
    EXPECT_TRUE(state.ValidateSmsFormat());
    EXPECT_EQ(PreviewText(state.Shown), DefaultPreview);
    EXPECT_EQ(EnabledControls(state.Enabled), AllControls);
}

TEST(ValidateSmsFormatTest, CleansTheTextsToTheAlphabet) {
    // Pasted texts: "Pípster" with í (0xED), a label with "=" and "<>", a label with a tab.
    TFormatPanelState state = Editing(DefaultsWith([](TSmsFormat& f) {
        f.HeaderText = "P\xEDpster";
        f.UnreadLabel = "<Neprectene=>";
        f.NewMailLabel = "Nove\t od:";
    }));
    // Cleaning removes single characters and keeps the rest, so "<Neprectene=>" becomes
    // "Neprectene". As no text ends up empty, each part stays checked and its field stays enabled.
    EXPECT_TRUE(state.ValidateSmsFormat());
    EXPECT_EQ(state.Shown.HeaderText, "Ppster");
    EXPECT_EQ(state.Shown.UnreadLabel, "Neprectene");
    EXPECT_EQ(state.Shown.NewMailLabel, "Nove od:");
    EXPECT_TRUE(state.Shown.IncludeHeader && state.Shown.IncludeUnreadCount &&
                state.Shown.IncludeNewMailInfo);
    EXPECT_EQ(EnabledControls(state.Enabled), AllControls);
}

// The header and the unread count are switched off when their text is empty after cleaning. The
// new mail part is treated differently: it stays on with an empty label, because its details still
// give it something to show. Accordingly Edit5 and Edit7 are missing from the expected controls,
// while Edit9 is present.
TEST(ValidateSmsFormatTest, TextsThatCleanToNothingSwitchTheirPartOff) {
    TFormatPanelState state = Editing(DefaultsWith([](TSmsFormat& f) {
        f.HeaderText = "<<\xE8>>";
        f.UnreadLabel = "";
        f.NewMailLabel = "=";
    }));
    EXPECT_TRUE(state.ValidateSmsFormat());
    EXPECT_FALSE(state.Shown.IncludeHeader);
    EXPECT_FALSE(state.Shown.IncludeUnreadCount);
    EXPECT_EQ(state.Shown.NewMailLabel, "");
    EXPECT_TRUE(state.Shown.IncludeNewMailInfo);
    EXPECT_EQ(
        EnabledControls(state.Enabled),
        "CheckBox2 CheckBox3 CheckBox4 Edit9 CheckBox5 CheckBox6 CheckBox7 CheckBox9 CheckBox10 CheckBox11 "
        "CheckBox12 Edit8 Button4");
}

// Edit5 starts enabled although the header is unchecked, a state the click handlers would not
// leave behind. Validation disables it because of the empty text alone. The result is still true,
// as the other parts remain.
TEST(ValidateSmsFormatTest, EmptyTextDisablesItsFieldEvenWithThePartUnchecked) {
    TFormatPanelState state{DefaultsWith([](TSmsFormat& f) {
                                f.IncludeHeader = false;
                                f.HeaderText = "";
                            }),
                            EnabledOnly("Edit5")};
    EXPECT_TRUE(state.ValidateSmsFormat());
    EXPECT_FALSE(state.Enabled.Edit5);
}

// KeepsSubject stands for two results at once: whether the subject stays checked and whether its
// limit field Edit8 stays enabled.
struct TLimitCase {
    const char* Text;
    bool KeepsSubject;
};

void PrintTo(const TLimitCase& c, std::ostream* os) {
    *os << '"' << c.Text << '"';
}

class ValidateSubjectLimitTest : public testing::TestWithParam<TLimitCase> {};

// A limit that is unusable switches the subject off and is not corrected: the text stays as typed.
// CheckBox12 stays enabled so that the user can choose the subject again. Validation is stricter
// than the preview, which accepts "" and "0" and shows an empty subject.
TEST_P(ValidateSubjectLimitTest, KeepsTheSubjectOnlyForAWholeNumberOfAtLeastOne) {
    TFormatPanelState state =
        Editing(DefaultsWith([](TSmsFormat& f) { f.SubjectMaxChars = GetParam().Text; }));
    EXPECT_TRUE(state.ValidateSmsFormat());
    EXPECT_EQ(state.Shown.IncludeSubject, GetParam().KeepsSubject);
    EXPECT_EQ(state.Enabled.Edit8, GetParam().KeepsSubject);
    EXPECT_TRUE(state.Enabled.CheckBox12);
    EXPECT_EQ(state.Shown.SubjectMaxChars, GetParam().Text);
}

// No naming function is given, since texts such as "" and "-5" are not valid in test names.
// GoogleTest numbers the cases instead, and PrintTo shows the text. Leading zeros are accepted, so
// "020" counts as 20, but "00" is still zero.
INSTANTIATE_TEST_SUITE_P(Limits, ValidateSubjectLimitTest,
                         testing::Values(TLimitCase{"1", true}, TLimitCase{"020", true},
                                         TLimitCase{"999", true}, TLimitCase{"", false},
                                         TLimitCase{"0", false}, TLimitCase{"00", false},
                                         TLimitCase{"-5", false}, TLimitCase{"+5", false},
                                         TLimitCase{" 5", false}, TLimitCase{"2x", false},
                                         TLimitCase{"99999999999", false}));

TEST(ValidateSmsFormatTest, UnchecksSecondsWithoutMinutes) {
    // Hours checked after minutes were unchecked: seconds enabled and checked, but not shown.
    TFormatPanelState state = Editing(DefaultsWith([](TSmsFormat& f) {
        f.IncludeMinutes = false;
        f.IncludeSeconds = true;
    }));
    // Editing has left CheckBox10 disabled, because minutes are off. This click enables it again,
    // since CheckBox7Click looks at the hours only.
    state.CheckBox7Click();
    EXPECT_TRUE(state.Enabled.CheckBox10);
    // The expected text is the default preview with "13:43h" replaced by "13h", so the checked
    // seconds have no effect on what is sent to the preview.
    EXPECT_EQ(PreviewText(state.Shown), DefaultPreview.substr(0, DefaultPreview.find("13:43h")) + "13h" +
                                            DefaultPreview.substr(DefaultPreview.find(" 34kB")));
    // Validation brings the check in line with the preview by clearing the seconds. It does not
    // touch the enabled state, so CheckBox10 can still be chosen.
    EXPECT_TRUE(state.ValidateSmsFormat());
    EXPECT_FALSE(state.Shown.IncludeSeconds);
    EXPECT_TRUE(state.Shown.IncludeHours);
    EXPECT_TRUE(state.Enabled.CheckBox10);
}

// The sender is the only detail left and the other two parts are off. One detail is enough both
// for keeping the new mail part and for a true result.
TEST(ValidateSmsFormatTest, OneDetailKeepsTheNewMailPart) {
    TFormatPanelState state = Editing(DefaultsWith([](TSmsFormat& f) {
        f.IncludeHeader = f.IncludeUnreadCount = false;
        f.IncludeDate = f.IncludeHours = f.IncludeSize = f.IncludeSubject = false;
    }));
    EXPECT_TRUE(state.ValidateSmsFormat());
    EXPECT_TRUE(state.Shown.IncludeNewMailInfo);
    EXPECT_TRUE(state.Enabled.CheckBox5);
}

// The new mail label is still "Nove od:" here, but a label without details does not count as
// content. The part is switched off, and as nothing else is left the result is false.
TEST(ValidateSmsFormatTest, NoDetailAndNoOtherPartGivesFalse) {
    TFormatPanelState state = Editing(DefaultsWith([](TSmsFormat& f) {
        f.IncludeHeader = f.IncludeUnreadCount = false;
        f.IncludeSender = f.IncludeDate = f.IncludeHours = f.IncludeSize = f.IncludeSubject = false;
    }));
    EXPECT_FALSE(state.ValidateSmsFormat());
    EXPECT_FALSE(state.Shown.IncludeNewMailInfo);
    // CheckBox4Click has run: the details are disabled, the part check boxes stay choosable.
    EXPECT_EQ(EnabledControls(state.Enabled), "CheckBox2 CheckBox3 CheckBox4 Button4");
}

// The steps depend on their order. The limit "0" must first switch off the subject, the last
// detail, before the details are counted for the new mail part. The header must be cleaned to
// nothing before the remaining parts are counted. Counting earlier would give true for a format
// with nothing to show.
TEST(ValidateSmsFormatTest, SubjectSwitchedOffByItsLimitTakesTheNewMailPartWithIt) {
    TFormatPanelState state = Editing(DefaultsWith([](TSmsFormat& f) {
        f.IncludeUnreadCount = false;
        f.HeaderText = "\xE8";
        f.IncludeSender = f.IncludeDate = f.IncludeHours = f.IncludeSize = false;
        f.SubjectMaxChars = "0";
    }));
    EXPECT_FALSE(state.ValidateSmsFormat());
    EXPECT_FALSE(state.Shown.IncludeHeader);
    EXPECT_FALSE(state.Shown.IncludeSubject);
    EXPECT_FALSE(state.Shown.IncludeNewMailInfo);
    EXPECT_EQ(EnabledControls(state.Enabled), "CheckBox2 CheckBox3 CheckBox4 Button4");
}

// The unread count is a part of its own, so it makes the format valid without the header or any
// detail of the new mail.
TEST(ValidateSmsFormatTest, CountAloneIsEnough) {
    TFormatPanelState state =
        Editing(DefaultsWith([](TSmsFormat& f) { f.IncludeHeader = f.IncludeNewMailInfo = false; }));
    EXPECT_TRUE(state.ValidateSmsFormat());
}

} // namespace
