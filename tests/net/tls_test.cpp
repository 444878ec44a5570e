// Secure connections against scripted servers: what a real server does not do (refuse or drop the
// upgrade, stall in the handshake, speak plain text on a TLS port). Each script ends where the client
// must stop, so a USER, PASS, AUTH or MAIL FROM after it is a deviation that Finish reports.
#include "mailbox/pop3.h"
#include "net/local_host_name.h"
#include "submission/smtp.h"
#include "support/failure_text.h"
#include "support/scripted_server.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

using namespace scripted;
using namespace std::chrono_literals;

namespace {

using Clock = std::chrono::steady_clock;

template <typename Component> void Prepare(Component& component, const std::string& field) {
    component.Hostname = field;
    component.UserName = "eva";
    component.Password = "tajne heslo";
    component.SetTimeLimit(5s);
    component.OnTrace = [](const std::string& s, TTraceLevel) {
        EXPECT_EQ(s.find("tajne"), std::string::npos) << s;
    };
}

void PrepareMessage(T_SMTP& smtp) {
    smtp.MailFrom = "pipster@example.org";
    smtp.MailTo = {"phone@example.org"};
    smtp.MailText = {"Subject: hello", "", "text"};
}

std::string Field(const char* scheme, const ScriptedServer& server) {
    return std::string(scheme) + "127.0.0.1:" + std::to_string(server.Port());
}

const std::string Ehlo = "EHLO " + LocalHostName();

struct Refusal {
    const char* name;
    bool smtp;
    const char* scheme;
    Script script;
    const char* failure; // the start of what()
};

class UpgradeRefused : public testing::TestWithParam<Refusal> {};

TEST_P(UpgradeRefused, EndsTheStageBeforeAnythingSecret) {
    const Refusal& refusal = GetParam();
    ScriptedServer server({refusal.script});
    std::string failure;
    if (refusal.smtp) {
        T_SMTP smtp(nullptr);
        Prepare(smtp, Field(refusal.scheme, server));
        PrepareMessage(smtp);
        failure = FailureText([&] { smtp.Action(); });
        EXPECT_FALSE(smtp.Connected());
    } else {
        T_Pop3 pop(nullptr);
        Prepare(pop, Field(refusal.scheme, server));
        failure = FailureText([&] { pop.Login(); });
        EXPECT_FALSE(pop.Connected());
    }
    EXPECT_EQ(failure.rfind(refusal.failure, 0), 0u) << failure;
    EXPECT_EQ(server.Finish(), "");
}

INSTANTIATE_TEST_SUITE_P(
    Servers, UpgradeRefused,
    testing::Values(
        Refusal{"StlsRefused",
                false,
                "pop3://",
                {Say("+OK ready\r\n"), Expect("STLS"), Say("-ERR not here\r\n")},
                "The POP3 server refused STLS: -ERR not here"},
        Refusal{"StlsAnsweredInPlainText",
                false,
                "pop3://",
                {Say("+OK ready\r\n"), Expect("STLS"), Say("+OK begin\r\n"), Say("+OK plain after all\r\n"),
                 Stall()},
                "The TLS handshake with 127.0.0.1 failed"},
        Refusal{
            "Pop3sServerHangsUp", false, "pop3s://", {Hangup()}, "The TLS handshake with 127.0.0.1 failed"},
        Refusal{"StartTlsNotOffered",
                true,
                "smtp://",
                {Say("220 ready\r\n"), Expect(Ehlo),
                 Say("250-hello\r\n250-AUTH PLAIN LOGIN\r\n250 8BITMIME\r\n")},
                "The SMTP server does not offer STARTTLS"},
        Refusal{"StartTlsRefused",
                true,
                "smtp://",
                {Say("220 ready\r\n"), Expect(Ehlo), Say("250-hello\r\n250 STARTTLS\r\n"), Expect("STARTTLS"),
                 Say("454 TLS not available\r\n")},
                "The SMTP server refused STARTTLS: 454 TLS not available"}),
    [](const auto& test) { return test.param.name; });

// A host with another port than the secure ones is the plain dialogue on that port: HELO, no AUTH.
TEST(PlainPort, SmtpOnAnotherPortSaysHeloAndNoAuth) {
    ScriptedServer server(
        {{Say("220 ready\r\n"), Expect("HELO " + LocalHostName()),
          Say("250-hello\r\n250 AUTH PLAIN LOGIN\r\n"), Expect("MAIL FROM: <pipster@example.org>"),
          Say("250 ok\r\n"), Expect("RCPT TO: <phone@example.org>"), Say("250 ok\r\n"), Expect("DATA"),
          Say("354 go\r\n"), Expect("Subject: hello"), Expect(""), Expect("text"), Expect("."),
          Say("250 queued\r\n"), Expect("QUIT"), Say("221 bye\r\n")}});
    T_SMTP smtp(nullptr);
    Prepare(smtp, Field("", server));
    PrepareMessage(smtp);
    EXPECT_NO_THROW(smtp.Action());
    EXPECT_EQ(server.Finish(), "");
}

TEST(MalformedField, RaisesWithoutConnectingOrShowingTheField) {
    const std::string Malformed = "The server field is in none of the forms a server can be given in";
    T_Pop3 pop(nullptr);
    Prepare(pop, "pop3s://pop.example.cz:99999");
    EXPECT_EQ(FailureText([&] { pop.Login(); }), Malformed);
    T_SMTP smtp(nullptr);
    Prepare(smtp, "smtps://novak:heslo@smtp.example.cz");
    PrepareMessage(smtp);
    EXPECT_EQ(FailureText([&] { smtp.Action(); }), Malformed);
}

// A server that accepts the connection and never answers the handshake.
class StalledHandshake : public testing::Test {
protected:
    StalledHandshake() { Prepare(pop, Field("pop3s://", server)); }

