// Each cause of a failed check, produced for real, to the sentence the user reads: the real servers of
// scripts/mail-servers for what they do, the scripted server for replies they never give.
#include "app/failure_sentence.h"
#include "app/watch.h"
#include "mailbox/imap.h"
#include "mailbox/pop3.h"
#include "recording_view.h"
#include "submission/smtp.h"
#include "support/mail_servers.h"
#include "support/scripted_server.h"
#include "support/valid_settings.h"

#include <gtest/gtest.h>

#include <memory>
#include <optional>

using namespace std::chrono_literals;

namespace {

using Lines = std::vector<std::string>;
using scripted::Expect;
using scripted::ExpectPrefix;
using scripted::Say;
using scripted::ScriptedServer;
using scripted::Stall;

// Built on the first call and kept until the process ends, so the tests share these servers and
// their accounts. A test must therefore use an account name of its own.
MailServers& Servers() {
    static MailServers servers;
    return servers;
}

// Delivered before each case's cycle, so that the cases about SMTP have something to announce and
// get as far as sending.
const std::string Message = "From: Eva <eva@example.cz>\r\nDate: Mon, 21 Dec 2026 10:21:00 +0100\r\n"
                            "Message-ID: <zprava@example.cz>\r\nSubject: Dotaz\r\n\r\nHello.\r\n";

// The SMTP dialogue up to the envelope's sender.
const scripted::Script SmtpGreeting = {Say("220 ready\r\n"), ExpectPrefix("HELO "), Say("250 hello\r\n"),
                                       ExpectPrefix("MAIL FROM: ")};

std::string Port(const ScriptedServer& server) {
    return std::to_string(server.Port());
}

// One way to make a check fail: a change to a watch that would otherwise work, and the exact
// sentence expected from it.
struct Cause {
    // Also becomes part of the test's name and of its account, so it must be unique and hold
    // letters, digits or underscores alone.
    const char* name;
    // Sets the cycle up; may start a scripted server, which must then outlive the cycle.
    std::function<void(TWatchController&, std::unique_ptr<ScriptedServer>&)> setUp;
    std::string sentence;
};

// Gives each cause a fresh watch with valid settings, an account of its own and one message
// waiting, so that what setUp changes is the one reason for the failure.
class FailureSentences : public testing::TestWithParam<Cause> {
protected:
    static void SetUpTestSuite() { Servers().StartSubmissionServer(); }

    void SetUp() override {
        // The expected sentence of SubmissionRefusesTheSender contains this name, "f." prefix
        // included.
        user = std::string("f.") + GetParam().name;
        Servers().CreateAccount(user, "Tajne7");
        Servers().Deliver(user, Message);
        watch.Settings = ValidSettings(MailServers::kHost, user, "Tajne7");
        // A fixed hour keeps the outcome independent of the time of day the tests run.
        watch.CurrentHour = [] { return 12; };
        const std::string authority = Servers().CertificateAuthority().string();
        // All three clients trust the test authority from the start. This has to precede the
        // case's setUp, because UnknownAuthority clears the POP3 client's file again.
        watch.pop().TrustFile = watch.imap().TrustFile = watch.smtp().TrustFile = authority;
    }

