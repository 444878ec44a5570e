// The watch cycle against servers that misbehave: scripted servers take the POP3 and SMTP ports in place of
// the real ones. Whatever they do, the cycle ends with the failing stage's text, the timer armed again and
// the lists as the watch's rules leave them after a failure in that stage.
#include "app/summary_line.h"
#include "app/watch.h"
#include "held_stage_runner.h"
#include "hostile_scripts.h"
#include "mailbox/pop3.h"
#include "recording_view.h"
#include "sms/alphabet.h"
#include "sms/compose.h"
#include "sms/format.h"
#include "submission/smtp.h"
#include "support/mail_servers.h"
#include "support/scripted_server.h"
#include "support/valid_settings.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <optional>
#include <random>

using namespace hostile;
using namespace scripted;
using namespace std::chrono_literals;
using namespace std::string_literals;

namespace {

using Lines = std::vector<std::string>;

// Long enough to prove that a silent server cannot hold a cycle, short enough for many such tests.
constexpr std::chrono::milliseconds kTimeLimit = 1s;

// One misbehaving dialogue. `pop3` has to carry the cycle as far as `stage`: a Send case plays a
// complete, well-behaved POP3 dialogue up to QUIT, because the notice goes out only after the
// mailbox is closed. `name` becomes part of a test name, so it must be unique and hold only
// letters, digits and underscores.
struct HostileCase {
    const char* name;
    Script pop3;
    std::optional<Script> smtp; // none: the real SMTP server takes the notice
    Failing stage;
};

// Holds no CR LF, so repeating it gives one line without an end rather than many lines. It must
// stay above `kCases`, which copies from it during initialization, and that runs in order of
// definition.
const std::string Endless(4096, 'x');

// Feeds both the parameterized tests and the loop in `HostileEdits`, so a new entry is also run
// with an edit in the middle. LIST belongs to the connect stage, which is why a reset inside the
// listing counts as Connect and not as Scan. The scan asks for the highest number first, so the
// broken TOP replies answer `TOP 2 1`.
const std::vector<HostileCase> kCases = {
    {"GreetingThatNeverEnds", {SayForever(Endless)}, {}, Failing::Connect},
    {"StallAfterGreeting", {Say("+OK ready\r\n"), Stall()}, {}, Failing::Connect},
    {"ResetBeforeGreeting", {Reset()}, {}, Failing::Connect},
    {"ResetAfterUser", {Say("+OK ready\r\n"), Expect("USER eva"), Reset()}, {}, Failing::Connect},
    {"ResetInTheMiddleOfList", Join({UpToList, {Say("+OK\r\n1 100\r\n"), Reset()}}), {}, Failing::Connect},
    {"TopLineThatNeverEnds",
     Join({LoginTwo, {Expect("TOP 2 1"), Say("+OK\r\nSubject: "), SayForever(Endless)}}),
     {},
     Failing::Scan},
    {"StallInTheMiddleOfTop",
     Join({LoginTwo, {Expect("TOP 2 1"), Say("+OK\r\nFrom: eva@example.cz\r\n"), Stall()}}),
     {},
     Failing::Scan},
    {"ResetInTheMiddleOfTop",
     Join({LoginTwo, {Expect("TOP 2 1"), Say("+OK\r\nFrom: eva@example.cz\r\n"), Reset()}}),
     {},
     Failing::Scan},
    {"ResetAtQuit", Join({LoginTwo, ScanTwo, {Expect("QUIT"), Reset()}}), {}, Failing::Disconnect},
    {"SmtpResetAfterGreeting", Join({LoginTwo, ScanTwo, Quit}), Script{Say("220 ready\r\n"), Reset()},
     Failing::Send},
    {"SmtpResetAfterDataAccepted", Join({LoginTwo, ScanTwo, Quit}),
     Join({SmtpUpToData, {Say("354 go on\r\n"), Reset()}}), Failing::Send},
    {"SmtpEndlessContinuationLines", Join({LoginTwo, ScanTwo, Quit}), Script{SayForever("220-more\r\n")},
     Failing::Send},
    {"SmtpLineThatNeverEnds", Join({LoginTwo, ScanTwo, Quit}), Script{Say("220"), SayForever(Endless)},
     Failing::Send},
    {"SmtpStallAfterGreeting", Join({LoginTwo, ScanTwo, Quit}), Script{Say("220 ready\r\n"), Stall()},
     Failing::Send},
    {"SmtpStallAfterData", Join({LoginTwo, ScanTwo, Quit}),
     Join({SmtpUpToData, {Say("354 go on\r\n"), Stall()}}), Failing::Send},
};

// The real POP3 server is stopped for the whole suite: its port belongs to the scripted servers. The real
// SMTP server takes the notices of tests that script only POP3.
class Hostile : public testing::Test {
protected:
    // The temporary is gone before the first test runs, so the stop must act on servers that all
    // `MailServers` objects share.
    static void SetUpTestSuite() { MailServers().StopPop3Server(); }
    // Gives the port back, so that suites run later in the same program find the real POP3 server
    // again.
    static void TearDownTestSuite() { MailServers().StartPop3Server(); }

