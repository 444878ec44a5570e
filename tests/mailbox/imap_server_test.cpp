/*
 * Runs T_Imap against real Dovecot servers: login forms, scans compared with POP3, message keys,
 * and the ways an IDLE ends. The servers are shared by all tests, so each test creates an account
 * of its own through the fixture, then logs in and scans. In the IDLE tests Idle blocks on a
 * second thread while the test thread delivers, deletes, wakes, cancels or kicks. Where the event
 * must fall inside the IDLE, the test counts the server's go-aheads from the trace and waits for
 * one first. It uses the connection again only once the future is ready.
 */
#include "app/summary_line.h"
#include "mailbox/imap.h"
#include "mailbox/pop3.h"
#include "support/mail_servers.h"
#include "support/sample_message.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <future>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

using Lines = std::vector<std::string>;
using namespace std::chrono_literals;

// Started at the first use and kept until the process ends. Accounts and mail therefore outlast a
// test, and a user name used twice would mix two tests' messages.
MailServers& Servers() {
    static MailServers servers;
    return servers;
}

constexpr const char* Password = "tajne-heslo";

// The mailbox of one test, read through IMAP (and POP3 where a test compares).
class ImapMailbox : public testing::Test {
protected:
    // Only fills in the settings; nothing connects before Login, so a test can still change the
    // host or spoil the password.
    void SetUpAccount(const std::string& user, const std::string& field) {
        user_ = user;
        Servers().CreateAccount(user, Password);
        imap.Hostname = field;
        imap.UserName = user;
        imap.Password = Password;
        // The servers' certificates are checked against this authority, so Login needs it before
        // TLS begins.
        imap.TrustFile = Servers().CertificateAuthority().string();
    }

    // Gives the id of the stored message, which DeleteMessage takes.
    std::string Deliver(const std::string& message) { return Servers().Deliver(user_, message); }

    // Needs a login first. It returns the lines a caller would compare, while imap.Summaries keeps
    // the fields behind them.
    Lines Scan() {
        imap.ScanHeaders();
        return SummaryLines(imap.Summaries);
    }

    Lines Pop3Scan() {
        T_Pop3 pop(nullptr);
        pop.Hostname = MailServers::kHost;
        pop.UserName = user_;
        pop.Password = Password;
        pop.Login();
        pop.ScanHeaders();
        Lines lines = SummaryLines(pop.Summaries);
        pop.Logout();
        return lines;
    }

    // Runs Idle on a thread of its own, as the watch does.
    std::future<T_Imap::TIdleEnd> IdleInBackground() {
        // The future of a std::async thread blocks in its destructor until the thread ends. A test
        // that returns early thus waits for Idle, and imap and wake outlive the thread using them.
        return std::async(std::launch::async, [this] { return imap.Idle(wake); });
    }

    // Traces the server's go-aheads; WaitForIdleCommands waits until that many IDLE commands are in effect.
    void CountIdleCommands() {
        // Called on the thread that runs Idle, hence the lock. It is set after the login and the
        // scan, so that only later go-aheads count, and before Idle starts, so that the handler
        // does not change under it.
        imap.OnTrace = [this](const std::string& text, TTraceLevel level) {
            if (level != tlReply || !text.starts_with("+ "))
                return;
            std::lock_guard lock(mutex_);
            ++idleCommands_;
            changed_.notify_all();
        };
    }
    bool WaitForIdleCommands(int count) {
        std::unique_lock lock(mutex_);
        // The predicate is checked before waiting, so a go-ahead that came earlier is not missed.
        // It asks for at least count, since renewals may already have gone further; false means 20
        // seconds passed.
        return changed_.wait_for(lock, 20s, [&] { return idleCommands_ >= count; });
    }

    T_Imap imap{nullptr};
    // Ends a running Idle with Woken and leaves the session usable, unlike the signal given to
    // SetCancelSignal, which ends it with Ended and closes.
    sockets::CancelSignal wake;
    std::string user_;

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    int idleCommands_ = 0;
};

