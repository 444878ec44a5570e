// The scan on a kept IMAP connection against Dovecot, step by random step: messages arrive and are deleted
// (several at once too), some told in IDLE, the session is ended by the server or made anew, or the caller
// asks to continue an older scan than the last. After every step the messages the caller holds (the last
// scan's, resolved when it continued the one before) are those a fresh connection's full scan gives,
// message for message, and a continued scan read only the messages above the highest UID it held.
#include "mailbox/imap.h"
#include "support/mail_servers.h"
#include "support/sample_message.h"
#include "support/scan_places.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <random>
#include <string>
#include <tuple>
#include <vector>

namespace {

MailServers& Servers() {
    static MailServers servers;
    return servers;
}

constexpr const char* Password = "tajne-heslo";

void PointAt(T_Imap& imap, const std::string& user) {
    imap.Hostname = "imaps://localhost";
    imap.UserName = user;
    imap.Password = Password;
    imap.TrustFile = Servers().CertificateAuthority().string();
}

std::vector<TMessageSummary> FullScan(const std::string& user) {
    T_Imap imap(nullptr);
    PointAt(imap, user);
    imap.Login();
    imap.ScanHeaders();
    std::vector<TMessageSummary> summaries = imap.Summaries;
    imap.Logout();
    return summaries;
}

TEST(ImapKeptScanServer, GivesAfterEveryStepWhatAFullScanGives) {
    enum class Step {
        Arrival,
        Arrivals,
        Deletion,
        Deletions,
        DeletionAndArrivalInIdle,
        Kick,
        NewLogin,
        Stale
    };
    const std::vector<Step> steps = {Step::Arrival,
                                     Step::Arrival,
                                     Step::Arrivals,
                                     Step::Deletion,
                                     Step::Deletion,
                                     Step::Deletions,
                                     Step::DeletionAndArrivalInIdle,
                                     Step::Kick,
                                     Step::NewLogin,
                                     Step::Stale};
    for (const uint32_t run : {1u, 2u, 3u}) {
        SCOPED_TRACE("run " + std::to_string(run));
        std::mt19937 random(run);
        const std::string user = "imap-kept-" + std::to_string(run);
        Servers().CreateAccount(user, Password);
        T_Imap imap(nullptr);
        PointAt(imap, user);
        std::vector<std::string> fetches; // the FETCH commands of the step's scan
        imap.OnTrace = [&fetches](const std::string& text, TTraceLevel level) {
            if (level == tlCommand && text.find(" UID FETCH ") != std::string::npos)
                fetches.push_back(text.substr(text.find(" UID FETCH ") + 1));
        };
        imap.Login();
        imap.ScanHeaders();
        std::vector<TMessageSummary> held = imap.Summaries; // every message of the last scan
        uint64_t earlier = 0;                               // the number of the scan before the last
        uint32_t highest = 0;                               // of the UIDs the connection read
        int delivered = 0;
        const auto deliver = [&] {
            ++delivered;
            const std::string subject = "Zprava " + std::to_string(run) + "-" + std::to_string(delivered);
            TSampleMessage message{.Date = "Tue, " + std::to_string(1 + random() % 28) +
                                           " Dec 2026 10:15:00 +0100",
                                   .MessageId = subject + "@example.cz",
                                   .Subject = subject,
                                   .Body = std::string(random() % 3000, 'x')};
            Servers().Deliver(user, MessageText(message));
        };
        const auto deleteOne = [&] {
            const std::vector<std::string> ids = Servers().Messages(user);
            if (!ids.empty())
                Servers().DeleteMessage(user, ids[random() % ids.size()]);
        };
        for (int round = 0; round < 24; ++round) {
            const Step step = steps[random() % steps.size()];
            SCOPED_TRACE("step " + std::to_string(round) + ": " + std::to_string(static_cast<int>(step)));
            bool kept = true;
            switch (step) {
            case Step::Arrival:
                deliver();
                break;
            case Step::Arrivals:
                for (int n = 0; n < 3; ++n)
                    deliver();
                break;
            case Step::Deletion:
                deleteOne();
                break;
            case Step::Deletions:
                for (int n = 0; n < 3; ++n)
                    deleteOne();
                break;
            case Step::DeletionAndArrivalInIdle: {
                deleteOne();
                deliver();
                sockets::CancelSignal wake;
                ASSERT_EQ(imap.Idle(wake), T_Imap::TIdleEnd::NewMail) << imap.IdleEndReason();
                break;
            }
            case Step::Kick:
                Servers().KickImap(user);
                deliver();
                kept = false;
                break;
            case Step::NewLogin:
                imap.Login();
                kept = false;
                break;
            case Step::Stale:
                deliver();
                kept = false;
                break;
            }
            // The caller asks to continue the last scan, but for an older number in a stale step.
            imap.ContinueFrom = step == Step::Stale ? earlier : imap.ScanNumber();
            if (step == Step::Kick) {
                // The server's BYE ends the first scan after it, as it ends the watch's cycle.
                if (imap.Ready()) {
                    EXPECT_ANY_THROW(imap.ScanHeaders());
                }
                imap.Login();
            }
            earlier = imap.ScanNumber();
            ASSERT_TRUE(imap.Ready());
            fetches.clear();
            imap.ScanHeaders();
            // The kept connection asks only for what lies above the highest UID; a new one asks for all.
            ASSERT_EQ(fetches.size(), 1u);
            EXPECT_EQ(fetches[0].substr(0, fetches[0].find(':')),
                      "UID FETCH " + std::to_string(kept ? highest + 1 : 1));
            EXPECT_EQ(imap.Continued(), kept);
            held = ResolvedSummaries(imap, held);
            const std::vector<TMessageSummary> full = FullScan(user);
            EXPECT_EQ(FirstDifference(held, full), "");
            EXPECT_EQ(imap.Missed(), 0u);
            // A continued scan read the messages above the highest UID, and only those.
            if (!kept)
                highest = 0;
            const auto isNew = [highest](const TMessageSummary& summary) { return summary.Uid > highest; };
            EXPECT_EQ(imap.Summaries.size(),
                      static_cast<std::size_t>(std::count_if(full.begin(), full.end(), isNew)));
            EXPECT_TRUE(std::all_of(imap.Summaries.begin(), imap.Summaries.end(), isNew));
            for (const TMessageSummary& summary : imap.Summaries)
                highest = std::max(highest, summary.Uid);
        }
        imap.Logout();
    }
}

} // namespace