    void SetUp() override {
        // The real SMTP server outlives a single test, and a notice left from an earlier one would
        // spoil the counts.
        servers.ClearReceived();
        watch.Settings = ValidSettings(MailServers::kHost, "eva", "heslo");
        // A fixed hour keeps the outcome of a cycle independent of the time of day at which the
        // tests run.
        watch.CurrentHour = [] { return 12; };
        // Both clients need the limit: the stalling scripts send nothing more, so only the limit
        // ends the wait.
        watch.pop().SetTimeLimit(kTimeLimit);
        watch.smtp().SetTimeLimit(kTimeLimit);
    }

    // A cycle with the POP3 server played by `script` and the SMTP server by `smtp` or the real one.
    void Cycle(const Script& pop3, const std::optional<Script>& smtp) {
        // Must be listening before the timer call below, which connects to it.
        ScriptedServer pop3Server({pop3}, MailServers::kPop3Port);
        std::optional<ScriptedServer> smtpServer;
        if (smtp) {
            // The real server has to leave the port before the scripted one can take it.
            servers.StopSmtpServer();
            smtpServer.emplace(std::vector<Script>{*smtp}, MailServers::kSmtpPort);
        }
        // Drops the events of earlier cycles, so that the last event checked afterwards belongs to
        // this one.
        view.events.clear();
        // The inline runner plays the whole cycle within this call, so the byte counts can be read
        // straight after it.
        watch.Timer2Timer();
        // Read while both scripted servers still exist; the SMTP one is destroyed just below.
        bytesSent = pop3Server.BytesSent() + (smtpServer ? smtpServer->BytesSent() : 0);
        if (smtpServer) {
            // The reverse of the takeover above: the scripted server frees the port first, then
            // the real one returns to receive the notices of the following cycle.
            smtpServer.reset();
            servers.StartSmtpServer();
        }
    }

    // The first cycle: message A is seen and notified.
    void SeeMessageA() {
        watch.StartWatching();
        // With a single message listed the dialogue has no CAPA step and goes from LIST straight
        // to `TOP 1 1`.
        ScriptedServer pop3Server({Join({Login("1 100\r\n"), {Expect("TOP 1 1"), Say(TopA)}, Quit})},
                                  MailServers::kPop3Port);
        watch.Timer2Timer();
        ASSERT_EQ(pop3Server.Finish(), "");
        ASSERT_EQ(view.stage, "");
        ASSERT_EQ(servers.WaitForReceived(1).size(), 1u);
        ASSERT_EQ(watch.CurrentList.size(), 1u);
        // Kept as the reference for what the lists must still hold after a later failure.
        lineA = watch.CurrentList[0];
    }

    // Looks at the last event only, so anything the view is told after the timer was armed makes
    // it fail. The emptiness check comes first because `back()` on an empty vector is undefined.
    void ExpectTimerArmedLast() const {
        ASSERT_FALSE(view.events.empty());
        EXPECT_EQ(view.events.back(), (std::pair<std::string, std::string>{"timer", "on"}));
    }

