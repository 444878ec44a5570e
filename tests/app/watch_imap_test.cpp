// The watch on an IMAP mailbox, against Dovecot's IMAP: the cycles, the IDLE between them, a session the
// server ends, quiet hours, the edit command during IDLE. The stages are held and let go by the test; the
// IDLE runs on a thread of its own while the test delivers mail.
#include "app/watch.h"
#include "held_stage_runner.h"
#include "mailbox/imap.h"
#include "recording_view.h"
#include "support/imap_fetch_dropper.h"
#include "support/mail_servers.h"
#include "support/sample_message.h"
#include "support/valid_settings.h"

#include <gtest/gtest.h>

#include <cctype>
#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>
#include <random>
#include <thread>

using namespace std::chrono_literals;

namespace {

using Lines = std::vector<std::string>;

const std::string Eva = "Eva <eva@example.cz>";

class WatchImap : public testing::Test {
protected:
    void SetUp() override {
        account = testing::UnitTest::GetInstance()->current_test_info()->name();
        servers.CreateAccount(account, "heslo");
        servers.ClearReceived();
        watch.Settings = ValidSettings(MailServers::kHost, account, "heslo");
        watch.Settings.Pop3Server = "imaps://localhost";
        watch.CurrentHour = [this] { return hour; };
        watch.imap().TrustFile = servers.CertificateAuthority().string();
        // The server's go-ahead for IDLE: from then on it reports new mail.
        watch.imap().OnTrace = [this](const std::string& text, TTraceLevel level) {
            std::lock_guard lock(mutex_);
            if (level == tlCommand && text.find(" UID FETCH ") != std::string::npos)
                fetches_.push_back(text.substr(text.find(" UID FETCH ") + 1, 16));
            if (level != tlReply || !text.starts_with("+ "))
                return;
            ++goAheads_;
            changed_.notify_all();
        };
    }

    // The start of each UID FETCH sent so far ("UID FETCH 1:* (U").
    std::vector<std::string> Fetches() {
        std::lock_guard lock(mutex_);
        return fetches_;
    }

    // Lets the held stages go until the watch waits for mail (the IDLE, or the wait before reconnecting),
    // which stays held.
    void ReleaseUntilWaiting() {
        for (int stages = 0; !watch.WaitingForMail(); ++stages) {
            ASSERT_LT(stages, 20) << "the watch never came to wait for mail";
            ASSERT_EQ(runner.Held(), 1u);
            runner.Release();
        }
        ASSERT_EQ(runner.Held(), 1u);
        EXPECT_EQ(watch.State(),
                  watch.Idling() ? TWatchState::WaitingForMail : TWatchState::WaitingToReconnect);
    }

    // Starts the held IDLE on its own thread and returns once the server has let it begin.
    void IdleInBackground() {
        ASSERT_TRUE(watch.Idling());
        int before = 0;
        {
            std::lock_guard lock(mutex_);
            before = goAheads_;
        }
        runner.RunStageInBackground();
        std::unique_lock lock(mutex_);
        ASSERT_TRUE(changed_.wait_for(lock, 20s, [&] { return goAheads_ > before; }));
    }

    // The notices received so far, after waiting for `count` of them.
    std::vector<MailServers::ReceivedMail> Notices(std::size_t count) {
        return servers.WaitForReceived(count);
    }

    // Dovecot's last log line about this account's IMAP session, once it has ended.
    std::string SessionEnd() {
        const std::string marker = "imap(" + account + ")";
        for (const auto until = std::chrono::steady_clock::now() + 10s;
             std::chrono::steady_clock::now() < until; std::this_thread::yield()) {
            const std::string log = servers.Pop3Log();
            for (std::size_t at = log.rfind(marker); at != std::string::npos; at = std::string::npos) {
                const std::size_t end = log.find('\n', at);
                const std::string line = log.substr(at, end - at);
                if (end != std::string::npos && (line.find("Logged out") != std::string::npos ||
                                                 line.find("Disconnected") != std::string::npos))
                    return line;
            }
        }
        return {};
    }

    void NotifyEveryMessageExactlyOnce(unsigned seed, ImapFetchDropper* dropper);

