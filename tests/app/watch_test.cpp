/*
 * Runs whole watch cycles against live test mail servers and checks both what the view shows and
 * which notices the SMTP side receives. The fixture gives a test its own account and connects a
 * recording view and an inline stage runner to the controller, so a test can read the view and the
 * lists straight after StartWatching or Timer2Timer. Notices are collected separately: a test
 * waits for the expected number before it reads them. Expected texts come from ComposeSmsText with
 * the watch's present settings and count, so they must be built after the cycle they describe and
 * before the next one.
 */
#include "app/watch.h"
#include "mailbox/pop3.h"
#include "recording_view.h"
#include "sms/compose.h"
#include "sms/format.h"
#include "support/mail_servers.h"
#include "support/sample_message.h"
#include "support/valid_settings.h"

#include <gtest/gtest.h>

#include <functional>
#include <utility>

namespace {

using Lines = std::vector<std::string>;

// The day sets the date and the last digit of the minute: 21 gives 21 Dec at 10:21. Subject and
// day together form the Message-ID, so two messages in one mailbox need a different subject or day
// to have different ids.
std::string Message(const std::string& from, const std::string& subject, int day) {
    return MessageText(
        {.From = from,
         .To = "eva@example.cz",
         .Date = "Mon, " + std::to_string(day) + " Dec 2026 10:2" + std::to_string(day % 10) + ":00 +0100",
         .MessageId = subject + "." + std::to_string(day) + "@example.cz",
         .Subject = subject,
         .Body = "Hello."});
}

// The subject and body of a received notice.
struct Notice {
    std::string subject;
    std::string body;
};

// Splits at the first empty line. Without one, end is npos, end + 2 wraps round to 1 and the
// header shrinks to a single character, so subject and body both come back empty.
Notice ParseNotice(const std::string& data) {
    Notice notice;
    const std::size_t end = data.find("\r\n\r\n");
    // The two extra characters keep the line break of the last header line, so the end of Subject
    // is found even when it is the last header.
    const std::string header = data.substr(0, end + 2);
    const std::size_t subject = header.find("\r\nSubject: ");
    // The searched text is 11 characters long, and starting again at subject + 2 steps over its
    // own line break to the next one. With a match at 30 and the value "Dotaz", the next break is
    // at 46 and the length is 46 - 30 - 11 = 5.
    if (subject != std::string::npos)
        notice.subject = header.substr(subject + 11, header.find("\r\n", subject + 2) - subject - 11);
    // The body keeps its closing CR LF, so a comparison with a body line has to add it.
    notice.body = end == std::string::npos ? "" : data.substr(end + 4);
    return notice;
}

class WatchCycle : public testing::Test {
protected:
    void SetUp() override {
        // The running test's name is the account name, so tests of this fixture do not read each
        // other's mail.
        user = testing::UnitTest::GetInstance()->current_test_info()->name();
        servers.CreateAccount(user, "heslo");
        servers.ClearReceived();
        watch.Settings = ValidSettings(MailServers::kHost, user, "heslo");
        // The hour is read through the fixture at each call, so a test can move the clock between
        // cycles and no result depends on the time of day.
        watch.CurrentHour = [this] { return hour; };
    }

    // The SMS text the pending lines give with the watch's settings.
    std::string ExpectedText(const Lines& pending) const {
        // MailCount is part of the text, so calling this after a later cycle can give another text
        // for the same lines.
        return ComposeSmsText(watch.Settings, watch.MailCount, pending);
    }

