#include "app/summary_line.h"
#include "mailtext/header_line.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

// The summary line of a message with these header lines (and body lines) and this size.
std::string Summarise(const std::vector<std::string>& lines, int64_t size = 512) {
    TMessageHeader header;
    for (const auto& line : lines)
        ExamineHeaderLine(line, header);
    return SummaryLine(Summarized(header, size));
}

std::string Fields(const std::vector<std::string>& fields) {
    std::string line;
    for (std::size_t i = 0; i < fields.size(); ++i)
        line += (i ? "\x07" : "") + fields[i];
    return line;
}

struct Case {
    const char* name;
    std::vector<std::string> lines;
    std::string expected;
};

TEST(SummaryLine, IsCutFromTheHeaderLines) {
    const Case cases[] = {
        {"all six fields",
         {"From: Eva <eva>", "Date: Sat, 23 Sep 2000 13:43:55 +0200", "Message-ID: <abc123>",
          "Subject: Dotaz"},
         Fields({"Eva <eva>", "23.9.", "13:43:55", "512", "<abc123>", "Dotaz"})},
        {"no subject line",
         {"From: Eva <eva>", "Date: Sat, 23 Sep 2000 13:43:55 +0200", "Message-ID: <abc123>"},
         Fields({"Eva <eva>", "23.9.", "13:43:55", "512", "<abc123>"})},
        {"empty subject", {"From: a", "Subject: "}, Fields({"a", "", "", "512", ""})},
        {"one-digit day and hour",
         {"Date: Mon, 1 Jan 2001 9:05:00 +0100"},
         Fields({"", "1.1.", " 9:05:00", "512", ""})},
        {"leading zero of the day stays",
         {"Date: Sun, 05 Mar 2000 14:03:07 +0100"},
         Fields({"", "05.3.", "14:03:07", "512", ""})},
        {"month in another case",
         {"Date: Tue, 21 dec 2004 10:00:00 +0000"},
         Fields({"", "21.0.", "10:00:00", "512", ""})},
        {"no weekday", {"Date: 1 Jan 2001 09:05:00 +0100"}, Fields({"", "ate:.0.", "09:05:00", "512", ""})},
        {"too short for a time", {"Date: Sat, 23 Sep 2000 1:5"}, Fields({"", "23.9.", "", "512", ""})},
        {"no time at all", {"Date: Sat, 23 Sep 2000"}, Fields({"", "23.9.", "", "512", ""})},
        {"Message-Id with a small d", {"Message-Id: <x@y>"}, Fields({"", "", "", "512", ""})},
        {"Message-ID without the space", {"Message-ID:<x@y>"}, Fields({"", "", "", "512", ""})},
        {"the character after the colon is dropped",
         {"From:Eva", "Subject:Ahoj"},
         Fields({"va", "", "", "512", "", "hoj"})},
        {"a folded subject is unfolded, its blanks kept",
         {"Subject: =?iso-8859-2?Q?P=F8=EDli=B9?=", "  =?iso-8859-2?Q?_=BElu=BBou=E8k=FD?=", "\tkun"},
         Fields({"", "", "", "512", "",
                 "=?iso-8859-2?Q?P=F8=EDli=B9?=  =?iso-8859-2?Q?_=BElu=BBou=E8k=FD?=\tkun"})},
        {"a folded sender and message identifier are unfolded",
         {"From: =?utf-8?Q?Eva?=", " <eva@example.cz>", "Message-ID:", " <abc@x>"},
         Fields({"=?utf-8?Q?Eva?= <eva@example.cz>", "", "", "512", ""})},
        {"a folded Message-ID line with its value",
         {"Message-ID: <abc", " @x>"},
         Fields({"", "", "", "512", "<abc @x>"})},
        {"a folded Date keeps its first line",
         {"Date: Sat, 23 Sep 2000", " 13:43:55 +0200", "Subject: x"},
         Fields({"", "23.9.", "", "512", "", "x"})},
        {"a blank line continues only the field right before it",
         {"Subject: one", "To: eva", " more", "X-Other: y", "\tmore"},
         Fields({"", "", "", "512", "", "one"})},
        {"the body line after the empty line continues nothing",
         {"Subject: x", "", " indented body"},
         Fields({"", "", "", "512", "", "x"})},
        {"a body line beginning From: replaces the sender",
         {"From: eva@example.cz", "Subject: x", "", "From: the body"},
         Fields({"the body", "", "", "512", "", "x"})},
        {"later header lines win", {"Subject: one", "Subject: two"}, Fields({"", "", "", "512", "", "two"})},
        {"nothing known", {}, Fields({"", "", "", "512", ""})},
    };
    for (const auto& c : cases)
        EXPECT_EQ(Summarise(c.lines), c.expected) << c.name;
}

TEST(SummaryLine, SizeIsPlainDecimal) {
    EXPECT_EQ(Summarise({}, 0), Fields({"", "", "", "0", ""}));
    EXPECT_EQ(Summarise({}, 2147483647), Fields({"", "", "", "2147483647", ""}));
    EXPECT_EQ(Summarise({}, 2147483648), Fields({"", "", "", "2147483648", ""}));
    EXPECT_EQ(Summarise({}, 1099511627776), Fields({"", "", "", "1099511627776", ""}));
}

// A huge header value keeps its first MaxHeaderValueLength bytes, the same ones every time, so the
// message's line stays the same from scan to scan; shorter values are untouched.
TEST(SummaryLine, HeaderValuesAreCutAtTheirStatedLength) {
    const std::string huge = "Eva <eva@example.cz> " + std::string(1 << 20, 'x');
    const std::string cut = huge.substr(0, MaxHeaderValueLength);
    const std::string day(2 << 20, '1');
    const std::vector<std::string> lines = {"From: " + huge, "Subject: " + huge, "Message-ID: " + huge,
                                            "Date: Sat, " + day + " Sep 2000 13:43:55 +0200"};
    const std::string line = Summarise(lines);
    // The Date line is cut the same way: its value " Sat, " and the day up to the cut.
    const std::string dayKept = day.substr(0, MaxHeaderValueLength - std::string(" Sat, ").size());
    EXPECT_EQ(line, Fields({cut, dayKept + ".0.", "", "512", cut, cut}));
    EXPECT_EQ(Summarise(lines), line);
    const std::string longest(MaxHeaderValueLength, 'y');
    EXPECT_EQ(Summarise({"Subject: " + longest}), Fields({"", "", "", "512", "", longest}));
    // A folded value is cut at the same length, however many lines it takes.
    const std::string part = " " + std::string(300, 'z');
    const std::string folded = ("x" + part + part + part + part).substr(0, MaxHeaderValueLength);
    EXPECT_EQ(Summarise({"Subject: x", part, part, part, part}), Fields({"", "", "", "512", "", folded}));
}

TEST(MonthNumber, MatchesExactly) {
    EXPECT_EQ(MonthNumber("Jan"), 1);
    EXPECT_EQ(MonthNumber("Sep"), 9);
    EXPECT_EQ(MonthNumber("Dec"), 12);
    EXPECT_EQ(MonthNumber("dec"), 0);
    EXPECT_EQ(MonthNumber("Sept"), 0);
    EXPECT_EQ(MonthNumber(""), 0);
}

} // namespace