    MailServers servers;
    // `watch` keeps working with `view` and `runner`, so both are declared before it: they are
    // then built earlier and destroyed later.
    TRecordingView view;
    TInlineStageRunner runner;
    TWatchController watch{view, runner};
    std::string lineA;
    // Sum over the scripted servers of the last `Cycle`; the real SMTP server is not counted.
    std::size_t bytesSent = 0;
};

class HostileServer : public Hostile, public testing::WithParamInterface<HostileCase> {};

// Runs three cycles: a good one that notifies message A, the hostile one, and a good one that must
// notify message B alone. The middle part checks what each failing stage leaves in the three
// lists, since that decides what the last cycle still owes.
TEST_P(HostileServer, FailingStageShowsItsTextReArmsTheTimerAndKeepsTheLists) {
    const HostileCase& hostile = GetParam();
    SeeMessageA();
    // Removes the notice of message A, so that the checks below count only what the hostile cycle
    // and the one after it send.
    servers.ClearReceived();

    Cycle(hostile.pop3, hostile.smtp);

    EXPECT_EQ(view.stage, FailureText(hostile.stage));
    ExpectTimerArmedLast();
    EXPECT_TRUE(watch.Watching());
    EXPECT_FALSE(watch.CycleRunning());
    // Earlier stages fail before a notice is due, and in the Send cases the scripted server holds
    // the port, so nothing may reach the real one.
    EXPECT_TRUE(servers.Received().empty());
    switch (hostile.stage) {
    case Failing::Connect:
    case Failing::Scan:
        EXPECT_EQ(watch.CurrentList, Lines{lineA}) << "a failed scan leaves the last one";
        EXPECT_TRUE(watch.PreviousList.SameAs(Lines{lineA}));
        EXPECT_TRUE(watch.PendingList.empty());
        EXPECT_EQ(view.mailCount, 1);
        break;
    case Failing::Disconnect:
        // The scan had finished, so both messages are listed, but the comparison had not run:
        // `PreviousList` still has one line and the count shown is still 1. The next cycle
        // therefore still finds message B new.
        ASSERT_EQ(watch.CurrentList.size(), 2u) << "the scan stays, uncompared";
        EXPECT_EQ(watch.CurrentList[0], lineA);
        EXPECT_TRUE(watch.PreviousList.SameAs(Lines{lineA}));
        EXPECT_TRUE(watch.PendingList.empty());
        EXPECT_EQ(view.mailCount, 1);
        break;
    case Failing::Send:
        ASSERT_EQ(watch.CurrentList.size(), 2u);
        // Here the comparison did run, so message B no longer counts as new. `PendingList` is then
        // the only place that remembers it is unsent; losing that line would lose the notice.
        EXPECT_TRUE(watch.PreviousList.SameAs(watch.CurrentList));
        EXPECT_EQ(watch.PendingList, Lines{watch.CurrentList[1]}) << "the unsent line stays pending";
        EXPECT_EQ(view.mailCount, 2);
        break;
    }
    // An endless reply is given up at the line cap or the reply line limit, not held whole.
    EXPECT_LT(bytesSent, 64u << 20);

    // The next cycle with well-behaved servers notifies what is owed, once.
    ScriptedServer pop3Server({Join({LoginTwo, ScanTwo, Quit})}, MailServers::kPop3Port);
    // This cycle does not go through `Cycle`, so the events are cleared here.
    view.events.clear();
    watch.Timer2Timer();
    EXPECT_EQ(pop3Server.Finish(), "");
    EXPECT_EQ(view.stage, "");
    ExpectTimerArmedLast();
    EXPECT_TRUE(watch.PendingList.empty());
    // Message B arrives by different ways: found new after a failed connect, scan or disconnect,
    // or taken from the pending lines after a failed send. Each must end in exactly one notice.
    const auto received = servers.WaitForReceived(1);
    ASSERT_EQ(received.size(), 1u);
    EXPECT_NE(received[0].data.find("Druhy"), std::string::npos);
    EXPECT_EQ(received[0].data.find("Prvni"), std::string::npos) << "message A was notified before";
}

INSTANTIATE_TEST_SUITE_P(Servers, HostileServer, testing::ValuesIn(kCases),
                         [](const testing::TestParamInfo<HostileCase>& test) { return test.param.name; });

TEST_F(Hostile, NulAndEightBitBytesInHeadersStayInTheLineAndNeverReachTheNotice) {
    // The `s` suffix matters: a plain literal converted to a string would stop at the first NUL
    // and leave just "Eva".
    const std::string from = "Eva\0\xe8 <eva\0@example.cz>"s;
    const std::string subject = "Dotaz\0na \xe8\xe1st\x07\x7f\x1b[0m"s;
    const std::string top = "+OK\r\nFrom: " + from + "\r\nDate: Sat, 23 Sep 2000 13:43:55 +0200\r\n" +
                            "Message-ID: <\xff\xfe@x>\r\nSubject: " + subject + "\r\n\r\n\x80\0\r\n.\r\n"s;
    watch.StartWatching();
    ScriptedServer pop3Server({Join({Login("1 100\r\n"), {Expect("TOP 1 1"), Say(top)}, Quit})},
                              MailServers::kPop3Port);
    watch.Timer2Timer();
    EXPECT_EQ(pop3Server.Finish(), "");
    EXPECT_EQ(view.stage, "");
    ExpectTimerArmedLast();
    ASSERT_EQ(watch.CurrentList.size(), 1u);
    const std::string& line = watch.CurrentList[0];
    // The sender opens the summary line; `from.size()` counts the NUL bytes too, so they are
    // compared as well.
    EXPECT_EQ(line.substr(0, from.size()), from) << "the line keeps the header's bytes as they came";
    EXPECT_NE(line.find(subject), std::string::npos);

    const auto received = servers.WaitForReceived(1);
    ASSERT_EQ(received.size(), 1u);
    const std::string& data = received[0].data;
    // The SMS text travels as the mail's subject. 11 is the length of the searched text: CR LF
    // (2), "Subject:" (8) and a space (1).
    const std::size_t start = data.find("\r\nSubject: ") + 11;
    const std::string smsText = data.substr(start, data.find("\r\n", start) - start);
    EXPECT_EQ(smsText, ComposeSmsText(watch.Settings, 1, {line}));
    EXPECT_TRUE(std::all_of(smsText.begin(), smsText.end(), InSmsAlphabet)) << smsText;
    // The header had a NUL between "eva" and "@", so finding the address whole shows that the NUL
    // was dropped, not replaced by another character.
    EXPECT_NE(smsText.find("eva@example.cz"), std::string::npos);
    EXPECT_NE(smsText.find("Dotaz"), std::string::npos);
}

TEST_F(Hostile, HundredThousandListEntriesAreScannedAndCounted) {
    constexpr int kMessages = 100000;
    std::string listing;
    Script scan;
    // Built from 100000 down to 1, the order in which the scan asks. Only message 1 gets headers;
    // the other 99999 are refused, which must not end the scan.
    for (int number = kMessages; number >= 1; --number) {
        scan.push_back(Expect("TOP " + std::to_string(number) + " 1"));
        scan.push_back(Say(number == 1 ? TopA : "-ERR gone\r\n"));
    }
    for (int number = 1; number <= kMessages; ++number)
        listing += std::to_string(number) + " " + std::to_string(number) + "\r\n";
    watch.StartWatching();
    // This one pipelines: the TOP commands arrive ahead of the replies.
    const Script capa = {Expect("CAPA"), Say("+OK\r\nTOP\r\nPIPELINING\r\n.\r\n")};
    ScriptedServer pop3Server({Join({Login(listing), capa, scan, Quit})}, MailServers::kPop3Port);
    watch.Timer2Timer();
    EXPECT_EQ(pop3Server.Finish(), "");
    EXPECT_EQ(view.stage, "");
    ExpectTimerArmedLast();
    ASSERT_EQ(watch.CurrentList.size(), static_cast<std::size_t>(kMessages));
    EXPECT_EQ(view.mailCount, kMessages);
    EXPECT_EQ(view.hint, "Pipster (Počet nových e-mailů...100000)");
    // Index 1 is message 2, one of the refused: it keeps its place with a substitute line, so list
    // positions still match message numbers.
    EXPECT_EQ(watch.CurrentList[1], RefusedSummaryLine);
    EXPECT_TRUE(watch.PendingList.empty());
    const auto received = servers.WaitForReceived(1);
    ASSERT_EQ(received.size(), 1u);
    // Refused messages count in the notice's total, though only message 1 has a sender and subject
    // to show.
    EXPECT_NE(received[0].data.find("Neprectene:100000"), std::string::npos);
    EXPECT_NE(received[0].data.find("Prvni"), std::string::npos);
}

TEST_F(Hostile, ServersThatAnswerBeforeTheyAreAskedAreReadInStep) {
    watch.StartWatching();
    // One reply per step, in the order the client reads them: greeting, USER, PASS, LIST with its
    // listing, CAPA, then message 2 before message 1, and QUIT. A client that threw away early
    // input would lose its place here.
    const std::string popReplies =
        "+OK ready\r\n+OK\r\n+OK\r\n+OK\r\n1 100\r\n2 200\r\n.\r\n-ERR no CAPA\r\n" + TopB + TopA +
        "+OK bye\r\n";
    // Seven replies: greeting, HELO, MAIL, RCPT, DATA, the message itself and QUIT.
    const std::string smtpReplies =
        "220 ready\r\n250 hello\r\n250 ok\r\n250 ok\r\n354 go on\r\n250 stored\r\n"
        "221 bye\r\n";
    Cycle({Say(popReplies), Expect("USER eva"), Expect("PASS heslo"), Expect("LIST"), Expect("CAPA"),
           Expect("TOP 2 1"), Expect("TOP 1 1"), Expect("QUIT")},
          Script{Say(smtpReplies), ExpectPrefix("HELO "), ExpectPrefix("MAIL FROM: "),
                 ExpectPrefix("RCPT TO: "), Expect("DATA"), Stall()});
    EXPECT_EQ(view.stage, "");
    ExpectTimerArmedLast();
    ASSERT_EQ(watch.CurrentList.size(), 2u);
    EXPECT_NE(watch.CurrentList[0].find("Prvni"), std::string::npos);
    EXPECT_NE(watch.CurrentList[1].find("Druhy"), std::string::npos);
    EXPECT_TRUE(watch.PendingList.empty()) << "the early 250 counts as the server's answer to the message";
}

} // namespace