    MailServers servers;
    std::string user;
    int hour = 12;
    // The controller is constructed from view and runner, so both must be declared before it;
    // members are built in this order and destroyed in reverse.
    TRecordingView view;
    TInlineStageRunner runner;
    TWatchController watch{view, runner};
};

TEST_F(WatchCycle, FirstCycleNotifiesEveryMessageInOneNotice) {
    servers.Deliver(user, Message("Eva <eva@example.cz>", "Dotaz", 1));
    servers.Deliver(user, Message("petr@example.cz", "Nabidka", 2));
    servers.Deliver(user, Message("jana@example.cz", "Schuzka", 3));
    watch.StartWatching();

    EXPECT_EQ(view.interval, 5 * 60000);
    // The closing empty text marks a cycle that ended well; a failed one leaves its failure text
    // as the last entry.
    EXPECT_EQ(view.Of("stage"), (Lines{watch_text::Connecting.data(), watch_text::Scanning.data(),
                                       watch_text::Disconnecting.data(), watch_text::Sending.data(), ""}));
    EXPECT_EQ(view.Of("activity"), (Lines{"Aktivní", "Aktivní"}));
    EXPECT_EQ(view.mailCount, 3);
    EXPECT_EQ(view.hint, "Pipster (Počet nových e-mailů...3)");
    EXPECT_TRUE(view.timerEnabled);
    ASSERT_EQ(watch.CurrentList.size(), 3u);
    // Once the notice is out, the scanned list becomes the previous one. That is what keeps the
    // same messages out of the next notice.
    EXPECT_TRUE(watch.PreviousList.SameAs(watch.CurrentList));
    EXPECT_TRUE(watch.PendingList.empty());

    const auto received = servers.WaitForReceived(1);
    ASSERT_EQ(received.size(), 1u);
    EXPECT_EQ(received[0].mailFrom, "603123@sms.eurotel.cz");
    EXPECT_EQ(received[0].rcptTo, (Lines{"603123@sms.eurotel.cz"}));
    const Notice notice = ParseNotice(received[0].data);
    EXPECT_EQ(notice.subject, ExpectedText(watch.CurrentList));
    EXPECT_NE(notice.subject.find("Dotaz"), std::string::npos);
    EXPECT_NE(notice.subject.find("Schuzka"), std::string::npos);
    EXPECT_EQ(notice.body, "") << "Eurotel reads the Subject; the body is empty";
}

// A server takes no line longer than 998 characters: the notice for a full mailbox is cut, not refused for
// ever.
TEST_F(WatchCycle, FirstNoticeForAFullMailboxArrivesCut) {
    // The number in the subject makes all 150 messages differ, while i % 28 + 1 keeps the day
    // between 1 and 28: the last one, 149, gets day 10.
    for (int i = 0; i < 150; ++i)
        servers.Deliver(user, Message("eva@example.cz", "Zprava cislo " + std::to_string(i), i % 28 + 1));
    watch.StartWatching();

    EXPECT_TRUE(watch.PendingList.empty());
    const auto received = servers.WaitForReceived(1);
    ASSERT_EQ(received.size(), 1u);
    const std::string text = ExpectedText(watch.CurrentList);
    // "Subject: " takes 9 of the 998 characters, which leaves 989 for the text. A text that fitted
    // would pass the comparison below without any cut, so the length is checked first.
    ASSERT_GT(text.size(), 989u);
    EXPECT_EQ(ParseNotice(received[0].data).subject, text.substr(0, 989));
}

TEST_F(WatchCycle, PaegasGetsTheTextAsTheOneBodyLine) {
    watch.Settings.Operator = opPaegas;
    servers.Deliver(user, Message("eva@example.cz", "Dotaz", 1));
    watch.StartWatching();
    const auto received = servers.WaitForReceived(1);
    ASSERT_EQ(received.size(), 1u);
    EXPECT_EQ(received[0].rcptTo, (Lines{"603123@sms.paegas.cz"}));
    const Notice notice = ParseNotice(received[0].data);
    // The Subject header carries no text for this operator; the whole text stands in the body,
    // followed by its line break.
    EXPECT_EQ(notice.subject, "");
    EXPECT_EQ(notice.body, ExpectedText(watch.CurrentList) + "\r\n");
}

// The lines of a received message, without their CR LF.
Lines MessageLines(const std::string& data) {
    // A closing CR LF adds no extra empty line: "a", an empty line and "b", each ended by CR LF,
    // give exactly three entries. Empty data gives none.
    Lines lines;
    for (std::size_t start = 0; start < data.size();) {
        const std::size_t end = data.find("\r\n", start);
        lines.push_back(data.substr(start, end - start));
        // A last line without CR LF leaves end at npos; substr then takes the rest, and start
        // jumps to the size to end the loop.
        start = end == std::string::npos ? data.size() : end + 2;
    }
    return lines;
}

// Another gateway gets the notice the operators get, at the address the user gave: From, Message-ID, Date,
// Subject, one To line, the empty line and, for the body kind, the one body line; the envelope from and
// to that address (the SMTP field is a bare host name).
TEST_F(WatchCycle, AnotherGatewayGetsTheNoticeLineForLineOnTheWire) {
    const std::string address = "420777123456@sms.example.net";
    servers.Deliver(user, Message("eva@example.cz", "Dotaz", 1));
    for (const TOperator kind : {opOtherSubject, opOtherBody}) {
        const bool subject = kind == opOtherSubject;
        SCOPED_TRACE(subject ? "Subject" : "body");
        // Without this the second round would find the first round's notice and check that one
        // instead.
        servers.ClearReceived();
        watch.Settings.Operator = kind;
        watch.Settings.PhoneNumber = address;
        watch.PreviousList.clear(); // the same message is new again
        watch.StartWatching();
        EXPECT_TRUE(watch.PendingList.empty());
        const auto received = servers.WaitForReceived(1);
        ASSERT_EQ(received.size(), 1u);
        EXPECT_EQ(received[0].mailFrom, address);
        EXPECT_EQ(received[0].rcptTo, (Lines{address}));

        const Lines lines = MessageLines(received[0].data);
        const std::string text = ExpectedText(watch.CurrentList);
        // Five header lines and the empty line make 6; the body kind adds its text line as the
        // seventh. The assertion also guards the indexing below.
        ASSERT_EQ(lines.size(), subject ? 6u : 7u) << received[0].data;
        EXPECT_EQ(lines[0], "From: Pipster <" + address + ">");
        EXPECT_TRUE(lines[1].starts_with("Message-ID: <") && lines[1].ends_with(">")) << lines[1];
        EXPECT_TRUE(lines[2].starts_with("Date: ")) << lines[2];
        EXPECT_EQ(lines[3], "Subject: " + (subject ? text : ""));
        EXPECT_EQ(lines[4], "To: " + address);
        EXPECT_EQ(lines[5], "");
        if (!subject) {
            EXPECT_EQ(lines[6], text);
        }
    }
}

TEST_F(WatchCycle, LaterCyclesNotifyOnlyNewMessagesAndCountDeletions) {
    servers.Deliver(user, Message("eva@example.cz", "Prvni", 1));
    const std::string second = servers.Deliver(user, Message("petr@example.cz", "Druhy", 2));
    watch.StartWatching();
    ASSERT_EQ(servers.WaitForReceived(1).size(), 1u);

    // Only the events of the next cycle are to be counted: connecting, scanning, disconnecting and
    // the final empty text make 4.
    view.events.clear();
    watch.Timer2Timer();
    EXPECT_EQ(view.Of("stage").back(), "");
    EXPECT_EQ(view.Of("stage").size(), 4u) << "no send stage";
    EXPECT_EQ(servers.Received().size(), 1u);

    servers.Deliver(user, Message("jana@example.cz", "Treti", 3));
    watch.Timer2Timer();
    auto received = servers.WaitForReceived(2);
    ASSERT_EQ(received.size(), 2u);
    // The first two messages were notified before, so the notice holds only the last line of the
    // list, though the count in its text is already 3.
    EXPECT_EQ(ParseNotice(received[1].data).subject, ExpectedText({watch.CurrentList.back()}));
    EXPECT_EQ(view.mailCount, 3);

    // A deletion lowers the count from 3 to 2 but is no news: no notice follows.
    servers.DeleteMessage(user, second);
    watch.Timer2Timer();
    EXPECT_EQ(view.mailCount, 2);
    EXPECT_EQ(view.hint, "Pipster (Počet nových e-mailů...2)");
    EXPECT_EQ(servers.Received().size(), 2u);
}

TEST_F(WatchCycle, FailedSendKeepsThePendingLinesForTheNextNotice) {
    servers.Deliver(user, Message("eva@example.cz", "Prvni", 1));
    // Only sending is to fail. The mailbox is still scanned, so the count and the pending line are
    // there after the cycle.
    servers.StopSmtpServer();
    watch.StartWatching();
    EXPECT_EQ(view.stage, watch_text::SendFailed);
    EXPECT_TRUE(view.timerEnabled);
    ASSERT_EQ(watch.PendingList.size(), 1u);
    // A copy is needed because the next cycle adds to PendingList and then empties it.
    const Lines firstPending = watch.PendingList;
    EXPECT_EQ(view.mailCount, 1);

    servers.StartSmtpServer();
    servers.Deliver(user, Message("petr@example.cz", "Druhy", 2));
    watch.Timer2Timer();
    EXPECT_EQ(view.stage, "");
    const auto received = servers.WaitForReceived(1);
    ASSERT_EQ(received.size(), 1u);
    // One notice covers both messages, the line left over from the failed send first and the new
    // one after it.
    EXPECT_EQ(ParseNotice(received[0].data).subject, ExpectedText({firstPending[0], watch.CurrentList[1]}));
    EXPECT_TRUE(watch.PendingList.empty());
}

TEST_F(WatchCycle, EachFailingStageShowsItsTextAndReArmsTheTimer) {
    servers.Deliver(user, Message("eva@example.cz", "Prvni", 1));
    watch.StartWatching();
    ASSERT_EQ(view.mailCount, 1);

    watch.Settings.Password = "spatne";
    servers.Deliver(user, Message("petr@example.cz", "Druhy", 2));
    view.events.clear();
    watch.Timer2Timer();
    // A refused login ends the cycle at once: no scan, no disconnect stage and no closing empty
    // text.
    EXPECT_EQ(view.Of("stage"), (Lines{watch_text::Connecting.data(), watch_text::ConnectFailed.data()}));
    EXPECT_EQ(view.mailCount, 1) << "the count keeps the last good scan";
    EXPECT_TRUE(view.timerEnabled);

    watch.Settings.Password = "heslo";
    watch.Settings.Pop3Server = "no-such-host.invalid";
    watch.Timer2Timer();
    EXPECT_EQ(view.stage, watch_text::ConnectFailed);

    // The host is valid again here, but nothing listens on it, so this covers a refused connection
    // rather than a name that does not resolve.
    servers.StopPop3Server();
    watch.Settings.Pop3Server = MailServers::kHost;
    watch.Timer2Timer();
    EXPECT_EQ(view.stage, watch_text::ConnectFailed);
    servers.StartPop3Server();

    // The second message arrived before the three failed cycles. The first good cycle still finds
    // it as new, which brings the notices to 2 in all.
    watch.Timer2Timer();
    EXPECT_EQ(view.stage, "");
    EXPECT_EQ(view.mailCount, 2);
    EXPECT_EQ(servers.WaitForReceived(2).size(), 2u);
}

// No failure may leave the program watching with a dead timer, not even one outside the network stages.
TEST_F(WatchCycle, FailureBetweenTheStagesIsShownAndReArmsTheTimer) {
    servers.Deliver(user, Message("eva@example.cz", "Prvni", 1));
    hour = 23; // Start shows the count itself: let its first cycle wait for the morning
    watch.StartWatching();
    hour = 12;
    view.failNextMailCount = true;
    watch.Timer2Timer();
    EXPECT_EQ(view.stage, watch_text::ProcessingFailed);
    EXPECT_TRUE(view.timerEnabled);
    EXPECT_FALSE(watch.CycleRunning());
    // The failure must also close the mailbox connection and end the cycle, or the next tick could
    // not start from the login again.
    EXPECT_FALSE(watch.pop().Connected());

    // The message was not notified in the failed cycle, so this one must still treat it as new and
    // send its notice.
    watch.Timer2Timer();
    EXPECT_EQ(view.stage, "");
    EXPECT_EQ(view.mailCount, 1);
    EXPECT_EQ(servers.WaitForReceived(1).size(), 1u);
}

// Panel 1 says which stage failed; its tooltip says why, in the user's sentence with the server's words;
// each change is told once.
TEST_F(WatchCycle, AFailureShowsItsReasonAndACycleThatEndsWellClearsIt) {
    servers.Deliver(user, Message("eva@example.cz", "Prvni", 1));
    // The order of the cases matters. The last two give the same sentence from different stages,
    // and they must follow each other to show that an unchanged reason is not told again.
    const struct {
        const char* name;
        std::function<void()> prepare;
        std::function<void()> restore;
        std::string_view stage;
        std::string reason;
    } cases[] = {
        {"a refused password", [&] { watch.Settings.Password = "spatne"; },
         [&] { watch.Settings.Password = "heslo"; }, watch_text::ConnectFailed,
         "Server 127.0.0.1 odmítl přihlášení. Odpověď serveru: [AUTH] Authentication failed."},
        {"a name that does not resolve", [&] { watch.Settings.Pop3Server = "no-such-host.invalid"; },
         [&] { watch.Settings.Pop3Server = MailServers::kHost; }, watch_text::ConnectFailed,
         "Server no-such-host.invalid se nepodařilo najít: jeho jméno nelze přeložit na adresu."},
        {"a refused connection", [&] { servers.StopPop3Server(); }, [&] { servers.StartPop3Server(); },
         watch_text::ConnectFailed, "Server 127.0.0.1 odmítl spojení: na zadaném portu nic nenaslouchá."},
        {"no SMTP server, a failure like the last one but of another stage",
         [&] { servers.StopSmtpServer(); }, [&] { servers.StartSmtpServer(); }, watch_text::SendFailed,
         "Server 127.0.0.1 odmítl spojení: na zadaném portu nic nenaslouchá."},
    };
    bool started = false;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        c.prepare();
        view.events.clear();
        // exchange returns the old value, so the first case starts the watch and each later one is
        // a tick of the same watch.
        if (std::exchange(started, true))
            watch.Timer2Timer();
        else
            watch.StartWatching();
        // Restoring before the checks leaves the next case with just its own failure.
        c.restore();
        EXPECT_EQ(view.stage, c.stage);
        EXPECT_EQ(view.reason, c.reason);
        // The first reason event of the cycle is empty: the reason of the previous case is cleared
        // before the new one is known.
        EXPECT_EQ(view.Of("reason").front(), "") << "no reason while a stage runs";
        if (c.stage == watch_text::SendFailed) {
            EXPECT_EQ(view.Of("failure"), Lines{}) << "the same sentence: no change to tell";
        } else {
            EXPECT_EQ(view.Of("failure"), Lines{c.reason});
        }
    }
    view.events.clear();
    // Three cases never reached the scan and the fourth could not send, so the one message is
    // still owed and this cycle sends exactly one notice.
    watch.Timer2Timer();
    EXPECT_EQ(view.stage, "");
    EXPECT_EQ(view.reason, "");
    EXPECT_EQ(view.Of("failure"), Lines{""}) << "checks work again";
    EXPECT_EQ(view.Of("sms").size(), 1u);
    EXPECT_EQ(servers.WaitForReceived(1).size(), 1u);
}

