// The watch on an IMAP mailbox against scripted servers over TLS that contradict themselves: counts their
// FETCH never fills, and floods of untagged responses in IDLE. The notices go to the real SMTP server. Each
// script lists every command the watch may send, so a cycle too many is a deviation.
#include "app/watch.h"
#include "held_stage_runner.h"
#include "mailbox/imap.h"
#include "recording_view.h"
#include "support/imap_scripts.h"
#include "support/mail_servers.h"
#include "support/scripted_server.h"
#include "support/valid_settings.h"

#include <gtest/gtest.h>

#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <mutex>

using namespace imap_scripts;
using namespace scripted;
using namespace std::chrono_literals;

namespace {

using Clock = std::chrono::steady_clock;

MailServers& Servers() {
    static MailServers servers;
    return servers;
}

TlsFiles Certificate() {
    return {(Servers().ControlFolder() / "tls" / "server.pem").string(),
            (Servers().ControlFolder() / "tls" / "server.key").string()};
}

// The CPU time of this process so far, user and system.
std::chrono::microseconds CpuTime() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    const auto of = [](const timeval& t) {
        return std::chrono::seconds(t.tv_sec) + std::chrono::microseconds(t.tv_usec);
    };
    return of(usage.ru_utime) + of(usage.ru_stime);
}

// The text of a notice: its Subject line.
std::string SmsOf(const MailServers::ReceivedMail& notice) {
    const std::size_t start = notice.data.find("\r\nSubject: ");
    return start == std::string::npos
               ? std::string()
               : notice.data.substr(start + 2, notice.data.find("\r\n", start + 2) - start - 2);
}

class WatchImapHostile : public testing::Test {
protected:
    void SetUp() override {
        Servers().ClearReceived();
        watch.Settings = ValidSettings(MailServers::kHost, "eva", "tajne heslo");
        watch.Settings.IntervalMinutes = 60; // no tick comes: the test alone would call one
        watch.Settings.IncludeSize = true;   // the notices tell the messages apart by it
        watch.CurrentHour = [] { return 12; };
        watch.imap().TrustFile = Servers().CertificateAuthority().string();
        watch.imap().SetTimeLimit(10s);
        watch.imap().OnTrace = [this](const std::string& text, TTraceLevel level) {
            if (level == tlCommand || (level == tlReply && text.starts_with("+ "))) {
                std::lock_guard lock(mutex_);
                ++(level == tlCommand ? commands_ : goAheads_);
                if (text == "DONE")
                    ++dones_;
                changed_.notify_all();
            }
        };
    }

    void WatchAt(const ScriptedServer& server) {
        watch.Settings.Pop3Server = "imaps://localhost:" + std::to_string(server.Port());
    }

    // Lets the held stages go until the watch idles, the IDLE held.
    void ReleaseUntilIdling() {
        for (int stages = 0; !watch.Idling(); ++stages) {
            ASSERT_LT(stages, 20) << "the watch never came to idle";
            ASSERT_EQ(runner.Held(), 1u);
            runner.Release();
        }
        ASSERT_EQ(runner.Held(), 1u);
    }

    // Starts the held IDLE on its own thread; true once the server has let it begin.
    bool IdleInBackground() {
        const int before = Count(goAheads_);
        runner.RunStageInBackground();
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, 30s, [&] { return goAheads_ > before; });
    }

    // Ends the watch in its IDLE: DONE and LOGOUT, without waiting for an answer.
    void EndInIdle() {
        ASSERT_TRUE(IdleInBackground());
        watch.StopWatching();
        runner.Finish();
        EXPECT_FALSE(watch.imap().Connected());
    }

    int Count(const int& counter) {
        std::lock_guard lock(mutex_);
        return counter;
    }

    TRecordingView view;
    THeldStageRunner runner;
    TWatchController watch{view, runner};
    std::mutex mutex_;
    std::condition_variable changed_;
    int commands_ = 0;
    int goAheads_ = 0;
    int dones_ = 0;
};

