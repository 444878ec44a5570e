#include "app/summary_line.h"
#include "mailbox/pop3.h"
#include "support/command_trace.h"
#include "support/failure_text.h"
#include "support/scan_places.h"
#include "support/scripted_server.h"

#include <gtest/gtest.h>

#include <sys/socket.h>

#include <algorithm>
#include <optional>
#include <tuple>

using namespace scripted;
using namespace std::chrono_literals;

namespace {

// T_Pop3 pointed at a scripted server, recording its trace.
class Pop3 : public T_Pop3 {
public:
    explicit Pop3(uint16_t port) : T_Pop3(nullptr) {
        Port = port;
        TimeLimit = 5s;
        Hostname = "127.0.0.1";
        UserName = "eva";
        Password = "tajne heslo";
        OnTrace = [this](const std::string& s, TTraceLevel level) {
            if (level != tlSocket)
                trace.push_back(s);
        };
    }
    void UsePort(uint16_t port) { Port = port; }
    std::vector<std::string> trace;
};

// The greeting, USER, PASS and LIST with the given LIST reply body (lines with CR LF, then ".").
Script LoginWith(const std::string& listing) {
    return {Say("+OK ready\r\n"),
            Expect("USER eva"),
            Say("+OK\r\n"),
            Expect("PASS tajne heslo"),
            Say("+OK\r\n"),
            Expect("LIST"),
            Say("+OK 2 messages\r\n" + listing + ".\r\n")};
}

const Script Quit = {Expect("QUIT"), Say("+OK bye\r\n")};

// A scan of more than one message asks CAPA first; these servers do not pipeline.
const Script NoCapa = {Expect("CAPA"), Say("-ERR unknown command\r\n")};

std::string Top(const std::string& subject) {
    return "+OK\r\nFrom: eva@example.cz\r\nDate: Sat, 23 Sep 2000 13:43:55 +0200\r\nSubject: " + subject +
           "\r\n\r\nbody\r\n.\r\n";
}

std::string Line(const std::string& subject, const std::string& size) {
    return "eva@example.cz\x07"
           "23.9.\x07"
           "13:43:55\x07" +
           size + "\x07\x07" + subject;
}

// The scan is the same whatever the server says to CAPA. A server that pipelines gets all TOP commands
// before its first reply: a client that waited for each reply would stall this script.
TEST(Pop3Scan, SendsTopLastFirstAndKeepsMailboxOrder) {
    const Script oneAtATime = {Expect("TOP 3 1"),       Say(Top("three")), Expect("TOP 2 1"),
                               Say("-ERR no such\r\n"), Expect("TOP 1 1"), SayBytewise(Top("one"))};
    const Script pipelined = {Expect("TOP 3 1"), Expect("TOP 2 1"),       Expect("TOP 1 1"),
                              Say(Top("three")), Say("-ERR no such\r\n"), SayBytewise(Top("one"))};
    const std::pair<const char*, Script> cases[] = {
        {"no CAPA", Join({NoCapa, oneAtATime})},
        {"CAPA without PIPELINING",
         Join({{Expect("CAPA"), Say("+OK\r\nTOP\r\nUIDL\r\nSASL PIPELINING\r\n.\r\n"), Expect("UIDL"),
                Say("-ERR not now\r\n")},
               oneAtATime})},
        {"PIPELINING", Join({{Expect("CAPA"), Say("+OK\r\nTOP\r\npipelining\r\n.\r\n")}, pipelined})},
    };
    for (const auto& [name, scan] : cases) {
        SCOPED_TRACE(name);
        ScriptedServer server({Join({LoginWith("1 100\r\n2 0512\r\n3 300\r\n"), scan, Quit})});
        Pop3 pop(server.Port());
        pop.Login();
        EXPECT_EQ(pop.NumberOfMails(), 3);
        ASSERT_EQ(pop.Messages.size(), 3u);
        EXPECT_EQ(pop.Messages[1].Size, 512) << "0512 parses as 512";
        pop.ScanHeaders();
        const std::vector<std::string> expected = {Line("one", "100"), "\x07\x07\x07\x07",
                                                   Line("three", "300")};
        EXPECT_EQ(SummaryLines(pop.Summaries), expected);
        pop.Logout();
        EXPECT_TRUE(pop.Messages.empty());
        EXPECT_EQ(pop.NumberOfMails(), 3) << "Logout keeps the count";
        EXPECT_EQ(server.Finish(), "");
    }
}

// A client whose socket takes only a few kilobytes of commands at a time.
class SmallSendBufferPop3 : public Pop3 {
public:
    using Pop3::Pop3;

protected:
    void OpenSocket(int& socket, uint16_t port, uint32_t address) override {
        Pop3::OpenSocket(socket, port, address);
        const int size = 4096;
        ASSERT_EQ(::setsockopt(socket, SOL_SOCKET, SO_SNDBUF, &size, sizeof size), 0);
    }
};

// A pipelining server that reads the first few commands, then writes the replies to every message, megabytes
// of them, before it reads another. A client that only wrote would fill the server's receive buffer and its
// own send buffer with commands and wait there, while the server waits for its replies to be read: the
// scan must read them while it still has commands to send.
TEST(Pop3Scan, PipelinedScanReadsRepliesWhileTheServerStopsReading) {
    constexpr int Count = 20000;
    constexpr int ReadFirst = 4;
    std::string listing;
    for (int number = 1; number <= Count; ++number)
        listing += std::to_string(number) + " 400\r\n";
    Script script = Join({LoginWith(listing), {Expect("CAPA"), Say("+OK\r\nPIPELINING\r\n.\r\n")}});
    const std::string filler = "Received: from relay " + std::string(400, 'x') + "\r\n";
    std::string replies;
    for (int number = Count; number >= 1; --number) {
        if (number > Count - ReadFirst)
            script.push_back(Expect("TOP " + std::to_string(number) + " 1"));
        replies += "+OK\r\n" + filler + Top(std::to_string(number)).substr(5);
    }
    script.push_back(Say(replies));
    for (int number = Count - ReadFirst; number >= 1; --number)
        script.push_back(Expect("TOP " + std::to_string(number) + " 1"));
    ScriptedServer server({Join({script, Quit})});
    SmallSendBufferPop3 pop(server.Port());
    pop.OnTrace = nullptr;
    pop.Login();
    pop.ScanHeaders();
    ASSERT_EQ(pop.Summaries.size(), static_cast<std::size_t>(Count));
    std::size_t misplaced = 0;
    for (int number = 1; number <= Count; ++number)
        misplaced += SummaryLine(pop.Summaries[static_cast<std::size_t>(number - 1)]) !=
                     Line(std::to_string(number), "400");
    EXPECT_EQ(misplaced, 0u) << "every line in mailbox order";
    pop.Logout();
    EXPECT_EQ(server.Finish(), "");
}

const std::string Listing = "1 100\r\n2 200\r\n3 300\r\n";
const std::string Pipelining = "+OK\r\nTOP\r\nPIPELINING\r\n.\r\n";
const std::string TopReplies = Top("three") + Top("two") + Top("one");
const std::vector<std::string> Lines = {Line("one", "100"), Line("two", "200"), Line("three", "300")};

// The session that learns: a login one command at a time, then CAPA listing PIPELINING; the TOP commands and
// QUIT all arrive before the first reply to them.
const Script Learning = Join({LoginWith(Listing),
                              {Expect("CAPA"), Say(Pipelining), Expect("TOP 3 1"), Expect("TOP 2 1"),
                               Expect("TOP 1 1"), Expect("QUIT"), Say(TopReplies + "+OK bye\r\n")}});

// A session of a client that knows the server pipelines, up to its TOP commands and QUIT: the server
// answers nothing before it has read USER, PASS and LIST, nor before CAPA, every TOP and QUIT.
Script SentAhead(const std::string& loginReplies, const std::string& scanReplies) {
    return {Say("+OK ready\r\n"), Expect("USER eva"), Expect("PASS tajne heslo"),
            Expect("LIST"),       Say(loginReplies),  Expect("CAPA"),
            Expect("TOP 3 1"),    Expect("TOP 2 1"),  Expect("TOP 1 1"),
            Expect("QUIT"),       Say(scanReplies)};
}
const std::string LoginReplies = "+OK\r\n+OK\r\n+OK 3 messages\r\n" + Listing + ".\r\n";

// A scan as the watch cycle runs it: the Disconnect stage follows.
class WatchedPop3 : public Pop3 {
public:
    explicit WatchedPop3(uint16_t port) : Pop3(port) { QuitAfterScan = true; }
    std::vector<std::string> Session() {
        trace.clear();
        Login();
        ScanHeaders();
        std::vector<std::string> lines = SummaryLines(Summaries);
        Logout();
        return lines;
    }
};

// A server that listed PIPELINING is sent, from the next session on, USER, PASS and LIST together and CAPA
// with the TOP commands and QUIT: the same commands in the same order, without the round trips between
// them. A client that waited for each reply would stall these scripts.
TEST(Pop3Session, ServerKnownToPipelineGetsTheDialogueAhead) {
    const Script known = SentAhead(LoginReplies, Pipelining + TopReplies + "+OK bye\r\n");
    ScriptedServer server({Learning, known, known});
    WatchedPop3 pop(server.Port());
    EXPECT_EQ(pop.Session(), Lines);
    EXPECT_EQ(SentTogether(pop.trace, "USER eva"), (std::vector<std::string>{"USER eva"}))
        << "the first session learns: one command at a time";
    EXPECT_EQ(SentTogether(pop.trace, "TOP 3 1"),
              (std::vector<std::string>{"TOP 3 1", "TOP 2 1", "TOP 1 1", "QUIT"}));
    for (int session = 2; session <= 3; ++session) {
        SCOPED_TRACE(session);
        EXPECT_EQ(pop.Session(), Lines);
        EXPECT_EQ(SentTogether(pop.trace, "USER eva"),
                  (std::vector<std::string>{"USER eva", "PASS *****", "LIST"}));
        EXPECT_EQ(SentTogether(pop.trace, "CAPA"),
                  (std::vector<std::string>{"CAPA", "TOP 3 1", "TOP 2 1", "TOP 1 1", "QUIT"}));
        EXPECT_EQ(std::count(pop.trace.begin(), pop.trace.end(), "+OK bye"), 1) << "Logout read QUIT's reply";
        EXPECT_FALSE(pop.Connected());
    }
    EXPECT_EQ(server.Finish(), "");
}

// After each of these the next session goes one command at a time again, as a server never asked is.
TEST(Pop3Session, WhatTheClientForgetsAboutPipelining) {
    struct Case {
        const char* name;
        Script session;               // the session after the one that learnt
        const char* failure;          // what it raises, if anything
        const char* nextUser = "eva"; // the account of the session after it
        const char* nextHost = "127.0.0.1";
    };
    const Case cases[] = {
        {"another account", {}, "", "jana"},
        {"another server field", {}, "", "eva", "localhost"},
        {"CAPA no longer lists PIPELINING",
         SentAhead(LoginReplies, "+OK\r\nTOP\r\n.\r\n" + TopReplies + "+OK bye\r\n"), ""},
        {"the password refused",
         {Say("+OK ready\r\n"), Expect("USER eva"), Expect("PASS tajne heslo"), Expect("LIST"),
          Say("+OK\r\n-ERR [AUTH] Authentication failed.\r\n-ERR not logged in\r\n"), Expect("QUIT"),
          Say("+OK bye\r\n")},
         "-ERR [AUTH] Authentication failed."},
        {"the connection lost in the scan",
         {Say("+OK ready\r\n"), Expect("USER eva"), Expect("PASS tajne heslo"), Expect("LIST"),
          Say(LoginReplies), Expect("CAPA"), Expect("TOP 3 1"), Expect("TOP 2 1"), Expect("TOP 1 1"),
          Expect("QUIT"), Say(Pipelining + Top("three")), Hangup()},
         "Connection ended in the middle of the TOP reply"},
        {"QUIT refused", SentAhead(LoginReplies, Pipelining + TopReplies + "-ERR busy\r\n"), "-ERR busy"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string user = c.nextUser;
        std::vector<Script> sessions = {Learning};
        if (!c.session.empty())
            sessions.push_back(c.session);
        Script next = LoginWith("1 100\r\n");
        next[1] = Expect("USER " + user);
        sessions.push_back(Join({next, {Expect("TOP 1 1"), Say(Top("one"))}, Quit}));
        ScriptedServer server(sessions);
        WatchedPop3 pop(server.Port());
        ASSERT_EQ(pop.Session(), Lines);
        if (!c.session.empty()) {
            std::vector<std::string> lines;
            EXPECT_EQ(FailureText([&] { lines = pop.Session(); }), c.failure);
            if (*c.failure == '\0') {
                EXPECT_EQ(lines, Lines);
            }
            EXPECT_FALSE(pop.Connected());
        }
        pop.UserName = user;
        pop.Hostname = c.nextHost;
        EXPECT_EQ(pop.Session().size(), 1u);
        EXPECT_EQ(SentTogether(pop.trace, "USER " + user), (std::vector<std::string>{"USER " + user}));
        EXPECT_EQ(server.Finish(), "");
    }
}

// Once QUIT went out with the scan, the session is over: another scan on it raises, and no second QUIT
// follows (the script would call it a deviation).
TEST(Pop3Session, ScanAfterItsQuitRaisesWithoutSayingQuitAgain) {
    ScriptedServer server({Learning});
    WatchedPop3 pop(server.Port());
    pop.Login();
    pop.ScanHeaders();
    EXPECT_EQ(SummaryLines(pop.Summaries), Lines);
    EXPECT_THROW(pop.ScanHeaders(), ETcpIpError);
    EXPECT_TRUE(pop.Summaries.empty());
    EXPECT_FALSE(pop.Connected());
    EXPECT_NO_THROW(pop.Logout());
    EXPECT_EQ(server.Finish(), "");
}

// Sessions of a server that lists UIDL but not PIPELINING, one command at a time: the login with `listing`,
// CAPA, UIDL answered by `ids` (the reply's body, or a whole refusal), then TOP for `tops` (message number
// and subject, or Refused for a refusal) and QUIT.
const std::string Refused = "-ERR busy\r\n";
const std::string UidlCapa = "+OK\r\nTOP\r\nUIDL\r\n.\r\n";
Script UidlSession(const std::string& listing, const std::string& ids,
                   const std::vector<std::pair<int, std::string>>& tops) {
    Script script = Join({LoginWith(listing),
                          {Expect("CAPA"), Say(UidlCapa), Expect("UIDL"),
                           Say(ids.starts_with("-ERR") ? ids : "+OK\r\n" + ids + ".\r\n")}});
    for (const auto& [number, subject] : tops) {
        script.push_back(Expect("TOP " + std::to_string(number) + " 1"));
        script.push_back(Say(subject == Refused ? Refused : Top(subject)));
    }
    return Join({script, Quit});
}

const Script LearningIds =
    UidlSession(Listing, "1 a\r\n2 b\r\n3 c\r\n", {{3, "three"}, {2, "two"}, {1, "one"}});

std::vector<std::string> Uidls(const std::vector<TMessageSummary>& summaries) {
    std::vector<std::string> ids;
    for (const TMessageSummary& summary : summaries)
        ids.push_back(summary.Uidl);
    return ids;
}

// Scans one session with Login, ScanHeaders and Logout, as a caller that holds the last scan's messages:
// it asks the scan to continue that one. The summaries and places stay for the test to read; `held`
// becomes every message of the scan.
std::vector<std::string> ScanSession(Pop3& pop, std::vector<TMessageSummary>& held) {
    pop.trace.clear();
    pop.ContinueFrom = pop.ScanNumber();
    pop.Login();
    pop.ScanHeaders();
    held = ResolvedSummaries(pop, held);
    pop.Logout();
    return SummaryLines(held);
}

const uint32_t Now = TMailbox::ReadNow;

// The ids of a UIDL reply's body.
std::vector<std::string> IdsOf(const std::string& body) {
    std::vector<std::string> ids;
    for (std::size_t at = 0; at < body.size();) {
        const std::size_t space = body.find(' ', at);
        const std::size_t end = body.find("\r\n", space);
        ids.push_back(body.substr(space + 1, end - space - 1));
        at = end + 2;
    }
    return ids;
}

// After a first session that reads a, b and c, each later one continues the last: it sends TOP only for
// the messages that scan lacked, whose LIST size changed, or whose header was refused (the script checks
// the commands), and names the others by their place in that scan, which for a continued scan is its
// resolved order. The summaries it gives and the places resolve to what a full scan reads.
TEST(Pop3Uidl, ContinuedScanReadsOnlyWhatChangedAndPlacesTheRest) {
    struct Step {
        std::string listing;
        std::string ids;
        std::vector<std::pair<int, std::string>> tops; // as the client must send them: last first
        std::optional<std::vector<uint32_t>> places;   // none: the scan read every message
        std::vector<std::string> lines;                // of every message
    };
    const std::string abc = "1 a\r\n2 b\r\n3 c\r\n";
    const std::string abcd = "1 a\r\n2 b\r\n3 c\r\n4 d\r\n";
    const std::string withFour = Listing + "4 400\r\n";
    const std::vector<std::string> four = {Line("one", "100"), Line("two", "200"), Line("three", "300"),
                                           Line("four", "400")};
    const struct {
        const char* name;
        std::vector<Step> steps;
    } cases[] = {
        {"nothing changed", {{Listing, abc, {}, {{0, 1, 2}}, Lines}}},
        {"a new message", {{withFour, abcd, {{4, "four"}}, {{0, 1, 2, Now}}, four}}},
        {"one gone, one resized, one new",
         {{"1 200\r\n2 310\r\n3 400\r\n",
           "1 b\r\n2 c\r\n3 d\r\n",
           {{3, "four"}, {2, "three!"}},
           {{1, Now, Now}},
           {Line("two", "200"), Line("three!", "310"), Line("four", "400")}}}},
        {"the first resized",
         {{"1 150\r\n2 200\r\n3 300\r\n",
           abc,
           {{1, "one!"}},
           {{Now, 1, 2}},
           {Line("one!", "150"), Line("two", "200"), Line("three", "300")}}}},
        {"the server lists them in another order",
         {{"1 200\r\n2 100\r\n3 300\r\n",
           "1 b\r\n2 a\r\n3 c\r\n",
           {},
           {{1, 0, 2}},
           {Line("two", "200"), Line("one", "100"), Line("three", "300")}}}},
        {"the server gives every message a new id",
         {{Listing,
           "1 x\r\n2 y\r\n3 z\r\n",
           {{3, "three"}, {2, "two"}, {1, "one"}},
           {{Now, Now, Now}},
           Lines}}},
        {"one message left: no CAPA, so no ids, and a full scan",
         {{"1 300\r\n", "", {{1, "three"}}, std::nullopt, {Line("three", "300")}},
          {withFour, abcd, {{4, "four"}, {3, "three"}, {2, "two"}, {1, "one"}}, std::nullopt, four},
          {withFour, abcd, {}, {{0, 1, 2, 3}}, four}}},
        {"a continued scan continued: places in its resolved order",
         {{withFour, abcd, {{4, "four"}}, {{0, 1, 2, Now}}, four},
          {"1 200\r\n2 300\r\n3 400\r\n4 500\r\n",
           "1 b\r\n2 c\r\n3 d\r\n4 e\r\n",
           {{4, "five"}},
           {{1, 2, 3, Now}},
           {Line("two", "200"), Line("three", "300"), Line("four", "400"), Line("five", "500")}}}},
        {"a refused header is asked for again, the rest placed",
         {{withFour,
           abcd,
           {{4, Refused}},
           {{0, 1, 2, Now}},
           {Line("one", "100"), Line("two", "200"), Line("three", "300"), "\x07\x07\x07\x07"}},
          {withFour, abcd, {{4, "four"}}, {{0, 1, 2, Now}}, four},
          {withFour, abcd, {}, {{0, 1, 2, 3}}, four}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<Script> sessions = {LearningIds};
        for (const Step& step : c.steps) {
            // One message: no CAPA and no UIDL.
            sessions.push_back(step.ids.empty() ? Join({LoginWith(step.listing),
                                                        {Expect("TOP 1 1"), Say(Top(step.tops[0].second))},
                                                        Quit})
                                                : UidlSession(step.listing, step.ids, step.tops));
        }
        ScriptedServer server(sessions);
        Pop3 pop(server.Port());
        std::vector<TMessageSummary> held;
        ASSERT_EQ(ScanSession(pop, held), Lines);
        EXPECT_EQ(Uidls(held), (std::vector<std::string>{"a", "b", "c"}));
        for (std::size_t n = 0; n < c.steps.size(); ++n) {
            SCOPED_TRACE("session " + std::to_string(n + 2));
            const Step& step = c.steps[n];
            const uint64_t before = pop.ScanNumber();
            EXPECT_EQ(ScanSession(pop, held), step.lines);
            EXPECT_GT(pop.ScanNumber(), before);
            EXPECT_EQ(pop.Continued(), step.places.has_value());
            EXPECT_EQ(pop.Places, step.places.value_or(std::vector<uint32_t>{}));
            EXPECT_EQ(pop.Summaries.size(), step.places ? step.tops.size() : step.lines.size());
            EXPECT_EQ(pop.MessageCount(), step.lines.size());
            EXPECT_EQ(Uidls(held),
                      step.ids.empty() ? std::vector<std::string>(step.lines.size()) : IdsOf(step.ids));
        }
        EXPECT_EQ(server.Finish(), "");
    }
}

// A list that cannot tell the messages apart, or does not match LIST, gives a full scan and no ids.
TEST(Pop3Uidl, ListThatDoesNotAddUpGivesAFullScan) {
    const std::pair<const char*, std::string> cases[] = {
        {"refused", "-ERR no ids\r\n"},
        {"repeated id", "1 a\r\n2 a\r\n3 c\r\n"},
        {"fewer ids than LIST", "1 a\r\n2 b\r\n"},
        {"more ids than LIST", "1 a\r\n2 b\r\n3 c\r\n4 d\r\n"},
        {"numbers out of LIST's order", "1 a\r\n3 b\r\n2 c\r\n"},
        {"no id", "1 a\r\n2\r\n3 c\r\n"},
        {"an id with a blank", "1 a\r\n2 b x\r\n3 c\r\n"},
        {"an id of 71 characters", "1 a\r\n2 " + std::string(71, 'b') + "\r\n3 c\r\n"},
        {"not a number", "1 a\r\nx b\r\n3 c\r\n"},
    };
    for (const auto& [name, ids] : cases) {
        SCOPED_TRACE(name);
        ScriptedServer server(
            {LearningIds, UidlSession(Listing, ids, {{3, "three"}, {2, "two"}, {1, "one"}}), LearningIds});
        Pop3 pop(server.Port());
        std::vector<TMessageSummary> held;
        EXPECT_EQ(ScanSession(pop, held), Lines);
        EXPECT_EQ(ScanSession(pop, held), Lines) << "every header read again";
        EXPECT_FALSE(pop.Continued());
        EXPECT_EQ(Uidls(pop.Summaries), (std::vector<std::string>{"", "", ""}));
        EXPECT_EQ(ScanSession(pop, held), Lines) << "and again: no ids were kept";
        EXPECT_FALSE(pop.Continued());
        EXPECT_EQ(server.Finish(), "");
    }
}

// An id of 70 characters is one, and a refused TOP is asked again the next time.
TEST(Pop3Uidl, LongestIdIsTakenAndRefusedHeadersAreAskedAgain) {
    const std::string longId = std::string(70, '!');
    const std::string ids = "1 a\r\n2 " + longId + "\r\n3 ~\r\n";
    Script first = Join(
        {LoginWith(Listing),
         {Expect("CAPA"), Say(UidlCapa), Expect("UIDL"), Say("+OK\r\n" + ids + ".\r\n"), Expect("TOP 3 1"),
          Say(Top("three")), Expect("TOP 2 1"), Say("-ERR busy\r\n"), Expect("TOP 1 1"), Say(Top("one"))},
         Quit});
    ScriptedServer server({first, UidlSession(Listing, ids, {{2, "two"}})});
    Pop3 pop(server.Port());
    std::vector<TMessageSummary> held;
    EXPECT_EQ(ScanSession(pop, held),
              (std::vector<std::string>{Line("one", "100"), "\x07\x07\x07\x07", Line("three", "300")}));
    EXPECT_TRUE(pop.Summaries[1].Refused);
    EXPECT_EQ(ScanSession(pop, held), Lines);
    EXPECT_EQ(pop.Places, (std::vector<uint32_t>{0, Now, 2}));
    EXPECT_EQ(Uidls(held), (std::vector<std::string>{"a", longId, "~"}));
    EXPECT_EQ(server.Finish(), "");
}

// After each of these, the next scan reads every header again, though it asks to continue (with the number
// the case gives).
TEST(Pop3Uidl, WhatMakesTheNextScanReadEveryHeader) {
    enum class From { Last, Zero, Stale, Another };
    struct Case {
        const char* name;
        Script session; // between the one that learnt and the next, if any: it continues the first
        const char* failure;
        From from = From::Last;
        const char* nextUser = "eva";
        const char* nextHost = "127.0.0.1";
        bool nextPort = false; // the next session goes to another port
    };
    const Script nothingNew = UidlSession(Listing, "1 a\r\n2 b\r\n3 c\r\n", {});
    const Case cases[] = {
        {"ContinueFrom 0", {}, "", From::Zero},
        {"a stale number: the scan before the last", nothingNew, "", From::Stale},
        {"another component's number", LearningIds, "", From::Another},
        {"another account", {}, "", From::Last, "jana"},
        {"another server field", {}, "", From::Last, "eva", "localhost"},
        {"another port", {}, "", From::Last, "eva", "127.0.0.1", true},
        {"the password refused",
         {Say("+OK ready\r\n"), Expect("USER eva"), Say("+OK\r\n"), Expect("PASS tajne heslo"),
          Say("-ERR [AUTH] Authentication failed.\r\n"), Expect("QUIT"), Say("+OK bye\r\n")},
         "-ERR [AUTH] Authentication failed."},
        {"the connection lost in the scan",
         Join({LoginWith(Listing),
               {Expect("CAPA"), Say(UidlCapa), Expect("UIDL"), Say("+OK\r\n1 a\r\n2 b\r\n"), Hangup()}}),
         "Connection ended in the middle of the UIDL reply"},
        {"QUIT refused",
         Join({LoginWith(Listing),
               {Expect("CAPA"), Say(UidlCapa), Expect("UIDL"), Say("+OK\r\n1 a\r\n2 b\r\n3 c\r\n.\r\n"),
                Expect("QUIT"), Say("-ERR busy\r\n")}}),
         "-ERR busy"},
        {"a scan without CAPA", Join({LoginWith("1 100\r\n"), {Expect("TOP 1 1"), Say(Top("one"))}, Quit}),
         ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<Script> sessions = {LearningIds};
        if (!c.session.empty())
            sessions.push_back(c.session);
        Script next = UidlSession(Listing, "1 a\r\n2 b\r\n3 c\r\n", {{3, "three"}, {2, "two"}, {1, "one"}});
        next[1] = Expect(std::string("USER ") + c.nextUser);
        if (!c.nextPort)
            sessions.push_back(next);
        ScriptedServer server(sessions);
        ScriptedServer otherPort(c.nextPort ? std::vector<Script>{next} : std::vector<Script>{});
        Pop3 pop(server.Port());
        Pop3 other(server.Port());
        std::vector<TMessageSummary> held;
        ASSERT_EQ(ScanSession(pop, held), Lines);
        const uint64_t first = pop.ScanNumber();
        if (!c.session.empty()) {
            Pop3& between = c.from == From::Another ? other : pop;
            std::vector<TMessageSummary> betweenHeld = held;
            EXPECT_EQ(FailureText([&] { ScanSession(between, betweenHeld); }), c.failure);
            EXPECT_FALSE(between.Connected());
        }
        pop.UserName = c.nextUser;
        pop.Hostname = c.nextHost;
        if (c.nextPort)
            pop.UsePort(otherPort.Port());
        pop.ContinueFrom = c.from == From::Last    ? pop.ScanNumber()
                           : c.from == From::Zero  ? 0
                           : c.from == From::Stale ? first
                                                   : other.ScanNumber();
        if (c.from == From::Stale) {
            ASSERT_NE(pop.ScanNumber(), first);
        }
        EXPECT_EQ(FailureText([&] {
                      pop.Login();
                      pop.ScanHeaders();
                      EXPECT_FALSE(pop.Continued());
                      EXPECT_TRUE(pop.Places.empty());
                      EXPECT_EQ(SummaryLines(pop.Summaries), Lines);
                      EXPECT_EQ(Uidls(pop.Summaries), (std::vector<std::string>{"a", "b", "c"}));
                      pop.Logout();
                  }),
                  "");
        EXPECT_EQ(server.Finish(), "");
        EXPECT_EQ(otherPort.Finish(), "");
    }
}

// A server known to pipeline and to list UIDL gets UIDL with CAPA, then only the new message's TOP with
// QUIT behind it; with nothing new, QUIT alone follows the list.
TEST(Pop3Uidl, PipelinedSessionsSendUidlWithCapa) {
    const std::string caps = "+OK\r\nUIDL\r\nPIPELINING\r\n.\r\n";
    const std::string ids = "+OK\r\n1 a\r\n2 b\r\n3 c\r\n.\r\n";
    const Script learning =
        Join({LoginWith(Listing),
              {Expect("CAPA"), Say(caps), Expect("UIDL"), Say(ids), Expect("TOP 3 1"), Expect("TOP 2 1"),
               Expect("TOP 1 1"), Expect("QUIT"), Say(TopReplies + "+OK bye\r\n")}});
    const std::string later = "1 100\r\n2 200\r\n3 300\r\n4 400\r\n";
    const std::string laterIds = "+OK\r\n1 a\r\n2 b\r\n3 c\r\n4 d\r\n.\r\n";
    const std::string loginReplies = "+OK\r\n+OK\r\n+OK 4 messages\r\n" + later + ".\r\n";
    const Script arrival = {Say("+OK ready\r\n"),
                            Expect("USER eva"),
                            Expect("PASS tajne heslo"),
                            Expect("LIST"),
                            Say(loginReplies),
                            Expect("CAPA"),
                            Expect("UIDL"),
                            Say(caps + laterIds),
                            Expect("TOP 4 1"),
                            Expect("QUIT"),
                            Say(Top("four") + "+OK bye\r\n")};
    const Script nothingNew = {Say("+OK ready\r\n"), Expect("USER eva"),   Expect("PASS tajne heslo"),
                               Expect("LIST"),       Say(loginReplies),    Expect("CAPA"),
                               Expect("UIDL"),       Say(caps + laterIds), Expect("QUIT"),
                               Say("+OK bye\r\n")};
    ScriptedServer server({learning, arrival, nothingNew});
    WatchedPop3 pop(server.Port());
    EXPECT_EQ(pop.Session(), Lines);
    std::vector<TMessageSummary> held = pop.Summaries;
    std::vector<std::string> expected = Lines;
    expected.push_back(Line("four", "400"));
    const std::vector<std::vector<uint32_t>> places = {{0, 1, 2, Now}, {0, 1, 2, 3}};
    for (int session = 2; session <= 3; ++session) {
        SCOPED_TRACE(session);
        pop.ContinueFrom = pop.ScanNumber();
        pop.Session();
        EXPECT_EQ(pop.Places, places[static_cast<std::size_t>(session - 2)]);
        held = ResolvedSummaries(pop, held);
        EXPECT_EQ(SummaryLines(held), expected);
        EXPECT_EQ(SentTogether(pop.trace, "CAPA"), (std::vector<std::string>{"CAPA", "UIDL"}));
        EXPECT_FALSE(pop.Connected());
    }
    EXPECT_TRUE(pop.Summaries.empty());
    EXPECT_EQ(SentTogether(pop.trace, "QUIT"), (std::vector<std::string>{"QUIT"}));
    EXPECT_EQ(server.Finish(), "");
}

TEST(Pop3Scan, EmptyMailboxSendsNoTop) {
    ScriptedServer server({Join({LoginWith(""), Quit})});
    Pop3 pop(server.Port());
    pop.Summaries = {TMessageSummary{}}; // of an earlier scan
    pop.Login();
    pop.ScanHeaders();
    EXPECT_EQ(pop.NumberOfMails(), 0);
    EXPECT_TRUE(pop.Summaries.empty());
    pop.Logout();
    EXPECT_EQ(server.Finish(), "");
}

struct RefusalCase {
    const char* name;
    Script script;
    uint16_t replyNumber;
    std::string message;
};

TEST(Pop3Login, RefusedRepliesRaiseProtocolErrors) {
    const RefusalCase cases[] = {
        {"greeting", {Say("* hello\r\n"), Expect("QUIT"), Say("+OK\r\n")}, 999, "* hello"},
        {"PASS refused",
         {Say("+OK\r\n"), Expect("USER eva"), Say("+OK\r\n"), Expect("PASS tajne heslo"),
          Say("-ERR [AUTH] Authentication failed.\r\n"), Expect("QUIT"), Say("+OK\r\n")},
         500,
         "-ERR [AUTH] Authentication failed."},
        {"lower-case ok",
         {Say("+OK\r\n"), Expect("USER eva"), Say("+ok\r\n"), Expect("QUIT"), Say("+OK\r\n")},
         999,
         "+ok"},
        {"closed before the greeting", {Hangup()}, 999, ""},
    };
    for (const auto& c : cases) {
        ScriptedServer server({c.script});
        Pop3 pop(server.Port());
        try {
            pop.Login();
            ADD_FAILURE() << c.name << ": no exception";
        } catch (const EProtocolError& error) {
            EXPECT_EQ(error.ReplyNumber, c.replyNumber) << c.name;
            EXPECT_EQ(error.what(), c.message) << c.name;
            EXPECT_EQ(error.Protocol, "POP3");
        }
        EXPECT_FALSE(pop.Connected()) << c.name << ": a failed login closes its connection at once";
        EXPECT_EQ(server.Finish(), "")
            << c.name << ": QUIT to a server that can still hear it, then the close";
        EXPECT_NO_THROW(pop.Logout()) << c.name << ": nothing is left to end";
    }
}

TEST(Pop3Login, TraceNeverShowsThePassword) {
    ScriptedServer server({Join({LoginWith(""), Quit})});
    Pop3 pop(server.Port());
    pop.Login();
    pop.Logout();
    const std::vector<std::string> expected = {"+OK ready", "USER eva",       "+OK",  "PASS *****", "+OK",
                                               "LIST",      "+OK 2 messages", "QUIT", "+OK bye"};
    EXPECT_EQ(pop.trace, expected);
    EXPECT_EQ(server.Finish(), "");
}

// A message number below 1 would go out as "TOP 0 1" or "TOP -1 1"; a size cannot be negative.
TEST(Pop3Login, MalformedListLineRaises) {
    for (const char* line : {"1 abc", "1", "x 100", "1 100 extra", "1 99999999999999999999", "", "0 100",
                             "-1 100", "2147483648 100", "1 -5"}) {
        // The rest of the list stands where the reply to QUIT should: it is read and dropped.
        ScriptedServer server({Join({LoginWith(std::string(line) + "\r\n"), {Expect("QUIT")}})});
        Pop3 pop(server.Port());
        EXPECT_THROW(pop.Login(), EProtocolError) << line;
        EXPECT_FALSE(pop.Connected());
        EXPECT_TRUE(pop.Messages.empty());
        EXPECT_EQ(server.Finish(), "") << line;
    }
}

// One message of 2 GiB or more must not stop every scan, and its size goes into the line as it came.
TEST(Pop3Login, SizesOf2GiBAndMoreAreRead) {
    ScriptedServer server({Join({LoginWith("1 2147483648\r\n2 0099999999999\r\n"),
                                 NoCapa,
                                 {Expect("TOP 2 1"), Say(Top("big")), Expect("TOP 1 1"), Say(Top("two GiB")),
                                  Expect("QUIT"), Say("+OK\r\n")}})});
    Pop3 pop(server.Port());
    pop.Login();
    ASSERT_EQ(pop.Messages.size(), 2u);
    EXPECT_EQ(pop.Messages[0].Size, 2147483648LL);
    EXPECT_EQ(pop.Messages[1].Size, 99999999999LL);
    pop.ScanHeaders();
    EXPECT_EQ(SummaryLines(pop.Summaries),
              (std::vector<std::string>{Line("two GiB", "2147483648"), Line("big", "99999999999")}));
    pop.Logout();
    EXPECT_EQ(server.Finish(), "");
}

TEST(Pop3, ConnectionDroppedMidReplyFailsInsteadOfGivingAShortList) {
    const std::pair<const char*, Script> cases[] = {
        {"in LIST",
         {Say("+OK\r\n"), Expect("USER eva"), Say("+OK\r\n"), Expect("PASS tajne heslo"), Say("+OK\r\n"),
          Expect("LIST"), Say("+OK\r\n1 100\r\n2 2"), Hangup()}},
        {"in CAPA",
         Join({LoginWith("1 100\r\n2 200\r\n"), {Expect("CAPA"), Say("+OK\r\nTOP\r\n"), Hangup()}})},
        {"instead of the CAPA reply", Join({LoginWith("1 100\r\n2 200\r\n"), {Expect("CAPA"), Hangup()}})},
        {"in TOP", Join({LoginWith("1 100\r\n2 200\r\n"),
                         NoCapa,
                         {Expect("TOP 2 1"), Say("+OK\r\nFrom: x\r\n"), Hangup()}})},
        {"between TOP replies", Join({LoginWith("1 100\r\n2 200\r\n"),
                                      NoCapa,
                                      {Expect("TOP 2 1"), Say(Top("two")), Expect("TOP 1 1"), Hangup()}})},
    };
    for (const auto& [name, script] : cases) {
        ScriptedServer server({script});
        Pop3 pop(server.Port());
        try {
            pop.Login();
            pop.ScanHeaders();
            ADD_FAILURE() << name << ": no exception";
        } catch (const EProtocolError& error) {
            ADD_FAILURE() << name << ": a lost connection is not a refusal: " << error.what();
        } catch (const ETcpIpError&) {
        }
        EXPECT_FALSE(pop.Connected()) << name << ": closed at once, without a QUIT to a connection gone";
        EXPECT_TRUE(pop.Summaries.empty());
        EXPECT_EQ(server.Finish(), "") << name;
    }
}

// A reply past its bound in lines is no reply: the stage fails, the connection is closed (after a QUIT,
// whose answer is the next line of the endless reply), and what the stage had gathered is let go.
TEST(Pop3, RepliesPastTheirLinesBoundFailAndCloseTheConnection) {
    std::string list;
    for (std::size_t number = 1; number <= T_Pop3::MaxMessages; ++number)
        list += std::to_string(number) + " 100\r\n";
    const std::string capaTooLong = "CAPA reply longer than 1000 lines";
    const std::string topTooLong = "TOP reply longer than 1000000 lines";
    const std::string listTooLong =
        "The mailbox holds more than " + std::to_string(T_Pop3::MaxMessages) + " messages";
    const std::tuple<const char*, Script, const std::string&> cases[] = {
        {"CAPA",
         Join({LoginWith("1 100\r\n2 200\r\n"),
               {Expect("CAPA"), Say("+OK\r\n"), SayForever("X-ONE-MORE\r\n")}}),
         capaTooLong},
        {"TOP",
         Join({LoginWith("1 100\r\n2 200\r\n"),
               NoCapa,
               {Expect("TOP 2 1"), Say("+OK\r\n"), SayForever("X-Header: again\r\n")}}),
         topTooLong},
        {"LIST",
         {Say("+OK\r\n"), Expect("USER eva"), Say("+OK\r\n"), Expect("PASS tajne heslo"), Say("+OK\r\n"),
          Expect("LIST"), Say("+OK\r\n" + list),
          SayForever(std::to_string(T_Pop3::MaxMessages + 1) + " 100\r\n")},
         listTooLong},
    };
    for (const auto& [name, script, reason] : cases) {
        ScriptedServer server({script});
        Pop3 pop(server.Port());
        try {
            pop.Login();
            pop.ScanHeaders();
            ADD_FAILURE() << name << ": no exception";
        } catch (const ETcpIpError& error) {
            EXPECT_EQ(error.what(), reason) << name;
        }
        EXPECT_FALSE(pop.Connected()) << name;
        EXPECT_EQ(pop.Messages.capacity(), 0u) << name << ": the list's room goes back too";
        EXPECT_EQ(pop.Summaries.capacity(), 0u) << name;
        EXPECT_EQ(server.Finish(), "") << name;
    }
}

// A reply that streams without end, as fast as the connection takes it, ends at its time limit as a
// trickled one does, long before its bound in lines.
TEST(Pop3, ReplyStreamingWithoutEndEndsAtItsTimeLimit) {
    ScriptedServer server({Join({LoginWith("1 100\r\n2 200\r\n"),
                                 NoCapa,
                                 {Expect("TOP 2 1"), Say("+OK\r\n"), SayForever("X-Header: again\r\n")}})});
    Pop3 pop(server.Port());
    pop.Login();
    pop.SetTimeLimit(std::chrono::milliseconds(20)); // a million lines take far longer to read
    try {
        pop.ScanHeaders();
        ADD_FAILURE() << "no exception";
    } catch (const ETcpIpError& error) {
        EXPECT_EQ(error.Kind, TFailureKind::TimedOut) << error.what();
    }
    EXPECT_FALSE(pop.Connected());
    EXPECT_EQ(server.Finish(), "");
}

// The greatest mailbox allowed is read whole.
TEST(Pop3Login, ListOfMaxMessagesIsRead) {
    std::string list;
    for (std::size_t number = 1; number <= T_Pop3::MaxMessages; ++number)
        list += std::to_string(number) + " 100\r\n";
    ScriptedServer server({Join({LoginWith(list), Quit})});
    Pop3 pop(server.Port());
    pop.Login();
    EXPECT_EQ(pop.Messages.size(), T_Pop3::MaxMessages);
    EXPECT_EQ(pop.NumberOfMails(), static_cast<int32_t>(T_Pop3::MaxMessages));
    pop.Logout();
    EXPECT_EQ(server.Finish(), "");
}

// Pipelined replies: each reply's time starts once the one before it has been read, so three replies of
// more than half the limit each pass, though together they take longer than it, and a slow one after
// them still fails within its own limit.
TEST(Pop3Scan, EachPipelinedReplyHasItsOwnTimeLimit) {
    const auto limit = 1000ms;
    const auto slowly = [](const std::string& reply) {
        return SayBytewise(reply, 600ms / static_cast<long>(reply.size()));
    };
    ScriptedServer server(
        {Join({LoginWith("1 100\r\n2 200\r\n3 300\r\n4 400\r\n"),
               {Expect("CAPA"), Say("+OK\r\nPIPELINING\r\n.\r\n"), Expect("TOP 4 1"), Expect("TOP 3 1"),
                Expect("TOP 2 1"), Expect("TOP 1 1"), slowly(Top("four")), slowly(Top("three")),
                slowly(Top("two")), Trickle(Top("one"), 300ms)}})});
    Pop3 pop(server.Port());
    pop.Login();
    pop.SetTimeLimit(limit);
    pop.trace.clear();
    const auto start = std::chrono::steady_clock::now();
    EXPECT_THROW(pop.ScanHeaders(), ETcpIpError);
    const auto elapsed = std::chrono::steady_clock::now() - start;
    EXPECT_GT(elapsed, 3 * 500ms + limit) << "three slow replies read, the fourth given its whole limit";
    EXPECT_LT(elapsed, 3 * 600ms + limit + 1500ms) << "slack for a busy machine";
    EXPECT_EQ(std::count(pop.trace.begin(), pop.trace.end(), "+OK"), 1 + 3) << "CAPA and three TOP replies";
    EXPECT_FALSE(pop.Connected());
    EXPECT_EQ(server.Finish(), "");
}

TEST(Pop3Logout, RefusedQuitStillClosesAndTheNextLoginStartsClean) {
    ScriptedServer server({Join({LoginWith("1 100\r\n"), {Expect("QUIT"), Say("-ERR busy\r\n")}}),
                           Join({LoginWith(""), Quit})});
    Pop3 pop(server.Port());
    pop.Login();
    try {
        pop.Logout();
        ADD_FAILURE() << "no exception";
    } catch (const EProtocolError& error) {
        EXPECT_EQ(error.ReplyNumber, 500);
        EXPECT_STREQ(error.what(), "-ERR busy");
    }
    EXPECT_FALSE(pop.Connected());
    EXPECT_TRUE(pop.Messages.empty());
    pop.Login();
    EXPECT_EQ(pop.NumberOfMails(), 0);
    pop.Logout();
    EXPECT_EQ(server.Finish(), "");
}

TEST(Pop3, LoginWhileConnectedSaysQuitFirst) {
    ScriptedServer server({Join({LoginWith("1 100\r\n"), Quit}), Join({LoginWith(""), Quit})});
    Pop3 pop(server.Port());
    pop.Login();
    pop.Login();
    EXPECT_EQ(pop.NumberOfMails(), 0);
    pop.Logout();
    EXPECT_EQ(server.Finish(), "");
}

TEST(Pop3, DestructionSaysQuit) {
    ScriptedServer server({Join({LoginWith(""), Quit})});
    { Pop3(server.Port()).Login(); }
    EXPECT_EQ(server.Finish(), "");
}

TEST(Pop3, DestructionCompletesWhenQuitIsRefused) {
    ScriptedServer server({Join({LoginWith(""), {Expect("QUIT"), Hangup()}})});
    { Pop3(server.Port()).Login(); }
    EXPECT_EQ(server.Finish(), "");
}

TEST(Pop3Retrieve, KeepsTheLinesAsTheyCame) {
    ScriptedServer server({Join({LoginWith("1 100\r\n"),
                                 {Expect("RETR 1"), Say("+OK\r\nSubject: a\r\n\r\n..dot\r\n.\r\n"),
                                  Expect("QUIT"), Say("+OK\r\n")}})});
    Pop3 pop(server.Port());
    pop.Action();
    const std::vector<std::string> expected = {"Subject: a", "", "..dot"};
    EXPECT_EQ(pop.Lines, expected);
    EXPECT_EQ(server.Finish(), "");
}

} // namespace
