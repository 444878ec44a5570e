// The edit command and Start while a cycle runs, at the controller: the stages are held and let go by the
// test, so that the user's clicks land before, during and after each network stage. Against the real
// servers; a scripted server plays what they never do.
#include "app/watch.h"
#include "held_stage_runner.h"
#include "mailbox/pop3.h"
#include "recording_view.h"
#include "sms/compose.h"
#include "submission/smtp.h"
#include "support/mail_servers.h"
#include "support/sample_message.h"
#include "support/scripted_server.h"
#include "support/valid_settings.h"

#include <gtest/gtest.h>

#include <chrono>
#include <future>

using namespace std::chrono_literals;

namespace {

using Lines = std::vector<std::string>;

const std::string Eva = "Eva <eva@example.cz>";

enum TStage { Connect, Scan, Disconnect, Send };
const char* const StageNames[] = {"connect", "scan", "disconnect", "send"};
const std::string_view StageTexts[] = {watch_text::Connecting, watch_text::Scanning,
                                       watch_text::Disconnecting, watch_text::Sending};

class WatchEdit : public testing::Test {
protected:
    void SetUp() override {
        user = testing::UnitTest::GetInstance()->current_test_info()->name();
        servers.ClearReceived();
    }

    void Prepare(const std::string& account) {
        servers.CreateAccount(account, "heslo");
        watch.Settings = ValidSettings(MailServers::kHost, account, "heslo");
        watch.CurrentHour = [] { return 12; };
    }

    // The edit command, then Start with the operator changed, as a user correcting the settings does.
    void EditAndStartWithPaegas() {
        watch.StopWatching();
        EXPECT_FALSE(watch.CycleRunning());
        EXPECT_FALSE(view.timerEnabled);
        watch.Settings.Operator = opPaegas;
        watch.StartWatching();
    }