    std::string user;
    TRecordingView view;
    TInlineStageRunner runner;
    // Holds references to view and runner, so it must stay declared after them: members are built
    // in this order and destroyed in reverse.
    TWatchController watch{view, runner};
};

TEST_P(FailureSentences, EachCauseHasItsSentence) {
    // Held by the test and not by setUp, so that the server is still running when the cycle
    // connects to it.
    std::unique_ptr<ScriptedServer> scriptedServer;
    GetParam().setUp(watch, scriptedServer);
    // The runner works inline, so the first cycle is over when this returns and the view can be
    // read at once.
    watch.StartWatching();
    EXPECT_EQ(view.reason, GetParam().sentence);
    EXPECT_EQ(view.Of("failure"), Lines{GetParam().sentence}) << "told once, as the change it is";
    // Read after setUp, so the wrong passwords that some cases set are looked for as well.
    EXPECT_EQ(view.reason.find(watch.Settings.Password), std::string::npos);
    // Only a certificate that names its host and is valid, but that no trusted authority signed, is offered.
    const std::string name = GetParam().name;
    const bool offered = name == "SelfSignedCertificate" || name == "UnknownAuthority";
    EXPECT_EQ(view.Of("trust").size(), offered ? 1u : 0u);
    if (scriptedServer) {
        // An empty answer means the dialogue kept to the script, so this also checks what the
        // client sent, such as the QUIT after a refusal.
        EXPECT_EQ(scriptedServer->Finish(), "");
    }
}

// Rows that need no scripted server leave its parameter as auto&. The quoted replies differ by
// protocol: POP3 loses its "-ERR", while SMTP keeps its codes, as in "554 5.7.1".
const Cause Causes[] = {
    {"WrongPassword", [](TWatchController& w, auto&) { w.Settings.Password = "spatne"; },
     "Server 127.0.0.1 odmítl přihlášení. Odpověď serveru: [AUTH] Authentication failed."},
    {"ClosedPort", [](TWatchController& w, auto&) { w.Settings.Pop3Server = "127.0.0.1:2110"; },
     "Server 127.0.0.1 odmítl spojení: na zadaném portu nic nenaslouchá."},
    {"UnknownName", [](TWatchController& w, auto&) { w.Settings.Pop3Server = "posta.nikde.example"; },
     "Server posta.nikde.example se nepodařilo najít: jeho jméno nelze přeložit na adresu."},
    {"TlsToAPlainPort", [](TWatchController& w, auto&) { w.Settings.Pop3Server = "pop3s://127.0.0.1:110"; },
     "Se serverem 127.0.0.1 se nepodařilo navázat šifrované spojení (TLS); na zadaném portu možná šifrování "
     "nepoužívá."},
    {"CertificateForAnotherName",
     [](TWatchController& w, auto&) {
         w.Settings.Pop3Server = std::string("pop3s://") + MailServers::kWrongNameHost;
     },
     "Certifikát serveru 127.0.1.2 byl odmítnut: je vydán pro jiné jméno serveru."},
    {"ExpiredCertificate",
     [](TWatchController& w, auto&) {
         // The Pop3Server setting takes IMAP servers too; the scheme in front decides which client
         // is used.
         w.Settings.Pop3Server = std::string("imaps://") + MailServers::kExpiredHost;
     },
     "Certifikát serveru 127.0.1.3 byl odmítnut: jeho platnost vypršela."},
    {"SelfSignedCertificate",
     [](TWatchController& w, auto&) {
         w.Settings.Pop3Server = std::string("pop3s://") + MailServers::kSelfSignedHost;
     },
     "Certifikát serveru 127.0.1.4 byl odmítnut: je podepsaný sám sebou."},
    {"UnknownAuthority",
     [](TWatchController& w, auto&) {
         w.Settings.Pop3Server = "pop3s://localhost";
         w.pop().TrustFile.clear(); // the test authority is no authority of the system's
     },
     "Certifikát serveru localhost byl odmítnut: vydala ho neznámá certifikační autorita."},
    {"StartTlsNotOffered",
     [](TWatchController& w, auto&) {
         w.Settings.Pop3Server = std::string("imap://") + MailServers::kNoStartTlsHost;
     },
     "Server 127.0.1.6 nenabízí šifrované spojení (STLS/STARTTLS), proto mu nebylo posláno jméno ani heslo."},
    {"ImapWrongPassword",
     [](TWatchController& w, auto&) {
         w.Settings.Pop3Server = "imaps://localhost";
         w.Settings.Password = "spatne";
     },
     "Server localhost odmítl přihlášení. Odpověď serveru: [AUTHENTICATIONFAILED] Authentication failed."},
    {"SubmissionRefusesTheRecipient",
     [](TWatchController& w, auto&) {
         w.Settings.SmtpServer = "smtps://localhost";
         w.Settings.PhoneNumber = "000000"; // refused by the submission server
     },
     "Server localhost odmítl adresu příjemce. Odpověď serveru: 554 5.7.1 <000000@sms.eurotel.cz>: Recipient "
     "address rejected: No such phone"},
    {"SubmissionRefusesTheSender",
     [](TWatchController& w, auto&) {
         w.Settings.SmtpServer = "smtp://localhost:1587"; // takes mail only from the login's own address
     },
     "Server localhost odmítl adresu odesílatele. Odpověď serveru: 553 5.7.1 <603123@sms.eurotel.cz>: "
     "Sender address rejected: not owned by user f.SubmissionRefusesTheSender"},
    {"SubmissionRefusesTheLogin",
     [](TWatchController& w, auto&) {
         // The name before "@" replaces the mailbox account for the SMTP login.
         w.Settings.SmtpServer = "smtps://nikdo@localhost"; // no such account
     },
     "Server localhost odmítl přihlášení. Odpověď serveru: 535 5.7.8 Error: authentication failed: (reason "
     "unavailable)"},
    {"NoAnswerInTime",
     [](TWatchController& w, std::unique_ptr<ScriptedServer>& server) {
         server = std::make_unique<ScriptedServer>(
             std::vector<scripted::Script>{{Say("+OK ready\r\n"), Expect("USER eva"), Stall()}});
         w.Settings.Pop3Server = "127.0.0.1:" + Port(*server);
         // The script expects the exact line "USER eva", so the case's own account name would not
         // match it.
         w.Settings.AccountName = "eva";
         // Shortens the wait: the server takes the USER line and then stays silent until this
         // limit runs out.
         w.pop().SetTimeLimit(300ms);
     },
     "Server 127.0.0.1 neodpověděl včas."},
    {"BrokenReply",
     [](TWatchController& w, std::unique_ptr<ScriptedServer>& server) {
         // The greeting begins with neither "+OK" nor "-ERR", so it cannot be read as a POP3
         // reply, yet the client still takes its leave with QUIT.
         server = std::make_unique<ScriptedServer>(
             std::vector<scripted::Script>{{Say("HELLO there\r\n"), Expect("QUIT"), Say("+OK\r\n")}});
         w.Settings.Pop3Server = "127.0.0.1:" + Port(*server);
     },
     "Server 127.0.0.1 poslal odpověď, které Pipster nerozumí. Odpověď serveru: HELLO there"},
    {"StlsRefused",
     [](TWatchController& w, std::unique_ptr<ScriptedServer>& server) {
         server = std::make_unique<ScriptedServer>(
             std::vector<scripted::Script>{{Say("+OK ready\r\n"), Expect("STLS"), Say("-ERR Not now\r\n")}});
         w.Settings.Pop3Server = "pop3://127.0.0.1:" + Port(*server);
     },
     "Server 127.0.0.1 odmítl přejít na šifrované spojení, proto mu nebylo posláno jméno ani heslo. Odpověď "
     "serveru: Not now"},
    {"MailboxTooLarge",
     [](TWatchController& w, std::unique_ptr<ScriptedServer>& server) {
         std::string list = "+OK\r\n";
         // One entry more than the limit, 1000001 in all, and no closing ".": the client has to
         // give up at the surplus entry instead of waiting for the end of the list.
         for (std::size_t n = 1; n <= T_Pop3::MaxMessages + 1; ++n)
             list += std::to_string(n) + " 100\r\n";
         server = std::make_unique<ScriptedServer>(std::vector<scripted::Script>{
             {Say("+OK ready\r\n"), Expect("USER eva"), Say("+OK\r\n"), Expect("PASS Tajne7"), Say("+OK\r\n"),
              Expect("LIST"), Say(list), Expect("QUIT"), Say("+OK\r\n")}});
         w.Settings.Pop3Server = "127.0.0.1:" + Port(*server);
         w.Settings.AccountName = "eva";
     },
     "Schránka na serveru 127.0.0.1 je příliš velká (víc než 1000000 zpráv)."},
    {"SenderRefused",
     [](TWatchController& w, std::unique_ptr<ScriptedServer>& server) {
         // A copy, since the shared opening is const. It ends by expecting MAIL FROM, so what is
         // appended starts with the server's reply to that line.
         scripted::Script smtp = SmtpGreeting;
         smtp.insert(smtp.end(),
                     {Say("553 5.7.1 Sender not allowed\r\n"), Expect("QUIT"), Say("221 bye\r\n")});
         server = std::make_unique<ScriptedServer>(std::vector<scripted::Script>{smtp});
         // Only SMTP is scripted; the message still comes from the real POP3 server.
         w.Settings.SmtpServer = "127.0.0.1:" + Port(*server);
     },
     "Server 127.0.0.1 odmítl adresu odesílatele. Odpověď serveru: 553 5.7.1 Sender not allowed"},
    {"MessageRefused",
     [](TWatchController& w, std::unique_ptr<ScriptedServer>& server) {
         scripted::Script smtp = SmtpGreeting;
         // Sender and recipient are accepted and the refusal answers DATA itself, before any text
         // is sent; that already counts as a refused message.
         smtp.insert(smtp.end(),
                     {Say("250 ok\r\n"), ExpectPrefix("RCPT TO: "), Say("250 ok\r\n"), Expect("DATA"),
                      Say("554 5.3.4 Message too big\r\n"), Expect("QUIT"), Say("221 bye\r\n")});
         server = std::make_unique<ScriptedServer>(std::vector<scripted::Script>{smtp});
         w.Settings.SmtpServer = "127.0.0.1:" + Port(*server);
     },
     "Server 127.0.0.1 odmítl zprávu. Odpověď serveru: 554 5.3.4 Message too big"},
};

INSTANTIATE_TEST_SUITE_P(Causes, FailureSentences, testing::ValuesIn(Causes),
                         [](const auto& test) { return std::string(test.param.name); });

// The sentence of each kind, whatever the server, and the masking of the password in the server's words.
TEST(FailureSentence, NamesTheServerAndAddsItsWordsWithThePasswordMasked) {
    // With no words from the server, the part "Odpověď serveru" is left out altogether.
    EXPECT_EQ(FailureSentence(TFailureKind::TimedOut, "pop.example.cz", ""),
              "Server pop.example.cz neodpověděl včas.");
    EXPECT_EQ(FailureSentence(TFailureKind::SessionEnded, "imap.example.cz", "Shutting down"),
              "Server imap.example.cz ukončil spojení. Odpověď serveru: Shutting down");
    // The fourth argument is a detail from this side of the connection; this kind shows it in
    // brackets, while LoginRefused below leaves it out.
    EXPECT_EQ(FailureSentence(TFailureKind::ConnectFailed, "a.cz", "", "Network is unreachable"),
              "Se serverem a.cz se nepodařilo spojit (Network is unreachable).");
    EXPECT_EQ(FailureSentence(TFailureKind::LoginRefused, "a.cz", "", "the English text"),
              "Server a.cz odmítl přihlášení.")
        << "the English text stays for the trace";
    // In this overload the kind and the server's words come from the exception, and the third
    // argument is the password to mask. The six letters of "tajne1" become five asterisks, so the
    // mask does not give away the length.
    const auto failure = std::make_exception_ptr(
        EProtocolError("POP3", "-ERR tajne1 is wrong", 500, TFailureKind::LoginRefused, "tajne1 is wrong"));
    EXPECT_EQ(FailureSentence(failure, "a.cz", "tajne1"),
              "Server a.cz odmítl přihlášení. Odpověď serveru: ***** is wrong");
    // An exception that carries no kind gets the general sentence with its own text, masked in the
    // same way.
    EXPECT_EQ(FailureSentence(std::make_exception_ptr(std::runtime_error("tajne1 lost")), "a.cz", "tajne1"),
              "Kontrola u serveru a.cz selhala (***** lost).");
    EXPECT_EQ(ServerName("pop3s://pop.example.cz:1995", TMailService::Pop3), "pop.example.cz");
    // The login may itself contain an "@", so the host starts after the last one.
    EXPECT_EQ(ServerName("smtps://jan@example.cz@smtp.example.cz", TMailService::Smtp), "smtp.example.cz");
    // Text that does not parse as a server address is shown as it was entered.
    EXPECT_EQ(ServerName("no such form://", TMailService::Pop3), "no such form://");
}

} // namespace

