// The bounds of one watch cycle against servers that misbehave on purpose: whatever the POP3, SMTP or
// name server does, the cycle ends within a stated time, the process stays within a stated peak memory,
// nothing failed counts as sent, and the next good cycle notifies what is owed, once. Each case runs in a
// process of its own, forked from this small one, so that its peak memory is its own.
#include "app/memory_policy.h"
#include "app/watch.h"
#include "hostile_scripts.h"
#include "mailbox/pop3.h"
#include "mailtext/header_line.h"
#include "recording_view.h"
#include "submission/smtp.h"
#include "support/mail_servers.h"
#include "support/process_status.h"
#include "support/sanitizer_heap.h"
#include "support/scripted_server.h"
#include "support/silent_name_server.h"
#include "support/valid_settings.h"

#include <gtest/gtest.h>

#include <sched.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <functional>
#include <optional>

using namespace scripted;
using namespace hostile;
using namespace std::chrono_literals;

namespace {

using Clock = std::chrono::steady_clock;

constexpr std::chrono::milliseconds kLimit = 1s;
// What a cycle may take beyond its bound on a busy machine or under the sanitizers.
constexpr std::chrono::milliseconds kSlack = 1500ms;
// The peak resident size of a whole case process. A normal cycle on 10,000 messages stays near 13 MB
// (bench/RESULTS.md); before these bounds, the cases below took 290 MB to 2.4 GB.
constexpr long kPeakKiB = 64 * 1024;
// A LIST of as many lines as a mailbox may hold messages is read whole: 80 bytes an entry, a million.
constexpr long kListPeakKiB = 100 * 1024;
// What a failed or large scan may leave resident once a good cycle has followed it.
constexpr long kLeftKiB = 8 * 1024;

// Runs `body` in a child process and returns the child's peak resident size in KiB; the child's test
// failures fail the test.
long PeakKiBOfChild(const std::function<void()>& body) {
    std::fflush(nullptr);
    const pid_t child = fork();
    if (child == 0) {
        body();
        std::fflush(nullptr);
        _exit(testing::Test::HasFailure() ? 1 : 0);
    }
    int status = 0;
    rusage usage{};
    EXPECT_EQ(wait4(child, &status, 0, &usage), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the case failed in its process";
    return usage.ru_maxrss;
}

void ExpectPeakWithinBound(long peakKiB, [[maybe_unused]] long boundKiB = kPeakKiB) {
    testing::Test::RecordProperty("peak_kib", static_cast<int>(peakKiB));
    std::printf("peak resident size %ld KiB\n", peakKiB);
#ifndef PIPSTER_SANITIZER_HEAP
    // The sanitizers' shadow memory and quarantine make resident sizes meaningless there.
    EXPECT_LE(peakKiB, boundKiB);
#endif
}

// The watch of one case process, pointed at the servers of scripts/mail-servers, with its first cycle
// behind it (the POP3 port refuses, so it fails at once).
class TCaseWatch {
public:
    explicit TCaseWatch(std::chrono::milliseconds limit) {
        watch.Settings = ValidSettings(MailServers::kHost, "eva", "heslo");
        watch.CurrentHour = [] { return 12; };
        watch.pop().SetTimeLimit(limit);
        watch.smtp().SetTimeLimit(limit);
        watch.StartWatching();
        servers.ClearReceived();
    }

    // One cycle; how long it took.
    Clock::duration Cycle() {
        view.events.clear();
        const auto start = Clock::now();
        watch.Timer2Timer();
        return Clock::now() - start;
    }

    // A good cycle after a failed one: the scripted POP3 server lists the two messages, the real SMTP
    // server takes one notice of both.
    void ExpectGoodCycleNotifiesOnce() {
        ScriptedServer pop3({GoodPop3}, MailServers::kPop3Port);
        Cycle();
        EXPECT_EQ(pop3.Finish(), "");
        EXPECT_EQ(view.stage, "");
        EXPECT_TRUE(watch.PendingList.empty());
        const auto received = servers.WaitForReceived(1);
        ASSERT_EQ(received.size(), 1u);
        EXPECT_NE(received[0].data.find("Prvni"), std::string::npos);
        EXPECT_NE(received[0].data.find("Druhy"), std::string::npos);
    }

    MailServers servers;
    TRecordingView view;
    TInlineStageRunner runner;
    TWatchController watch{view, runner};
};

struct BoundsCase {
    const char* name;
    Script pop3;
    std::optional<Script> smtp; // none: the real SMTP server
    Failing stage;
    std::chrono::milliseconds limit = kLimit;
    long peakKiB = kPeakKiB;
};

const std::string Listing = "1 100\r\n2 200\r\n";
const Script CapaAsked = Join({Login(Listing), {Expect("CAPA")}});
const Script GoodUpToTop = Join({LoginTwo, {Expect("TOP 2 1")}});
const Script SmtpUpToText = Join({SmtpUpToData, {Say("354 go on\r\n")}});

const BoundsCase kCases[] = {
    // The old limit counted per wait: these would have held the cycle as long as the server liked.
    {"TrickledGreeting", {Trickle("+OK ready\r\n", 400ms)}, {}, Failing::Connect, 500ms},
    {"CapaLineEvery400msNeverEnding",
     Join({CapaAsked, {Say("+OK\r\n"), SayForever("X-MORE\r\n", 400ms)}}),
     {},
     Failing::Scan},
    {"TopLineEvery400msNeverEnding",
     Join({GoodUpToTop, {Say("+OK\r\n"), SayForever("X-Hdr: a\r\n", 400ms)}}),
     {},
     Failing::Scan},
    {"TrickledTopReply", Join({GoodUpToTop, {Trickle(TopB, 100ms)}}), {}, Failing::Scan},
    // Bounded in lines: fails long before the time limit.
    {"CapaOfMillionsOfLines",
     Join({CapaAsked, {Say("+OK\r\n"), SayForever("X-MORE\r\n")}}),
     {},
     Failing::Scan},
    // Twenty million entries without the final ".": refused after MaxMessages.
    {"ListWithoutEnd", Join({UpToList, {Say("+OK\r\n"), SayForever("1 100\r\n")}}), {}, Failing::Connect, kLimit,
     kListPeakKiB},
    // "TOP 0 1" never goes out; the server still in step hears QUIT.
    {"ListNumberZero", Join({Login("0 100\r\n"), Quit}), {}, Failing::Connect},
    // SMTP: only 2xx moves the dialogue on, and nothing else counts as sent.
    {"SmtpTrickledGreeting", GoodPop3, Script{Trickle("220 ready\r\n", 400ms)}, Failing::Send},
    {"SmtpReplyLineEvery400msNeverEnding", GoodPop3, Script{SayForever("220-more\r\n", 400ms)},
     Failing::Send},
    {"Smtp199ToTheMessage", GoodPop3, Join({SmtpUpToText, {Say("199 not yet\r\n"), Stall()}}), Failing::Send},
    {"Smtp000ToTheMessage", GoodPop3, Join({SmtpUpToText, {Say("000 x\r\n"), Stall()}}), Failing::Send},
    {"SmtpMultiLineReplyWithTwoCodes", GoodPop3,
     Script{Say("220 ready\r\n"), ExpectPrefix("HELO "), Say("250-fine\r\n550 not fine\r\n")}, Failing::Send},
    // No DATA after the refusals: the script sees QUIT right after the refused RCPT TO.
    {"SmtpEveryRecipientRefused", GoodPop3,
     Script{Say("220 ready\r\n"), ExpectPrefix("HELO "), Say("250 hello\r\n"),
            Expect("MAIL FROM: <603123@sms.eurotel.cz>"), Say("250 ok\r\n"),
            Expect("RCPT TO: <603123@sms.eurotel.cz>"), Say("550 no such user\r\n"), Expect("QUIT"),
            Say("221 bye\r\n")},
     Failing::Send},
};

// The real POP3 server is stopped for the suite: its port belongs to the scripted servers.
class HostileBounds : public testing::TestWithParam<BoundsCase> {
protected:
    static void SetUpTestSuite() {
        ReturnLargeBlocksToTheSystem(); // as the program does; the case processes inherit it
        MailServers().StopPop3Server();
    }
    static void TearDownTestSuite() { MailServers().StartPop3Server(); }
};

TEST_P(HostileBounds, CycleEndsInTimeWithinMemoryAndTheNextNotifiesOnce) {
    const BoundsCase& hostile = GetParam();
    const long peak = PeakKiBOfChild([&hostile] {
        TCaseWatch run(hostile.limit);
        [[maybe_unused]] const long residentBefore = ResidentKiB(); // not compared under a sanitizer's heap
        {
            ScriptedServer pop3({hostile.pop3}, MailServers::kPop3Port);
            std::optional<ScriptedServer> smtp;
            if (hostile.smtp) {
                run.servers.StopSmtpServer();
                smtp.emplace(std::vector<Script>{*hostile.smtp}, MailServers::kSmtpPort);
            }
            const auto took = run.Cycle();
            EXPECT_EQ(run.view.stage, FailureText(hostile.stage));
            EXPECT_LT(took, hostile.limit + kSlack) << "the cycle took longer than one reply's limit";
            // The connection of the failed stage is closed now, not at the next cycle.
            const auto closing = Clock::now();
            EXPECT_EQ(pop3.Finish(), "");
            EXPECT_LT(Clock::now() - closing, kSlack);
            if (smtp) {
                EXPECT_EQ(smtp->Finish(), "");
                smtp.reset();
                run.servers.StartSmtpServer();
            }
            EXPECT_TRUE(run.servers.Received().empty());
            EXPECT_EQ(run.watch.PendingList.size(), hostile.stage == Failing::Send ? 2u : 0u)
                << "what was not sent stays pending";
        }
        run.ExpectGoodCycleNotifiesOnce();
#ifndef PIPSTER_SANITIZER_HEAP
        EXPECT_LE(ResidentKiB(), residentBefore + kLeftKiB) << "the failed stage's memory went back";
#endif
    });
    ExpectPeakWithinBound(peak, hostile.peakKiB);
}

INSTANTIATE_TEST_SUITE_P(Servers, HostileBounds, testing::ValuesIn(kCases),
                         [](const testing::TestParamInfo<BoundsCase>& test) { return test.param.name; });

class HostileCycle : public testing::Test {
protected:
    static void SetUpTestSuite() {
        ReturnLargeBlocksToTheSystem();
        MailServers().StopPop3Server();
    }
    static void TearDownTestSuite() { MailServers().StartPop3Server(); }
};

TEST_F(HostileCycle, SilentNameServerHoldsTheCycleNoLongerThanTheLimit) {
    const long peak = PeakKiBOfChild([] {
        TSilentNameServer names;
        TCaseWatch run(kLimit);
        run.watch.Settings.Pop3Server = TSilentNameServer::kUnknownHost;
        const auto took = run.Cycle();
        EXPECT_EQ(run.view.stage, watch_text::ConnectFailed);
        EXPECT_TRUE(names.WaitForQuery(0ms)) << "the name server was asked";
        EXPECT_LT(took, kLimit + kSlack) << "the resolver alone would wait twice 5 s";
        run.watch.Settings.Pop3Server = MailServers::kHost;
        run.ExpectGoodCycleNotifiesOnce();
    });
    ExpectPeakWithinBound(peak);
}

// The send looks up the local host's name for the Message-ID and for HELO. In a namespace of its own the
// case process gets a host name that only a name server could know: each lookup then costs at most the
// SMTP's limit, and the notice still goes out, with the stand-in name.
TEST_F(HostileCycle, UnknownLocalHostNameCostsTheSendNoMoreThanTwoLimits) {
    const long peak = PeakKiBOfChild([] {
        const std::string name = TSilentNameServer::kUnknownHost;
        ASSERT_EQ(unshare(CLONE_NEWUTS), 0) << std::strerror(errno);
        ASSERT_EQ(sethostname(name.data(), name.size()), 0) << std::strerror(errno);
        TSilentNameServer names;
        TCaseWatch run(kLimit);
        ScriptedServer pop3({GoodPop3}, MailServers::kPop3Port);
        const auto took = run.Cycle();
        EXPECT_EQ(pop3.Finish(), "");
        EXPECT_EQ(run.view.stage, "");
        EXPECT_GE(took, 2 * kLimit - 50ms) << "both lookups asked the silent name server";
        EXPECT_LT(took, 2 * kLimit + kSlack);
        const auto received = run.servers.WaitForReceived(1);
        ASSERT_EQ(received.size(), 1u);
        EXPECT_NE(received[0].data.find("@127.0.0.1>\r\n"), std::string::npos) << "the Message-ID's host";
    });
    ExpectPeakWithinBound(peak);
}

// A message of 2 GiB or more must not stop every cycle: its size is read as it is, and the SMS shows it.
TEST_F(HostileCycle, MessageOfTwoGibibytesIsScannedAndNotified) {
    const long peak = PeakKiBOfChild([] {
        TCaseWatch run(kLimit);
        ScriptedServer pop3({Join({Login("1 2147483648\r\n2 200\r\n"),
                                   {Expect("CAPA"), Say("-ERR unknown command\r\n")},
                                   ScanTwo,
                                   Quit})},
                            MailServers::kPop3Port);
        run.Cycle();
        EXPECT_EQ(pop3.Finish(), "");
        EXPECT_EQ(run.view.stage, "");
        ASSERT_EQ(run.watch.CurrentList.size(), 2u);
        EXPECT_NE(run.watch.CurrentList[0].find("\x07"
                                                "2147483648\x07"),
                  std::string::npos);
        const auto received = run.servers.WaitForReceived(1);
        ASSERT_EQ(received.size(), 1u);
        EXPECT_NE(received[0].data.find("2147MB"), std::string::npos) << received[0].data;
    });
    ExpectPeakWithinBound(peak);
}

// What any sender can mail, on the real POP3 server.
class HostileMailbox : public testing::Test {
protected:
    static void SetUpTestSuite() { ReturnLargeBlocksToTheSystem(); }

    // Scans the account `user` twice in a process of its own: the first cycle must notify every message
    // once, the second nothing; `check` looks at the first cycle's lines.
    long ScanTwice(const std::string& user, std::size_t messages,
                   const std::function<void(const std::vector<std::string>&)>& check) {
        return PeakKiBOfChild([&] {
            TCaseWatch run(5s);
            run.watch.Settings.AccountName = user;
            const auto took = run.Cycle();
            EXPECT_EQ(run.view.stage, "");
            EXPECT_LT(took, 30s);
            ASSERT_EQ(run.watch.CurrentList.size(), messages);
            check(run.watch.CurrentList);
            EXPECT_EQ(run.servers.WaitForReceived(1).size(), 1u);
            run.Cycle();
            EXPECT_EQ(run.view.stage, "");
            EXPECT_EQ(run.servers.Received().size(), 1u) << "nothing new, nothing sent";
        });
    }

    MailServers servers;
};

// A first body line of 2 MiB: the line is cut at the cap, the scan completes and the message has its line.
TEST_F(HostileMailbox, TwoMebibyteFirstBodyLineIsScannedAndNotified) {
    const std::string user = "longline";
    servers.CreateAccount(user, "heslo");
    servers.Deliver(user, "From: Eva <eva@example.cz>\r\nSubject: Dlouhy radek\r\n\r\n" +
                              std::string(2 << 20, 'x') + "\r\nsecond line\r\n");
    servers.Deliver(user, "From: Petr <petr@example.cz>\r\nSubject: Kratky\r\n\r\nhello\r\n");
    const long peak = ScanTwice(user, 2, [](const std::vector<std::string>& lines) {
        EXPECT_NE(lines[0].find("Dlouhy radek"), std::string::npos);
        EXPECT_NE(lines[1].find("Kratky"), std::string::npos);
    });
    ExpectPeakWithinBound(peak);
}

// A hundred messages with a From and a Subject of 1 MB each: every value is cut at MaxHeaderValueLength,
// so the scan holds a few hundred kilobytes, not hundreds of megabytes.
TEST_F(HostileMailbox, HugeHeaderValuesAreCutAndTheScanStaysSmall) {
    constexpr std::size_t kMessages = 100;
    const std::string user = "hugeheaders";
    servers.CreateAccount(user, "heslo");
    const std::string huge(1 << 20, 'y');
    for (std::size_t message = 0; message < kMessages; ++message)
        servers.Deliver(user, "From: Eva <eva@example.cz> " + huge + "\r\nSubject: S" +
                                  std::to_string(message) + huge + "\r\n\r\nhello\r\n");
    const long peak = ScanTwice(user, kMessages, [](const std::vector<std::string>& lines) {
        for (const std::string& line : lines)
            EXPECT_LE(line.size(), 3 * MaxHeaderValueLength + 64);
    });
    ExpectPeakWithinBound(peak);
}

} // namespace