    // Runs the login with `stop` called from another thread once the connection is open.
    std::string LoginStoppedBy(std::function<void()> stop) {
        std::thread stopper;
        pop.OnTrace = [&](const std::string& s, TTraceLevel) {
            if (s.starts_with("Opened output socket"))
                stopper = std::thread([stop] {
                    std::this_thread::sleep_for(50ms); // well inside the handshake's wait
                    stop();
                });
        };
        const std::string failure = FailureText([&] { pop.Login(); });
        if (stopper.joinable())
            stopper.join();
        return failure;
    }

    ScriptedServer server{{{Stall()}}};
    T_Pop3 pop{nullptr};
};

TEST_F(StalledHandshake, TheTimeLimitEndsIt) {
    pop.SetTimeLimit(300ms);
    const auto start = Clock::now();
    EXPECT_EQ(FailureText([&] { pop.Login(); }), "The TLS handshake with 127.0.0.1 timed out");
    const auto took = Clock::now() - start;
    EXPECT_GE(took, 300ms);
    EXPECT_LT(took, 5s);
    EXPECT_FALSE(pop.Connected());
    EXPECT_EQ(server.Finish(), "");
}

TEST_F(StalledHandshake, TheCancelSignalEndsItAtOnce) {
    pop.SetTimeLimit(60s);
    sockets::CancelSignal cancel;
    pop.SetCancelSignal(&cancel);
    const auto start = Clock::now();
    EXPECT_EQ(LoginStoppedBy([&cancel] { cancel.Raise(); }),
              "The TLS handshake with 127.0.0.1 was cancelled");
    EXPECT_LT(Clock::now() - start, 2s);
    EXPECT_EQ(server.Finish(), "");
}

TEST_F(StalledHandshake, StoppingTheProgramEndsItAtOnce) {
    pop.SetTimeLimit(60s);
    StartWinsock();
    const auto start = Clock::now();
    EXPECT_EQ(LoginStoppedBy(StopWinsock), "The TLS handshake with 127.0.0.1 was cancelled");
    EXPECT_LT(Clock::now() - start, 2s);
    StartWinsock();
    EXPECT_EQ(server.Finish(), "");
}

} // namespace
