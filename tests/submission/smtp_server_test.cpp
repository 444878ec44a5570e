#include "submission/mail.h"
#include "submission/smtp.h"
#include "support/mail_servers.h"

#include <gtest/gtest.h>

#include <ctime>
#include <regex>

namespace {

using Lines = std::vector<std::string>;

MailServers& Servers() {
    static MailServers servers;
    return servers;
}

Lines SplitCrLf(const std::string& data) {
    Lines lines;
    std::size_t start = 0;
    for (std::size_t end; (end = data.find("\r\n", start)) != std::string::npos; start = end + 2)
        lines.push_back(data.substr(start, end - start));
    EXPECT_EQ(start, data.size()) << "every line ends with CR LF";
    return lines;
}

// An RFC 5322 date-time as the message writer puts it: day name, day, month, year, time, zone; the day
// name must be that date's.
bool IsMailDate(const std::string& text) {
    static const std::regex date(
        R"(^(Sun|Mon|Tue|Wed|Thu|Fri|Sat), ([1-9]|[12][0-9]|3[01]) )"
        R"((Jan|Feb|Mar|Apr|May|Jun|Jul|Aug|Sep|Oct|Nov|Dec) ([0-9]{4}) )"
        R"(([01][0-9]|2[0-3]):([0-5][0-9]):([0-5][0-9]|60) ([+-][0-9]{2}[0-5][0-9]|GMT)$)");
    std::smatch parts;
    if (!std::regex_match(text, parts, date))
        return false;
    static const std::string days = "SunMonTueWedThuFriSat", months = "JanFebMarAprMayJunJulAugSepOctNovDec";
    std::tm calendar{};
    calendar.tm_mday = std::stoi(parts[2]);
    calendar.tm_mon = static_cast<int>(months.find(parts[3].str()) / 3);
    calendar.tm_year = std::stoi(parts[4]) - 1900;
    calendar.tm_hour = 12;
    const std::time_t noon = timegm(&calendar);
    std::tm check{};
    gmtime_r(&noon, &check);
    return check.tm_mday == calendar.tm_mday &&
           check.tm_wday == static_cast<int>(days.find(parts[1].str()) / 3);
}

class SmtpServer : public testing::Test {
protected:
    SmtpServer() {
        smtp.Hostname = MailServers::kHost;
        mail.SetSMTP(&smtp);
        Servers().ClearReceived();
    }

    T_SMTP smtp{nullptr};
    T_Mail mail{nullptr};
};

TEST_F(SmtpServer, ComposedMessageArrivesWithItsEnvelopeAndHeaderLines) {
    mail.From = "Pipster <123456@sms.example.cz>";
    mail.Recipients = {"123456@sms.example.cz, \"Second\" <second@example.org>"};
    mail.Subject = "2 new: jan@example.org";
    mail.Body = {"first", ".", "..x", ".y", ""};

    mail.Action();

    const auto received = Servers().WaitForReceived(1);
    ASSERT_EQ(received.size(), 1u);
    EXPECT_EQ(received[0].mailFrom, "123456@sms.example.cz");
    EXPECT_EQ(received[0].rcptTo, (Lines{"123456@sms.example.cz", "second@example.org"}));
    const Lines lines = SplitCrLf(received[0].data);
    ASSERT_EQ(lines.size(), 11u) << received[0].data;
    EXPECT_EQ(lines[0], "From: Pipster <123456@sms.example.cz>");
    EXPECT_TRUE(std::regex_match(lines[1], std::regex("Message-ID: <[0-9]+@[^<>@ ]+>"))) << lines[1];
    ASSERT_EQ(lines[2].substr(0, 6), "Date: ");
    EXPECT_TRUE(IsMailDate(lines[2].substr(6))) << lines[2];
    EXPECT_EQ(lines[3], "Subject: 2 new: jan@example.org");
    EXPECT_EQ(lines[4], "To: 123456@sms.example.cz, \"Second\" <second@example.org>");
    const Lines rest(lines.begin() + 5, lines.end());
    EXPECT_EQ(rest, (Lines{"", "first", ",", "..x", ".y", ""}));
    EXPECT_EQ(mail.Body[1], ".") << "the mail's own body keeps its lines";
    EXPECT_EQ(smtp.ReplyCode(), 250);
    EXPECT_FALSE(smtp.Connected());
}

TEST_F(SmtpServer, TwoMessagesInARowArriveApart) {
    mail.From = "Pipster <123456@sms.example.cz>";
    mail.Recipients = {"123456@sms.example.cz"};
    for (const char* subject : {"one", "two"}) {
        mail.Subject = subject;
        mail.Action();
    }
    const auto received = Servers().WaitForReceived(2);
    ASSERT_EQ(received.size(), 2u);
    EXPECT_EQ(SplitCrLf(received[0].data)[3], "Subject: one");
    EXPECT_EQ(SplitCrLf(received[1].data)[3], "Subject: two");
}

} // namespace
