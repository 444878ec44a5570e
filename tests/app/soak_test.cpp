// A long run of the watch against the real servers, with mail coming and going and faults at random: the
// SMTP server or the POP3 server stopped for a few cycles, connections cut by a relay at any point of a
// dialogue. Nothing owed may be lost, nothing confirmed may be sent again, and nothing may leak.
#include "app/watch.h"
#include "held_stage_runner.h"
#include "hostile_scripts.h"
#include "mailbox/pop3.h"
#include "recording_view.h"
#include "sms/format.h"
#include "submission/smtp.h"
#include "support/mail_servers.h"
#include "support/process_status.h"
#include "support/sample_message.h"
#include "support/sanitizer_heap.h"
#include "support/scripted_server.h"
#include "support/tcp_relay.h"
#include "support/valid_settings.h"

#include <gtest/gtest.h>

#include <malloc.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <numeric>
#include <optional>
#include <random>
#include <regex>
#include <set>

#ifdef PIPSTER_SANITIZER_HEAP
// The sanitizer runtime's count of live heap bytes (declared here: not every compiler ships its header).
extern "C" std::size_t __sanitizer_get_current_allocated_bytes();
#endif

using namespace std::chrono_literals;

namespace {

constexpr unsigned kRandomStart = 20261222;
constexpr int kCycles = 1000;
constexpr std::size_t kMaxMailbox = 12;
// The relays take the fixed ports on a second loopback address; the real servers keep 127.0.0.1.
constexpr const char* kRelayHost = "127.0.0.2";

std::size_t OpenDescriptors() {
    return static_cast<std::size_t>(std::distance(std::filesystem::directory_iterator("/proc/self/fd"),
                                                  std::filesystem::directory_iterator()));
}

// The bytes the program holds on the heap now.
std::size_t HeapInUse() {
#ifdef PIPSTER_SANITIZER_HEAP
    return __sanitizer_get_current_allocated_bytes();
#else
    return mallinfo2().uordblks;
#endif
}

// Every message of the soak has a subject of its own, which the SMS text carries as it is.
std::string Token(int number) {
    char text[16];
    std::snprintf(text, sizeof text, "Z%04d", number);
    return text;
}

std::set<std::string> Tokens(const std::string& text) {
    static const std::regex token("Z[0-9]{4}");
    std::set<std::string> found;
    for (auto match = std::sregex_iterator(text.begin(), text.end(), token); match != std::sregex_iterator();
         ++match)
        found.insert(match->str());
    return found;
}

std::string SubjectOf(const std::string& data) {
    const std::size_t start = data.find("\r\nSubject: ");
    if (start == std::string::npos)
        return {};
    const std::size_t end = data.find("\r\n", start + 2);
    return data.substr(start + 11, end - start - 11);
}

std::string Message(int number, int day) {
    return MessageText(
        {.From = "Eva <eva" + std::to_string(number) + "@example.cz>",
         .To = "",
         .Date = "Mon, " + std::to_string(day) + " Dec 2026 10:2" + std::to_string(number % 10) + ":00 +0100",
         .MessageId = Token(number) + "@example.cz",
         .Subject = Token(number),
         .Body = "Hello."});
}

bool Contains(const std::vector<std::string>& lines, const std::string& line) {
    return std::find(lines.begin(), lines.end(), line) != lines.end();
}

class Soak : public testing::Test {
protected:
    void SetUp() override {
        servers.CreateAccount(user, "heslo");
        servers.ClearReceived();
        watch.Settings = ValidSettings(kRelayHost, user, "heslo");
        watch.Settings.IntervalMinutes = 1;
        watch.CurrentHour = [] { return 12; };
        // Nothing here is meant to stall; should something, the cycle still ends soon.
        watch.pop().SetTimeLimit(5s);
        watch.smtp().SetTimeLimit(5s);
    }

    std::size_t ReceivedCount() const {
        const auto spool = servers.ControlFolder() / "smtp" / "spool";
        return static_cast<std::size_t>(
            std::distance(std::filesystem::directory_iterator(spool), std::filesystem::directory_iterator()));
    }

    bool StageShown(std::string_view text) const {
        const auto stages = view.Of("stage");
        return std::find(stages.begin(), stages.end(), text) != stages.end();
    }