// Servers that keep mail in one file write status headers into a message once a session has seen it: its
// size changes once, and it must not be notified again for that.
TEST_F(WatchCycle, AMessageWhoseSizeChangesOnceIsNotNotifiedAgain) {
    const std::string message = Message("eva@example.cz", "Prvni", 1);
    const std::string id = servers.Deliver(user, message);
    watch.StartWatching();
    ASSERT_EQ(servers.WaitForReceived(1).size(), 1u);
    const Lines seen = watch.CurrentList;

    servers.DeleteMessage(user, id);
    // The new headers go in after the line break of the last header and before the empty line, so
    // they become part of the header. They add 22 characters; the Message-ID stays the same.
    const std::size_t headerEnd = message.find("\r\n\r\n") + 2;
    servers.Deliver(user,
                    message.substr(0, headerEnd) + "Status: RO\r\nX-UID: 1\r\n" + message.substr(headerEnd));
    watch.Timer2Timer();
    EXPECT_EQ(view.stage, "");
    ASSERT_EQ(watch.CurrentList.size(), 1u);
    // Guards the premise: if the listed line had not changed, the checks below would prove
    // nothing.
    ASSERT_NE(watch.CurrentList, seen) << "the size the server lists has changed";
    EXPECT_TRUE(watch.PendingList.empty());
    // SameAs holds although the lists of the first and this scan differ as text, so the previous
    // list has taken over the new size.
    EXPECT_TRUE(watch.PreviousList.SameAs(watch.CurrentList));
    EXPECT_EQ(servers.Received().size(), 1u) << "no second notice";

    // A new message after the size change must still be noticed, and the changed one must stay out
    // of its notice.
    servers.Deliver(user, Message("petr@example.cz", "Druhy", 2));
    watch.Timer2Timer();
    const auto received = servers.WaitForReceived(2);
    ASSERT_EQ(received.size(), 2u);
    EXPECT_EQ(ParseNotice(received[1].data).subject, ExpectedText({watch.CurrentList.back()}));
}