namespace {

// The view hears of a failure once while it persists, again after Start, and once when checks work again.
TEST(FailureChanges, AreToldOncePerChange) {
    // No message is delivered to this account, so the good checks at the end have nothing to send.
    Servers().CreateAccount("f.changes", "Tajne7");
    TRecordingView view;
    TInlineStageRunner runner;
    TWatchController watch{view, runner};
    watch.Settings = ValidSettings("127.0.0.1:2110", "f.changes", "Tajne7");
    watch.CurrentHour = [] { return 12; };
    const std::string refused = "Server 127.0.0.1 odmítl spojení: na zadaném portu nic nenaslouchá.";
    watch.StartWatching();
    // Calls the timer's handler directly, which runs the next check without waiting.
    watch.Timer2Timer();
    EXPECT_EQ(view.Of("failure"), Lines{refused}) << "not again while it persists";
    watch.StopWatching();
    watch.StartWatching();
    EXPECT_EQ(view.Of("failure"), (Lines{refused, refused})) << "again after Start";
    // Another port where nothing listens. The sentence does not mention the port, so it stays the
    // same and is not told again.
    watch.Settings.Pop3Server = "127.0.0.1:2111";
    watch.Timer2Timer();
    watch.Settings.Pop3Server = MailServers::kHost;
    watch.Timer2Timer();
    // The first good check reports the recovery as an empty sentence; this second one must add
    // nothing.
    watch.Timer2Timer();
    EXPECT_EQ(view.Of("failure"), (Lines{refused, refused, ""}))
        << "the same sentence, then checks work again";
}

} // namespace