TEST_F(ImapMailbox, EveryFormLogsInOverTls) {
    // With a scheme, with a port alone, with both, and in upper case. All five must end up
    // encrypted, those on port 143 too. The one object logs in five times, so a Logout must leave
    // it fit for the next Login.
    const std::string fields[] = {"imaps://localhost", "localhost:993", "imap://localhost", "localhost:143",
                                  "IMAPS://localhost:993"};
    SetUpAccount("imap-forms", "");
    Deliver(Message("Jedna"));
    for (const std::string& field : fields) {
        imap.Hostname = field;
        imap.Login();
        EXPECT_TRUE(imap.Secured()) << field;
        EXPECT_TRUE(imap.Ready()) << field;
        EXPECT_TRUE(imap.CanIdle()) << field;
        EXPECT_EQ(Scan().size(), 1u) << field;
        imap.Logout();
        EXPECT_FALSE(imap.Connected()) << field;
    }
}

// One mailbox read both ways: the same lines, byte for byte, whatever the headers hold.
TEST_F(ImapMailbox, GivesThePop3SummaryLinesOfTheSameMailbox) {
    SetUpAccount("imap-same-lines", "imaps://localhost");
    // In the 8-bit sender, \x65 is the letter e: written plainly after \xc8 it would be read as a
    // further hex digit of that escape.
    const std::string messages[] = {
        Message("Obyčejná"),
        // Folded and encoded.
        "From: =?UTF-8?B?RXZhIE5vdsOha292w6E=?=\r\n <eva@example.cz>\r\nDate: Wed, 2 Dec 2026 08:05:09 "
        "+0100\r\nMessage-ID: <fold@example.cz>\r\nSubject: =?ISO-8859-2?Q?P=F8=EDli=B9?=\r\n\tlong subject "
        "folded\r\n\r\nBody\r\n",
        // 8-bit bytes in the header, as some senders write them.
        "From: \xc8\x65sk\xe1 po\x9ata <info@posta.cz>\r\nDate: Thu, 3 Dec 2026 23:59:59 "
        "+0000\r\nMessage-ID: "
        "<8bit@example.cz>\r\nSubject: \xe8\xed\x9ala\r\n\r\nBody\r\n",
        // Missing headers: no Date, no Message-ID, no Subject.
        "From: anna@example.cz\r\n\r\nBody\r\n",
        // None of them at all, and other case and order.
        "X-Note: none\r\nSUBJECT: upper-case name\r\nfrom: lower@example.cz\r\n\r\nBody\r\n",
        // Repeated fields: the last one counts, in both.
        "From: first@example.cz\r\nFrom: second@example.cz\r\nDate: Fri, 4 Dec 2026 01:02:03 +0100\r\nDate: "
        "bogus\r\nSubject: one\r\nSubject: two\r\n\r\nBody\r\n",
        // A subject longer than a summary line keeps.
        "From: long@example.cz\r\nSubject: " + std::string(3000, 'x') + "\r\n\r\nBody\r\n",
    };
    for (const std::string& message : messages)
        Deliver(message);
    imap.Login();
    const Lines fromImap = Scan();
    imap.Logout();
    EXPECT_EQ(fromImap, Pop3Scan());
    // Equal lists alone would also pass if both scans came back empty; the count rules that out.
    EXPECT_EQ(fromImap.size(), std::size(messages));
    // The count stays readable after Logout.
    EXPECT_EQ(imap.NumberOfMails(), static_cast<int32_t>(std::size(messages)));
}

TEST_F(ImapMailbox, EmptyInboxScansToNothing) {
    SetUpAccount("imap-empty", "imaps://localhost");
    imap.Login();
    EXPECT_TRUE(Scan().empty());
    EXPECT_EQ(imap.NumberOfMails(), 0);
    // An empty mailbox is a scan that succeeded, so the session stays ready for the next one.
    EXPECT_TRUE(imap.Ready());
    Deliver(Message("Později"));
    EXPECT_EQ(Scan().size(), 1u); // on the same connection
}

