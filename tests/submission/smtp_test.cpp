#include "net/errors.h"
#include "net/local_host_name.h"
#include "submission/smtp.h"
#include "support/scripted_server.h"

#include <gtest/gtest.h>

#include <algorithm>

using namespace scripted;
using namespace std::chrono_literals;

namespace {

// The SMTP client pointed at a scripted server, with a message ready to go.
class Smtp : public T_SMTP {
public:
    explicit Smtp(uint16_t port) : T_SMTP(nullptr) {
        Port = port;
        TimeLimit = 5s;
        Hostname = "127.0.0.1";
        MailFrom = "Pipster <pipster@example.org>";
        MailTo = {"phone@example.org"};
        MailText = {"Subject: hello", "", "text"};
        OnTrace = [this](const std::string& s, TTraceLevel level) { traces.push_back({s, level}); };
    }
    const uint16_t defaultPort = Port; // before the constructor points it elsewhere
    std::vector<std::pair<std::string, TTraceLevel>> traces;
};

Script operator+(Script head, const Script& tail) {
    head.insert(head.end(), tail.begin(), tail.end());
    return head;
}

const Script Greeting = {Say("220 ready\r\n")};
const Script HeloAccepted = {Expect("HELO " + LocalHostName()), Say("250 hello\r\n")};
const Script EnvelopeAccepted = {Expect("MAIL FROM: <pipster@example.org>"), Say("250 sender ok\r\n"),
                                 Expect("RCPT TO: <phone@example.org>"), Say("250 recipient ok\r\n")};
const Script DataAccepted = {Expect("DATA"), Say("354 go ahead\r\n")};
const Script MessageLines = {Expect("Subject: hello"), Expect(""), Expect("text"), Expect(".")};
const Script Goodbye = {Expect("QUIT"), Say("221 bye\r\n")};

EProtocolError ActionError(Smtp& smtp) {
    try {
        smtp.Action();
    } catch (const EProtocolError& error) {
        return error;
    }
    return EProtocolError("", "no exception", 0);
}

TEST(SmtpAction, RunsTheWholeDialogueAndEndsItWithQuit) {
    ScriptedServer server({{
        Say("220-first\r\n220 second\r\n"),
        Expect("HELO " + LocalHostName()),
        Say("250-a\r\n250 b\r\n"),
        Expect("MAIL FROM: <pipster@example.org>"),
        Say("250 sender ok\r\n"),
        Expect("RCPT TO: <one@example.org>"),
        Say("250 ok\r\n"),
        Expect("RCPT TO: <two@example.org>"),
        Say("550 no such user\r\n"),
        Expect("RCPT TO: <three@example.org>"),
        Say("250 ok\r\n"),
        Expect("RCPT TO: <four@example.org>"),
        Say("250 ok\r\n"),
        Expect("DATA"),
        Say("354 go ahead\r\n"),
        Expect("From: Pipster <pipster@example.org>"),
        Expect(""),
        Expect(","),
        Expect("...x"),
        Expect("..."),
        Expect("a.b"),
        Expect("."),
        Say("250 queued as 17\r\n"),
        Expect("QUIT"),
        Say("221 bye\r\n"),
    }});
    Smtp smtp(server.Port());
    smtp.MailTo = {"one@example.org, two@example.org;three@example.org", "no address here",
                   "Four <four@example.org>"};
    smtp.MailText = {"From: Pipster <pipster@example.org>", "", ".", "..x", "..", "a.b"};

    smtp.Action();

    EXPECT_EQ(server.Finish(), "");
    EXPECT_EQ(smtp.ReplyCode(), 250);
    EXPECT_EQ(smtp.ReplyText(), "queued as 17");
    EXPECT_EQ(smtp.LocalHost(), LocalHostName());
    EXPECT_FALSE(smtp.Connected());
    const std::vector<std::string> kept = {
        "From: Pipster <pipster@example.org>", "", ",", "..x", "..", "a.b"};
    EXPECT_EQ(smtp.MailText, kept) << "only the lone dot changes";
    for (const auto& [text, level] : smtp.traces)
        EXPECT_NE(text, "..x") << "message lines are not traced as text";
    EXPECT_EQ(std::count(smtp.traces.begin(), smtp.traces.end(), std::pair{std::string("QUIT"), tlCommand}),
              1);
    EXPECT_EQ(std::count(smtp.traces.begin(), smtp.traces.end(), std::pair{std::string("221 bye"), tlReply}),
              1);
}

TEST(SmtpAction, LineBreaksInsideALineBecomeLinesOfTheirOwn) {
    ScriptedServer server({Greeting + HeloAccepted + EnvelopeAccepted + DataAccepted +
                           Script{Expect("a"), Expect("..b"), Expect("c"), Expect("d"), Expect(""),
                                  Expect("."), Say("250 queued\r\n")} +
                           Goodbye});
    Smtp smtp(server.Port());
    smtp.MailText = {"a\r\n.b\rc\nd\n"};
    smtp.Action();
    EXPECT_EQ(server.Finish(), "");
    EXPECT_EQ(smtp.MailText, std::vector<std::string>{"a\r\n.b\rc\nd\n"});
}

TEST(SmtpAction, EnvelopeAddressesCannotCarryACommandOfTheirOwn) {
    ScriptedServer server(
        {Greeting + HeloAccepted +
         Script{Expect("MAIL FROM: <pipster@example.org  RCPT>"), Say("501 bad address\r\n")} + Goodbye});
    Smtp smtp(server.Port());
    smtp.MailFrom = "pipster@example.org\r\nRCPT TO:<victim@example.org>";
    EXPECT_EQ(ActionError(smtp).ReplyNumber, 501);
    EXPECT_EQ(server.Finish(), "");
}

struct Refusal {
    const char* name;
    Script script;
    uint16_t code;
    const char* text;
};

class SmtpRefusal : public testing::TestWithParam<Refusal> {};

// A refusal ends the dialogue with QUIT, closes the connection and raises with the refusal's code and text;
// the script shows that nothing else is sent, no message line after a refused DATA in particular.
TEST_P(SmtpRefusal, RaisesTheRefusalAfterQuit) {
    ScriptedServer server({GetParam().script + Goodbye});
    Smtp smtp(server.Port());
    const EProtocolError error = ActionError(smtp);
    EXPECT_EQ(error.Protocol, "SMTP");
    EXPECT_EQ(error.ReplyNumber, GetParam().code);
    EXPECT_STREQ(error.what(), GetParam().text);
    EXPECT_EQ(smtp.ReplyCode(), GetParam().code) << "the reply to QUIT does not replace the refusal";
    EXPECT_FALSE(smtp.Connected());
    EXPECT_EQ(server.Finish(), "");
}

INSTANTIATE_TEST_SUITE_P(
    Replies, SmtpRefusal,
    testing::Values(
        Refusal{"Helo", Greeting + Script{Expect("HELO " + LocalHostName()), Say("421 closing\r\n")}, 421,
                "closing"},
        Refusal{"MailFrom",
                Greeting + HeloAccepted +
                    Script{Expect("MAIL FROM: <pipster@example.org>"), Say("553 no\r\n")},
                553, "no"},
        Refusal{"Data",
                Greeting + HeloAccepted + EnvelopeAccepted + Script{Expect("DATA"), Say("503 nope\r\n")}, 503,
                "nope"},
        Refusal{"Message",
                Greeting + HeloAccepted + EnvelopeAccepted + DataAccepted + MessageLines +
                    Script{Say("554 rejected as spam\r\n")},
                554, "rejected as spam"},
        Refusal{"CodeWithoutText", Greeting + Script{Expect("HELO " + LocalHostName()), Say("500\r\n")}, 500,
                ""},
        Refusal{"Greeting", Script{Say("554 no service here\r\n")}, 554, "no service here"},
        // Only a 2xx reply lets the dialogue go on: a code below 200 is no acceptance either.
        Refusal{"HeloAnswered199",
                Greeting + Script{Expect("HELO " + LocalHostName()), Say("199 not yet\r\n")}, 199, "not yet"},
        Refusal{"MessageAnswered199",
                Greeting + HeloAccepted + EnvelopeAccepted + DataAccepted + MessageLines +
                    Script{Say("199 not yet\r\n")},
                199, "not yet"},
        Refusal{"MessageAnswered000",
                Greeting + HeloAccepted + EnvelopeAccepted + DataAccepted + MessageLines +
                    Script{Say("000 x\r\n")},
                0, "x"},
        Refusal{"MessageAnswered354",
                Greeting + HeloAccepted + EnvelopeAccepted + DataAccepted + MessageLines +
                    Script{Say("354 again\r\n")},
                354, "again"},
        // With no recipient taken, DATA would be a protocol error: the dialogue ends after the refusals.
        Refusal{"EveryRecipientRefused",
                Greeting + HeloAccepted +
                    Script{Expect("MAIL FROM: <pipster@example.org>"), Say("250 sender ok\r\n"),
                           Expect("RCPT TO: <phone@example.org>"), Say("550 no such user\r\n")},
                550, "no such user"},
        Refusal{"RecipientAnswered199",
                Greeting + HeloAccepted +
                    Script{Expect("MAIL FROM: <pipster@example.org>"), Say("250 sender ok\r\n"),
                           Expect("RCPT TO: <phone@example.org>"), Say("199 maybe\r\n")},
                199, "maybe"}),
    [](const auto& test) { return test.param.name; });

// The reply to QUIT, whatever it is, does not change the outcome of a delivery that went through.
TEST(SmtpAction, BrokenGoodbyeAfterTheMessageStillSucceeds) {
    ScriptedServer server({Greeting + HeloAccepted + EnvelopeAccepted + DataAccepted + MessageLines +
                           Script{Say("250 queued\r\n"), Expect("QUIT"), Hangup()}});
    Smtp smtp(server.Port());
    EXPECT_NO_THROW(smtp.Action());
    EXPECT_EQ(smtp.ReplyCode(), 250);
    EXPECT_EQ(server.Finish(), "");
}

// The message was never sent, so a reply below 300 to DATA must not pass for a delivery.
TEST(SmtpAction, DataReplyBelow300OtherThan354RaisesWithoutTheMessage) {
    ScriptedServer server(
        {Greeting + HeloAccepted + EnvelopeAccepted + Script{Expect("DATA"), Say("250 odd\r\n")} + Goodbye});
    Smtp smtp(server.Port());
    const EProtocolError error = ActionError(smtp);
    EXPECT_EQ(error.ReplyNumber, 250);
    EXPECT_STREQ(error.what(), "odd");
    EXPECT_EQ(server.Finish(), "");
}

struct Unreadable {
    const char* name;
    Script script;
    const char* text;
};

class SmtpUnreadableReply : public testing::TestWithParam<Unreadable> {};

// A reply that is no reply never passes for success; the connection is closed at once, without QUIT
// (the script would see it as unexpected data).
TEST_P(SmtpUnreadableReply, RaisesAndCloses) {
    ScriptedServer server({GetParam().script});
    Smtp smtp(server.Port());
    const EProtocolError error = ActionError(smtp);
    EXPECT_EQ(error.Protocol, "SMTP");
    EXPECT_EQ(error.ReplyNumber, T_SMTP::UnreadableReply);
    EXPECT_STREQ(error.what(), GetParam().text);
    EXPECT_FALSE(smtp.Connected());
    EXPECT_EQ(server.Finish(), "");
}

std::string ContinuationLines(std::size_t count, const std::string& code = "250") {
    std::string lines;
    for (std::size_t i = 0; i < count; ++i)
        lines += code + "-more\r\n";
    return lines;
}

INSTANTIATE_TEST_SUITE_P(
    Replies, SmtpUnreadableReply,
    testing::Values(
        Unreadable{"GreetingWithoutCode", Script{Say("hello there\r\n")}, "hello there"},
        Unreadable{"LetterInTheCode",
                   Greeting + Script{Expect("HELO " + LocalHostName()), Say("2x0 fine\r\n")}, "2x0 fine"},
        Unreadable{"ShortCode", Greeting + Script{Expect("HELO " + LocalHostName()), Say("25\r\n")}, "25"},
        Unreadable{"NegativeCode", Greeting + Script{Expect("HELO " + LocalHostName()), Say("-25 x\r\n")},
                   "-25 x"},
        Unreadable{
            "ConnectionEndsBeforeTheReply",
            Greeting + HeloAccepted + EnvelopeAccepted + DataAccepted + MessageLines + Script{Hangup()}, ""},
        Unreadable{"ContinuationWithAnotherCode",
                   Greeting + Script{Expect("HELO " + LocalHostName()), Say("550-no\r\n250 yes\r\n")},
                   "250 yes"},
        Unreadable{"ConnectionEndsInAMultiLineReply",
                   Greeting + HeloAccepted + EnvelopeAccepted + DataAccepted + MessageLines +
                       Script{Say("250-queued\r\n"), Hangup()},
                   ""},
        Unreadable{"EndlessContinuation",
                   Greeting + Script{Expect("HELO " + LocalHostName()),
                                     Say(ContinuationLines(T_SMTP::MaxReplyLines)), Stall()},
                   "Reply longer than 1000 lines"}),
    [](const auto& test) { return test.param.name; });

// With some recipients refused and one taken, the message goes to the one.
TEST(SmtpAction, OneRecipientTakenIsEnough) {
    ScriptedServer server(
        {Greeting + HeloAccepted +
         Script{Expect("MAIL FROM: <pipster@example.org>"), Say("250 sender ok\r\n"),
                Expect("RCPT TO: <one@example.org>"), Say("550 no\r\n"), Expect("RCPT TO: <two@example.org>"),
                Say("251 will forward\r\n"), Expect("RCPT TO: <three@example.org>"), Say("450 later\r\n")} +
         DataAccepted + MessageLines + Script{Say("250 queued\r\n")} + Goodbye});
    Smtp smtp(server.Port());
    smtp.MailTo = {"one@example.org two@example.org three@example.org"};
    EXPECT_NO_THROW(smtp.Action());
    EXPECT_EQ(smtp.ReplyCode(), 250);
    EXPECT_EQ(server.Finish(), "");
}

TEST(SmtpAction, RecipientsWithoutAnAddressFailWithoutAConnection) {
    Smtp smtp(0);
    smtp.Hostname.clear(); // a connection could not be made at all
    smtp.MailTo = {"no address here", "nor here"};
    const EProtocolError error = ActionError(smtp);
    EXPECT_EQ(error.ReplyNumber, T_SMTP::UnreadableReply);
    EXPECT_STREQ(error.what(), "No recipient address");
    EXPECT_TRUE(smtp.traces.empty());
}

TEST(SmtpAction, ReplyOfTheLongestAllowedLengthIsRead) {
    ScriptedServer server(
        {Script{Say(ContinuationLines(T_SMTP::MaxReplyLines - 1, "220") + "220 ready\r\n")} + HeloAccepted +
         EnvelopeAccepted + DataAccepted + MessageLines + Script{Say("250 queued\r\n")} + Goodbye});
    Smtp smtp(server.Port());
    EXPECT_NO_THROW(smtp.Action());
    EXPECT_EQ(server.Finish(), "");
}

TEST(SmtpAction, EachCallHasAConnectionOfItsOwn) {
    const Script delivery = Greeting + HeloAccepted + EnvelopeAccepted + DataAccepted + MessageLines +
                            Script{Say("250 queued\r\n")} + Goodbye;
    ScriptedServer server({delivery, delivery});
    Smtp smtp(server.Port());
    smtp.Action();
    EXPECT_FALSE(smtp.Connected());
    smtp.Action();
    EXPECT_EQ(server.Finish(), "") << "the server takes the second connection only after the first closed";
}

struct MissingInput {
    const char* name;
    void (*clear)(T_SMTP&);
};

class SmtpMissingInput : public testing::TestWithParam<MissingInput> {};

// Without a host every attempt to connect would raise, so an Action that returns quietly made none.
TEST_P(SmtpMissingInput, DoesNothing) {
    Smtp smtp(0);
    smtp.Hostname.clear();
    GetParam().clear(smtp);
    EXPECT_NO_THROW(smtp.Action());
    EXPECT_TRUE(smtp.traces.empty());
}

INSTANTIATE_TEST_SUITE_P(Inputs, SmtpMissingInput,
                         testing::Values(MissingInput{"MailFrom", [](T_SMTP& s) { s.MailFrom.clear(); }},
                                         MissingInput{"MailTo", [](T_SMTP& s) { s.MailTo.clear(); }},
                                         MissingInput{"MailText", [](T_SMTP& s) { s.MailText.clear(); }}),
                         [](const auto& test) { return test.param.name; });

TEST(Smtp, ListensOnPort25ByDefault) {
    EXPECT_EQ(Smtp(0).defaultPort, 25);
}

} // namespace