    MailServers servers;
    const std::string user = testing::UnitTest::GetInstance()->current_test_info()->name(); // one per test
    TcpRelay pop3Relay{kRelayHost, MailServers::kPop3Port, MailServers::kHost, MailServers::kPop3Port};
    TcpRelay smtpRelay{kRelayHost, MailServers::kSmtpPort, MailServers::kHost, MailServers::kSmtpPort};
    TRecordingView view;
    TInlineStageRunner runner;
    TWatchController watch{view, runner};
};

TEST_F(Soak, ThousandCyclesWithFaultsLoseNothingAndRepeatNothingConfirmed) {
    std::mt19937 random(kRandomStart);
    const auto chance = [&random](double p) { return std::uniform_real_distribution<>(0, 1)(random) < p; };
    const auto pick = [&random](int low, int high) {
        return std::uniform_int_distribution<>(low, high)(random);
    };

    std::vector<std::pair<std::string, std::string>> mailbox; // token, id in the Maildir
    int delivered = 0;
    std::set<std::string> owed;                     // in the mailbox at a cycle whose scan was taken
    std::map<std::string, std::size_t> confirmedAt; // token -> notices received when its send was confirmed
    int smtpDownFor = 0, pop3DownFor = 0;
    std::map<std::string, int> faults;
    int sendsConfirmed = 0, scansTaken = 0;
    std::size_t baseDescriptors = 0, baseResident = 0, baseHeap = 0;

    watch.StartWatching();
    for (int cycle = 0; cycle <= kCycles; ++cycle) {
        const bool last = cycle == kCycles;
        const bool measure = cycle == 100;
        if (!last && !measure) {
            if (mailbox.size() < kMaxMailbox && chance(0.3)) {
                ++delivered;
                mailbox.emplace_back(Token(delivered),
                                     servers.Deliver(user, Message(delivered, 1 + delivered % 28)));
            }
            if (!mailbox.empty() && chance(mailbox.size() >= kMaxMailbox ? 0.5 : 0.15)) {
                const auto gone = mailbox.begin() + pick(0, static_cast<int>(mailbox.size()) - 1);
                servers.DeleteMessage(user, gone->second);
                mailbox.erase(gone);
            }
        }
        // Faults: a stopped server stays down for a few cycles; a cut hits any byte of one dialogue.
        if (smtpDownFor > 0 && --smtpDownFor == 0)
            servers.StartSmtpServer();
        if (pop3DownFor > 0 && --pop3DownFor == 0)
            servers.StartPop3Server();
        if (last || measure) {
            if (smtpDownFor > 0)
                servers.StartSmtpServer();
            if (pop3DownFor > 0)
                servers.StartPop3Server();
            smtpDownFor = pop3DownFor = 0;
            pop3Relay.Disarm();
            smtpRelay.Disarm();
        } else if (smtpDownFor == 0 && pop3DownFor == 0) {
            const double fault = std::uniform_real_distribution<>(0, 1)(random);
            if (fault < 0.015) {
                servers.StopSmtpServer();
                smtpDownFor = pick(1, 3);
                ++faults["SMTP server stopped"];
            } else if (fault < 0.03) {
                servers.StopPop3Server();
                pop3DownFor = pick(1, 2);
                ++faults["POP3 server stopped"];
            } else if (fault < 0.15) {
                pop3Relay.CutAfter(static_cast<std::size_t>(pick(0, 600)));
                ++faults["POP3 connection cut"];
            } else if (fault < 0.25) {
                smtpRelay.CutAfter(static_cast<std::size_t>(pick(0, 500)));
                ++faults["SMTP connection cut"];
            }
        }

        const TSeenLines previousBefore = watch.PreviousList;
        const std::vector<std::string> pendingBefore = watch.PendingList;
        view.events.clear();
        watch.Timer2Timer();
        ASSERT_FALSE(watch.CycleRunning());
        ASSERT_EQ(view.events.back(), (std::pair<std::string, std::string>{"timer", "on"}))
            << "cycle " << cycle;
        // A cut armed for a dialogue that ended first must not hit the next cycle's.
        pop3Relay.Disarm();
        smtpRelay.Disarm();

        const bool scanTaken =
            StageShown(watch_text::Disconnecting) && !StageShown(watch_text::DisconnectFailed);
        if (scanTaken) {
            ++scansTaken;
            ASSERT_EQ(watch.MailCount, mailbox.size()) << "cycle " << cycle;
            for (const auto& message : mailbox)
                owed.insert(message.first);
        }
        if (StageShown(watch_text::Sending) && view.stage.empty()) {
            ++sendsConfirmed;
            const std::size_t received = ReceivedCount();
            std::vector<std::string> sent = pendingBefore;
            for (const std::string& line : watch.CurrentList)
                if (!previousBefore.Contains(line) && !Contains(pendingBefore, line) &&
                    !Contains(sent, line))
                    sent.push_back(line);
            for (const std::string& line : sent)
                for (const std::string& token : Tokens(line))
                    confirmedAt.emplace(token, received);
        }
        if (last || measure) {
            ASSERT_EQ(view.stage, "") << "a cycle without faults succeeds";
            EXPECT_TRUE(watch.PendingList.empty());
            ASSERT_TRUE(pop3Relay.WaitIdle(10s));
            ASSERT_TRUE(smtpRelay.WaitIdle(10s));
        }
        if (measure) {
            baseDescriptors = OpenDescriptors();
            baseResident = static_cast<std::size_t>(ResidentKiB());
            baseHeap = HeapInUse();
        }
    }
    const std::size_t endDescriptors = OpenDescriptors();
    const auto endResident = static_cast<std::size_t>(ResidentKiB());
    const std::size_t endHeap = HeapInUse();

    const auto received = servers.Received();
    std::set<std::string> reported;
    int repeated = 0;
    for (std::size_t index = 0; index < received.size(); ++index) {
        for (const std::string& token : Tokens(SubjectOf(received[index].data))) {
            reported.insert(token);
            const auto confirmed = confirmedAt.find(token);
            if (confirmed != confirmedAt.end() && index >= confirmed->second) {
                ++repeated;
                ADD_FAILURE() << token << " was sent again in notice " << index + 1
                              << " after the server had "
                              << "accepted it in one of the first " << confirmed->second;
            }
        }
    }
    std::vector<std::string> lost;
    std::set_difference(owed.begin(), owed.end(), reported.begin(), reported.end(), std::back_inserter(lost));
    EXPECT_TRUE(lost.empty()) << lost.size() << " owed messages never reported, the first " << lost.front();
    EXPECT_EQ(repeated, 0);

    EXPECT_LE(endDescriptors, baseDescriptors) << "descriptors leak";
    EXPECT_LE(endHeap, baseHeap + (1u << 20)) << "the heap grows";
#ifndef PIPSTER_SANITIZER_HEAP
    // Under the sanitizers freed memory stays in quarantine or keeps its shadow, so the resident size grows
    // by design there.
    EXPECT_LE(endResident, baseResident + 16 * 1024) << "the resident size grows";
#endif

    int faultCount = 0;
    for (const auto& [kind, count] : faults)
        faultCount += count;
    RecordProperty("cycles", kCycles + 1);
    std::printf("soak: %d cycles, %d messages delivered, %zu owed, %zu reported, %zu lost; %d scans taken, "
                "%d sends confirmed, %zu notices received; %d faults (",
                kCycles + 1, delivered, owed.size(), reported.size(), lost.size(), scansTaken, sendsConfirmed,
                received.size(), faultCount);
    for (const auto& [kind, count] : faults)
        std::printf("%s %d; ", kind.c_str(), count);
    std::printf("cuts done %zu); descriptors %zu -> %zu, heap %zu -> %zu B, VmRSS %zu -> %zu KiB\n",
                pop3Relay.Cuts() + smtpRelay.Cuts(), baseDescriptors, endDescriptors, baseHeap, endHeap,
                baseResident, endResident);
    EXPECT_GT(faults["POP3 connection cut"], 0);
    EXPECT_GT(faults["SMTP server stopped"], 0);
    EXPECT_GT(sendsConfirmed, 100) << "the soak must exercise the dispatch";
}

// Hostile cycles among good ones: now and then a scripted server on a loopback address of its own stands
// in for the POP3 or the SMTP server for one cycle, trickling its replies or never ending them. Each such
// cycle fails within its bound, the good cycles between them notify everything owed, and memory stays
// flat.
TEST_F(Soak, TricklingAndEndlessRepliesLoseNothingAndMemoryStaysFlat) {
    using namespace scripted;
    constexpr int kSoakCycles = 300;
    constexpr auto kLimit = 300ms;
    // A hostile cycle's bound: one reply's limit, a good POP3 dialogue before a hostile SMTP one, slack.
    constexpr auto kCycleBound = kLimit + 1500ms;
    constexpr const char* kHostileHost = "127.0.0.3";
    const Script upToList = hostile::UpToListOf(user, "heslo");
    const Script capaAsked =
        hostile::Join({upToList, {Say("+OK\r\n1 100\r\n2 200\r\n.\r\n"), Expect("CAPA")}});
    const Script topAsked = hostile::Join({capaAsked, {Say("-ERR no\r\n"), Expect("TOP 2 1")}});
    const Script smtpText = hostile::Join({hostile::SmtpUpToData, {Say("354 go on\r\n")}});
    struct Hostile {
        const char* name;
        bool pop3; // else SMTP
        Script script;
        std::string_view failure;
    };
    const std::vector<Hostile> kinds = {
        {"trickled greeting", true, {Trickle("+OK ready\r\n", 100ms)}, watch_text::ConnectFailed},
        {"LIST without end", true, hostile::Join({upToList, {Say("+OK\r\n"), SayForever("1 100\r\n")}}),
         watch_text::ConnectFailed},
        {"CAPA line every 100 ms", true,
         hostile::Join({capaAsked, {Say("+OK\r\n"), SayForever("X\r\n", 100ms)}}), watch_text::ScanFailed},
        {"TOP line without end", true,
         hostile::Join({topAsked, {Say("+OK\r\nSubject: "), SayForever(std::string(4096, 'x'))}}),
         watch_text::ScanFailed},
        {"trickled TOP reply", true, hostile::Join({topAsked, {Trickle(hostile::TopB, 50ms)}}),
         watch_text::ScanFailed},
        {"SMTP trickled greeting", false, {Trickle("220 ready\r\n", 100ms)}, watch_text::SendFailed},
        {"SMTP reply line every 100 ms", false, {SayForever("220-more\r\n", 100ms)}, watch_text::SendFailed},
        {"SMTP 199 to the message", false, hostile::Join({smtpText, {Say("199 not yet\r\n"), Stall()}}),
         watch_text::SendFailed},
    };
    std::mt19937 random(kRandomStart + 1);
    const auto chance = [&random](double p) { return std::uniform_real_distribution<>(0, 1)(random) < p; };
    const auto pick = [&random](int low, int high) {
        return std::uniform_int_distribution<>(low, high)(random);
    };
    watch.pop().SetTimeLimit(kLimit);
    watch.smtp().SetTimeLimit(kLimit);

    std::vector<std::pair<std::string, std::string>> mailbox; // token, id in the Maildir
    std::set<std::string> owed;
    std::map<std::string, int> hostileRuns;
    int delivered = 0, hostileCycles = 0;
    std::size_t baseResident = 0, baseHeap = 0;
    watch.StartWatching();
    for (int cycle = 0; cycle < kSoakCycles; ++cycle) {
        // The last cycles are good ones, with nothing new: they notify whatever is still owed.
        const bool last = cycle >= kSoakCycles - 2;
        if (!last && mailbox.size() < kMaxMailbox && chance(0.3)) {
            ++delivered;
            mailbox.emplace_back(Token(delivered),
                                 servers.Deliver(user, Message(delivered, 1 + delivered % 28)));
        }
        if (!last && !mailbox.empty() && chance(0.1)) {
            const auto gone = mailbox.begin() + pick(0, static_cast<int>(mailbox.size()) - 1);
            servers.DeleteMessage(user, gone->second);
            mailbox.erase(gone);
        }
        const Hostile* hostile =
            !last && cycle > 20 && chance(0.5) ? &kinds[static_cast<std::size_t>(pick(0, 7))] : nullptr;
        std::optional<ScriptedServer> standIn;
        watch.Settings.Pop3Server = watch.Settings.SmtpServer = kRelayHost;
        if (hostile) {
            standIn.emplace(std::vector<Script>{hostile->script}, kHostileHost,
                            hostile->pop3 ? MailServers::kPop3Port : MailServers::kSmtpPort);
            (hostile->pop3 ? watch.Settings.Pop3Server : watch.Settings.SmtpServer) = kHostileHost;
        }
        view.events.clear();
        const auto start = std::chrono::steady_clock::now();
        watch.Timer2Timer();
        const auto took = std::chrono::steady_clock::now() - start;
        ASSERT_FALSE(watch.CycleRunning());
        if (StageShown(watch_text::Disconnecting) && !StageShown(watch_text::DisconnectFailed))
            for (const auto& message : mailbox)
                owed.insert(message.first);
        if (hostile) {
            ++hostileCycles;
            ++hostileRuns[hostile->name];
            // A hostile SMTP server meets the cycle only when it has something to send.
            const bool met = hostile->pop3 || StageShown(watch_text::Sending);
            EXPECT_EQ(view.stage, met ? hostile->failure : "") << hostile->name << ", cycle " << cycle;
            EXPECT_LT(took, kCycleBound) << hostile->name << ", cycle " << cycle;
            standIn.reset(); // also tells that its connection was closed at the end of the cycle
        } else {
            ASSERT_EQ(view.stage, "") << "a good cycle succeeds, cycle " << cycle;
            EXPECT_TRUE(watch.PendingList.empty());
        }
        if (cycle == 20) {
            baseResident = static_cast<std::size_t>(ResidentKiB());
            baseHeap = HeapInUse();
        }
    }
    const auto endResident = static_cast<std::size_t>(ResidentKiB());
    const std::size_t endHeap = HeapInUse();

    std::set<std::string> reported;
    for (const auto& mail : servers.Received())
        for (const std::string& token : Tokens(SubjectOf(mail.data)))
            reported.insert(token);
    std::vector<std::string> lost;
    std::set_difference(owed.begin(), owed.end(), reported.begin(), reported.end(), std::back_inserter(lost));
    EXPECT_TRUE(lost.empty()) << lost.size() << " owed messages never reported, the first " << lost.front();
    EXPECT_EQ(hostileRuns.size(), kinds.size()) << "every kind ran";
    EXPECT_LE(endHeap, baseHeap + (1u << 20)) << "the heap grows";
#ifndef PIPSTER_SANITIZER_HEAP
    EXPECT_LE(endResident, baseResident + 16 * 1024) << "the resident size grows";
#endif
    std::printf(
        "soak with hostile servers: %d cycles, %d hostile, %d messages delivered, %zu owed, %zu reported, "
        "%zu lost; heap %zu -> %zu B, VmRSS %zu -> %zu KiB\n",
        kSoakCycles, hostileCycles, delivered, owed.size(), reported.size(), lost.size(), baseHeap, endHeap,
        baseResident, endResident);
}

} // namespace

