#include "app/summary_line.h"
#include "mailbox/pop3.h"
#include "support/command_trace.h"
#include "support/mail_servers.h"
#include "support/scan_places.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

namespace {

using Lines = std::vector<std::string>;

MailServers& Servers() {
    static MailServers servers;
    return servers;
}

// The bare line connection, reading the POP3 greeting itself.
class Greeting : public T_TcpIp {
public:
    Greeting() : T_TcpIp(nullptr) {
        Hostname = MailServers::kHost;
        Port = MailServers::kPop3Port;
    }
    std::string Read() {
        std::string line;
        ReadLine(Socket, line);
        return line;
    }
};

TEST(Pop3Server, LineConnectionReadsTheGreeting) {
    Greeting connection;
    connection.Login();
    EXPECT_TRUE(connection.Connected());
    const std::string greeting = connection.Read();
    EXPECT_EQ(greeting.substr(0, 4), "+OK ") << greeting;
    EXPECT_EQ(greeting.find('\r'), std::string::npos);
    connection.Logout();
    EXPECT_FALSE(connection.Connected());
}

class Pop3Scan : public testing::Test {
protected:
    // Each test its own mailbox.
    void SetUpAccount(const std::string& user) {
        user_ = user;
        Servers().CreateAccount(user, "tajne-heslo");
        pop.Hostname = MailServers::kHost;
        pop.UserName = user;
        pop.Password = "tajne-heslo";
    }

    std::string Deliver(const std::string& message) { return Servers().Deliver(user_, message); }

    // A session that continues the last scan, as the watch's do: the lines of every message it holds.
    Lines Scan() {
        pop.ContinueFrom = pop.ScanNumber();
        pop.Login();
        pop.ScanHeaders();
        held_ = ResolvedSummaries(pop, held_);
        pop.Logout();
        EXPECT_TRUE(pop.Messages.empty());
        EXPECT_FALSE(pop.Connected());
        return SummaryLines(held_);
    }