// Whatever the server announces, a notice carries what it delivered, each message once; every cycle ends in
// IDLE, each push brings one cycle, a push whose message never comes brings no notice, cycles on the
// connection are at least the scan floor apart (so at most 5 commands a second: NOOP, FETCH, NOOP, IDLE,
// DONE), and between pushes the program sleeps.
TEST_F(WatchImapHostile, ServerWhoseCountAndFetchDisagreeGetsOneCyclePerPushAndNoticesOfWhatItDelivered) {
    const std::vector<bool> pushDelivers = {true, false, true, false};
    for (const TContradiction& c : Contradictions()) {
        SCOPED_TRACE(c.Name);
        Servers().ClearReceived();
        watch.PreviousList.clear(); // each case is a mailbox of its own, with the same messages
        int next = 0;
        ScriptedServer server({Join({ContradictingServer(c, pushDelivers, next, "eva", "tajne heslo"),
                                     {Expect("DONE"), Expect(Tag(next) + " LOGOUT")}})},
                              Certificate(), TlsStart::FirstByte);
        WatchAt(server);
        const auto wallBefore = Clock::now();
        const auto cpuBefore = CpuTime();
        watch.StartWatching();
        ReleaseUntilIdling();
        const int commandsBefore = Count(commands_);
        const auto pushesBegan = Clock::now();
        std::vector<Clock::time_point> scans;
        for (std::size_t idles = 0; !(watch.Idling() && idles == pushDelivers.size());) {
            ASSERT_EQ(runner.Held(), 1u);
            if (watch.Idling())
                ++idles;
            if (view.stage == watch_text::Scanning)
                scans.push_back(Clock::now());
            runner.Release();
            ASSERT_NE(view.stage, watch_text::ScanFailed) << view.reason;
        }
        const auto pushesEnded = Clock::now();
        const auto cpu = CpuTime() - cpuBefore;
        const auto wall = pushesEnded - wallBefore;
        const int commands = Count(commands_) - commandsBefore;
        EndInIdle();
        EXPECT_EQ(server.Finish(), "");

        ASSERT_EQ(scans.size(), pushDelivers.size()) << "one scan per push";
        for (std::size_t n = 1; n < scans.size(); ++n)
            EXPECT_GE(scans[n] - scans[n - 1], T_Imap::ScanFloor);
        // The pushes' commands: 5 a scan, a scan a second at most.
        EXPECT_EQ(commands, 5 * static_cast<int>(pushDelivers.size()));
        EXPECT_LE(commands, 5 * (1 + (pushesEnded - pushesBegan) / T_Imap::ScanFloor));
        EXPECT_LT(cpu * 4, wall) << "CPU " << cpu.count() << " us in " << (wall / 1us) << " us";

        // The first notice tells of the messages of 1234 bytes; each other of one pushed message.
        std::vector<std::string> expected = {"1kB"};
        for (std::size_t push = 0; push < pushDelivers.size(); ++push)
            if (pushDelivers[push])
                expected.push_back(std::to_string(PushSize(push + 1) / 1000) + "kB");
        const auto notices = Servers().WaitForReceived(expected.size());
        ASSERT_EQ(notices.size(), expected.size());
        for (std::size_t n = 0; n < notices.size(); ++n) {
            const std::string subject = SmsOf(notices[n]);
            for (const std::string size : {"1kB", "2kB", "4kB"})
                EXPECT_EQ(subject.find(size) != std::string::npos, size == expected[n])
                    << size << " in " << subject;
        }
        EXPECT_EQ(Servers().Received().size(), expected.size());
    }
}

// A flood of keep-alives in IDLE, then, in a write of its own, an EXISTS: the cycle begins on the EXISTS.
// No tick comes (the interval is an hour and the test calls none), so only the EXISTS can end the IDLE.
TEST_F(WatchImapHostile, ExistsAfterAFloodOfKeepAlivesStartsTheCycleAtOnce) {
    std::string flood;
    for (int n = 0; n < 300000; ++n)
        flood += "* OK Still here\r\n";
    ScriptedServer server(
        {Join({LoginWith(2, Greeting, "eva", "tajne heslo"),
               {Expect("P3 " + ScanCommand), Say(Fetched(1, "Jedna") + Fetched(2, "Dva") + "P3 OK\r\n")},
               IdleBegins(4, 5),
               {Say(flood), Say("* 3 EXISTS\r\n"), Expect("DONE"), Say("P5 OK\r\n"), Expect("P6 NOOP"),
                Say("P6 OK\r\n"), Expect("P7 " + NewScanCommand(102)),
                Say(Fetched(3, "Tri", 3210) + "P7 OK\r\n")},
               IdleBegins(8, 9),
               {Expect("DONE"), Expect("P10 LOGOUT")}})},
        Certificate(), TlsStart::FirstByte);
    WatchAt(server);
    watch.StartWatching();
    ReleaseUntilIdling();
    ASSERT_EQ(Servers().WaitForReceived(1).size(), 1u);

    ASSERT_TRUE(IdleInBackground());
    bool ended = false;
    {
        std::unique_lock lock(mutex_);
        ended = changed_.wait_for(lock, 60s, [&] { return dones_ > 0; });
    }
    if (!ended)
        watch.StopWatching(); // so that the IDLE comes back and the test can fail
    runner.Finish();
    ASSERT_TRUE(ended) << "the EXISTS after the flood did not end the IDLE";
    EXPECT_TRUE(watch.CycleRunning());
    EXPECT_EQ(view.stage, watch_text::Scanning);
    ReleaseUntilIdling();
    const auto notices = Servers().WaitForReceived(2);
    ASSERT_EQ(notices.size(), 2u);
    const std::string sms = SmsOf(notices[1]);
    EXPECT_NE(sms.find("3kB"), std::string::npos) << sms;
    EXPECT_EQ(sms.find("1kB"), std::string::npos) << sms << ": the messages told of before";
    EndInIdle();
    EXPECT_EQ(server.Finish(), "");
}

} // namespace