namespace {

// A fixed seed repeats the same pauses on each run with the same standard library; the
// distribution may give other numbers with another one.
constexpr unsigned kEditRandomStart = 20261225;

// A user who edits and starts again while a hostile server holds the cycle, at a random (seeded) command
// or reply of its dialogue, or after the cycle when it ended first. The stages are held by the test
// runner; the scripted POP3 server plays the hostile dialogue, then well-behaved ones for the cycles after.
class HostileEdits : public testing::Test {
protected:
    static void SetUpTestSuite() { MailServers().StopPop3Server(); }
    static void TearDownTestSuite() { MailServers().StartPop3Server(); }

    // Built anew for each case, so no list or pending line passes from one case to the next. The
    // trace handlers hold `this`, so a rig must stay where it was built.
    struct TRig {
        TRig() {
            watch.Settings = ValidSettings(MailServers::kHost, "eva", "heslo");
            watch.CurrentHour = [] { return 12; };
            watch.pop().SetTimeLimit(kTimeLimit);
            watch.smtp().SetTimeLimit(kTimeLimit);
            const auto pauseAtRandom = [this](const std::string&, TTraceLevel level) {
                // Socket-level lines are skipped before the counter moves. The comparison is for
                // equality, so a cycle pauses once at most, and `pauseAt` 0 never matches because
                // the first line already counts as 1.
                if (level != tlSocket && ++dialogueLines == pauseAt)
                    runner.Pause();
            };
            watch.pop().OnTrace = pauseAtRandom;
            // Shares the counter with POP3, so a high `pauseAt` can fall into the SMTP dialogue.
            watch.smtp().OnTrace = pauseAtRandom;
        }
        void EditAndStart() {
            watch.StopWatching();
            watch.StartWatching();
        }