// Each summary carries the mailbox's UIDVALIDITY and the message's UID: rising in mailbox order, the same
// for a message in every scan, and the POP3 scan of the same mailbox has its own UIDL instead.
TEST_F(ImapMailbox, SummariesCarryTheMailboxsOwnKeys) {
    SetUpAccount("imap-keys", "imaps://localhost");
    Deliver(Message("Prvni"));
    Deliver(Message("Druha"));
    imap.Login();
    imap.ScanHeaders();
    // A copy, because the next ScanHeaders fills Summaries anew.
    const std::vector<TMessageSummary> first = imap.Summaries;
    ASSERT_EQ(first.size(), 2u);
    // Zero is what a POP3 summary has in both fields, as checked below, so an IMAP key must not be
    // zero.
    EXPECT_NE(first[0].UidValidity, 0u);
    EXPECT_EQ(first[1].UidValidity, first[0].UidValidity);
    EXPECT_NE(first[0].Uid, 0u);
    EXPECT_LT(first[0].Uid, first[1].Uid);
    Deliver(Message("Treti"));
    imap.ScanHeaders();
    ASSERT_EQ(imap.Summaries.size(), 3u);
    EXPECT_EQ(imap.Summaries[0].Uid, first[0].Uid);
    EXPECT_EQ(imap.Summaries[1].Uid, first[1].Uid);
    EXPECT_LT(first[1].Uid, imap.Summaries[2].Uid);
    EXPECT_EQ(imap.Summaries[2].UidValidity, first[0].UidValidity);
    imap.Logout();
    T_Pop3 pop(nullptr);
    pop.Hostname = MailServers::kHost;
    pop.UserName = "imap-keys";
    pop.Password = Password;
    pop.Login();
    pop.ScanHeaders();
    ASSERT_EQ(pop.Summaries.size(), 3u);
    EXPECT_EQ(pop.Summaries[0].Uid, 0u);
    EXPECT_EQ(pop.Summaries[0].UidValidity, 0u);
    EXPECT_FALSE(pop.Summaries[0].Uidl.empty()) << "POP3 keys its messages by UIDL";
    pop.Logout();
}

TEST_F(ImapMailbox, WrongPasswordIsRefusedAndCloses) {
    SetUpAccount("imap-wrong-password", "imaps://localhost");
    imap.Password = "spatne";
    // The account exists and only the password is wrong. The refusal arrives as EProtocolError,
    // while a missing STARTTLS below gives ETcpIpError.
    EXPECT_THROW(imap.Login(), EProtocolError);
    EXPECT_FALSE(imap.Connected());
    EXPECT_FALSE(imap.Ready());
}

// The password never goes out where TLS could not begin.
TEST_F(ImapMailbox, ServerWithoutStartTlsGetsNoPassword) {
    SetUpAccount("imap-no-starttls", std::string("imap://") + MailServers::kNoStartTlsHost);
    std::vector<std::string> commands;
    imap.OnTrace = [&commands](const std::string& text, TTraceLevel level) {
        if (level == tlCommand)
            commands.push_back(text);
    };
    EXPECT_THROW(imap.Login(), ETcpIpError);
    EXPECT_FALSE(imap.Connected());
    // Neither way of sending a password may appear among the commands, not even as an attempt that
    // failed.
    for (const std::string& command : commands) {
        EXPECT_EQ(command.find("LOGIN"), std::string::npos) << command;
        EXPECT_EQ(command.find("AUTHENTICATE"), std::string::npos) << command;
    }
    // The trace shows the client's side only; the user name in the server's log would betray a
    // login attempt.
    EXPECT_EQ(Servers().Pop3Log().find("imap-no-starttls"), std::string::npos);
}

