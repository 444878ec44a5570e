// A long run of the watch against the real servers, with mail coming and going and faults at random: the
// SMTP server or the POP3 server stopped for a few cycles, connections cut by a relay at any point of a
// dialogue. Nothing owed may be lost, nothing confirmed may be sent again, and nothing may leak.
#include "app/watch.h"
#include "recording_view.h"
#include "sms/format.h"
#include "support/mail_servers.h"
#include "support/tcp_relay.h"
#include "support/valid_settings.h"
#include "tcpip/pop3.h"
#include "tcpip/smtp.h"

#include <gtest/gtest.h>

#include <malloc.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <random>
#include <regex>
#include <set>

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define PIPSTER_SANITIZER_HEAP 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
#define PIPSTER_SANITIZER_HEAP 1
#endif
#endif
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

std::size_t ResidentKiB() {
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);)
        if (line.starts_with("VmRSS:"))
            return std::stoul(line.substr(6));
    return 0;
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
    return "From: Eva <eva" + std::to_string(number) + "@example.cz>\r\nDate: Mon, " + std::to_string(day) +
           " Dec 2026 10:2" + std::to_string(number % 10) + ":00 +0100\r\nMessage-ID: <" + Token(number) +
           "@example.cz>\r\nSubject: " + Token(number) + "\r\n\r\nHello.\r\n";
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
    const std::string user = "soak";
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

        const std::vector<std::string> previousBefore = watch.PreviousList;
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
            ASSERT_EQ(watch.CurrentList.size(), mailbox.size()) << "cycle " << cycle;
            for (const auto& message : mailbox)
                owed.insert(message.first);
        }
        if (StageShown(watch_text::Sending) && view.stage.empty()) {
            ++sendsConfirmed;
            const std::size_t received = ReceivedCount();
            std::vector<std::string> sent = pendingBefore;
            for (const std::string& line : watch.CurrentList)
                if (!Contains(previousBefore, line) && !Contains(pendingBefore, line) &&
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
            baseResident = ResidentKiB();
            baseHeap = HeapInUse();
        }
    }
    const std::size_t endDescriptors = OpenDescriptors();
    const std::size_t endResident = ResidentKiB();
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

} // namespace