        TRecordingView view;
        THeldStageRunner runner;
        TWatchController watch{view, runner};
        std::atomic<int> dialogueLines{0}; // counted on the stage's thread
        std::atomic<int> pauseAt{0};
    };

    MailServers servers;
};

// Counts the notices that name `subject`.
std::size_t NoticesNaming(const std::vector<MailServers::ReceivedMail>& received,
                          const std::string& subject) {
    // A mail counts once, however often it names the subject.
    return static_cast<std::size_t>(std::count_if(received.begin(), received.end(), [&](const auto& mail) {
        return mail.data.find(subject) != std::string::npos;
    }));
}

TEST_F(HostileEdits, EditAndStartWhileAHostileServerHoldsTheCycleRepeatNothingAndLoseNothing) {
    std::mt19937 random(kEditRandomStart);
    int editedInside = 0;
    for (const HostileCase& hostile : kCases) {
        SCOPED_TRACE(hostile.name);
        TRig rig;
        servers.ClearReceived();
        rig.watch.StartWatching();
        {
            ScriptedServer pop3({Join({Login("1 100\r\n"), {Expect("TOP 1 1"), Say(TopA)}, Quit})},
                                MailServers::kPop3Port);
            // Starting the watch and releasing the held stages is enough to play the first cycle;
            // no timer call is needed. The enclosing block then ends this server, which frees the
            // port for the hostile one.
            rig.runner.ReleaseAll();
            ASSERT_EQ(pop3.Finish(), "");
        }
        ASSERT_EQ(servers.WaitForReceived(1).size(), 1u) << "message A is notified";
        servers.ClearReceived();

        std::optional<ScriptedServer> pop3(std::in_place, std::vector<Script>{hostile.pop3},
                                           MailServers::kPop3Port);
        std::optional<ScriptedServer> smtp;
        if (hostile.smtp) {
            servers.StopSmtpServer();
            smtp.emplace(std::vector<Script>{*hostile.smtp}, MailServers::kSmtpPort);
        }
        // The first cycle has already been counted, so the counter restarts and only then is the
        // pause chosen, from 1 to 12 inclusive.
        rig.dialogueLines = 0;
        rig.pauseAt = std::uniform_int_distribution<>(1, 12)(random);
        rig.watch.Timer2Timer();
        bool edited = false;
        // Plays the hostile cycle stage by stage. A true result means the stage stopped at the
        // chosen line, and the edit happens there, with the stage still unfinished; `Finish` then
        // lets it end. If the dialogue has fewer lines than `pauseAt`, the stages run out and
        // `edited` stays false.
        while (rig.runner.Held() > 0 && !edited) {
            if (rig.runner.RunStageUntilPaused()) {
                rig.EditAndStart();
                edited = true;
                ++editedInside;
            }
            rig.runner.Finish();
        }
        // Turns pausing off, so the cycles below run through.
        rig.pauseAt = 0;
        if (!edited)
            rig.EditAndStart(); // the hostile cycle ended first
        // The servers behave from now on (a script broken off by the edit would end its server).
        pop3.emplace(std::vector<Script>(4, Join({LoginTwo, ScanTwo, Quit})), MailServers::kPop3Port);
        if (smtp) {
            smtp.reset();
            servers.StartSmtpServer();
        }
        // Plays what the edit left held, now against good servers. The four POP3 dialogues
        // prepared above cover the restarted cycle and up to three more from the loop below.
        rig.runner.ReleaseAll();
        // What is owed goes with the next cycles that reach a well-behaved SMTP server.
        for (int cycle = 0; cycle < 3 && !rig.watch.PendingList.empty(); ++cycle) {
            rig.watch.Timer2Timer();
            rig.runner.ReleaseAll();
        }
        EXPECT_FALSE(rig.watch.CycleRunning());
        EXPECT_TRUE(rig.view.timerEnabled);
        EXPECT_TRUE(rig.watch.PendingList.empty());
        EXPECT_EQ(rig.watch.PreviousList.size(), 2u);
        const auto received = servers.WaitForReceived(1);
        // Exactly one: 0 would mean the edit lost a line that was owed, 2 that the restart sent it
        // again.
        EXPECT_EQ(NoticesNaming(received, "Druhy"), 1u) << "message B, neither lost nor repeated";
        EXPECT_EQ(NoticesNaming(received, "Prvni"), 0u) << "message A was notified before";
    }
    // With 15 cases the bound is 7, so at least 8 edits must hit a running dialogue; otherwise the
    // test would mostly exercise edits between cycles.
    EXPECT_GT(editedInside, static_cast<int>(kCases.size()) / 2) << "most edits land inside a dialogue";
}

} // namespace