    T_Pop3 pop{nullptr};
    std::string user_;
    std::vector<TMessageSummary> held_; // every message of the last scan
};

TEST_F(Pop3Scan, EmptyMailbox) {
    SetUpAccount("empty");
    EXPECT_TRUE(Scan().empty());
    EXPECT_EQ(pop.NumberOfMails(), 0);
}

// The sizes are those of the messages with CR LF line ends, as Dovecot counts them.
const std::string WithSubject = "From: Eva Nova <eva@example.cz>\r\n"
                                "Date: Sat, 23 Sep 2000 13:43:55 +0200\r\n"
                                "Message-ID: <a1@example.cz>\r\n"
                                "Subject: Nabidka\r\n"
                                "\r\n"
                                "Dobry den,\r\n"
                                "posilam nabidku.\r\n";
const std::string WithoutSubject = "From: petr@example.cz\r\n"
                                   "Date: Mon, 4 Dec 2000 9:05:07 +0100\r\n"
                                   "Message-Id: <ignored@example.cz>\r\n"
                                   "\r\n"
                                   "Ahoj\r\n";
const std::string FoldedSubject = "From: jana@example.cz\r\n"
                                  "Subject: Prvni cast\r\n"
                                  " druha cast\r\n"
                                  "Date: Tue, 05 Mar 2002 23:01:02 +0100\r\n"
                                  "\r\n"
                                  "From: the first body line counts too\r\n"
                                  "the second does not\r\n";

TEST_F(Pop3Scan, SummaryLinesByteForByte) {
    SetUpAccount("three");
    Deliver(WithSubject);
    Deliver(WithoutSubject);
    Deliver(FoldedSubject);

    const Lines expected = {
        "Eva Nova <eva@example.cz>\a23.9.\a13:43:55\a" + std::to_string(WithSubject.size()) +
            "\a<a1@example.cz>\aNabidka",
        "petr@example.cz\a4.12.\a 9:05:07\a" + std::to_string(WithoutSubject.size()) + "\a",
        "the first body line counts too\a05.3.\a23:01:02\a" + std::to_string(FoldedSubject.size()) +
            "\a\aPrvni cast druha cast",
    };
    EXPECT_EQ(Scan(), expected);
    EXPECT_EQ(pop.NumberOfMails(), 3);
}

TEST_F(Pop3Scan, MessagesDeletedBetweenScans) {
    SetUpAccount("deletions");
    Deliver(WithSubject);
    const std::string middle = Deliver(WithoutSubject);
    Deliver(FoldedSubject);
    const Lines before = Scan();
    ASSERT_EQ(before.size(), 3u);

    Servers().DeleteMessage(user_, middle);
    EXPECT_EQ(Scan(), (Lines{before[0], before[2]}));
    EXPECT_EQ(pop.NumberOfMails(), 2);

    Servers().RemoveAllMessages(user_);
    EXPECT_TRUE(Scan().empty());
}

// Dovecot pipelines: more messages than the client queues commands for at once, every line in its place.
TEST_F(Pop3Scan, LargeMailboxInMailboxOrder) {
    SetUpAccount("large");
    Lines expected;
    for (int i = 1; i <= 3 * T_Pop3::PipelineBatch + 5; ++i) {
        const std::string n = std::to_string(i);
        const std::string message = "From: eva@example.cz\r\nDate: Sat, 23 Sep 2000 13:43:55 +0200\r\n"
                                    "Message-ID: <" +
                                    n + "@example.cz>\r\nSubject: Zprava " + n + "\r\n\r\nText " +
                                    std::string(static_cast<std::size_t>(i), 'x') + "\r\n";
        Deliver(message);
        expected.push_back("eva@example.cz\a23.9.\a13:43:55\a" + std::to_string(message.size()) + "\a<" + n +
                           "@example.cz>\aZprava " + n);
    }
    EXPECT_EQ(Scan(), expected);
}

// Dovecot lists PIPELINING. A component that scans as the watch cycle does (Logout right after the scan)
// sends its later sessions ahead and reads what a client that sends one command at a time reads; a wrong
// password sent ahead is refused as it is otherwise, and the session after it goes one command at a time.
TEST_F(Pop3Scan, LaterSessionsSendAheadAndReadTheSame) {
    SetUpAccount("ahead");
    Deliver(WithSubject);
    Deliver(WithoutSubject);
    Lines trace;
    pop.QuitAfterScan = true;
    pop.OnTrace = [&trace](const std::string& text, TTraceLevel level) {
        if (level != tlSocket)
            trace.push_back(text);
    };
    ASSERT_EQ(Scan().size(), 2u);
    EXPECT_EQ(SentTogether(trace, "USER ahead"), Lines{"USER ahead"});
    EXPECT_EQ(SentTogether(trace, "TOP 2 1"), (Lines{"TOP 2 1", "TOP 1 1", "QUIT"}));

    Deliver(FoldedSubject);
    trace.clear();
    const Lines ahead = Scan();
    EXPECT_EQ(SentTogether(trace, "USER ahead"), (Lines{"USER ahead", "PASS *****", "LIST"}));
    // Dovecot lists UIDL too: the list goes with CAPA, and only the new message's header is read.
    EXPECT_EQ(SentTogether(trace, "CAPA"), (Lines{"CAPA", "UIDL"}));
    EXPECT_EQ(SentTogether(trace, "TOP 3 1"), (Lines{"TOP 3 1", "QUIT"}));
    EXPECT_EQ(pop.Places, (std::vector<uint32_t>{0, 1, TMailbox::ReadNow}));
    T_Pop3 oneAtATime(nullptr);
    oneAtATime.Hostname = pop.Hostname;
    oneAtATime.UserName = pop.UserName;
    oneAtATime.Password = pop.Password;
    oneAtATime.Login();
    oneAtATime.ScanHeaders();
    EXPECT_EQ(ahead, SummaryLines(oneAtATime.Summaries));
    oneAtATime.Logout();

    pop.Password = "spatne";
    trace.clear();
    try {
        pop.Login();
        ADD_FAILURE() << "login with a wrong password succeeded";
    } catch (const EProtocolError& error) {
        EXPECT_EQ(error.ReplyNumber, 500);
        EXPECT_EQ(std::string(error.what()).substr(0, 4), "-ERR");
    }
    EXPECT_EQ(SentTogether(trace, "USER ahead"), (Lines{"USER ahead", "PASS *****", "LIST"}));
    EXPECT_FALSE(pop.Connected());
    pop.Password = "tajne-heslo";
    trace.clear();
    EXPECT_EQ(Scan(), ahead);
    EXPECT_EQ(SentTogether(trace, "USER ahead"), Lines{"USER ahead"});
    EXPECT_FALSE(pop.Continued()) << "the failed session forgot the ids";
}

// Seeded runs of arrivals, deletions, messages rewritten to a new size and failed sessions. Each session is
// a new connection whose scan continues the last: after every step the messages the caller holds (the
// last scan's, resolved when it continued the one before) are those a fresh component's full scan gives,
// and the scan read only the headers that scan lacked or whose size changed. It reads all of them after a
// failed session, for a stale number, or after a scan of at most one message, which asks no CAPA and so no
// UIDL; the session after such a full scan continues again.
TEST_F(Pop3Scan, ContinuedScansMatchFullScans) {
    for (const unsigned seed : {1u, 2u, 3u}) {
        SCOPED_TRACE(seed);
        SetUpAccount("continued" + std::to_string(seed));
        std::mt19937 random(seed);
        std::size_t tops = 0;
        T_Pop3 watched(nullptr);
        watched.Hostname = MailServers::kHost;
        watched.UserName = user_;
        watched.Password = "tajne-heslo";
        watched.QuitAfterScan = true;
        watched.OnTrace = [&tops](const std::string& text, TTraceLevel level) {
            if (level == tlCommand && text.starts_with("TOP "))
                ++tops;
        };
        std::vector<TMessageSummary> held; // every message of the last scan
        uint64_t earlier = 0;              // the number of the scan before the last
        bool continues = false;            // the next scan can continue the last one
        std::size_t changed = 0;           // messages new or rewritten since the last scan
        int written = 0;
        const auto message = [&random, &written] {
            const std::string n = std::to_string(++written);
            return "From: Eva " + n + " <eva@example.cz>\r\nDate: Sat, " + std::to_string(1 + random() % 28) +
                   " Sep 2000 13:" + std::to_string(10 + random() % 50) + ":55 +0200\r\nMessage-ID: <" + n +
                   "@example.cz>\r\nSubject: Zprava " + n + "\r\n\r\nText " +
                   std::string(random() % 200, 'x') + "\r\n";
        };
        for (int step = 0; step < 30; ++step) {
            SCOPED_TRACE(step);
            const std::size_t action = random() % 8;
            bool stale = false;
            if (action <= 2) {
                for (std::size_t count = 1 + random() % 3; count > 0; --count, ++changed)
                    Deliver(message());
            } else if (action <= 4) {
                const std::vector<std::string> ids = Servers().Messages(user_);
                if (!ids.empty())
                    Servers().DeleteMessage(user_, ids[random() % ids.size()]);
            } else if (action == 5) {
                // A message read before gets another header and size under its UIDL.
                const std::vector<std::string> ids = Servers().Messages(user_);
                ASSERT_EQ(ids.size(), held.size());
                if (!ids.empty()) {
                    const std::size_t index = random() % ids.size();
                    std::string text = message();
                    if (static_cast<int64_t>(text.size()) == held[index].Size)
                        text.insert(text.size() - 2, "!"); // the size tells the change
                    Servers().RewriteMessage(user_, ids[index], text);
                    ++changed;
                }
            } else if (action == 6) {
                watched.Password = "spatne";
                EXPECT_THROW(watched.Login(), EProtocolError);
                watched.Password = "tajne-heslo";
                continues = false;
            } else {
                stale = true;
                continues = false;
            }
            tops = 0;
            watched.ContinueFrom = stale ? earlier : watched.ScanNumber();
            earlier = watched.ScanNumber();
            watched.Login();
            watched.ScanHeaders();
            held = ResolvedSummaries(watched, held);
            watched.Logout();
            const std::size_t count = held.size();
            const bool continued = continues && count > 1;
            EXPECT_EQ(watched.Continued(), continued);
            EXPECT_EQ(tops, continued ? changed : count) << "TOP commands";
            EXPECT_EQ(watched.Summaries.size(), tops);
            continues = count > 1;
            changed = 0;

            T_Pop3 full(nullptr);
            full.Hostname = watched.Hostname;
            full.UserName = watched.UserName;
            full.Password = watched.Password;
            full.Login();
            full.ScanHeaders();
            EXPECT_EQ(FirstDifference(held, full.Summaries), "");
            full.Logout();
        }
    }
}

TEST_F(Pop3Scan, WrongPasswordIsRefused) {
    SetUpAccount("refused");
    pop.Password = "spatne";
    try {
        pop.Login();
        FAIL() << "login with a wrong password succeeded";
    } catch (const EProtocolError& error) {
        EXPECT_EQ(error.ReplyNumber, 500);
        EXPECT_EQ(std::string(error.what()).substr(0, 4), "-ERR");
    }
}

} // namespace