namespace {

constexpr unsigned kEditRandomStart = 20261225;
constexpr int kEditCycles = 400;

// The user at the window during the soak: edit and Start at random moments of the cycles, seeded, so a
// failing run repeats. A moment is before a stage runs, after it ran but before the watch hears of it, or
// inside it at a random command or reply of its dialogue (the stages are held by the test runner).
class SoakWithEdits : public testing::Test {
protected:
    void SetUp() override {
        servers.CreateAccount(user, "heslo");
        servers.ClearReceived();
        watch.Settings = ValidSettings(MailServers::kHost, user, "heslo");
        watch.Settings.IntervalMinutes = 1;
        watch.CurrentHour = [] { return 12; };
        watch.pop().SetTimeLimit(5s);
        watch.smtp().SetTimeLimit(5s);
        // Commands and replies only: between the final dot of a message and the server's answer no client
        // can know whether the message was taken, and no trace lies there.
        const auto pauseAtRandom = [this](const std::string&, TTraceLevel level) {
            if (level != tlSocket && ++dialogueLines == pauseAt)
                runner.Pause();
        };
        watch.pop().OnTrace = pauseAtRandom;
        watch.smtp().OnTrace = pauseAtRandom;
    }

    void EditAndStart(const char* moment) {
        watch.StopWatching();
        watch.StartWatching();
        ++edits[moment];
    }