TEST_F(WatchCycle, ATickInQuietHoursDoesNothing) {
    servers.Deliver(user, Message("eva@example.cz", "Prvni", 1));
    hour = 23;
    watch.StartWatching();
    EXPECT_EQ(view.Of("activity").back(), "Do 7:00 h - neaktivní");
    EXPECT_EQ(view.stage, "");
    EXPECT_EQ(view.mailCount, 0);
    EXPECT_TRUE(view.timerEnabled);
    EXPECT_TRUE(watch.CurrentList.empty());
    watch.Timer2Timer();
    EXPECT_EQ(watch.pop().NumberOfMails(), 0) << "no connection was made";

    // 7 is the first hour in which a tick runs a cycle again, and the message that came during the
    // quiet hours is notified then.
    hour = 7;
    watch.Timer2Timer();
    EXPECT_EQ(view.mailCount, 1);
    EXPECT_EQ(servers.WaitForReceived(1).size(), 1u);
}

TEST_F(WatchCycle, EditCommandStopsTheTimerAndKeepsWhatWasSeen) {
    servers.Deliver(user, Message("eva@example.cz", "Prvni", 1));
    watch.StartWatching();
    ASSERT_EQ(servers.WaitForReceived(1).size(), 1u);
    watch.StopWatching();
    EXPECT_FALSE(view.timerEnabled);

    // Start runs a cycle at once. It does not empty PreviousList, so the count is shown again but
    // nothing is new.
    watch.StartWatching();
    EXPECT_EQ(view.mailCount, 1);
    EXPECT_EQ(servers.Received().size(), 1u) << "a message seen before the pause is not notified again";
}

} // namespace
