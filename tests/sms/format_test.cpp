/*
 * Pins down how the SMS format panel turns check boxes and texts into a message, which of its
 * fields can be edited, and how it cleans its input. Preview cases start from DefaultSmsFormat,
 * change a few fields through DefaultsWith and compare what PreviewText returns. Panel cases put
 * such a format into a TFormatPanelState beside a set of enabled flags, run a handler or
 * ValidateSmsFormat, and compare the checks, the flags or both. The flags travel as lists of
 * names, written by EnabledFields and read back by EnabledOnly. A handler reads the checks as they
 * stand after the click, so Shown must be filled in before it is called.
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

// The subject stops at "nabi" because the default limit of 20 counts spaces too: "Odpoved na vasi
// nabi" is exactly 20 characters. Other expectations are cut out of this string by searching for
// "34kB" and "13:43h", so a change to the size or the time here has to be followed there.
const std::string DefaultPreview =
    "Pipster Neprectene:4 Nove od: " + std::string(SampleSender) + " 23.9. 13:43h 34kB Odpoved na vasi nabi";

// Works on a copy and returns it by value, so a case states only what differs from the defaults
// and no change leaks into the next case. When a default changes, the expectations of the cases
// built on it move too.
TSmsFormat DefaultsWith(const std::function<void(TSmsFormat&)>& change) {
    TSmsFormat format = DefaultSmsFormat();
    change(format);
    return format;
}

// The subject limit is compared as text, since the format holds what stands in the edit field and
// not a number. That is why an empty or malformed limit can reach PreviewText and
// ValidateSmsFormat at all.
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

// FilterSmsText must return the address unchanged. If it held a character outside the SMS
// alphabet, the previews expected here, which contain the address as it is, would promise
// something the message can't show. The second check keeps the address in a domain reserved for
// examples.
TEST(SampleSenderTest, IsAnAddressTheSmsCanCarry) {
    EXPECT_EQ(FilterSmsText(SampleSender), SampleSender);
    EXPECT_NE(SampleSender.find("@example."), std::string_view::npos);
}

// Expected is a plain string while PreviewText returns an optional, so a preview that is missing
// fails against every case, even one that would expect an empty text.
struct TPreviewCase {
    const char* Name;
    TSmsFormat Shown;
    std::string Expected;
};

// googletest finds this overload through the namespace of its argument, so it has to stay beside
// the type. Without it a failing case would be printed as the raw bytes of the struct.
void PrintTo(const TPreviewCase& c, std::ostream* os) {
    *os << '"' << c.Name << '"';
}

class PreviewTextTest : public testing::TestWithParam<TPreviewCase> {};

TEST_P(PreviewTextTest, ShowsTheSampleMessage) {
    EXPECT_EQ(PreviewText(GetParam().Shown), GetParam().Expected);
}

// With a limit of "" or "0" the subject is cut to nothing but the space in front of it stays: the
// text ends in "34kB " and not "34kB". Unchecking the subject, tested further down, removes that
// space as well. A limit of 999 exceeds the subject and appends the remaining "dku". The last
// argument turns Name into the test name, so names must be unique and made of letters, digits or
// underscores.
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
                                     // Seconds are shown only behind minutes: 13:43:55h shrinks to
                                     // 13h, not to 13:55h, although the seconds box is checked.
                                     f.IncludeMinutes = false;
                                     f.IncludeSeconds = true;
                                 }),
                                 "Pipster Neprectene:4 Nove od: " + std::string(SampleSender) +
                                     " 23.9. 13h 34kB Odpoved na vasi nabi"},
                    TPreviewCase{"LabelShownWithoutDetails", DefaultsWith([](TSmsFormat& f) {
                                     // Minutes stay checked here, yet no time appears, because
                                     // minutes need the hours. The label then ends the text
                                     // without a trailing space.
                                     f.IncludeSender = f.IncludeDate = f.IncludeHours = f.IncludeSize =
                                         f.IncludeSubject = false;
                                 }),
                                 "Pipster Neprectene:4 Nove od:"},
                    TPreviewCase{"HeaderCheckedButEmpty", DefaultsWith([](TSmsFormat& f) {
                                     // A checked header with an empty text adds neither a word nor
                                     // a separator, so the message starts directly with the count.
                                     f.HeaderText = "";
                                     f.IncludeNewMailInfo = false;
                                 }),
                                 "Neprectene:4"},
                    TPreviewCase{"DetailsAloneWithEmptyLabel", DefaultsWith([](TSmsFormat& f) {
                                     // With an empty label the first detail has no space in front
                                     // of it. Date and size are the two details left, as the
                                     // minutes that remain checked show nothing without hours.
                                     f.IncludeHeader = f.IncludeUnreadCount = false;
                                     f.NewMailLabel = "";
                                     f.IncludeSender = f.IncludeHours = f.IncludeSubject = false;
                                 }),
                                 "23.9. 34kB"},
                    TPreviewCase{"NewMailPartOffHidesItsDetails",
                                 DefaultsWith([](TSmsFormat& f) { f.IncludeNewMailInfo = false; }),
                                 "Pipster Neprectene:4"}),
    [](const testing::TestParamInfo<TPreviewCase>& test) { return std::string(test.param.Name); });

// This test is registered under PreviewTextTest, while the cases above run under
// Cases/PreviewTextTest, so a filter on one name does not select the other.
TEST(PreviewTextTest, ALimitThatIsNoNumberGivesNoPreview) {
    // A trailing letter, a leading space, a sign and a number of eleven digits all make the limit
    // unreadable. The result is then nullopt and not a shortened text, in contrast to the empty
    // limit above, which counts as zero.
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
    // The subject box is still checked here, but switching the whole new mail part off is enough
    // to keep the bad limit from mattering.
    EXPECT_EQ(PreviewText(DefaultsWith([](TSmsFormat& f) {
                  f.SubjectMaxChars = "2x";
                  f.IncludeNewMailInfo = false;
              })),
              "Pipster Neprectene:4");
}

// The enabled fields of the format by name, for readable states and comparisons.
using TEnabledFlag = bool TFormatEnabled::*;
// Pointers to members let one table serve both for reading the flags in EnabledFields and for
// setting them in EnabledOnly. The order of the rows is the order of the names in every expected
// list. A new flag in TFormatEnabled needs a row here and a name in AllFields, otherwise these
// tests don't notice it.
constexpr std::pair<const char*, TEnabledFlag> Fields[] = {
    {"IncludeHeader", &TFormatEnabled::IncludeHeader},
    {"HeaderText", &TFormatEnabled::HeaderText},
    {"IncludeUnreadCount", &TFormatEnabled::IncludeUnreadCount},
    {"UnreadLabel", &TFormatEnabled::UnreadLabel},
    {"IncludeNewMailInfo", &TFormatEnabled::IncludeNewMailInfo},
    {"NewMailLabel", &TFormatEnabled::NewMailLabel},
    {"IncludeSender", &TFormatEnabled::IncludeSender},
    {"IncludeDate", &TFormatEnabled::IncludeDate},
    {"IncludeHours", &TFormatEnabled::IncludeHours},
    {"IncludeMinutes", &TFormatEnabled::IncludeMinutes},
    {"IncludeSeconds", &TFormatEnabled::IncludeSeconds},
    {"IncludeSize", &TFormatEnabled::IncludeSize},
    {"IncludeSubject", &TFormatEnabled::IncludeSubject},
    {"SubjectMaxChars", &TFormatEnabled::SubjectMaxChars},
    {"RestoreDefaults", &TFormatEnabled::RestoreDefaults},
};

// Compared character for character with the output of EnabledFields, so the names follow the rows
// of Fields and are separated by single spaces. The list is written out and not built from Fields,
// so a row that is lost or moved shows up as a difference.
const std::string AllFields =
    "IncludeHeader HeaderText IncludeUnreadCount UnreadLabel IncludeNewMailInfo NewMailLabel IncludeSender "
    "IncludeDate IncludeHours "
    "IncludeMinutes IncludeSeconds IncludeSize IncludeSubject SubjectMaxChars RestoreDefaults";

// Joins the names of the set flags in table order with one space between them and none at the
// ends; no flag set gives an empty string.
std::string EnabledFields(const TFormatEnabled& enabled) {
    std::string names;
    for (const auto& [name, flag] : Fields) {
        if (enabled.*flag) {
            names += names.empty() ? name : std::string(" ") + name;
        }
    }
    return names;
}

// The reverse of EnabledFields. It starts from a fresh TFormatEnabled, in which no flag is set,
// and switches on the flags named. The order of the words doesn't matter and a repeated word
// changes nothing.
TFormatEnabled EnabledOnly(const std::string& names) {
    TFormatEnabled enabled;
    std::istringstream words(names);
    for (std::string word; words >> word;) {
        // The word is a std::string, so the comparison with the name in the table is by content
        // and not by pointer.
        const auto* field = std::find_if(std::begin(Fields), std::end(Fields),
                                         [&](const auto& c) { return word == c.first; });
        // A misspelt name in a case is reported here with the word itself. EXPECT is used because
        // the ASSERT macros return without a value and so can't stand in a function that returns
        // one; the test below keeps the end pointer from being read.
        EXPECT_NE(field, std::end(Fields)) << word;
        if (field != std::end(Fields)) {
            enabled.*(field->second) = true;
        }
    }
    return enabled;
}

// The round trip holds only if the two helpers and AllFields agree on the names and their order.
// It backs the cases below, which compare flags only by these lists.
TEST(EnabledFieldsTest, NamesEveryFieldOnce) {
    EXPECT_EQ(EnabledFields(EnabledOnly(AllFields)), AllFields);
    EXPECT_EQ(EnabledOnly(""), TFormatEnabled{});
}

// Before may list its names in any order, as "UnreadLabel HeaderText" does in one case. Expected
// is compared as text and must follow the order of Fields.
struct THandlerCase {
    const char* Name;
    TSmsFormat Shown;   // the checks after the change that runs the handler
    std::string Before; // the fields enabled before the handler
    void (*Handler)(TFormatPanelState&);
    std::string Expected; // the fields enabled after it
};

void PrintTo(const THandlerCase& c, std::ostream* os) {
    *os << '"' << c.Name << '"';
}

class FormatHandlerTest : public testing::TestWithParam<THandlerCase> {};

// Each case builds its own state from copies, so a handler can't change the parameter. Only the
// flags are compared here; that the checks survive is tested separately below.
TEST_P(FormatHandlerTest, EnablesAsTheClicksWent) {
    TFormatPanelState state{GetParam().Shown, EnabledOnly(GetParam().Before)};
    GetParam().Handler(state);
    EXPECT_EQ(EnabledFields(state.Enabled), GetParam().Expected);
}

// The wrappers give the member functions one plain type, void (*)(TFormatPanelState&), with the
// argument of UpdateEnabled already chosen. That lets them stand in the case table and together in
// one braced list.
void Editable(TFormatPanelState& s) {
    s.UpdateEnabled(true);
}
void NotEditable(TFormatPanelState& s) {
    s.UpdateEnabled(false);
}
void HeaderChanged(TFormatPanelState& s) {
    s.IncludeHeaderChanged();
}
void UnreadCountChanged(TFormatPanelState& s) {
    s.IncludeUnreadCountChanged();
}
void NewMailInfoChanged(TFormatPanelState& s) {
    s.IncludeNewMailInfoChanged();
}
void HoursChanged(TFormatPanelState& s) {
    s.IncludeHoursChanged();
}
void MinutesChanged(TFormatPanelState& s) {
    s.IncludeMinutesChanged();
}
void SubjectChanged(TFormatPanelState& s) {
    s.IncludeSubjectChanged();
}

// Value initialisation leaves every check box unchecked, which makes it the counterpart of
// DefaultSmsFormat for the branches that disable fields.
const TSmsFormat NothingChecked{};

// UpdateEnabled(true) only switches flags on, so a flag set earlier survives: with the new mail
// part unchecked, IncludeSender and SubjectMaxChars stay enabled just because Before had them, and
// the other details stay off. The handlers of the single boxes work in both directions, but only
// on the fields that depend on their box. They differ in one condition: IncludeHoursChanged
// enables the seconds without looking at the minutes, while UpdateEnabled and
// IncludeNewMailInfoChanged ask for the minutes as well.
INSTANTIATE_TEST_SUITE_P(
    Cases, FormatHandlerTest,
    testing::Values(
        THandlerCase{"EditableDefaultsEnableEverything", DefaultSmsFormat(), "", Editable, AllFields},
        THandlerCase{"WatchingDisablesEverything", DefaultSmsFormat(), AllFields, NotEditable, ""},
        THandlerCase{"EditableNeverDisables", NothingChecked, AllFields, Editable, AllFields},
        THandlerCase{"EditableWithoutNewMailPartLeavesItsDetails",
                     DefaultsWith([](TSmsFormat& f) { f.IncludeNewMailInfo = false; }),
                     "IncludeSender SubjectMaxChars", Editable,
                     "IncludeHeader HeaderText IncludeUnreadCount UnreadLabel IncludeNewMailInfo "
                     "IncludeSender SubjectMaxChars RestoreDefaults"},
        THandlerCase{"EditableEnablesSecondsOnlyWithHoursAndMinutes",
                     DefaultsWith([](TSmsFormat& f) { f.IncludeMinutes = false; }), "", Editable,
                     "IncludeHeader HeaderText IncludeUnreadCount UnreadLabel IncludeNewMailInfo "
                     "NewMailLabel IncludeSender IncludeDate IncludeHours IncludeMinutes "
                     "IncludeSize IncludeSubject SubjectMaxChars RestoreDefaults"},
        THandlerCase{"EditableEnablesMinutesOnlyWithHours",
                     DefaultsWith([](TSmsFormat& f) { f.IncludeHours = f.IncludeSubject = false; }), "",
                     Editable,
                     "IncludeHeader HeaderText IncludeUnreadCount UnreadLabel IncludeNewMailInfo "
                     "NewMailLabel IncludeSender IncludeDate IncludeHours IncludeSize "
                     "IncludeSubject RestoreDefaults"},
        THandlerCase{"HeaderCheckedEnablesItsText", DefaultSmsFormat(), "", HeaderChanged, "HeaderText"},
        THandlerCase{"HeaderUncheckedDisablesItsText", NothingChecked, AllFields, HeaderChanged,
                     "IncludeHeader IncludeUnreadCount UnreadLabel IncludeNewMailInfo NewMailLabel "
                     "IncludeSender IncludeDate IncludeHours IncludeMinutes "
                     "IncludeSeconds IncludeSize IncludeSubject SubjectMaxChars RestoreDefaults"},
        THandlerCase{"CountCheckedEnablesItsLabel", DefaultSmsFormat(), "", UnreadCountChanged,
                     "UnreadLabel"},
        THandlerCase{"CountUncheckedDisablesItsLabel", NothingChecked, "UnreadLabel HeaderText",
                     UnreadCountChanged, "HeaderText"},
        THandlerCase{"SubjectCheckedEnablesItsLimit", DefaultSmsFormat(), "", SubjectChanged,
                     "SubjectMaxChars"},
        THandlerCase{"SubjectUncheckedDisablesItsLimit", NothingChecked, "SubjectMaxChars IncludeSubject",
                     SubjectChanged, "IncludeSubject"},
        THandlerCase{"HoursCheckedEnableSecondsEvenWithoutMinutes",
                     DefaultsWith([](TSmsFormat& f) { f.IncludeMinutes = false; }), "IncludeHours",
                     HoursChanged, "IncludeHours IncludeMinutes IncludeSeconds"},
        THandlerCase{"HoursUncheckedDisableMinutesAndSeconds", NothingChecked,
                     "IncludeHours IncludeMinutes IncludeSeconds", HoursChanged, "IncludeHours"},
        THandlerCase{"MinutesCheckedEnableSeconds", DefaultSmsFormat(), "IncludeMinutes", MinutesChanged,
                     "IncludeMinutes IncludeSeconds"},
        THandlerCase{"MinutesUncheckedDisableSeconds", NothingChecked, "IncludeMinutes IncludeSeconds",
                     MinutesChanged, "IncludeMinutes"},
        THandlerCase{"NewMailPartCheckedEnablesItsDetails", DefaultSmsFormat(), "", NewMailInfoChanged,
                     "NewMailLabel IncludeSender IncludeDate IncludeHours IncludeMinutes IncludeSeconds "
                     "IncludeSize IncludeSubject SubjectMaxChars"},
        THandlerCase{"NewMailPartCheckedLeavesSecondsDisabledWithoutMinutes",
                     DefaultsWith([](TSmsFormat& f) { f.IncludeMinutes = false; }), "", NewMailInfoChanged,
                     "NewMailLabel IncludeSender IncludeDate IncludeHours IncludeMinutes IncludeSize "
                     "IncludeSubject SubjectMaxChars"},
        THandlerCase{"NewMailPartCheckedKeepsWhatItsConditionsDoNotCover", DefaultsWith([](TSmsFormat& f) {
                         // Minutes and subject are unchecked, so nothing in the handler enables
                         // the seconds or the limit. They are in the expected list because they
                         // were enabled before and the checked branch disables nothing.
                         f.IncludeMinutes = f.IncludeSubject = false;
                         f.IncludeSeconds = true;
                     }),
                     "IncludeSeconds SubjectMaxChars", NewMailInfoChanged,
                     "NewMailLabel IncludeSender IncludeDate IncludeHours IncludeMinutes IncludeSeconds "
                     "IncludeSize IncludeSubject SubjectMaxChars"},
        THandlerCase{
            "NewMailPartUncheckedDisablesItsDetails",
            DefaultsWith([](TSmsFormat& f) { f.IncludeNewMailInfo = false; }), AllFields, NewMailInfoChanged,
            "IncludeHeader HeaderText IncludeUnreadCount UnreadLabel IncludeNewMailInfo RestoreDefaults"}),
    [](const testing::TestParamInfo<THandlerCase>& test) { return std::string(test.param.Name); });

// The checked boxes by name.
std::string CheckedBoxes(const TSmsFormat& f) {
    // Lists the ten check boxes and leaves out the texts, which have no checked state. The values
    // are copied from the format at the moment of the call, so a list taken before a handler runs
    // can be compared with one taken after it.
    const std::pair<const char*, bool> boxes[] = {
        {"IncludeHeader", f.IncludeHeader},
        {"IncludeUnreadCount", f.IncludeUnreadCount},
        {"IncludeNewMailInfo", f.IncludeNewMailInfo},
        {"IncludeSender", f.IncludeSender},
        {"IncludeDate", f.IncludeDate},
        {"IncludeHours", f.IncludeHours},
        {"IncludeMinutes", f.IncludeMinutes},
        {"IncludeSeconds", f.IncludeSeconds},
        {"IncludeSize", f.IncludeSize},
        {"IncludeSubject", f.IncludeSubject},
    };
    std::string names;
    for (const auto& [name, checked] : boxes) {
        if (checked) {
            names += names.empty() ? name : std::string(" ") + name;
        }
    }
    return names;
}

// Disabling a field must not erase what the user put in it, so that the same checks and texts are
// there when it is enabled again. The checks are compared by name and the texts through the
// preview they produce.
TEST(FormatHandlerTest, HandlersKeepTheChecksAndTextsOfTheFieldsTheyDisable) {
    // Seconds are the one box the defaults leave out, so the first format has all ten boxes
    // checked and the second has none. Between them the handlers go through both their enabling
    // and their disabling branch.
    const TSmsFormat checks[] = {DefaultsWith([](TSmsFormat& f) { f.IncludeSeconds = true; }),
                                 NothingChecked};
    for (const TSmsFormat& shown : checks) {
        // MinutesChanged is left to the next test, because that handler may change a check and not
        // only flags.
        for (auto* handler : {Editable, NotEditable, HeaderChanged, UnreadCountChanged, NewMailInfoChanged,
                              HoursChanged, SubjectChanged}) {
            // A new state for each handler keeps the effects of one from hiding those of the next.
            TFormatPanelState state{shown, EnabledOnly(AllFields)};
            handler(state);
            EXPECT_EQ(CheckedBoxes(state.Shown), CheckedBoxes(shown));
            EXPECT_EQ(PreviewText(state.Shown), PreviewText(shown));
        }
    }
}

TEST(FormatHandlerTest, UncheckingMinutesUnchecksSeconds) {
    TFormatPanelState state{DefaultsWith([](TSmsFormat& f) {
                                f.IncludeMinutes = false;
                                f.IncludeSeconds = true;
                            }),
                            EnabledOnly(AllFields)};
    // Here a handler writes to Shown: with the minutes unchecked, the check of the seconds goes
    // too, besides the flag covered by the cases above.
    state.IncludeMinutesChanged();
    EXPECT_FALSE(state.Shown.IncludeSeconds);

    // The opposite direction: while the minutes are checked, the handler must leave the check of
    // the seconds alone.
    TFormatPanelState checked{DefaultsWith([](TSmsFormat& f) { f.IncludeSeconds = true; }), {}};
    checked.IncludeMinutesChanged();
    EXPECT_TRUE(checked.Shown.IncludeSeconds);
}

TEST(KeyFilterTest, TextFieldsTakeBackspaceAndTheAlphabet) {
    // The string object stops before the terminating zero. A loop over the literal itself would
    // also pass U'\0' as a key.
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

// The filter judges one key at a time, so it can't tell whether the whole text is a usable number.
// A limit such as "0" or "" passes it and is dealt with by ValidateSmsFormat.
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
    // The flags start unset and UpdateEnabled(true) adds those the checks allow. A format with the
    // new mail part or a header unchecked therefore begins with the fields that depend on it
    // disabled.
    TFormatPanelState state{shown, {}};
    state.UpdateEnabled(true);
    return state;
}

// ValidateSmsFormat changes the state in place and returns whether any part is left to send. Valid
// input has to pass through it without a change to the checks, the texts or the flags.
TEST(ValidateSmsFormatTest, KeepsTheDefaults) {
    TFormatPanelState state = Editing(DefaultSmsFormat());
    EXPECT_TRUE(state.ValidateSmsFormat());
    EXPECT_EQ(PreviewText(state.Shown), DefaultPreview);
    EXPECT_EQ(EnabledFields(state.Enabled), AllFields);
}

TEST(ValidateSmsFormatTest, CleansTheTextsToTheAlphabet) {
    // Pasted texts: "Pípster" with í (0xED), a label with "=" and "<>", a label with a tab.
    TFormatPanelState state = Editing(DefaultsWith([](TSmsFormat& f) {
        // The text holds single bytes, one for each letter. A hexadecimal escape runs on for as
        // long as hexadecimal digits follow, so it matters that the next letter is "p" and not one
        // from a to f.
        f.HeaderText = "P\xEDpster";
        f.UnreadLabel = "<Neprectene=>";
        f.NewMailLabel = "Nove\t od:";
    }));
    EXPECT_TRUE(state.ValidateSmsFormat());
    // The accented letter is removed, not replaced by a plain "i", so the result is "Ppster" and
    // not "Pipster".
    EXPECT_EQ(state.Shown.HeaderText, "Ppster");
    EXPECT_EQ(state.Shown.UnreadLabel, "Neprectene");
    // Only the tab goes. The space after it belongs to the alphabet and still separates the two
    // words.
    EXPECT_EQ(state.Shown.NewMailLabel, "Nove od:");
    EXPECT_TRUE(state.Shown.IncludeHeader && state.Shown.IncludeUnreadCount &&
                state.Shown.IncludeNewMailInfo);
    EXPECT_EQ(EnabledFields(state.Enabled), AllFields);
}

// The header and the count are unchecked when nothing is left of their text, and their text fields
// are disabled. The new mail label is the exception: it may be empty, because the details can
// stand without it, so its part stays checked and its field stays enabled.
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
    EXPECT_EQ(EnabledFields(state.Enabled),
              "IncludeHeader IncludeUnreadCount IncludeNewMailInfo NewMailLabel IncludeSender IncludeDate "
              "IncludeHours IncludeMinutes IncludeSeconds IncludeSize "
              "IncludeSubject SubjectMaxChars RestoreDefaults");
}

// The state is built by hand because Editing would leave HeaderText disabled when the header is
// unchecked. The field must be disabled on account of its empty text alone. The result is still
// true, since the count and the new mail part remain.
TEST(ValidateSmsFormatTest, EmptyTextDisablesItsFieldEvenWithThePartUnchecked) {
    TFormatPanelState state{DefaultsWith([](TSmsFormat& f) {
                                f.IncludeHeader = false;
                                f.HeaderText = "";
                            }),
                            EnabledOnly("HeaderText")};
    EXPECT_TRUE(state.ValidateSmsFormat());
    EXPECT_FALSE(state.Enabled.HeaderText);
}

// PrintTo shows Text in a failure, since the suite below has no name generator: texts such as ""
// or "-5" can't be used as test names, so the cases are numbered.
struct TLimitCase {
    const char* Text;
    bool KeepsSubject;
};

void PrintTo(const TLimitCase& c, std::ostream* os) {
    *os << '"' << c.Text << '"';
}

class ValidateSubjectLimitTest : public testing::TestWithParam<TLimitCase> {};

// A limit that is rejected unchecks the subject and disables the limit field. The subject box
// itself stays enabled so that it can be checked again, and the text stays exactly as typed,
// neither cleaned nor replaced by a default.
TEST_P(ValidateSubjectLimitTest, KeepsTheSubjectOnlyForAWholeNumberOfAtLeastOne) {
    TFormatPanelState state =
        Editing(DefaultsWith([](TSmsFormat& f) { f.SubjectMaxChars = GetParam().Text; }));
    EXPECT_TRUE(state.ValidateSmsFormat());
    EXPECT_EQ(state.Shown.IncludeSubject, GetParam().KeepsSubject);
    EXPECT_EQ(state.Enabled.SubjectMaxChars, GetParam().KeepsSubject);
    EXPECT_TRUE(state.Enabled.IncludeSubject);
    EXPECT_EQ(state.Shown.SubjectMaxChars, GetParam().Text);
}

// Leading zeros are accepted: "020" is read as 20, while "00" is zero and fails. The rule is
// stricter than that of PreviewText, which still gives a text for "" and "0" but lets the subject
// disappear from it.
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
    // Editing left the seconds disabled because the minutes are unchecked. This handler enables
    // them from the hours alone, which creates the mixed state that validation has to settle.
    state.IncludeHoursChanged();
    EXPECT_TRUE(state.Enabled.IncludeSeconds);
    // The expected text is spliced from the default preview: all before "13:43h", then "13h", then
    // all from " 34kB" on.
    EXPECT_EQ(PreviewText(state.Shown), DefaultPreview.substr(0, DefaultPreview.find("13:43h")) + "13h" +
                                            DefaultPreview.substr(DefaultPreview.find(" 34kB")));
    EXPECT_TRUE(state.ValidateSmsFormat());
    // Validation removes the check, so the format agrees with what the preview already showed. The
    // box stays enabled, as the last line of this test confirms.
    EXPECT_FALSE(state.Shown.IncludeSeconds);
    EXPECT_TRUE(state.Shown.IncludeHours);
    EXPECT_TRUE(state.Enabled.IncludeSeconds);
}

// With the header and the count off, the true result rests on the new mail part, and that part is
// held up by the sender alone.
TEST(ValidateSmsFormatTest, OneDetailKeepsTheNewMailPart) {
    TFormatPanelState state = Editing(DefaultsWith([](TSmsFormat& f) {
        f.IncludeHeader = f.IncludeUnreadCount = false;
        f.IncludeDate = f.IncludeHours = f.IncludeSize = f.IncludeSubject = false;
    }));
    EXPECT_TRUE(state.ValidateSmsFormat());
    EXPECT_TRUE(state.Shown.IncludeNewMailInfo);
    EXPECT_TRUE(state.Enabled.IncludeSender);
}

TEST(ValidateSmsFormatTest, NoDetailAndNoOtherPartGivesFalse) {
    TFormatPanelState state = Editing(DefaultsWith([](TSmsFormat& f) {
        f.IncludeHeader = f.IncludeUnreadCount = false;
        // The minutes are still checked and the label still has its text, but neither counts as a
        // detail. PreviewText would show the label by itself; ValidateSmsFormat does not accept
        // that as a message.
        f.IncludeSender = f.IncludeDate = f.IncludeHours = f.IncludeSize = f.IncludeSubject = false;
    }));
    EXPECT_FALSE(state.ValidateSmsFormat());
    EXPECT_FALSE(state.Shown.IncludeNewMailInfo);
    // IncludeNewMailInfoChanged has run: the details are disabled, the part check boxes stay choosable.
    EXPECT_EQ(EnabledFields(state.Enabled),
              "IncludeHeader IncludeUnreadCount IncludeNewMailInfo RestoreDefaults");
}

// One correction leads to the next: the header cleans to nothing and is unchecked, the limit "0"
// unchecks the subject, the new mail part has then lost its last detail and goes as well, and
// nothing is left to send. This works only if the limit is judged before the details are counted.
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
    EXPECT_EQ(EnabledFields(state.Enabled),
              "IncludeHeader IncludeUnreadCount IncludeNewMailInfo RestoreDefaults");
}

// The header and the new mail part are both off, so the unread count by itself is enough for a
// true result.
TEST(ValidateSmsFormatTest, CountAloneIsEnough) {
    TFormatPanelState state =
        Editing(DefaultsWith([](TSmsFormat& f) { f.IncludeHeader = f.IncludeNewMailInfo = false; }));
    EXPECT_TRUE(state.ValidateSmsFormat());
}

} // namespace