    MailServers servers;
    std::string user;
    TRecordingView view;
    THeldStageRunner runner;
    TWatchController watch{view, runner};
};

// Whenever the user clicks, the mailbox's two messages reach the phone in exactly one notice, as they do when
// the clicks come after the cycle (the program without a responsive window). The ended cycle's result is
// dropped; only a notice the SMTP server has confirmed stays sent.
TEST_F(WatchEdit, EditAndStartInEachStageEndWithExactlyOneNotice) {
    int n = 0;
    for (const TStage stage : {Connect, Scan, Disconnect, Send})
        for (const bool afterItRan : {false, true}) {
            const std::string name =
                std::string(StageNames[stage]) + (afterItRan ? ", after it ran" : ", before it ran");
            SCOPED_TRACE(name);
            const std::string account = user + std::to_string(++n);
            Prepare(account);
            servers.ClearReceived();
            // Subjects of their own: the lists of the cases before stay, as they do over edit and Start.
            servers.Deliver(account, Message("Prvni" + std::to_string(n), 1, Eva));
            servers.Deliver(account, Message("Druhy" + std::to_string(n), 2, Eva));
            watch.StartWatching();
            for (int earlier = 0; earlier < stage; ++earlier)
                runner.Release();
            ASSERT_EQ(view.stage, StageTexts[stage]);
            ASSERT_EQ(runner.Held(), 1u);

            const TSeenLines previous = watch.PreviousList;
            const Lines pending = watch.PendingList;
            if (afterItRan)
                runner.RunStage();
            view.events.clear();
            EditAndStartWithPaegas();
            EXPECT_TRUE(watch.StageRunning()) << "the ended cycle's stage has not come back yet";
            EXPECT_FALSE(watch.CycleRunning()) << "so the first cycle waits for it";
            EXPECT_EQ(view.stage, "");
            if (afterItRan)
                runner.Finish();
            else
                runner.Release(); // the stage meets the cancelled waits
            const bool confirmed = stage == Send && afterItRan;
            EXPECT_EQ(watch.PreviousList.Scan(), previous.Scan()) << "no bookkeeping from the ended cycle";
            EXPECT_EQ(watch.PreviousList.size(), previous.size());
            EXPECT_EQ(watch.PendingList, confirmed ? Lines{} : pending);
            EXPECT_EQ(view.Of("count"), Lines{"0"}) << "only Start's own count";
            EXPECT_EQ(view.Of("stage"), (Lines{"", watch_text::Connecting.data()}))
                << "the first cycle began the moment the stage came back";
            EXPECT_TRUE(watch.CycleRunning());

            runner.ReleaseAll();
            EXPECT_EQ(view.stage, "");
            EXPECT_EQ(view.reason, "");
            EXPECT_TRUE(view.timerEnabled);
            EXPECT_EQ(view.mailCount, 2);
            EXPECT_EQ(watch.PreviousList.size(), 2u);
            EXPECT_TRUE(watch.PendingList.empty());
            const auto received = servers.WaitForReceived(1);
            ASSERT_EQ(received.size(), 1u);
            EXPECT_EQ(servers.Received().size(), 1u);
            // The confirmed notice went with the settings of its own cycle; any other with those of the
            // Start.
            EXPECT_EQ(received[0].rcptTo,
                      Lines{confirmed ? "603123@sms.eurotel.cz" : "603123@sms.paegas.cz"});
            EXPECT_NE(received[0].data.find("Prvni" + std::to_string(n)), std::string::npos);
            EXPECT_NE(received[0].data.find("Druhy" + std::to_string(n)), std::string::npos);

            // And later cycles send nothing more for them.
            watch.Timer2Timer();
            runner.ReleaseAll();
            EXPECT_EQ(servers.Received().size(), 1u);
            watch.StopWatching();
        }
}

// The server has asked for the message; the edit comes before a line of it is sent. Nothing of it may go out
// then, or the server would take a message whose answer is never read, and the next cycle would send it
// again.
TEST_F(WatchEdit, EditWhenTheServerAsksForTheMessageSendsItOnce) {
    Prepare(user);
    servers.Deliver(user, Message("Prvni", 1, Eva));
    watch.smtp().OnTrace = [this](const std::string& text, TTraceLevel level) {
        if (level == tlReply && text.starts_with("354"))
            runner.Pause();
    };
    watch.StartWatching();
    for (int stage = Connect; stage < Send; ++stage)
        runner.Release();
    ASSERT_TRUE(runner.RunStageUntilPaused());
    watch.StopWatching();
    watch.StartWatching();
    runner.Finish();
    EXPECT_EQ(watch.PendingList.size(), 1u) << "no answer, no confirmation";
    runner.ReleaseAll();
    EXPECT_TRUE(watch.PendingList.empty());
    const auto received = servers.WaitForReceived(1);
    ASSERT_EQ(received.size(), 1u);
    EXPECT_EQ(servers.Received().size(), 1u);
}

TEST_F(WatchEdit, ACycleKeepsTheSettingsItBeganWith) {
    Prepare(user);
    servers.Deliver(user, Message("Prvni", 1, Eva));
    const TSettings began = watch.Settings;
    watch.StartWatching();
    runner.Release(); // connect
    // What a later Start would take; this cycle goes on with its own copy.
    watch.Settings.PhoneNumber = "777888";
    watch.Settings.Operator = opPaegas;
    watch.Settings.SmtpServer = "no-such-host.invalid";
    watch.Settings.HeaderText = "Jina";
    runner.ReleaseAll();
    EXPECT_EQ(view.stage, "");
    EXPECT_EQ(watch.CycleSettings().PhoneNumber, "603123");
    const auto received = servers.WaitForReceived(1);
    ASSERT_EQ(received.size(), 1u);
    EXPECT_EQ(received[0].rcptTo, Lines{"603123@sms.eurotel.cz"});
    EXPECT_NE(received[0].data.find("\r\nSubject: " + ComposeSmsText(began, 1, watch.CurrentList) + "\r\n"),
              std::string::npos)
        << received[0].data;
}

TEST_F(WatchEdit, StartWithoutAnyCycleRunningChecksAtOnce) {
    Prepare(user);
    watch.StartWatching();
    runner.ReleaseAll();
    watch.StopWatching();
    view.events.clear();
    watch.StartWatching();
    EXPECT_FALSE(watch.StageRunning() && !watch.CycleRunning());
    EXPECT_TRUE(watch.CycleRunning());
    EXPECT_EQ(view.stage, watch_text::Connecting);
    runner.ReleaseAll();
    EXPECT_EQ(view.stage, "");
}

TEST_F(WatchEdit, EditTwiceWhileTheStageWindsDownStartsNothing) {
    Prepare(user);
    servers.Deliver(user, Message("Prvni", 1, Eva));
    watch.StartWatching();
    watch.StopWatching();
    watch.StartWatching();
    watch.StopWatching(); // the held Start is taken back
    runner.ReleaseAll();
    EXPECT_FALSE(watch.CycleRunning());
    EXPECT_FALSE(view.timerEnabled);
    EXPECT_TRUE(watch.PreviousList.empty());
    EXPECT_TRUE(servers.Received().empty());
}

// The POP3 port taken from Dovecot by a scripted server, for the waits and the replies it never gives.
class WatchEditScripted : public WatchEdit {
protected:
    static void SetUpTestSuite() { MailServers().StopPop3Server(); }
    static void TearDownTestSuite() { MailServers().StartPop3Server(); }
};

// The wait on a silent server ends with the edit command, far inside the connection's own time limit.
TEST_F(WatchEditScripted, EditEndsAWaitOnASilentServerAtOnce) {
    scripted::ScriptedServer silent({{scripted::Stall()}}, MailServers::kPop3Port);
    watch.Settings = ValidSettings(MailServers::kHost, "eva", "heslo");
    watch.CurrentHour = [] { return 12; };
    std::promise<void> connected;
    watch.pop().OnTrace = [&connected](const std::string& text, TTraceLevel level) {
        if (level == tlSocket && text.starts_with("Opened"))
            connected.set_value(); // the greeting's wait comes next
    };
    watch.StartWatching();
    runner.RunStageInBackground();
    connected.get_future().wait();

    const auto edited = std::chrono::steady_clock::now();
    watch.StopWatching();
    runner.Finish();
    const auto waited = std::chrono::steady_clock::now() - edited;
    EXPECT_LT(waited, 5s) << "against a limit of " << T_TcpIp::DefaultTimeLimit.count() << " s";
    EXPECT_FALSE(watch.StageRunning());
    EXPECT_EQ(view.stage, "") << "the cancelled wait is no failure to show";
    EXPECT_EQ(view.mailCount, 0);
    EXPECT_FALSE(watch.pop().Connected()) << "the next Login must not wait for this server's goodbye";
    EXPECT_EQ(silent.Finish(), "") << "closed without a word";
}

// The server's answer to the message arrived; the edit cancels only the goodbye, and the notice counts.
TEST_F(WatchEditScripted, ANoticeConfirmedBeforeTheEditStaysSent) {
    using namespace scripted;
    const std::string top = "+OK\r\nFrom: eva@example.cz\r\nDate: Sat, 23 Sep 2000 13:43:55 +0200\r\n"
                            "Message-ID: <a@example.cz>\r\nSubject: Prvni\r\n\r\n.\r\n";
    ScriptedServer pop3({{Say("+OK ready\r\n"), Expect("USER eva"), Say("+OK\r\n"), Expect("PASS heslo"),
                          Say("+OK\r\n"), Expect("LIST"), Say("+OK\r\n1 100\r\n.\r\n"), Expect("TOP 1 1"),
                          Say(top), Expect("QUIT"), Say("+OK bye\r\n")}},
                        MailServers::kPop3Port);
    servers.StopSmtpServer();
    ScriptedServer smtp(
        {{Say("220 ready\r\n"), ExpectPrefix("HELO "), Say("250 hello\r\n"), ExpectPrefix("MAIL FROM: "),
          Say("250 ok\r\n"), ExpectPrefix("RCPT TO: "), Say("250 ok\r\n"), Expect("DATA"),
          Say("354 go on\r\n"), ExpectPrefix("From: "), ExpectPrefix("Message-ID: "), ExpectPrefix("Date: "),
          ExpectPrefix("Subject: "), ExpectPrefix("To: "), Expect(""), Expect("."), Say("250 queued\r\n"),
          Expect("QUIT"), Stall()}},
        MailServers::kSmtpPort);
    watch.Settings = ValidSettings(MailServers::kHost, "eva", "heslo");
    watch.CurrentHour = [] { return 12; };
    watch.smtp().OnTrace = [this](const std::string& text, TTraceLevel level) {
        if (level == tlCommand && text == "QUIT")
            runner.Pause(); // the goodbye has gone out; its reply is never to come
    };
    watch.StartWatching();
    for (int stage = Connect; stage < Send; ++stage)
        runner.Release();
    ASSERT_EQ(view.stage, watch_text::Sending);
    ASSERT_TRUE(runner.RunStageUntilPaused());
    const auto edited = std::chrono::steady_clock::now();
    watch.StopWatching();
    runner.Finish();
    EXPECT_LT(std::chrono::steady_clock::now() - edited, 5s);
    EXPECT_TRUE(watch.PendingList.empty()) << "the server had taken the notice";
    EXPECT_EQ(watch.PreviousList.size(), 1u);
    EXPECT_EQ(smtp.Finish(), "");
    EXPECT_EQ(pop3.Finish(), "");
    servers.StartSmtpServer();
}

} // namespace
