#include "sms/compose.h"

#include "sms/format.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

namespace {

// A summary line: the fields joined by BEL.
std::string SummaryLine(const std::vector<std::string>& fields) {
    std::string line;
    for (std::size_t i = 0; i < fields.size(); ++i) {
        // The first field gets no separator, so n fields give n - 1 BELs, and an empty field still
        // holds its place.
        line += (i == 0 ? "" : "\x07") + fields[i];
    }
    return line;
}

// The fields are sender, date, time, size in bytes, identifier and subject. This subject is an
// encoded word where =EC and =ED are accented letters and _ is a space; it must come out decoded
// and without accents.
const std::string EvaLine = SummaryLine(
    {"Eva <eva>", "23.9.", "13:43:55", "34567", "<1@a>", "=?iso-8859-2?Q?Odpov=ECd_na_nab=EDdku?="});
const std::string PetrLine = SummaryLine({"Petr <petr>", "24.9.", "08:05:10", "512", "<2@a>", "Dotaz"});
// Five empty fields and no subject: a line with nothing to add to the text.
const std::string FailedScanLine = "\x07\x07\x07\x07";

// Details that choose leaves alone keep the TSmsFormat defaults, which the cases need to be off.
// It runs last, so a case can replace the label or the subject limit set here.
TSmsFormat OnlyDetails(const std::function<void(TSmsFormat&)>& choose) {
    TSmsFormat format;
    format.IncludeNewMailInfo = true;
    format.NewMailLabel = "Nove od:";
    format.SubjectMaxChars = "20";
    choose(format);
    return format;
}

TEST(ComposeSmsTextTest, WorkedExampleWithTheDefaultFormat) {
    // The count 4 is printed as given, although only two lines are pending. Petr's line is last in
    // the list and so comes first; Eva's 13:43:55 loses its seconds and her 34567 bytes become
    // 34kB.
    EXPECT_EQ(
        ComposeSmsText(DefaultSmsFormat(), 4, {EvaLine, PetrLine}),
        "Pipster Neprectene:4 Nove od:petr 24.9. 08:05h 512B Dotaz,eva 23.9. 13:43h 34kB Odpoved na nabidku");
}

TEST(ComposeSmsTextTest, WorkedExampleWithoutTheSender) {
    TSmsFormat format = DefaultSmsFormat();
    // Without a sender the date follows the label directly, but after the comma it keeps the space
    // that normally parts it from the sender.
    format.IncludeSender = false;
    EXPECT_EQ(ComposeSmsText(format, 4, {EvaLine, PetrLine}),
              "Pipster Neprectene:4 Nove od:24.9. 08:05h 512B Dotaz, 23.9. 13:43h 34kB Odpoved na nabidku");
}

struct TComposeCase {
    // Becomes the end of the test's name, so it must be unique within the suite and hold only
    // letters, digits and underscores.
    const char* Name;
    TSmsFormat Format;
    std::size_t CurrentCount;
    std::vector<std::string> PendingList;
    std::string Expected;
};

// GoogleTest finds this overload through the type's namespace; without it, a failure would print
// the bytes of the struct.
void PrintTo(const TComposeCase& c, std::ostream* os) {
    *os << '"' << c.Name << '"';
}

class ComposeSmsTextCaseTest : public testing::TestWithParam<TComposeCase> {};

TEST_P(ComposeSmsTextCaseTest, GivesTheText) {
    const TComposeCase& c = GetParam();
    EXPECT_EQ(ComposeSmsText(c.Format, c.CurrentCount, c.PendingList), c.Expected);
}

const TSmsFormat SenderOnly = OnlyDetails([](TSmsFormat& f) { f.IncludeSender = true; });
// The unit follows from the number of digits and the rest is cut off: 1234 gives 1kB, and 999999
// stays 999kB instead of rounding up to 1MB.
const TSmsFormat SizeOnly = OnlyDetails([](TSmsFormat& f) { f.IncludeSize = true; });
// The date stands before the time field and the size after it, so this format shows whether an odd
// time is skipped or ends the line.
const TSmsFormat DateAndSize = OnlyDetails([](TSmsFormat& f) {
    f.IncludeDate = true;
    f.IncludeSize = true;
});

std::string WithSize(const std::string& size) {
    return SummaryLine({"Eva <eva>", "1.1.", "10:00:00", size, "<3@a>"});
}

std::string TimeLine() {
    return SummaryLine({"Eva <eva>", "23.9.", "13:43:55", "512", "<1@a>", "Dotaz"});
}

// Each smaller unit needs the larger one: seconds without minutes give 13h, and minutes without
// hours give nothing, so even the label goes.
TSmsFormat TimeFormat(bool hours, bool minutes, bool seconds) {
    return OnlyDetails([=](TSmsFormat& f) {
        f.IncludeHours = hours;
        f.IncludeMinutes = minutes;
        f.IncludeSeconds = seconds;
    });
}

INSTANTIATE_TEST_SUITE_P(
    WorkedExamples, ComposeSmsTextCaseTest,
    testing::Values(
        TComposeCase{"OneLineHasNoComma",
                     DefaultSmsFormat(),
                     1,
                     {PetrLine},
                     "Pipster Neprectene:1 Nove od:petr 24.9. 08:05h 512B Dotaz"},
        TComposeCase{"MiddleLineAddingNothingGivesTwoCommas",
                     SenderOnly,
                     3,
                     {SummaryLine({"Anna <anna>", "1.1.", "10:00:00", "1", "<1@a>"}),
                      SummaryLine({"", "1.1.", "10:00:00", "1", "<2@a>"}),
                      SummaryLine({"Cyril <cyril>", "1.1.", "10:00:00", "1", "<3@a>"})},
                     "Nove od:cyril,,anna"},
        TComposeCase{"FirstLineAddingNothingLeavesATrailingComma",
                     SenderOnly,
                     2,
                     {FailedScanLine, PetrLine},
                     "Nove od:petr,"},
        TComposeCase{"LineAddingNothingBeforeAnyOtherGetsNoComma",
                     SenderOnly,
                     2,
                     {PetrLine, FailedScanLine},
                     "Nove od:petr"},
        TComposeCase{"NoDetailChosenLeavesTheNewMailPartOut",
                     [] {
                         TSmsFormat f = OnlyDetails([](TSmsFormat&) {});
                         f.IncludeHeader = true;
                         f.HeaderText = "Pipster";
                         return f;
                     }(),
                     4,
                     {PetrLine},
                     "Pipster"},
        TComposeCase{"NothingAddedAndNoOtherPartGivesEmptyText", SenderOnly, 1, {FailedScanLine}, ""},
        TComposeCase{"HeaderOnWithEmptyTextStartsWithTheCount",
                     [] {
                         TSmsFormat f = DefaultSmsFormat();
                         f.HeaderText = "";
                         f.IncludeNewMailInfo = false;
                         return f;
                     }(),
                     7,
                     {PetrLine},
                     "Neprectene:7"},
        TComposeCase{"HeaderOnlyEmptyStartsWithTheNewMailLabel",
                     [] {
                         TSmsFormat f = SenderOnly;
                         f.IncludeHeader = true;
                         return f;
                     }(),
                     1,
                     {PetrLine},
                     "Nove od:petr"},
        TComposeCase{"LabelsAreUsedExactlyAsStored",
                     [] {
                         TSmsFormat f = SenderOnly;
                         f.IncludeUnreadCount = true;
                         f.UnreadLabel = "Count ";
                         f.NewMailLabel = "";
                         return f;
                     }(),
                     2,
                     {PetrLine},
                     "Count 2 petr"},
        TComposeCase{"SizeOfThreeDigits", SizeOnly, 1, {WithSize("123")}, "Nove od:123B"},
        TComposeCase{"SizeOfFourDigits", SizeOnly, 1, {WithSize("1234")}, "Nove od:1kB"},
        TComposeCase{"SizeOfSixDigits", SizeOnly, 1, {WithSize("123456")}, "Nove od:123kB"},
        TComposeCase{"SizeOfSevenDigits", SizeOnly, 1, {WithSize("1234567")}, "Nove od:1MB"},
        TComposeCase{"SizeIsCutNotRounded", SizeOnly, 1, {WithSize("999999")}, "Nove od:999kB"},
        TComposeCase{"HoursOnly", TimeFormat(true, false, false), 1, {TimeLine()}, "Nove od:13h"},
        TComposeCase{"HoursAndMinutes", TimeFormat(true, true, false), 1, {TimeLine()}, "Nove od:13:43h"},
        TComposeCase{
            "HoursMinutesSeconds", TimeFormat(true, true, true), 1, {TimeLine()}, "Nove od:13:43:55h"},
        TComposeCase{"SecondsWithoutMinutes", TimeFormat(true, false, true), 1, {TimeLine()}, "Nove od:13h"},
        TComposeCase{"MinutesWithoutHours", TimeFormat(false, true, true), 1, {TimeLine()}, ""},
        TComposeCase{"TimeOfAnotherLengthIsPassedOver",
                     DateAndSize,
                     1,
                     {SummaryLine({"Eva <eva>", "23.9.", "13:43", "512", "<1@a>", "Dotaz"})},
                     "Nove od:23.9. 512B"},
        TComposeCase{"EmptyTimeEndsTheLine",
                     DateAndSize,
                     1,
                     {SummaryLine({"Eva <eva>", "23.9.", "", "512", "<1@a>", "Dotaz"})},
                     "Nove od:23.9."},
        TComposeCase{"SubjectIsCutToTheLimit",
                     OnlyDetails([](TSmsFormat& f) {
                         f.IncludeSubject = true;
                         f.SubjectMaxChars = "5";
                     }),
                     1,
                     {SummaryLine({"Eva <eva>", "23.9.", "13:43:55", "512", "<1@a>", "Hello world"})},
                     "Nove od:Hello"},
        // The limit counts the letters of the SMS, not the bytes or the escapes of the subject.
        TComposeCase{"SubjectIsCutToTheLimitAfterDecoding",
                     OnlyDetails([](TSmsFormat& f) {
                         f.IncludeSubject = true;
                         f.SubjectMaxChars = "10";
                     }),
                     1,
                     {SummaryLine({"Eva <eva>", "23.9.", "13:43:55", "512", "<1@a>",
                                   "Re: =?UTF-8?Q?P=C5=99=C3=ADli=C5=A1_=C5=BElu=C5=A5ou=C4=8Dk=C3=BD?="})},
                     "Nove od:Re: Prilis"},
        TComposeCase{"SubjectDecodingToNothingAddsNoSpace",
                     OnlyDetails([](TSmsFormat& f) {
                         f.IncludeSender = true;
                         f.IncludeSubject = true;
                     }),
                     1,
                     {SummaryLine({"Eva <eva>", "23.9.", "13:43:55", "512", "<1@a>", "=?iso-8859-2?Q?\?="})},
                     "Nove od:eva"},
        TComposeCase{"NoSubjectField",
                     OnlyDetails([](TSmsFormat& f) {
                         f.IncludeSize = true;
                         f.IncludeSubject = true;
                     }),
                     1,
                     {SummaryLine({"Eva <eva>", "23.9.", "13:43:55", "512", "<1@a>"})},
                     "Nove od:512B"},
        TComposeCase{"EmptyIdentifierHidesTheSubject",
                     OnlyDetails([](TSmsFormat& f) {
                         f.IncludeSize = true;
                         f.IncludeSubject = true;
                     }),
                     1,
                     {SummaryLine({"Eva <eva>", "23.9.", "13:43:55", "512", "", "Dotaz"})},
                     "Nove od:512B"},
        TComposeCase{
            "SenderIsCopiedWithTheSignsOfItsAddress",
            SenderOnly,
            1,
            {SummaryLine({"Jan <SRS0=ab12=XY=example.com=jan@fwd.cz>", "1.1.", "10:00:00", "1", "<1@a>"}),
             SummaryLine({"Jan <jan~novak={x}|`^@example.com>", "1.1.", "10:00:00", "1", "<1@a>"})},
            "Nove od:jan~novak={x}|`^@example.com,SRS0=ab12=XY=example.com=jan@fwd.cz"},
        TComposeCase{"BytesAHeaderCannotCarryAreLeftOutOfSenderDateAndTime",
                     OnlyDetails([](TSmsFormat& f) {
                         f.IncludeSender = true;
                         f.IncludeDate = true;
                         f.IncludeHours = true;
                         f.IncludeMinutes = true;
                         f.IncludeSeconds = true;
                     }),
                     1,
                     {SummaryLine({"Jan <j\x01\tan\x7F\xE1\x80@x.cz>",
                                   "1.\x1B"
                                   "1.\xFF",
                                   "10:0\x9A:00", "1", "<1@a>"})},
                     "Nove od:jan@x.cz 1.1. 10:0:00h"},
        TComposeCase{"ADateOfOnlyBytesAHeaderCannotCarryAddsNothing",
                     OnlyDetails([](TSmsFormat& f) {
                         f.IncludeDate = true;
                         f.IncludeSize = true;
                     }),
                     1,
                     {SummaryLine({"Jan <jan@x.cz>", "\xE8\x02", "10:00:00", "512", "<1@a>"})},
                     "Nove od:512B"}),
    [](const testing::TestParamInfo<TComposeCase>& test) { return std::string(test.param.Name); });

struct TSenderCase {
    const char* Name;
    std::string Sender;
    std::string Expected;
};

void PrintTo(const TSenderCase& c, std::ostream* os) {
    *os << '"' << c.Name << '"';
}

class ComposeSenderTest : public testing::TestWithParam<TSenderCase> {};

TEST_P(ComposeSenderTest, ShowsTheSendersAddress) {
    const std::string line = SummaryLine({GetParam().Sender, "23.9.", "13:43:55", "512", "<1@a>"});
    const TSmsFormat format = OnlyDetails([](TSmsFormat& f) {
        f.IncludeSender = true;
        f.IncludeDate = true;
    });
    EXPECT_EQ(ComposeSmsText(format, 1, {line}), GetParam().Expected);
}

INSTANTIATE_TEST_SUITE_P(
    Senders, ComposeSenderTest,
    testing::Values(
        TSenderCase{"NameAndAddress", "Eva <eva>", "Nove od:eva 23.9."},
        TSenderCase{"EncodedNameAndAddress", "=?utf-8?Q?Petr_Nov=C3=A1k?= <petr@example.cz>",
                    "Nove od:petr@example.cz 23.9."},
        TSenderCase{"EmptyBrackets", "Eva <>", "Nove od:23.9."},
        TSenderCase{"CloseBeforeOpen", "a>b <eva>", "Nove od:23.9."},
        TSenderCase{"NoClosingBracket", "Eva <eva", "Nove od:23.9."},
        TSenderCase{"ClosingBracketAlone", "eva@example.com>", "Nove od:23.9."},
        // Without angle brackets the value is the address, as automated mail writes it.
        TSenderCase{"BareAddress", "eva@example.com", "Nove od:eva@example.com 23.9."},
        TSenderCase{"BareAddressInWhiteSpace", " \tpetr@example.cz  ", "Nove od:petr@example.cz 23.9."},
        TSenderCase{"CommentAfter", "petr@example.cz (Petr Nov\xC3\xA1k)", "Nove od:petr@example.cz 23.9."},
        TSenderCase{"CommentBefore", "(Petr Novak)petr@example.cz", "Nove od:petr@example.cz 23.9."},
        TSenderCase{"NestedCommentWithQuotedPair", "petr@example.cz (Petr (\\) Novak) (ucetni)",
                    "Nove od:petr@example.cz 23.9."},
        TSenderCase{"UnclosedComment", "petr@example.cz (Petr", "Nove od:petr@example.cz 23.9."},
        TSenderCase{"FirstOfAList", "petr@example.cz, eva@example.cz", "Nove od:petr@example.cz 23.9."},
        TSenderCase{"QuotedLocalPart", "\"petr novak\"@example.cz",
                    "Nove od:\"petr novak\"@example.cz 23.9."},
        TSenderCase{"CleanedAsBetweenBrackets", "petr\x01@exam\xC3\xA1ple.cz",
                    "Nove od:petr@example.cz 23.9."},
        TSenderCase{"NameWithoutAddress", "Petr Novak", "Nove od:23.9."},
        TSenderCase{"TwoWords", "Petr petr@example.cz", "Nove od:23.9."},
        TSenderCase{"WordWithoutAt", "petr", "Nove od:23.9."},
        TSenderCase{"OnlyAComment", "(petr@example.cz)", "Nove od:23.9."},
        TSenderCase{"EmptyGroup", "undisclosed-recipients:;", "Nove od:23.9."}),
    [](const testing::TestParamInfo<TSenderCase>& test) { return std::string(test.param.Name); });

TEST(ComposeSmsTextTest, ManyPendingLinesAreTakenNewestFirstWithACommaBetween) {
    std::vector<std::string> pending;
    for (int i = 0; i < 1000; ++i) {
        // The number in the sender marks the line's place in the list, so the text reveals the
        // order.
        pending.push_back(SummaryLine({"M <m" + std::to_string(i) + ">", "1.1.", "10:00:00", "1", "<id>"}));
    }
    const std::string text = ComposeSmsText(SenderOnly, 1000, pending);
    EXPECT_TRUE(text.starts_with("Nove od:m999,m998,"));
    EXPECT_TRUE(text.ends_with(",m1,m0"));
    // Neither the label nor a sender holds a comma, so 1000 lines must give exactly 999.
    EXPECT_EQ(std::count(text.begin(), text.end(), ','), 999);
}

} // namespace
