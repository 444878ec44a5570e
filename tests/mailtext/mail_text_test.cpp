#include "mailtext/mail_text.h"

#include <gtest/gtest.h>

namespace {

struct PosNCase {
    std::string pattern, text;
    int n, expected;
};

TEST(PosN, CountsFromEitherEnd) {
    const PosNCase cases[] = {
        {"@", "a@b@c", 1, 2},  {"@", "a@b@c", 2, 4},  {"@", "a@b@c", 3, 6},  {"@", "a@b@c", 4, 7},
        {"@", "a@b@c", 0, 0},  {"@", "a@b@c", -1, 4}, {"@", "a@b@c", -2, 2}, {"@", "a@b@c", -3, 0},
        {"aa", "aaa", 1, 1},   {"aa", "aaa", 2, 2},   {"aa", "aaa", -1, 2},  {"aa", "aaa", -2, 1},
        {"aa", "aaa", 3, 4},   {"@", "", 1, 1},       {"", "abc", 1, 4},     {"", "abc", -1, 0},
        {"bc", "abcbc", 2, 4}, {"abcd", "abc", 1, 4},
    };
    for (const auto& c : cases)
        EXPECT_EQ(PosN(c.pattern, c.text, c.n), c.expected) << c.pattern << " in " << c.text << " n=" << c.n;
}

struct AddressCase {
    std::string text;
    int n;
    std::string expected;
};

TEST(ExtractAddress, PicksTheBareAddress) {
    const AddressCase cases[] = {
        {"Eva Novak <eva@example.cz>", 1, "eva@example.cz"},
        {"Eva Novak (eva@example.cz)", 1, "eva@example.cz"},
        {"\"eva@example.cz\"", 1, "eva@example.cz"},
        {"eva@example.cz", 1, "eva@example.cz"},
        {"a@x.cz, b@y.cz", 1, "a@x.cz"},
        {"a@x.cz, b@y.cz", 2, "b@y.cz"},
        {"a@x.cz, b@y.cz", 3, ""},
        {"a@x.cz;b@y.cz c@z.cz", 2, "b@y.cz"},
        {"a@x.cz;b@y.cz c@z.cz", 3, "c@z.cz"},
        {"no address here", 1, ""},
        {"no address here", 2, ""},
        {"<<\"eva@example.cz\">>", 1, "eva@example.cz"},
        {"\"eva@home\" <eva@example.cz>", 2, "eva@example.cz"},
        {"<>", 1, ""},
        {"@", 1, "@"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(ExtractAddress(c.text, c.n), c.expected) << c.text << " n=" << c.n;
}

TEST(ZeroPad, PadsToTheWidthOnly) {
    EXPECT_EQ(ZeroPad(7, 2), "07");
    EXPECT_EQ(ZeroPad(123, 2), "123");
    EXPECT_EQ(ZeroPad(0, 2), "00");
    EXPECT_EQ(ZeroPad(5, 0), "5");
    EXPECT_EQ(ZeroPad(42, 5), "00042");
}

class WithBias : public testing::Test {
protected:
    void Use(int bias) {
        SetTimeZoneBiasSource([bias] { return bias; });
    }
    void TearDown() override { SetTimeZoneBiasSource({}); }
};

TEST_F(WithBias, TimeZoneTextHasTheOppositeSign) {
    const std::pair<int, std::string> cases[] = {
        {0, "GMT"},     {-60, "+0100"},  {-120, "+0200"}, {-330, "+0530"},
        {300, "-0500"}, {-765, "+1245"}, {30, "-0030"},
    };
    for (const auto& [bias, text] : cases) {
        Use(bias);
        EXPECT_EQ(TimeZoneText(), text) << bias;
    }
}

std::tm LocalTime(int year, int month, int day, int hour, int minute, int second, int weekday) {
    std::tm t{};
    t.tm_year = year - 1900;
    t.tm_mon = month - 1;
    t.tm_mday = day;
    t.tm_hour = hour;
    t.tm_min = minute;
    t.tm_sec = second;
    t.tm_wday = weekday;
    return t;
}

TEST_F(WithBias, MailDateWritesTheRfc822Form) {
    Use(-60);
    EXPECT_EQ(MailDate(LocalTime(2000, 3, 5, 14, 3, 7, 0)), "Sun, 5 Mar 2000 14:03:07 +0100");
    Use(-330);
    EXPECT_EQ(MailDate(LocalTime(2026, 12, 1, 0, 0, 9, 2)), "Tue, 1 Dec 2026 00:00:09 +0530");
    Use(300);
    EXPECT_EQ(MailDate(LocalTime(1999, 1, 31, 23, 59, 59, 0)), "Sun, 31 Jan 1999 23:59:59 -0500");
    Use(0);
    EXPECT_EQ(MailDate(LocalTime(2026, 7, 18, 9, 5, 0, 6)), "Sat, 18 Jul 2026 09:05:00 GMT");
}

TEST(TimeZoneBias, FollowsTheSystemZone) {
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    EXPECT_EQ(TimeZoneBias(), -local.tm_gmtoff / 60);
}

} // namespace