    MailServers servers;
    const std::string user = "soak-edits";
    TRecordingView view;
    THeldStageRunner runner;
    TWatchController watch{view, runner};
    std::atomic<int> dialogueLines{0}; // counted on the stage's thread
    std::atomic<int> pauseAt{0};
    std::map<std::string, int> edits;
};

TEST_F(SoakWithEdits, EditAndStartAtRandomMomentsRepeatNothingAndLoseNothing) {
    std::mt19937 random(kEditRandomStart);
    const auto chance = [&random](double p) { return std::uniform_real_distribution<>(0, 1)(random) < p; };
    const auto pick = [&random](int low, int high) {
        return std::uniform_int_distribution<>(low, high)(random);
    };

    std::vector<std::pair<std::string, std::string>> mailbox; // token, id in the Maildir
    int delivered = 0;
    std::set<std::string> owed; // in a scan the bookkeeping took
    // A cycle whose bookkeeping took a scan took the mailbox as it stood: nothing changes it during one.
    const auto takeOwed = [&](uint64_t scanBefore) {
        if (watch.PreviousList.Scan() != scanBefore)
            for (const auto& message : mailbox)
                owed.insert(message.first);
        for (const std::string& line : watch.PendingList)
            for (const std::string& token : Tokens(line))
                owed.insert(token);
    };

    watch.StartWatching();
    runner.ReleaseAll();
    for (int cycle = 0; cycle < kEditCycles; ++cycle) {
        if (mailbox.size() < kMaxMailbox && chance(0.3)) {
            ++delivered;
            mailbox.emplace_back(Token(delivered),
                                 servers.Deliver(user, Message(delivered, 1 + delivered % 28)));
        }
        if (!mailbox.empty() && chance(mailbox.size() >= kMaxMailbox ? 0.5 : 0.15)) {
            const auto gone = mailbox.begin() + pick(0, static_cast<int>(mailbox.size()) - 1);
            servers.DeleteMessage(user, gone->second);
            mailbox.erase(gone);
        }
        dialogueLines = 0;
        pauseAt = chance(0.5) ? pick(1, 60) : 0;
        const int editsBefore = static_cast<int>(std::accumulate(
            edits.begin(), edits.end(), 0, [](int sum, const auto& entry) { return sum + entry.second; }));

        const uint64_t scanBefore = watch.PreviousList.Scan();
        watch.Timer2Timer();
        while (runner.Held() > 0) {
            const double moment = std::uniform_real_distribution<>(0, 1)(random);
            if (moment < 0.04)
                EditAndStart("before a stage");
            if (runner.RunStageUntilPaused())
                EditAndStart("inside a stage");
            else if (moment > 0.96)
                EditAndStart("after a stage");
            runner.Finish();
        }
        ASSERT_FALSE(watch.CycleRunning()) << "cycle " << cycle;
        ASSERT_FALSE(watch.StageRunning()) << "cycle " << cycle;
        ASSERT_TRUE(view.timerEnabled) << "cycle " << cycle;
        takeOwed(scanBefore);
        const int editsNow = static_cast<int>(std::accumulate(
            edits.begin(), edits.end(), 0, [](int sum, const auto& entry) { return sum + entry.second; }));
        if (editsNow == editsBefore) {
            ASSERT_EQ(view.stage, "") << "cycle " << cycle << ": " << view.reason;
            ASSERT_EQ(watch.MailCount, mailbox.size()) << "cycle " << cycle;
        }
    }
    // The last cycle leaves nothing pending.
    pauseAt = 0;
    const uint64_t scanBefore = watch.PreviousList.Scan();
    watch.Timer2Timer();
    runner.ReleaseAll();
    ASSERT_EQ(view.stage, "");
    EXPECT_TRUE(watch.PendingList.empty());
    takeOwed(scanBefore);

    const auto received = servers.Received();
    std::map<std::string, int> notices; // token -> notices that carried it
    for (const auto& mail : received)
        for (const std::string& token : Tokens(SubjectOf(mail.data)))
            ++notices[token];
    int repeated = 0;
    for (const auto& [token, count] : notices)
        if (count > 1) {
            ++repeated;
            ADD_FAILURE() << token << " was notified " << count << " times";
        }
    std::vector<std::string> lost;
    for (const std::string& token : owed)
        if (!notices.contains(token))
            lost.push_back(token);
    EXPECT_TRUE(lost.empty()) << lost.size() << " owed messages never notified, the first " << lost.front();
    EXPECT_EQ(repeated, 0);

    std::printf("soak with edits: %d cycles, %d messages delivered, %zu owed, %zu notified, %zu lost, %d "
                "repeated, %zu notices; edits:",
                kEditCycles, delivered, owed.size(), notices.size(), lost.size(), repeated, received.size());
    for (const auto& [moment, count] : edits)
        std::printf(" %s %d;", moment.c_str(), count);
    std::printf("\n");
    for (const char* moment : {"before a stage", "inside a stage", "after a stage"})
        EXPECT_GT(edits[moment], 10) << moment;
    EXPECT_GT(received.size(), 50u) << "the soak must exercise the dispatch";
}

} // namespace