    MailServers servers;
    std::string account;
    int hour = 12;
    TRecordingView view;
    THeldStageRunner runner;
    TWatchController watch{view, runner};

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    int goAheads_ = 0;
    std::vector<std::string> fetches_;
};

TEST_F(WatchImap, MessageDeliveredWhileIdleGetsItsSmsAtOnceOnTheSameConnection) {
    servers.Deliver(account, Message("Stara", 1, Eva));
    watch.StartWatching();
    ReleaseUntilWaiting();
    ASSERT_EQ(Notices(1).size(), 1u); // the first cycle notifies what it found
    servers.ClearReceived();
    EXPECT_EQ(view.stage, "") << "panel 1 is empty while the program idles";
    EXPECT_EQ(view.mailCount, 1);
    EXPECT_TRUE(watch.CurrentList.empty()) << "no message's text is held while the program idles";

    IdleInBackground();
    const auto delivered = std::chrono::steady_clock::now();
    servers.Deliver(account, Message("Nova", 2, Eva));
    view.events.clear();
    runner.Finish(); // the IDLE ends on the new message, and the cycle begins at once
    EXPECT_LT(std::chrono::steady_clock::now() - delivered, 5s);
    EXPECT_TRUE(watch.CycleRunning());
    EXPECT_EQ(view.stage, watch_text::Scanning) << "no new login: the connection is kept";
    ReleaseUntilWaiting();
    EXPECT_EQ(view.Of("stage"), (Lines{watch_text::Scanning.data(), watch_text::Sending.data(), ""}));

    const auto notices = Notices(1);
    ASSERT_EQ(notices.size(), 1u);
    EXPECT_NE(notices[0].data.find("Nova"), std::string::npos) << notices[0].data;
    EXPECT_EQ(notices[0].data.find("Stara"), std::string::npos) << notices[0].data;
    EXPECT_EQ(notices[0].rcptTo, Lines{"603123@sms.eurotel.cz"});
    EXPECT_EQ(view.mailCount, 2);
    EXPECT_TRUE(view.timerEnabled) << "the interval still runs its full check";
    // The first check read every message; the push only what came after the highest UID it had read.
    const auto fetches = Fetches();
    ASSERT_EQ(fetches.size(), 2u);
    EXPECT_TRUE(fetches[0].starts_with("UID FETCH 1:* ")) << fetches[0];
    EXPECT_TRUE(fetches[1].starts_with("UID FETCH 2:* ")) << fetches[1];
    EXPECT_TRUE(watch.imap().Continued());
    EXPECT_EQ(watch.PreviousList.size(), 2u);
}

TEST_F(WatchImap, TimerTickDuringIdleRunsAFullCheckAndIdlesAgain) {
    watch.StartWatching();
    ReleaseUntilWaiting();
    IdleInBackground();
    watch.Timer2Timer();
    runner.Finish();
    EXPECT_TRUE(watch.CycleRunning());
    EXPECT_EQ(view.stage, watch_text::Scanning);
    ReleaseUntilWaiting();
    EXPECT_TRUE(watch.Idling());
    EXPECT_TRUE(servers.Received().empty());
}

TEST_F(WatchImap, SessionEndedByTheServerIsMadeAgainAndTheNextMessageIsNotifiedOnce) {
    watch.StartWatching();
    ReleaseUntilWaiting();
    IdleInBackground();
    servers.KickImap(account);
    runner.Finish();
    // The first loss: a new login at once.
    EXPECT_TRUE(watch.CycleRunning());
    EXPECT_EQ(view.stage, watch_text::Connecting);
    ReleaseUntilWaiting();
    ASSERT_TRUE(watch.Idling());

    IdleInBackground();
    servers.Deliver(account, Message("Po odpojeni", 3, Eva));
    runner.Finish();
    ReleaseUntilWaiting();
    const auto notices = Notices(1);
    ASSERT_EQ(notices.size(), 1u);
    EXPECT_NE(notices[0].data.find("Po odpojeni"), std::string::npos);
    // A check of the whole mailbox later sends nothing again.
    IdleInBackground();
    watch.Timer2Timer();
    runner.Finish();
    ReleaseUntilWaiting();
    EXPECT_EQ(servers.Received().size(), 1u);
}

TEST_F(WatchImap, ServerThatStaysDownIsTriedAgainAfterGrowingWaitsAndItsMailStillComes) {
    watch.ReconnectFirstDelay = 20ms;
    watch.ReconnectCeiling = 80ms;
    watch.StartWatching();
    ReleaseUntilWaiting();
    IdleInBackground();
    servers.StopPop3Server(); // Dovecot: IMAP goes with it
    runner.Finish();
    EXPECT_EQ(view.stage, watch_text::Connecting);
    servers.Deliver(account, Message("Behem vypadku", 4, Eva));
    // Each failed login is followed by a wait (not an IDLE), twice as long each time up to the ceiling,
    // then the next login.
    for (const auto delay : {20ms, 40ms, 80ms, 80ms}) {
        SCOPED_TRACE(delay.count());
        ReleaseUntilWaiting();
        EXPECT_FALSE(watch.Idling());
        EXPECT_EQ(view.stage, watch_text::ConnectFailed);
        const auto waited = std::chrono::steady_clock::now();
        runner.Release(); // the wait
        EXPECT_GE(std::chrono::steady_clock::now() - waited, delay);
        EXPECT_EQ(view.stage, watch_text::Connecting);
    }
    servers.StartPop3Server();
    ReleaseUntilWaiting();
    EXPECT_TRUE(watch.Idling());
    const auto notices = Notices(1);
    ASSERT_EQ(notices.size(), 1u);
    EXPECT_NE(notices[0].data.find("Behem vypadku"), std::string::npos);
}

TEST_F(WatchImap, ServerWithoutIdleIsPolledAtTheInterval) {
    watch.Settings.Pop3Server = std::string("imaps://") + MailServers::kNoIdleHost;
    watch.StartWatching();
    runner.ReleaseAll(); // login, scan, logout: nothing is left waiting
    EXPECT_FALSE(watch.WaitingForMail());
    EXPECT_FALSE(watch.imap().Connected());
    EXPECT_TRUE(view.timerEnabled);
    EXPECT_EQ(view.Of("stage"), (Lines{watch_text::Connecting.data(), watch_text::Scanning.data(),
                                       watch_text::Disconnecting.data(), ""}));
    servers.Deliver(account, Message("Pri dalsim tiku", 5, Eva));
    watch.Timer2Timer();
    runner.ReleaseAll();
    const auto notices = Notices(1);
    ASSERT_EQ(notices.size(), 1u);
    EXPECT_NE(notices[0].data.find("Pri dalsim tiku"), std::string::npos);
}

TEST_F(WatchImap, MessageArrivingInQuietHoursWaitsForTheFirstTickAfterThem) {
    watch.StartWatching();
    ReleaseUntilWaiting();
    IdleInBackground();
    hour = 23; // quiet from 22 to 7
    servers.Deliver(account, Message("V noci", 6, Eva));
    runner.Finish();
    EXPECT_FALSE(watch.CycleRunning());
    EXPECT_FALSE(watch.WaitingForMail());
    EXPECT_FALSE(watch.imap().Connected()) << "no connection is kept through quiet hours";
    EXPECT_EQ(watch.State(), TWatchState::Armed);
    EXPECT_EQ(view.Of("activity").back(), QuietHoursText(7));
    EXPECT_TRUE(servers.Received().empty());

    watch.Timer2Timer(); // still quiet: nothing
    EXPECT_EQ(runner.Held(), 0u);
    hour = 8;
    watch.Timer2Timer();
    ReleaseUntilWaiting();
    const auto notices = Notices(1);
    ASSERT_EQ(notices.size(), 1u);
    EXPECT_NE(notices[0].data.find("V noci"), std::string::npos);
}

TEST_F(WatchImap, ServerWithoutStartTlsFailsTheLoginWithoutThePassword) {
    watch.Settings.Pop3Server = std::string("imap://") + MailServers::kNoStartTlsHost;
    watch.StartWatching();
    runner.ReleaseAll();
    EXPECT_EQ(view.stage, watch_text::ConnectFailed);
    EXPECT_NE(view.reason.find("STARTTLS"), std::string::npos) << view.reason;
    EXPECT_FALSE(watch.WaitingForMail()) << "a server never logged into is polled";
    EXPECT_EQ(servers.Pop3Log().find("user=<" + account + ">"), std::string::npos);
}

TEST_F(WatchImap, EditDuringIdleEndsTheSessionAtOnce) {
    watch.StartWatching();
    ReleaseUntilWaiting();
    IdleInBackground();
    const auto edited = std::chrono::steady_clock::now();
    watch.StopWatching();
    runner.Finish();
    EXPECT_LT(std::chrono::steady_clock::now() - edited, 2s);
    EXPECT_FALSE(watch.imap().Connected());
    EXPECT_FALSE(watch.StageRunning());
    EXPECT_FALSE(view.timerEnabled);
    EXPECT_NE(SessionEnd().find("Logged out"), std::string::npos) << "DONE and LOGOUT went out";

    // Start again: a new login, and the mail of the meantime comes once.
    servers.Deliver(account, Message("Po upravach", 7, Eva));
    watch.StartWatching();
    EXPECT_EQ(view.stage, watch_text::Connecting);
    ReleaseUntilWaiting();
    const auto notices = Notices(1);
    ASSERT_EQ(notices.size(), 1u);
    EXPECT_NE(notices[0].data.find("Po upravach"), std::string::npos);
}

TEST_F(WatchImap, EditWhileTheIdleStageIsHeldDropsItWithoutASession) {
    watch.StartWatching();
    ReleaseUntilWaiting();
    watch.StopWatching();
    runner.Release(); // the held IDLE meets the raised cancel signal
    EXPECT_FALSE(watch.imap().Connected());
    EXPECT_FALSE(watch.StageRunning());
    EXPECT_EQ(runner.Held(), 0u);
}

// Whatever happens between arrivals (new mail, ticks, the server ending the session, the edit and Start,
// messages deleted), every message reaches the phone exactly once. Seeded, so a failing run repeats.
void WatchImap::NotifyEveryMessageExactlyOnce(unsigned seed, ImapFetchDropper* dropper) {
    std::mt19937 random(seed);
    std::vector<std::pair<std::string, std::string>> notified; // subject, message id
    std::map<std::string, int> notices;                        // subject: how many notices named it
    int delivered = 0;
    const auto deliver = [&] {
        const std::string subject = "Zprava" + std::to_string(++delivered);
        notified.emplace_back(subject, servers.Deliver(account, Message(subject, 1 + delivered % 28, Eva)));
    };
    std::size_t seen = 0;
    const auto count = [&] {
        const auto received = servers.Received();
        for (; seen < received.size(); ++seen)
            for (int n = 1; n <= delivered; ++n) {
                const std::string subject = "Zprava" + std::to_string(n);
                const std::size_t at = received[seen].data.find(subject);
                if (at != std::string::npos &&
                    !std::isdigit(static_cast<unsigned char>(received[seen].data[at + subject.size()])))
                    ++notices[subject];
            }
    };

    watch.StartWatching();
    ReleaseUntilWaiting();
    for (int round = 0; round < 40; ++round) {
        SCOPED_TRACE(round);
        if (!watch.Idling()) { // waiting to reconnect
            runner.Release();
            ReleaseUntilWaiting();
            continue;
        }
        IdleInBackground();
        switch (random() % 6) {
        case 0:
        case 1:
            deliver();
            if (random() % 2)
                deliver();
            break;
        case 2:
            watch.Timer2Timer();
            break;
        case 3:
            servers.KickImap(account);
            break;
        case 4:
            watch.StopWatching();
            runner.Finish();
            deliver();
            watch.StartWatching();
            ReleaseUntilWaiting();
            count();
            continue;
        case 5: {
            // A message told of already goes; the IDLE goes on until a tick.
            std::vector<std::size_t> told;
            for (std::size_t n = 0; n < notified.size(); ++n)
                if (notices[notified[n].first] > 0)
                    told.push_back(n);
            if (!told.empty()) {
                const std::size_t which = told[random() % told.size()];
                servers.DeleteMessage(account, notified[which].second);
                notified.erase(notified.begin() + static_cast<std::ptrdiff_t>(which));
            }
            watch.Timer2Timer();
            break;
        }
        }
        runner.Finish();
        ReleaseUntilWaiting();
        count();
    }
    // The last arrivals: a tick brings whatever is still owed, from a server that leaves nothing out.
    if (dropper)
        dropper->SetDropChance(0);
    while (!watch.Idling()) {
        runner.Release();
        ReleaseUntilWaiting();
    }
    IdleInBackground();
    watch.Timer2Timer();
    runner.Finish();
    ReleaseUntilWaiting();
    count();
    ASSERT_GT(delivered, 10);
    for (int n = 1; n <= delivered; ++n)
        EXPECT_EQ(notices["Zprava" + std::to_string(n)], 1) << "Zprava" << n;
    watch.StopWatching();
    if (runner.Held() > 0)
        runner.Release();
}

TEST_F(WatchImap, EveryMessageIsNotifiedExactlyOnceWhateverHappensBetweenArrivals) {
    NotifyEveryMessageExactlyOnce(20261225, nullptr);
}

// The same against a server that now and then fails to read a message it announced, leaving it out of a
// FETCH with a NO: a message left out is notified once a later scan brings it, and one notified before it
// was left out is not notified again.
TEST_F(WatchImap, EveryMessageIsNotifiedExactlyOnceWhenTheServerLeavesMessagesOutOfItsFetch) {
    ImapFetchDropper dropper({(servers.ControlFolder() / "tls" / "server.pem").string(),
                              (servers.ControlFolder() / "tls" / "server.key").string()},
                             MailServers::kImapPort, 20270103);
    dropper.SetDropChance(0.3);
    watch.Settings.Pop3Server = "imaps://localhost:" + std::to_string(dropper.Port());
    NotifyEveryMessageExactlyOnce(20270103, &dropper);
    EXPECT_GT(dropper.Dropped(), 10u);
}

} // namespace