TEST_F(ImapMailbox, ServerWithoutIdleSaysSo) {
    SetUpAccount("imap-no-idle", std::string("imaps://") + MailServers::kNoIdleHost);
    Deliver(Message("Bez IDLE"));
    imap.Login();
    EXPECT_FALSE(imap.CanIdle());
    // Without IDLE the scan still works, so a caller can fall back to scanning at intervals.
    EXPECT_EQ(Scan().size(), 1u);
    imap.Logout();
}

TEST_F(ImapMailbox, MessageDeliveredWhileIdleEndsTheIdleAndTheNextScanSeesIt) {
    SetUpAccount("imap-idle-new", "imaps://localhost");
    Deliver(Message("Stará"));
    imap.Login();
    ASSERT_EQ(Scan().size(), 1u);
    CountIdleCommands();
    auto idle = IdleInBackground();
    // Without this wait the message could arrive before the IDLE began, which is the case of the
    // next test.
    ASSERT_TRUE(WaitForIdleCommands(1));
    const auto delivered = std::chrono::steady_clock::now();
    Deliver(Message("Nová", 2));
    ASSERT_EQ(idle.wait_for(20s), std::future_status::ready);
    EXPECT_EQ(idle.get(), T_Imap::TIdleEnd::NewMail);
    // Well below the 20 seconds allowed above, so the server's notice ended the IDLE and not some
    // long timeout.
    EXPECT_LT(std::chrono::steady_clock::now() - delivered, 5s);
    EXPECT_TRUE(imap.Ready());
    const Lines lines = Scan();
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_NE(lines[1].find("Nová"), std::string::npos) << lines[1];
}

TEST_F(ImapMailbox, MessageDeliveredBetweenTheScanAndTheIdleIsNotMissed) {
    SetUpAccount("imap-idle-gap", "imaps://localhost");
    imap.Login();
    ASSERT_TRUE(Scan().empty());
    Deliver(Message("Mezitím"));
    // Dovecot says EXISTS at the next command: the IDLE itself, whose go-ahead follows it.
    auto idle = IdleInBackground();
    // No go-ahead is awaited here: the message is already in the mailbox, and Idle must return on
    // its own.
    ASSERT_EQ(idle.wait_for(20s), std::future_status::ready);
    EXPECT_EQ(idle.get(), T_Imap::TIdleEnd::NewMail);
}

TEST_F(ImapMailbox, WakeEndsTheIdleAndKeepsTheConnection) {
    SetUpAccount("imap-idle-wake", "imaps://localhost");
    imap.Login();
    Scan();
    CountIdleCommands();
    auto idle = IdleInBackground();
    ASSERT_TRUE(WaitForIdleCommands(1));
    wake.Raise();
    ASSERT_EQ(idle.wait_for(20s), std::future_status::ready);
    EXPECT_EQ(idle.get(), T_Imap::TIdleEnd::Woken);
    // The same session must still scan after a wake, with no new login.
    EXPECT_TRUE(imap.Ready());
    Deliver(Message("Po probuzení"));
    EXPECT_EQ(Scan().size(), 1u);
}

TEST_F(ImapMailbox, IdleIsRenewedAndStillSeesTheNextMessage) {
    SetUpAccount("imap-idle-renew", "imaps://localhost");
    imap.Login();
    Scan();
    // Set before Idle starts. The third go-ahead is then due after about 200 ms: the first IDLE
    // and two renewals.
    imap.SetIdleRenewal(100ms);
    CountIdleCommands();
    auto idle = IdleInBackground();
    ASSERT_TRUE(WaitForIdleCommands(3)); // renewed twice
    Deliver(Message("Po obnovení"));
    ASSERT_EQ(idle.wait_for(20s), std::future_status::ready);
    EXPECT_EQ(idle.get(), T_Imap::TIdleEnd::NewMail);
}

