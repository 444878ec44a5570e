// The scan on a kept IMAP connection against Dovecot, step by seeded step: messages arrive and are deleted,
// some told in IDLE, and the session is ended by the server or made anew. After every step the summaries
// the kept connection gives are those a fresh connection's full scan gives, message for message.
#include "mailbox/imap.h"
#include "support/mail_servers.h"
#include "support/sample_message.h"

#include <gtest/gtest.h>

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

auto Fields(const TMessageSummary& s) {
    return std::tie(s.Sender, s.Date, s.Time, s.Size, s.MessageId, s.Subject, s.Refused, s.UidValidity,
                    s.Uid);
}

void ExpectSame(const std::vector<TMessageSummary>& kept, const std::vector<TMessageSummary>& full) {
    ASSERT_EQ(kept.size(), full.size());
    for (std::size_t n = 0; n < kept.size(); ++n)
        EXPECT_TRUE(Fields(kept[n]) == Fields(full[n]))
            << "message " << n + 1 << ": " << kept[n].Subject << " against " << full[n].Subject;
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
    enum class Step { Arrival, Arrivals, Deletion, DeletionAndArrivalInIdle, Kick, NewLogin };
    const std::vector<Step> steps = {Step::Arrival,  Step::Arrival,  Step::Arrivals,
                                     Step::Deletion, Step::Deletion, Step::DeletionAndArrivalInIdle,
                                     Step::Kick,     Step::NewLogin};
    for (const uint32_t seed : {1u, 2u, 3u}) {
        SCOPED_TRACE("seed " + std::to_string(seed));
        std::mt19937 random(seed);
        const std::string user = "imap-kept-" + std::to_string(seed);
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
        uint32_t highest = 0; // of the UIDs the connection read
        int delivered = 0;
        const auto deliver = [&] {
            ++delivered;
            const std::string subject = "Zprava " + std::to_string(seed) + "-" + std::to_string(delivered);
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
            }
            if (step == Step::Kick) {
                // The server's BYE ends the first scan after it, as it ends the watch's cycle.
                if (imap.Ready()) {
                    EXPECT_ANY_THROW(imap.ScanHeaders());
                }
                imap.Login();
            }
            ASSERT_TRUE(imap.Ready());
            fetches.clear();
            imap.ScanHeaders();
            // The kept connection asks only for what lies above the highest UID; a new one asks for all.
            ASSERT_EQ(fetches.size(), 1u);
            EXPECT_EQ(fetches[0].substr(0, fetches[0].find(':')),
                      "UID FETCH " + std::to_string(kept ? highest + 1 : 1));
            const std::vector<TMessageSummary> full = FullScan(user);
            ExpectSame(imap.Summaries, full);
            EXPECT_EQ(imap.Missed(), 0u);
            if (!kept)
                highest = 0;
            for (const TMessageSummary& summary : imap.Summaries)
                highest = std::max(highest, summary.Uid);
        }
        imap.Logout();
    }
}

} // namespace