TEST_F(ImapMailbox, ExpungedMessageIsNoNewMailButTheNextDeliveryIs) {
    SetUpAccount("imap-idle-expunge", "imaps://localhost");
    const std::string first = Deliver(Message("Smazaná"));
    Deliver(Message("Zůstane", 2));
    imap.Login();
    ASSERT_EQ(Scan().size(), 2u);
    CountIdleCommands();
    auto idle = IdleInBackground();
    ASSERT_TRUE(WaitForIdleCommands(1));
    // The mailbox goes from 2 messages to 1 and back to 2. Comparing the count with that of the
    // last scan would miss the new message, so the expunge has to be reckoned in.
    Servers().DeleteMessage(user_, first);
    // The expunge alone does not end the IDLE; the delivery that follows does.
    EXPECT_EQ(idle.wait_for(1s), std::future_status::timeout);
    Deliver(Message("Nová", 3));
    ASSERT_EQ(idle.wait_for(20s), std::future_status::ready);
    EXPECT_EQ(idle.get(), T_Imap::TIdleEnd::NewMail);
    const Lines lines = Scan();
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_NE(lines[0].find("Zůstane"), std::string::npos);
    EXPECT_NE(lines[1].find("Nová"), std::string::npos);
}

TEST_F(ImapMailbox, SessionEndedByTheServerEndsTheIdle) {
    SetUpAccount("imap-idle-kick", "imaps://localhost");
    imap.Login();
    Scan();
    CountIdleCommands();
    auto idle = IdleInBackground();
    ASSERT_TRUE(WaitForIdleCommands(1));
    Servers().KickImap(user_);
    ASSERT_EQ(idle.wait_for(20s), std::future_status::ready);
    // A session ended by the server is a result and not an exception; the cause is left in
    // IdleEndReason.
    EXPECT_EQ(idle.get(), T_Imap::TIdleEnd::Ended);
    EXPECT_FALSE(imap.Connected());
    EXPECT_FALSE(imap.IdleEndReason().empty());
}

// Cancelled, the IDLE says DONE and LOGOUT and closes at once, without waiting for the answer.
TEST_F(ImapMailbox, CancelledIdleLogsOutAtOnce) {
    SetUpAccount("imap-idle-cancel", "imaps://localhost");
    sockets::CancelSignal cancel;
    // Given before Login, so the signal is in place for the whole session.
    imap.SetCancelSignal(&cancel);
    imap.Login();
    Scan();
    CountIdleCommands();
    auto idle = IdleInBackground();
    ASSERT_TRUE(WaitForIdleCommands(1));
    const auto cancelled = std::chrono::steady_clock::now();
    cancel.Raise();
    ASSERT_EQ(idle.wait_for(20s), std::future_status::ready);
    EXPECT_EQ(idle.get(), T_Imap::TIdleEnd::Ended);
    EXPECT_LT(std::chrono::steady_clock::now() - cancelled, 2s);
    EXPECT_FALSE(imap.Connected());
    // Dovecot logs a session that said LOGOUT as "Logged out", one that merely went as "Disconnected".
    const std::string marker = "imap(" + user_ + ")";
    std::string log;
    // Dovecot writes its log line in its own time after the client has gone, so the log is read
    // again for up to 10 seconds.
    for (const auto until = std::chrono::steady_clock::now() + 10s;
         std::chrono::steady_clock::now() < until;) {
        // This log holds the IMAP sessions too, under the marker imap(user).
        log = Servers().Pop3Log();
        const std::size_t at = log.rfind(marker);
        // The last entry must have its line end, so that a half-written line is not judged. Either
        // ending stops the wait; the check after the loop accepts only "Logged out".
        if (at != std::string::npos && log.find('\n', at) != std::string::npos &&
            (log.find("Logged out", at) != std::string::npos ||
             log.find("Disconnected", at) != std::string::npos))
            break;
        std::this_thread::yield();
    }
    const std::size_t at = log.rfind(marker);
    ASSERT_NE(at, std::string::npos) << log;
    EXPECT_NE(log.find("Logged out", at), std::string::npos) << log.substr(at);
}

} // namespace
