// The IMAP client against scripted servers, over TLS with the test authority's certificate: the replies a
// real server never gives, split anywhere, with literals, untagged responses in the middle and failures.
#include "app/summary_line.h"
#include "mailbox/imap.h"
#include "mailtext/mail_text.h"
#include "support/failure_text.h"
#include "support/imap_scripts.h"
#include "support/mail_servers.h"
#include "support/scan_places.h"
#include "support/scripted_server.h"

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <initializer_list>
#include <optional>
#include <string>
#include <vector>

using namespace imap_scripts;
using namespace scripted;
using namespace std::chrono_literals;

namespace {

using Lines = std::vector<std::string>;

// The function-local static is built on the first call and shared by the tests that follow, so the
// servers' folder and certificate authority are set up once per run. Tests must not change what
// they get through this reference.
MailServers& Servers() {
    static MailServers servers;
    return servers;
}

// The key pair comes from the control folder of the shared mail servers, whose authority is the
// one Imap puts in TrustFile. Both sides therefore have to take their files from the same
// Servers() object.
TlsFiles Certificate() {
    return {(Servers().ControlFolder() / "tls" / "server.pem").string(),
            (Servers().ControlFolder() / "tls" / "server.key").string()};
}

// T_Imap pointed at a scripted server, recording its trace.
class Imap : public T_Imap {
public:
    // startTls picks the URL scheme, and it has to agree with the TlsStart given to the scripted
    // server: imaps goes with FirstByte, imap with StartTlsStep. The user name and password set
    // here are the ones the login scripts spell out, so changing either breaks those scripts.
    Imap(uint16_t port, bool startTls = false) : T_Imap(nullptr) {
        Hostname = std::string(startTls ? "imap" : "imaps") + "://localhost:" + std::to_string(port);
        TrustFile = Servers().CertificateAuthority().string();
        SetTimeLimit(5s);
        UserName = "eva";
        Password = "tajne heslo";
        // The callback keeps a pointer to this object, so an Imap must stay where it was
        // constructed. Socket-level messages are dropped, which leaves the trace that the login
        // test searches for the password.
        OnTrace = [this](const std::string& s, TTraceLevel level) {
            if (level != tlSocket)
                trace.push_back(s);
        };
    }
    std::vector<std::string> trace;
};

// A summary line from its fields: sender, date, time, size, message identifier, subject (when not empty).
std::string Fields(std::initializer_list<std::string> fields) {
    std::string line;
    // The first field is recognised by its address, not by its text, so an empty first field still
    // gets its separators right. The loop variable must stay a reference for that. Fields({"", "",
    // "", "20", ""}) gives three separators, 20 and a fourth separator.
    for (const std::string& field : fields)
        line += (&field == fields.begin() ? "" : "\x07") + field;
    return line;
}

// The sender, date and time repeat what the scripted Fetched responses carry, and the message
// identifier is empty, so a test names a message by its subject alone. The default size goes with
// Fetched's default and changes with it.
std::string Line(const std::string& subject, int size = 1234) {
    return Fields({"eva@example.cz", "23.9.", "13:43:55", std::to_string(size), "", subject});
}

// An IMAP literal is its byte count in braces, CRLF and then the bytes themselves. The count comes
// from the string's size, so NUL and line ends inside are counted too: a five-byte text gives {5},
// CRLF and the five bytes.
std::string Literal(const std::string& bytes) {
    return "{" + std::to_string(bytes.size()) + "}\r\n" + bytes;
}

// Responses written by hand in this test name the header item with this text, where the other
// scripts leave it to Fetched.
const std::string HeaderItem = "BODY[HEADER.FIELDS (FROM DATE MESSAGE-ID SUBJECT)]";

// Runs Login and ScanHeaders; gives the lines, or throws what they threw.
Lines LoginAndScan(Imap& imap) {
    // Login comes first because a scan needs the connection and the mailbox that Login opens. An
    // exception from either call passes through, so a caller gets no lines from a scan that
    // failed.
    imap.Login();
    imap.ScanHeaders();
    return SummaryLines(imap.Summaries);
}

// Messages are placed by their sequence numbers and not by arrival: Dva sent before Jedna is still
// listed second. An EXPUNGE in mid-reply shifts the numbers, so after "* 1 EXPUNGE" a second FETCH
// 1 is another message, and the Jedna read before it drops out. A NO that ends the scan still
// leaves the messages that came.
TEST(ImapScan, ScansEveryMessageInOneFetchWhateverTheRepliesHold) {
    // Strings that hold a NUL are built with an explicit length, since conversion from a plain
    // literal would stop at the NUL. In that case the {5} after the blank line is part of the
    // counted bytes and must not be taken for the start of another literal. The expected subject
    // has lost its CR but kept the NUL and the 8-bit byte.
    const struct {
        const char* name;
        // The count that EXAMINE announces. It need not match the lines: one case announces 3 and
        // delivers 2, another announces 1 and raises it with an untagged EXISTS during the scan.
        int exists;
        Script scan; // after the scan command
        Lines lines;
    } cases[] = {
        {"two messages, one reply",
         2,
         {Say(Fetched(1, "Jedna") + Fetched(2, "Dva") + "P3 OK done\r\n")},
         {Line("Jedna"), Line("Dva")}},
        {"split at every byte",
         2,
         {SayBytewise(Fetched(1, "Jedna") + Fetched(2, "Dva") + "P3 OK done\r\n")},
         {Line("Jedna"), Line("Dva")}},
        {"in another order, with unknown and unsolicited responses between",
         2,
         {Say(Fetched(2, "Dva") +
              "* 1 FETCH (FLAGS (\\Seen))\r\n* OK [ALERT] system going down soon\r\n"
              "* STATUS INBOX (MESSAGES 2)\r\n* XUNKNOWN ] what [ \"is\" this\r\n" +
              Fetched(1, "Jedna") + "P3 OK done\r\n")},
         {Line("Jedna"), Line("Dva")}},
        {"a quoted header, NIL and a missing size",
         3,
         {Say("* 1 FETCH (RFC822.SIZE 10 " + HeaderItem +
              " \"Subject: quoted \\\"here\\\"\")\r\n* 2 FETCH (RFC822.SIZE 20 " + HeaderItem +
              " NIL)\r\n* 3 FETCH (" + HeaderItem + " " + Literal("Subject: bez\r\n\r\n") +
              ")\r\nP3 OK done\r\n")},
         {Fields({"", "", "", "10", "", "quoted \"here\""}), Fields({"", "", "", "20", ""}),
          Fields({"", "", "", "0", "", "bez"})}},
        {"a literal holding CR, LF, NUL and 8-bit bytes",
         1,
         {Say("* 1 FETCH (RFC822.SIZE 5 " + HeaderItem + " " +
              Literal(std::string("Subject: a\rb\0\xe8\r\nFrom: x\r\n\r\n{5}\r\n\r\n", 33)) +
              ")\r\nP3 OK done\r\n")},
         {Fields({"x", "", "", "5", "", std::string("ab\0\xe8", 4)})}},
        {"a message expunged in the middle",
         3,
         {Say(Fetched(1, "Jedna") + "* 1 EXPUNGE\r\n" + Fetched(1, "Dva") + Fetched(2, "Tri") +
              "P3 OK done\r\n")},
         {Line("Dva"), Line("Tri")}},
        {"a message gone before it could be fetched",
         3,
         {Say(Fetched(1, "Jedna") + Fetched(3, "Tri") +
              "P3 NO [EXPUNGEISSUED] Some messages were expunged\r\n")},
         {Line("Jedna"), Line("Tri")}},
        {"more messages than EXAMINE said",
         1,
         {Say("* 2 EXISTS\r\n" + Fetched(1, "Jedna") + Fetched(2, "Dva") + "P3 OK done\r\n")},
         {Line("Jedna"), Line("Dva")}},
        {"an empty mailbox", 0, {Say("P3 OK done\r\n")}, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Join strings the parts into the dialogue of one connection, and the outer braces make a
        // list of connections. Login and EXAMINE use up the tags P1 and P2, so the scan is P3 and
        // the LOGOUT P4. A client that sent one command more or less would no longer match the
        // script.
        ScriptedServer server({Join({LoginWith(c.exists),
                                     {Expect("P3 " + ScanCommand)},
                                     c.scan,
                                     {Expect("P4 LOGOUT"), Say("* BYE\r\nP4 OK bye\r\n")}})},
                              Certificate(), TlsStart::FirstByte);
        Imap imap(server.Port());
        EXPECT_EQ(LoginAndScan(imap), c.lines);
        // The number of mails follows what was delivered and not what EXAMINE announced, so a
        // message gone before its FETCH does not count here.
        EXPECT_EQ(imap.NumberOfMails(), static_cast<int32_t>(c.lines.size()));
        imap.Logout();
        // Finish gives an empty text when the dialogue went as scripted. It comes after Logout,
        // because the script still expects that command.
        EXPECT_EQ(server.Finish(), "");
    }
}

// The cases fall into two kinds. A reply that breaks the protocol, or a BAD, gives EProtocolError;
// a session that ends or falls silent gives ETcpIpError. The oversized literal is followed by a
// stall, so it tells the kinds apart: the client has to refuse it from the announced size, since
// waiting for the bytes would end in the other error.
TEST(ImapScan, BrokenRepliesFailTheScanAndCloseTheConnection) {
    const struct {
        const char* name;
        Script scan;
        bool refused; // EProtocolError, else ETcpIpError
        // A part of the expected message, looked for anywhere in the exception's text, so the
        // wording around it may change.
        const char* reason;
    } cases[] = {
        {"an unbalanced FETCH", {Say("* 1 FETCH (RFC822.SIZE 5\r\nP3 OK done\r\n")}, true, "Unreadable"},
        {"a FETCH without its number",
         {Say("* FETCH (RFC822.SIZE 5)\r\nP3 OK done\r\n")},
         true,
         "Unreadable"},
        {"BYE in the middle",
         {Say(Fetched(1, "Jedna") + "* BYE shutting down\r\n"), Hangup()},
         false,
         "ended the session: BYE shutting down"},
        {"the end in the middle of a literal",
         {Say("* 1 FETCH (BODY[HEADER.FIELDS (FROM)] {100}\r\nFrom:"), Hangup()},
         false,
         "Connection ended"},
        {"a literal larger than any response may be",
         {Say("* 1 FETCH (BODY[HEADER.FIELDS (FROM)] {99999999999}\r\n"), Stall()},
         true,
         "Unreadable"},
        {"BAD", {Say("P3 BAD what?\r\n")}, true, "BAD what?"},
        {"a reply to a command never sent", {Say("P9 OK done\r\n")}, true, "never sent"},
        {"silence", {Stall()}, false, "Connection ended"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The failed scan leaves with LOGOUT where the connection still stands, waiting for no answer.
        ScriptedServer server({Join({LoginWith(2), {Expect("P3 " + ScanCommand)}, c.scan})}, Certificate(),
                              TlsStart::FirstByte);
        Imap imap(server.Port());
        // This replaces the five seconds of the constructor, so the case that stalls without a
        // word fails after about 300 ms. It is set before Login and therefore covers the login as
        // well.
        imap.SetTimeLimit(300ms);
        imap.Login();
        // The clock starts after the login, so the bound below measures the scan alone.
        const auto started = std::chrono::steady_clock::now();
        try {
            imap.ScanHeaders();
            // Reaching this line means that ScanHeaders returned normally. ADD_FAILURE does not
            // leave the test, so the checks after the handlers still run and show what state the
            // scan left behind.
            ADD_FAILURE() << "the scan did not fail";
        } catch (const EProtocolError& e) {
            EXPECT_TRUE(c.refused) << e.what();
            EXPECT_NE(std::string(e.what()).find(c.reason), std::string::npos) << e.what();
        } catch (const ETcpIpError& e) {
            EXPECT_FALSE(c.refused) << e.what();
            EXPECT_NE(std::string(e.what()).find(c.reason), std::string::npos) << e.what();
        }
        // Three seconds is ten times the limit set above, which leaves room for a slow machine
        // while still catching a wait that ignores the limit.
        EXPECT_LT(std::chrono::steady_clock::now() - started, 3s) << "within the time limit, not after it";
        // A failed scan hands over nothing, not even messages that had already arrived: the BYE
        // case delivers Jedna in full before the session ends.
        EXPECT_TRUE(imap.Summaries.empty());
        EXPECT_FALSE(imap.Connected());
        server.Finish(); // what the client said on its way out is no part of these cases
    }
}

TEST(ImapLogin, LogsInAsTheServerAllowsAndSendsTheSecretOnlyAsTheServerAsks) {
    // The PLAIN message is an empty authorization identity, NUL, the user, NUL and the password: 1
    // + 3 + 1 + 11 = 16 bytes. The length must be given because the text begins with a NUL and
    // would otherwise be taken as empty.
    const std::string plain = Base64(std::string("\0eva\0tajne heslo", 16));
    // What the server offers decides the form of the login. A quoted string serves for plain text,
    // with quotes and backslashes escaped. The 8-bit password goes as a literal of five bytes,
    // sent at once with {5+} where LITERAL+ is offered and otherwise after the server's "+".
    // LOGINDISABLED leads to AUTHENTICATE PLAIN, whose response goes on the command line where
    // SASL-IR is offered and after a "+" where it is not.
    const struct {
        const char* name;
        std::string password;
        std::string greeting;
        Script login; // after the greeting, up to the login's end
        // It depends on how many commands the login took. LOGIN whose OK carries the capabilities
        // leaves EXAMINE at P2; a CAPABILITY after the login makes it P3; one before the login as
        // well makes it P4.
        int examine;  // the tag number of EXAMINE
    } cases[] = {
        {"LOGIN with quoted strings",
         "tajne heslo",
         Greeting,
         {Expect("P1 LOGIN \"eva\" \"tajne heslo\""), Say("P1 OK [CAPABILITY IMAP4rev1 IDLE] in\r\n")},
         2},
        {"quotes and backslashes escaped",
         "a\"b\\c",
         Greeting,
         {Expect("P1 LOGIN \"eva\" \"a\\\"b\\\\c\""), Say("P1 OK [CAPABILITY IMAP4rev1 IDLE] in\r\n")},
         2},
        {"an 8-bit password as a literal, on the server's go-ahead",
         "h\xe9slo",
         Greeting,
         {Expect("P1 LOGIN \"eva\" {5}"), Say("+ go ahead\r\n"), Expect("h\xe9slo"),
          Say("P1 OK [CAPABILITY IMAP4rev1 IDLE] in\r\n")},
         2},
        {"an 8-bit password as a literal at once, with LITERAL+",
         "h\xe9slo",
         "* OK [CAPABILITY IMAP4rev1 LITERAL+] ready\r\n",
         {Expect("P1 LOGIN \"eva\" {5+}"), Expect("h\xe9slo"),
          Say("P1 OK [CAPABILITY IMAP4rev1 IDLE] in\r\n")},
         2},
        {"AUTHENTICATE PLAIN where LOGIN is disabled, with the initial response",
         "tajne heslo",
         "* OK [CAPABILITY IMAP4rev1 LOGINDISABLED AUTH=PLAIN SASL-IR] ready\r\n",
         {Expect("P1 AUTHENTICATE PLAIN " + plain), Say("P1 OK in\r\n"), Expect("P2 CAPABILITY"),
          Say("* CAPABILITY IMAP4rev1 IDLE\r\nP2 OK\r\n")},
         3},
        {"AUTHENTICATE PLAIN on the server's go-ahead",
         "tajne heslo",
         "* OK [CAPABILITY IMAP4rev1 LOGINDISABLED AUTH=PLAIN] ready\r\n",
         {Expect("P1 AUTHENTICATE PLAIN"), Say("+ \r\n"), Expect(plain), Say("P1 OK in\r\n"),
          Expect("P2 CAPABILITY"), Say("* CAPABILITY IMAP4rev1 IDLE\r\nP2 OK\r\n")},
         3},
        {"capabilities asked for when the greeting has none",
         "tajne heslo",
         "* OK ready\r\n",
         {Expect("P1 CAPABILITY"), Say("* CAPABILITY IMAP4rev1 IDLE\r\nP1 OK\r\n"),
          Expect("P2 LOGIN \"eva\" \"tajne heslo\""), Say("P2 OK in\r\n"), Expect("P3 CAPABILITY"),
          Say("* CAPABILITY IMAP4rev1 IDLE\r\nP3 OK\r\n")},
         4},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // EXAMINE and LOGOUT follow each other directly, so both tags come from the one number in
        // the table. A new case has to count its own commands, or the script stops matching here.
        const std::string examine = "P" + std::to_string(c.examine);
        const std::string logout = "P" + std::to_string(c.examine + 1);
        ScriptedServer server(
            {Join({{Say(c.greeting)},
                   c.login,
                   {Expect(examine + " EXAMINE INBOX"), Say("* 0 EXISTS\r\n" + examine + " OK\r\n"),
                    Expect(logout + " LOGOUT"), Say(logout + " OK\r\n")}})},
            Certificate(), TlsStart::FirstByte);
        Imap imap(server.Port());
        // Login reads the password, so the case's own value must replace the constructor's before
        // the call.
        imap.Password = c.password;
        imap.Login();
        EXPECT_TRUE(imap.Ready());
        // Holds through the capabilities given after the login, which name IDLE in all of these
        // cases. The LITERAL+ greeting, for one, does not name it, so a client that kept the
        // greeting's list would fail here.
        EXPECT_TRUE(imap.CanIdle());
        imap.Logout();
        // The trace is searched for the password as the case gives it. An empty password could not
        // be used in this table, because find reports an empty text at position 0 of any line and
        // the check would fail.
        for (const std::string& line : imap.trace)
            EXPECT_EQ(line.find(c.password), std::string::npos) << line;
        EXPECT_EQ(server.Finish(), "");
    }
}

// LOGIN is forbidden and the one mechanism on offer is not PLAIN, so no way to log in is left. The
// script goes from the greeting straight to LOGOUT with the tag P1, which proves that no other
// command, and so no credentials, came before it.
TEST(ImapLogin, ServerWithLoginDisabledAndNoPlainGetsNoCredentials) {
    ScriptedServer server(
        {{Say("* OK [CAPABILITY IMAP4rev1 LOGINDISABLED AUTH=CRAM-MD5] ready\r\n"), Expect("P1 LOGOUT")}},
        Certificate(), TlsStart::FirstByte);
    Imap imap(server.Port());
    EXPECT_THROW(imap.Login(), ETcpIpError);
    EXPECT_FALSE(imap.Connected());
    EXPECT_EQ(server.Finish(), "");
}

// The server begins in the clear and turns to TLS at the StartTls step. What it said before does
// not count afterwards: the clear list has LOGINDISABLED, the client asks again as P3, and the new
// list lets it use LOGIN. A PREAUTH in the clear is turned down, since IMAP allows STARTTLS just
// before authentication and the session could no longer be secured.
TEST(ImapLogin, StartTlsComesFirstAndItsAbsenceOrRefusalSendsNoCredentials) {
    const struct {
        const char* name;
        Script dialogue;
        // Decides which half of the loop checks the case. Where it is false the script must end
        // with the client's LOGOUT, and no login command may stand in it.
        bool loggedIn;
    } cases[] = {
        {"STARTTLS, then everything inside TLS",
         {Say("* OK ready\r\n"), Expect("P1 CAPABILITY"),
          Say("* CAPABILITY IMAP4rev1 STARTTLS LOGINDISABLED\r\nP1 OK\r\n"), Expect("P2 STARTTLS"),
          Say("P2 OK Begin TLS\r\n"), StartTls(), Expect("P3 CAPABILITY"),
          Say("* CAPABILITY IMAP4rev1 IDLE AUTH=PLAIN\r\nP3 OK\r\n"),
          Expect("P4 LOGIN \"eva\" \"tajne heslo\""), Say("P4 OK [CAPABILITY IMAP4rev1 IDLE] in\r\n"),
          Expect("P5 EXAMINE INBOX"), Say("* 0 EXISTS\r\nP5 OK\r\n"), Expect("P6 LOGOUT"), Say("P6 OK\r\n")},
         true},
        {"no STARTTLS offered",
         {Say("* OK [CAPABILITY IMAP4rev1 LOGIN] ready\r\n"), Expect("P1 LOGOUT")},
         false},
        {"STARTTLS refused",
         {Say("* OK [CAPABILITY IMAP4rev1 STARTTLS] ready\r\n"), Expect("P1 STARTTLS"),
          Say("P1 NO not now\r\n"), Expect("P2 LOGOUT")},
         false},
        {"logged in before TLS could begin",
         {Say("* PREAUTH [CAPABILITY IMAP4rev1 STARTTLS] hi\r\n"), Expect("P1 LOGOUT")},
         false},
        {"BYE for a greeting", {Say("* BYE too busy\r\n"), Expect("P1 LOGOUT")}, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ScriptedServer server({c.dialogue}, Certificate(), TlsStart::StartTlsStep);
        // The second argument selects the imap scheme, which makes STARTTLS a condition of going
        // on: in the case where the server does not offer it, Login throws instead of continuing
        // in the clear.
        Imap imap(server.Port(), true);
        if (c.loggedIn) {
            imap.Login();
            EXPECT_TRUE(imap.Secured());
            EXPECT_TRUE(imap.Ready());
            imap.Logout();
        } else {
            // Login itself has to clean up after the refusal. The LOGOUT that the scripts expect
            // comes from it, as the test calls neither Logout nor Leave on this path.
            EXPECT_THROW(imap.Login(), ETcpIpError);
            EXPECT_FALSE(imap.Connected());
        }
        EXPECT_EQ(server.Finish(), "");
    }
}

// EXAMINE carries the tag P1, so neither a login nor a CAPABILITY went before it: the greeting's
// own list is enough, and CanIdle relies on it. The same greeting in the clear, where STARTTLS was
// wanted, fails in the test above.
TEST(ImapLogin, PreauthenticatedTlsSessionSkipsTheLogin) {
    ScriptedServer server(
        {{Say("* PREAUTH [CAPABILITY IMAP4rev1 IDLE] welcome back\r\n"), Expect("P1 EXAMINE INBOX"),
          Say("* 1 EXISTS\r\nP1 OK\r\n"), Expect("P2 LOGOUT"), Say("P2 OK\r\n")}},
        Certificate(), TlsStart::FirstByte);
    Imap imap(server.Port());
    imap.Login();
    EXPECT_TRUE(imap.CanIdle());
    imap.Logout();
    EXPECT_EQ(server.Finish(), "");
}

// New mail is an EXISTS above the current count, and an EXPUNGE lowers that count. With 2
// messages, "* 1 EXPUNGE" makes it 1, so "* 2 EXISTS" announces a new message although the total
// is what it was. RECENT, a bare OK and flag updates do not end the IDLE. A BYE, a reset or an
// early tagged reply ends the session, and no DONE is expected after those.
TEST(ImapIdle, EndsAsTheServerSaysAndAlwaysWithDone) {
    const struct {
        const char* name;
        Script idle; // after the go-ahead of IDLE P5
        T_Imap::TIdleEnd end;
    } cases[] = {
        {"a new message, split anywhere",
         {SayBytewise("* 3 EXISTS\r\n"), Expect("DONE"), Say("P5 OK Idle done\r\n"), Expect("P6 LOGOUT")},
         T_Imap::TIdleEnd::NewMail},
        {"keep-alives and recent counts first",
         {Say("* OK Still here\r\n* 2 RECENT\r\n* 1 FETCH (FLAGS (\\Seen))\r\n* 3 EXISTS\r\n"),
          Expect("DONE"), Say("P5 OK\r\n"), Expect("P6 LOGOUT")},
         T_Imap::TIdleEnd::NewMail},
        {"a message gone, then a new one: as many as before, yet new",
         {Say("* 1 EXPUNGE\r\n* 2 EXISTS\r\n"), Expect("DONE"), Say("P5 OK\r\n"), Expect("P6 LOGOUT")},
         T_Imap::TIdleEnd::NewMail},
        {"BYE", {Say("* BYE server shutting down\r\n"), Hangup()}, T_Imap::TIdleEnd::Ended},
        {"the connection reset", {Reset()}, T_Imap::TIdleEnd::Ended},
        {"a tagged reply inside IDLE", {Say("P5 OK what\r\n")}, T_Imap::TIdleEnd::Ended},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The first scan is P3 and has to fill the count of 2, so that nothing is outstanding when
        // the IDLE starts. IdleBegins then takes two tags, P4 for the NOOP and P5 for the IDLE
        // itself.
        ScriptedServer server({Join({LoginWith(2),
                                     {Expect("P3 " + ScanCommand)},
                                     {Say(Fetched(1, "Jedna") + Fetched(2, "Dva") + "P3 OK\r\n")},
                                     IdleBegins(4, 5),
                                     c.idle})},
                              Certificate(), TlsStart::FirstByte);
        Imap imap(server.Port());
        LoginAndScan(imap);
        sockets::CancelSignal wake;
        EXPECT_EQ(imap.Idle(wake), c.end);
        // Ended also promises a closed connection. After NewMail the connection stays open, which
        // the LOGOUT in those scripts shows.
        if (c.end == T_Imap::TIdleEnd::Ended) {
            EXPECT_FALSE(imap.Connected());
        }
        // Leave sends LOGOUT and waits for no reply, so the scripts give none. It is called after
        // Ended too, where the connection is already closed and there is nothing to send.
        imap.Leave();
        EXPECT_EQ(server.Finish(), "");
    }
}

TEST(ImapIdle, RefusedIdleEndsTheSession) {
    // The script expects both NOOP and IDLE before it answers either, so the client has to send
    // the two together. One that waited for the reply to P4 before sending P5 would never get it.
    ScriptedServer server(
        {Join({LoginWith(0),
               {Expect("P3 " + ScanCommand), Say("P3 OK\r\n")},
               {Expect("P4 NOOP"), Expect("P5 IDLE"), Say("P4 OK\r\nP5 NO not here\r\n")}})},
        Certificate(), TlsStart::FirstByte);
    Imap imap(server.Port());
    LoginAndScan(imap);
    sockets::CancelSignal wake;
    EXPECT_EQ(imap.Idle(wake), T_Imap::TIdleEnd::Ended);
    // The server's own words must reach the reason, so that a caller can tell a refusal from a
    // lost connection. Both give the same Ended.
    EXPECT_NE(imap.IdleEndReason().find("NO not here"), std::string::npos) << imap.IdleEndReason();
    EXPECT_FALSE(imap.Connected());
    EXPECT_EQ(server.Finish(), "");
}

// The first two IDLEs get no notice, so their DONE can come from the renewal alone. Each new round
// is a NOOP and an IDLE with fresh tags, 4 and 5, then 6 and 7, then 8 and 9, all within a single
// call of Idle. The EXISTS in the third round ends that call.
TEST(ImapIdle, IsRenewedWithDoneAndAFreshIdle) {
    ScriptedServer server(
        {Join({LoginWith(0),
               {Expect("P3 " + ScanCommand), Say("P3 OK\r\n")},
               IdleBegins(4, 5),
               {Expect("DONE"), Say("P5 OK\r\n")},
               IdleBegins(6, 7),
               {Expect("DONE"), Say("P7 OK\r\n")},
               IdleBegins(8, 9),
               {Say("* 1 EXISTS\r\n"), Expect("DONE"), Say("P9 OK\r\n"), Expect("P10 LOGOUT")}})},
        Certificate(), TlsStart::FirstByte);
    Imap imap(server.Port());
    // A short interval keeps the test quick. The server sends the EXISTS as soon as the third IDLE
    // has begun, so it should arrive well before another renewal is due.
    imap.SetIdleRenewal(50ms);
    LoginAndScan(imap);
    sockets::CancelSignal wake;
    EXPECT_EQ(imap.Idle(wake), T_Imap::TIdleEnd::NewMail);
    imap.Leave();
    EXPECT_EQ(server.Finish(), "");
}

// A message that arrived between the scan and the IDLE: the NOOP brings its EXISTS, and no IDLE waits for
// a notice that already came.
TEST(ImapIdle, MessageAnnouncedBeforeTheGoAheadEndsTheIdleAtOnce) {
    // One Say answers both commands. The EXISTS lifts the count from 0 to 1 before the go-ahead
    // arrives, but the IDLE is already on its way by then, so the client still has to close it
    // with DONE before it may send anything else.
    ScriptedServer server(
        {Join({LoginWith(0),
               {Expect("P3 " + ScanCommand), Say("P3 OK\r\n")},
               {Expect("P4 NOOP"), Expect("P5 IDLE"), Say("* 1 EXISTS\r\nP4 OK\r\n+ idling\r\n"),
                Expect("DONE"), Say("P5 OK\r\n"), Expect("P6 LOGOUT")}})},
        Certificate(), TlsStart::FirstByte);
    Imap imap(server.Port());
    LoginAndScan(imap);
    sockets::CancelSignal wake;
    EXPECT_EQ(imap.Idle(wake), T_Imap::TIdleEnd::NewMail);
    imap.Leave();
    EXPECT_EQ(server.Finish(), "");
}

// A server whose count and FETCH disagree: every scan delivers fewer messages than it announced. New mail is
// only what it announces after a scan: each cycle ends in IDLE, each push brings one scan, and scans are at
// least the floor apart. The script lists every command the client may send, so the count of commands per
// push is exact.
TEST(ImapIdle, CountThatTheFetchNeverFillsIsNoNewMailAgain) {
    // Whether each push brings a message that the next scan can fetch. The second brings none: it
    // still ends the IDLE as new mail and costs one scan, but the lines stay as they were.
    const std::vector<bool> pushDelivers = {true, false, true};
    for (const TContradiction& c : Contradictions()) {
        SCOPED_TRACE(c.Name);
        // ContradictingServer sets this to the first tag its dialogue leaves unused. The IDLE
        // still running at the end therefore has the tag next - 1, which the OK after DONE must
        // carry, and the LOGOUT takes next itself.
        int next = 0;
        const Script dialogue = ContradictingServer(c, pushDelivers, next);
        // After the last scan the client idles and waits: the wake ends it.
        ScriptedServer server(
            {Join(
                {dialogue, {Expect("DONE"), Say(Tag(next - 1) + " OK\r\n"), Expect(Tag(next) + " LOGOUT")}})},
            Certificate(), TlsStart::FirstByte);
        Imap imap(server.Port());
        Lines lines;
        for (const std::string& subject : c.Subjects)
            lines.push_back(Line(subject));
        // The first entry is taken before the login, so the first gap measured below also includes
        // the login and the first scan.
        std::vector<std::chrono::steady_clock::time_point> scans{std::chrono::steady_clock::now()};
        EXPECT_EQ(LoginAndScan(imap), lines);
        // Missed is the announced count less the messages delivered, the count being the larger of
        // Exists and 3. The subtraction is unsigned, so a contradiction that listed more subjects
        // than were announced would wrap around instead of going negative.
        EXPECT_EQ(imap.Missed(), static_cast<std::size_t>(std::max(c.Exists, 3)) - lines.size());
        sockets::CancelSignal wake;
        for (std::size_t push = 0; push < pushDelivers.size(); ++push) {
            SCOPED_TRACE(push + 1);
            ASSERT_EQ(imap.Idle(wake), T_Imap::TIdleEnd::NewMail);
            // The time is taken after Idle returns and before the scan starts, so the wait that
            // keeps scans ScanFloor apart must already be over when Idle gives NewMail.
            scans.push_back(std::chrono::steady_clock::now());
            imap.ScanHeaders();
            // Pushes are numbered from 1 in the script while the vector counts from 0, hence the
            // push + 1. ContinueFrom is not set in this test, so Summaries holds the whole list
            // after each scan and not just the arrivals.
            if (pushDelivers[push])
                lines.push_back(Line("Push" + std::to_string(push + 1), PushSize(push + 1)));
            EXPECT_EQ(SummaryLines(imap.Summaries), lines);
            EXPECT_GE(scans.back() - scans[scans.size() - 2], T_Imap::ScanFloor);
        }
        // The announced messages the FETCH never filled do not end this IDLE; only the wake does.
        auto idle = std::async(std::launch::async, [&] { return imap.Idle(wake); });
        // The wait is longer than ScanFloor on purpose: an IDLE that merely held back its NewMail
        // until the floor had passed would have returned by now and failed the check.
        EXPECT_EQ(idle.wait_for(T_Imap::ScanFloor + 500ms), std::future_status::timeout);
        wake.Raise();
        // get has to come before Leave, because until it returns the other thread is still inside
        // Idle and using the same connection.
        EXPECT_EQ(idle.get(), T_Imap::TIdleEnd::Woken);
        imap.Leave();
        EXPECT_EQ(server.Finish(), "");
    }
}

// The mark in Places for a message that this scan read itself and that stands in Summaries; other
// values are positions in the list of the scan being continued.
const uint32_t Now = TMailbox::ReadNow;
using Places = std::vector<uint32_t>;

// Scans on the kept connection as a caller that holds `held`, every message of the last scan: it asks the
// scan to continue that one, and `held` becomes every message of this one. Gives their lines.
Lines ContinueScan(Imap& imap, std::vector<TMessageSummary>& held) {
    // ContinueFrom has to be taken before the scan, since a successful scan gets a number of its
    // own.
    imap.ContinueFrom = imap.ScanNumber();
    imap.ScanHeaders();
    // The old list goes in and the new one comes out. With Jedna and Dva held and the places 0, 1
    // and ReadNow, the result is held[0], held[1] and the first entry of Summaries. Skipping this
    // after a scan would make the places of the next one point into the wrong list.
    held = ResolvedSummaries(imap, held);
    return SummaryLines(held);
}

// A second scan on the same connection that continues a first of messages 1 and 2 (UIDs 101, 102): it
// fetches only the UIDs above 102, gives the new messages and names the others by their place in the
// first, less those expunged (in the NOOP or during the FETCH); whatever it cannot account for makes it
// fetch every message again, and its result is then the full scan's.
TEST(ImapKeptScan, FetchesOnlyNewUidsOrEverythingWhenItCannotAccountForTheMailbox) {
    const std::string full = ScanCommand;
    const std::string fresh = NewScanCommand(102);
    // The count and the UIDs are the evidence that the kept list still holds. After "* 3 EXISTS"
    // one new message must come as number 3 with a UID above 102, and whatever comes back as
    // number 2 must still have UID 102. A UID of 150 there, a UID of 90 for the new message, or 4
    // announced and 3 accounted for leads to the full scan.
    const struct {
        const char* name;
        Script scan; // from the NOOP P4 on
        Lines lines;
        // When present, this also says that the scan was a continued one. An arrival that was
        // expunged before the end of the FETCH has no place in it, whether or not its data had
        // come.
        std::optional<Places> places; // none: a scan of every message
        // In the one case where it is not 0, the count says 4 and even the full scan delivers 3.
        // The scan then succeeds and reports the difference instead of trying again.
        std::size_t missed;
        // One FETCH leaves the LOGOUT at P6, and a FETCH of the new messages followed by a full
        // one moves it to P7. Where the NOOP alone rules out continuing, as with a new UIDVALIDITY
        // or a count that falls without an EXPUNGE, the full scan is already P5 and the tag stays
        // at 6.
        int logout; // the tag of the LOGOUT after the scan
    } cases[] = {
        {"a new message",
         {Expect("P4 NOOP"), Say("* 3 EXISTS\r\nP4 OK\r\n"), Expect("P5 " + fresh),
          Say(Fetched(3, "Tri") + "P5 OK\r\n")},
         {Line("Jedna"), Line("Dva"), Line("Tri")},
         Places{0, 1, Now},
         0,
         6},
        {"nothing new: the highest message comes back and is no new one",
         {Expect("P4 NOOP"), Say("P4 OK\r\n"), Expect("P5 " + fresh), Say(Fetched(2, "Dva") + "P5 OK\r\n")},
         {Line("Jedna"), Line("Dva")},
         Places{0, 1},
         0,
         6},
        {"the first gone, a new one in its place, flags in between",
         {Expect("P4 NOOP"), Say("* 1 EXPUNGE\r\n* 1 FETCH (FLAGS (\\Seen))\r\n* 2 EXISTS\r\nP4 OK\r\n"),
          Expect("P5 " + fresh), Say(Fetched(2, "Tri", 1234, 103) + "P5 OK\r\n")},
         {Line("Dva"), Line("Tri")},
         Places{1, Now},
         0,
         6},
        {"the last gone during the FETCH",
         {Expect("P4 NOOP"), Say("* 3 EXISTS\r\nP4 OK\r\n"), Expect("P5 " + fresh),
          Say("* 2 EXPUNGE\r\n" + Fetched(2, "Tri", 1234, 103) + "P5 OK\r\n")},
         {Line("Jedna"), Line("Tri")},
         Places{0, Now},
         0,
         6},
        {"both gone, one in the NOOP and one during the FETCH, and a new one",
         {Expect("P4 NOOP"), Say("* 2 EXPUNGE\r\n* 2 EXISTS\r\nP4 OK\r\n"), Expect("P5 " + fresh),
          Say("* 1 EXPUNGE\r\n" + Fetched(1, "Tri", 1234, 103) + "P5 OK\r\n")},
         {Line("Tri")},
         Places{Now},
         0,
         6},
        {"a new message gone during the FETCH before it came",
         {Expect("P4 NOOP"), Say("* 3 EXISTS\r\nP4 OK\r\n"), Expect("P5 " + fresh),
          Say("* 3 EXPUNGE\r\n" + Fetched(2, "Dva") + "P5 OK\r\n")},
         {Line("Jedna"), Line("Dva")},
         Places{0, 1},
         0,
         6},
        {"a new message fetched, then gone during the same FETCH",
         {Expect("P4 NOOP"), Say("* 4 EXISTS\r\nP4 OK\r\n"), Expect("P5 " + fresh),
          Say(Fetched(3, "Tri") + Fetched(4, "Ctyri") + "* 3 EXPUNGE\r\nP5 OK\r\n")},
         {Line("Jedna"), Line("Dva"), Line("Ctyri")},
         Places{0, 1, Now},
         0,
         6},
        {"a changed UIDVALIDITY",
         {Expect("P4 NOOP"), Say("* OK [UIDVALIDITY 8] renumbered\r\nP4 OK\r\n"), Expect("P5 " + full),
          Say(Fetched(1, "Nova", 1234, 1) + Fetched(2, "Dalsi", 1234, 2) + "P5 OK\r\n")},
         {Line("Nova"), Line("Dalsi")},
         std::nullopt,
         0,
         6},
        {"a count the new messages do not fill",
         {Expect("P4 NOOP"), Say("* 4 EXISTS\r\nP4 OK\r\n"), Expect("P5 " + fresh),
          Say(Fetched(3, "Tri") + "P5 OK\r\n"), Expect("P6 " + full),
          Say(Fetched(1, "Jedna") + Fetched(2, "Dva") + Fetched(3, "Tri") + "P6 OK\r\n")},
         {Line("Jedna"), Line("Dva"), Line("Tri")},
         std::nullopt,
         1,
         7},
        {"a count that falls without an EXPUNGE",
         {Expect("P4 NOOP"), Say("* 1 EXISTS\r\nP4 OK\r\n"), Expect("P5 " + full),
          Say(Fetched(1, "Dva", 1234, 102) + "P5 OK\r\n")},
         {Line("Dva")},
         std::nullopt,
         0,
         6},
        {"an EXPUNGE of message 0",
         {Expect("P4 NOOP"), Say("* 0 EXPUNGE\r\nP4 OK\r\n"), Expect("P5 " + full),
          Say(Fetched(1, "Jedna") + Fetched(2, "Dva") + "P5 OK\r\n")},
         {Line("Jedna"), Line("Dva")},
         std::nullopt,
         0,
         6},
        {"a kept message with another UID",
         {Expect("P4 NOOP"), Say("P4 OK\r\n"), Expect("P5 " + fresh),
          Say(Fetched(2, "Dva", 1234, 150) + "P5 OK\r\n"), Expect("P6 " + full),
          Say(Fetched(1, "Jedna") + Fetched(2, "Dva", 1234, 150) + "P6 OK\r\n")},
         {Line("Jedna"), Line("Dva")},
         std::nullopt,
         0,
         7},
        {"a new message whose UID is not above the kept ones",
         {Expect("P4 NOOP"), Say("* 3 EXISTS\r\nP4 OK\r\n"), Expect("P5 " + fresh),
          Say(Fetched(3, "Tri", 1234, 90) + "P5 OK\r\n"), Expect("P6 " + full),
          Say(Fetched(1, "Jedna") + Fetched(2, "Dva") + Fetched(3, "Tri", 1234, 90) + "P6 OK\r\n")},
         {Line("Jedna"), Line("Dva"), Line("Tri")},
         std::nullopt,
         0,
         7},
        {"a refused FETCH",
         {Expect("P4 NOOP"), Say("* 3 EXISTS\r\nP4 OK\r\n"), Expect("P5 " + fresh),
          Say("P5 NO [SERVERBUG] try later\r\n"), Expect("P6 " + full),
          Say(Fetched(1, "Jedna") + Fetched(2, "Dva") + Fetched(3, "Tri") + "P6 OK\r\n")},
         {Line("Jedna"), Line("Dva"), Line("Tri")},
         std::nullopt,
         0,
         7},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ScriptedServer server(
            {Join({LoginWith(2),
                   {Expect("P3 " + full), Say(Fetched(1, "Jedna") + Fetched(2, "Dva") + "P3 OK\r\n")},
                   c.scan,
                   {Expect(Tag(c.logout) + " LOGOUT"), Say(Tag(c.logout) + " OK\r\n")}})},
            Certificate(), TlsStart::FirstByte);
        Imap imap(server.Port());
        EXPECT_EQ(LoginAndScan(imap), (Lines{Line("Jedna"), Line("Dva")}));
        // A copy, because the next scan replaces Summaries, and its places can be resolved only
        // against the first scan's messages.
        std::vector<TMessageSummary> held = imap.Summaries;
        EXPECT_EQ(ContinueScan(imap, held), c.lines);
        EXPECT_EQ(imap.Continued(), c.places.has_value());
        // After a full scan Places must be empty and not a row of ReadNow marks, which is why a
        // case without places is compared with an empty list.
        EXPECT_EQ(imap.Places, c.places.value_or(Places{}));
        // Both counts cover the whole mailbox, the kept messages included, although a continued
        // scan puts just the new ones in Summaries.
        EXPECT_EQ(imap.MessageCount(), c.lines.size());
        EXPECT_EQ(imap.NumberOfMails(), static_cast<int32_t>(c.lines.size()));
        EXPECT_EQ(imap.Missed(), c.missed);
        imap.Logout();
        EXPECT_EQ(server.Finish(), "");
    }
}

// EXPUNGEs in IDLE take out the right kept messages: the first, then the last, each with a new message.
TEST(ImapKeptScan, ExpungeInIdleRemovesItsMessage) {
    // After "* 1 EXPUNGE" the messages 102 and 103 are left, so "* 3 EXISTS" means one arrival,
    // number 3 with UID 104. The second push removes that same message, yet the next FETCH still
    // asks for UIDs above 104: the limit is the highest UID of the last scan, even if its message
    // has gone.
    ScriptedServer server(
        {Join({LoginWith(3),
               {Expect("P3 " + ScanCommand),
                Say(Fetched(1, "Jedna") + Fetched(2, "Dva") + Fetched(3, "Tri") + "P3 OK\r\n")},
               IdleBegins(4, 5),
               {Say("* 1 EXPUNGE\r\n* 3 EXISTS\r\n"), Expect("DONE"), Say("P5 OK\r\n"), Expect("P6 NOOP"),
                Say("P6 OK\r\n"), Expect("P7 " + NewScanCommand(103)),
                Say(Fetched(3, "Ctyri", 1234, 104) + "P7 OK\r\n")},
               IdleBegins(8, 9),
               {Say("* 3 EXPUNGE\r\n* 3 EXISTS\r\n"), Expect("DONE"), Say("P9 OK\r\n"), Expect("P10 NOOP"),
                Say("P10 OK\r\n"), Expect("P11 " + NewScanCommand(104)),
                Say(Fetched(3, "Pet", 1234, 105) + "P11 OK\r\n"), Expect("P12 LOGOUT"), Say("P12 OK\r\n")}})},
        Certificate(), TlsStart::FirstByte);
    Imap imap(server.Port());
    LoginAndScan(imap);
    std::vector<TMessageSummary> held = imap.Summaries;
    sockets::CancelSignal wake;
    ASSERT_EQ(imap.Idle(wake), T_Imap::TIdleEnd::NewMail);
    // The helper must run after each Idle, since the second scan's places refer to the list it
    // leaves in held and not to the list of the first scan.
    EXPECT_EQ(ContinueScan(imap, held), (Lines{Line("Dva"), Line("Tri"), Line("Ctyri")}));
    EXPECT_EQ(imap.Places, (Places{1, 2, Now}));
    ASSERT_EQ(imap.Idle(wake), T_Imap::TIdleEnd::NewMail);
    EXPECT_EQ(ContinueScan(imap, held), (Lines{Line("Dva"), Line("Tri"), Line("Pet")}));
    EXPECT_EQ(imap.Places, (Places{0, 1, Now})) << "places among the second scan's messages";
    imap.Logout();
    EXPECT_EQ(server.Finish(), "");
}

// After a first scan of messages 1 and 2, each of these makes the next scan fetch every message, though
// the caller asks it to continue (the number it gives is the case's): a scan continues only the last scan
// of its own component, on the connection that made it.
TEST(ImapKeptScan, WhatMakesTheNextScanFetchEveryMessage) {
    enum class Then { Zero, Stale, Another, Login, LogoutAndLogin, LeaveAndLogin, FailedScan };
    // The opening shared by all connections here: two tags for the login, then a full scan as P3.
    // Since both the old and the new connection deliver the same two messages, the lines cannot
    // tell a continued scan from a full one; the scripted commands, Continued and Places do.
    const Script first =
        Join({LoginWith(2),
              {Expect("P3 " + ScanCommand), Say(Fetched(1, "Jedna") + Fetched(2, "Dva") + "P3 OK\r\n")}});
    // The NOOP still goes out on a kept connection even when the scan will not continue. What
    // changes is the command after it, which is the full ScanCommand.
    const Script fullAgain = {
        Expect("P4 NOOP"),           Say("P4 OK\r\n"),
        Expect("P5 " + ScanCommand), Say(Fetched(1, "Jedna") + Fetched(2, "Dva") + "P5 OK\r\n"),
        Expect("P6 LOGOUT"),         Say("P6 OK\r\n")};
    // A new connection's scan is P3, as the first's.
    const Script anew = Join({first, {Expect("P4 LOGOUT"), Say("P4 OK\r\n")}});
    const struct {
        const char* name;
        Then then;
        // One script for each connection the client makes, in order. The cases with a new login
        // have two, and the first ends with the LOGOUT that leaves the old session.
        std::vector<Script> connections;
    } cases[] = {
        {"ContinueFrom 0", Then::Zero, {Join({first, fullAgain})}},
        {"a stale number: the scan before the last",
         Then::Stale,
         {Join({first,
                {Expect("P4 NOOP"), Say("P4 OK\r\n"), Expect("P5 " + NewScanCommand(102)),
                 Say(Fetched(2, "Dva") + "P5 OK\r\n"), Expect("P6 NOOP"), Say("P6 OK\r\n"),
                 Expect("P7 " + ScanCommand), Say(Fetched(1, "Jedna") + Fetched(2, "Dva") + "P7 OK\r\n"),
                 Expect("P8 LOGOUT"), Say("P8 OK\r\n")}})}},
        {"another component's number", Then::Another, {Join({first, fullAgain})}},
        {"a new login on the kept connection, which leaves it first",
         Then::Login,
         {Join({first, {Expect("P4 LOGOUT")}}), anew}},
        {"Logout, then a new login",
         Then::LogoutAndLogin,
         {Join({first, {Expect("P4 LOGOUT"), Say("P4 OK\r\n")}}), anew}},
        {"Leave, then a new login", Then::LeaveAndLogin, {Join({first, {Expect("P4 LOGOUT")}}), anew}},
        {"a failed scan, then a new login",
         Then::FailedScan,
         {Join({first,
                {Expect("P4 NOOP"), Say("* 3 EXISTS\r\nP4 OK\r\n"), Expect("P5 " + NewScanCommand(102)),
                 Say("P5 BAD what?\r\n"), Expect("P6 LOGOUT")}}),
          anew}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ScriptedServer server(c.connections, Certificate(), TlsStart::FirstByte);
        std::optional<ScriptedServer> otherServer;
        if (c.then == Then::Another)
            otherServer.emplace(std::vector<Script>{Join({first, {Expect("P4 LOGOUT"), Say("P4 OK\r\n")}})},
                                Certificate(), TlsStart::FirstByte);
        Imap imap(server.Port());
        // Without a second server the port is 0, which does no harm because this client is used in
        // the Another case alone.
        Imap other(otherServer ? otherServer->Port() : 0);
        ASSERT_EQ(LoginAndScan(imap), (Lines{Line("Jedna"), Line("Dva")}));
        const uint64_t firstScan = imap.ScanNumber();
        // Zero in ContinueFrom asks for a full scan, so no scan that succeeded may have 0 for its
        // number.
        EXPECT_NE(firstScan, 0u);
        std::vector<TMessageSummary> held = imap.Summaries;
        // The number is set for all cases before prepare runs. In the cases with a new login it is
        // still the number of this component's last successful scan, so what rules out continuing
        // there is the changed connection.
        imap.ContinueFrom = firstScan;
        // What the case does before the scan it checks.
        const auto prepare = [&] {
            switch (c.then) {
            case Then::Zero:
                imap.ContinueFrom = 0;
                break;
            case Then::Stale:
                // This second scan does continue the first, which makes firstScan the number of
                // the scan before the last. ContinueScan has changed ContinueFrom on the way, so
                // the old number has to be put back afterwards.
                EXPECT_EQ(ContinueScan(imap, held), (Lines{Line("Jedna"), Line("Dva")}));
                EXPECT_TRUE(imap.Continued());
                EXPECT_NE(imap.ScanNumber(), firstScan);
                imap.ContinueFrom = firstScan;
                break;
            case Then::Another:
                // The other client reads a mailbox with the same two messages, so its number is
                // the one thing that could show the scans to be different.
                LoginAndScan(other);
                EXPECT_NE(other.ScanNumber(), firstScan) << "numbers are unique among components";
                imap.ContinueFrom = other.ScanNumber();
                break;
            case Then::Login:
                // Login on a live session first sends LOGOUT and does not wait for the reply; the
                // script for the first connection gives none.
                imap.Login();
                break;
            case Then::LogoutAndLogin:
                imap.Logout();
                imap.Login();
                break;
            case Then::LeaveAndLogin:
                imap.Leave();
                imap.Login();
                break;
            case Then::FailedScan:
                // BAD is treated differently from the NO of the earlier table: NO leads to a full
                // scan on the same connection, while BAD ends the session. ScanNumber keeps its
                // old value, so the next scan gets a number that would match and still must not
                // continue after the new login.
                EXPECT_THROW(imap.ScanHeaders(), EProtocolError);
                EXPECT_FALSE(imap.Connected());
                EXPECT_EQ(imap.ScanNumber(), firstScan) << "the number of the last scan that succeeded";
                EXPECT_FALSE(imap.Continued());
                EXPECT_TRUE(imap.Summaries.empty());
                EXPECT_TRUE(imap.Places.empty());
                imap.Login();
                break;
            }
        };
        // A failure of the script ends this case alone.
        EXPECT_EQ(FailureText([&] {
                      prepare();
                      imap.ScanHeaders();
                  }),
                  "");
        EXPECT_FALSE(imap.Continued());
        EXPECT_TRUE(imap.Places.empty());
        EXPECT_EQ(SummaryLines(imap.Summaries), (Lines{Line("Jedna"), Line("Dva")}));
        EXPECT_EQ(imap.MessageCount(), 2u);
        imap.Logout();
        EXPECT_EQ(server.Finish(), "");
        if (otherServer) {
            // Logout comes before Finish, since the second script ends with that LOGOUT.
            other.Logout();
            EXPECT_EQ(otherServer->Finish(), "");
        }
    }
}

// A kept connection of 100,000 messages (UIDs 101 to 100,100) hears of 50,000 expunged at once, every
// second message from the second on: in IDLE with one new message, in the NOOP before the scan, or during
// the scan's FETCH. The scan names the 50,000 left by their places and fetches only the new one, and the
// removals cost no more than their number (one at a time, in a list of the kept, would take seconds).
TEST(ImapKeptScan, ManyExpungesAtOncePlaceTheMessagesLeft) {
    // Must be even: the scripts and the expected places split it into halves, and the last message
    // has to be among those expunged.
    constexpr int Count = 100000;
    std::string everyMessage;
    std::string expunges;
    for (int number = 1; number <= Count; ++number)
        everyMessage += Fetched(number, "Zprava");
    // Each EXPUNGE moves the later messages down by one, so rising numbers by one skips a message
    // each time. With 6 messages, 2, 3 and 4 remove the original 2, 4 and 6. Here the numbers run
    // from 2 to 50,001, which makes 50,000 removals.
    for (int number = 2; number <= Count / 2 + 1; ++number)
        expunges += "* " + std::to_string(number) + " EXPUNGE\r\n";
    // The last message left was number 99,999 with UID 100,099 and is now number 50,000. It is
    // what the FETCH returns when nothing is new, and the scan must not take it for an arrival.
    const std::string lastLeft = Fetched(Count / 2, "Zprava", 1234, 100 + Count - 1);
    // The limit is UID 100,100, the highest of the last scan, although its message is among those
    // expunged before or during this FETCH.
    const std::string fresh = NewScanCommand(100 + Count);
    const Script scan =
        Join({LoginWith(Count), {Expect("P3 " + ScanCommand), Say(everyMessage + "P3 OK\r\n")}});
    const struct {
        const char* name;
        Script then;
        // Whether a new message comes. This case alone goes through Idle, whose tags P4 and P5 and
        // the NOOP and FETCH after it put the LOGOUT at P8 instead of P6.
        bool arrival;
        int logout;
    } cases[] = {
        {"in IDLE, with a new message",
         Join({IdleBegins(4, 5),
               {Say(expunges + "* " + std::to_string(Count / 2 + 1) + " EXISTS\r\n"), Expect("DONE"),
                Say("P5 OK\r\n"), Expect("P6 NOOP"), Say("P6 OK\r\n"), Expect("P7 " + fresh),
                Say(Fetched(Count / 2 + 1, "Nova", 1234, 100 + Count + 1) + "P7 OK\r\n")}}),
         true, 8},
        {"in the NOOP before the scan",
         {Expect("P4 NOOP"), Say(expunges + "P4 OK\r\n"), Expect("P5 " + fresh), Say(lastLeft + "P5 OK\r\n")},
         false,
         6},
        {"during the scan's FETCH",
         {Expect("P4 NOOP"), Say("P4 OK\r\n"), Expect("P5 " + fresh), Say(expunges + lastLeft + "P5 OK\r\n")},
         false,
         6},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ScriptedServer server(
            {Join({scan, c.then, {Expect(Tag(c.logout) + " LOGOUT"), Say(Tag(c.logout) + " OK\r\n")}})},
            Certificate(), TlsStart::FirstByte);
        Imap imap(server.Port());
        imap.OnTrace = nullptr; // a trace of every response is no part of this
        imap.Login();
        imap.ScanHeaders();
        ASSERT_EQ(imap.Summaries.size(), static_cast<std::size_t>(Count));
        if (c.arrival) {
            sockets::CancelSignal wake;
            ASSERT_EQ(imap.Idle(wake), T_Imap::TIdleEnd::NewMail) << imap.IdleEndReason();
        }
        imap.ContinueFrom = imap.ScanNumber();
        imap.ScanHeaders();
        ASSERT_TRUE(imap.Continued());
        Places expected;
        // Places count from 0 in the first scan's list, so the odd message numbers that remain are
        // the even places 0, 2, 4 and so on up to 99,998.
        for (uint32_t place = 0; place < Count; place += 2)
            expected.push_back(place);
        if (c.arrival)
            expected.push_back(Now);
        EXPECT_EQ(imap.Places, expected);
        // The kept messages do not appear in Summaries. Without an arrival it must be empty,
        // though the FETCH did return the last message left.
        ASSERT_EQ(imap.Summaries.size(), c.arrival ? 1u : 0u);
        if (c.arrival) {
            EXPECT_EQ(imap.Summaries[0].Uid, static_cast<uint32_t>(100 + Count + 1));
        }
        EXPECT_EQ(imap.Missed(), 0u);
        imap.Logout();
        EXPECT_EQ(server.Finish(), "");
    }
}

// 50,000 of 100,000 messages expunged during a FETCH that brought them, every second one from the second
// on: in the full scan, which then keeps the rest for the next scan to continue, and among the new messages
// of a continued scan. The messages left come in their order, and the removals cost no more than their
// number (one at a time, in the list of the fetched, would take many seconds).
TEST(ImapKeptScan, ManyExpungesDuringTheFetchLeaveTheRightMessages) {
    constexpr int Count = 100000;
    // The messages before the new ones, and the new ones, numbered from `first`, UIDs from 101 + `before`.
    const auto fetched = [](int before, int count) {
        // With 1 message before them, the first response is number 2 with UID 102: the number is
        // before + n and the UID is 100 more. The numbers are those from before any removal, as
        // the EXPUNGEs follow after all the FETCH responses.
        std::string responses;
        for (int n = 1; n <= count; ++n)
            responses += Fetched(before + n, "Zprava", 1234, 100 + before + n);
        return responses;
    };
    // Every second of the `count` messages after the first `before`, from the second on.
    const auto expunged = [](int before, int count) {
        // The same rising numbers as in the test above, shifted past the messages that come
        // before. With 1 before them the first EXPUNGE is number 3, the second of the new
        // messages.
        std::string responses;
        for (int n = 2; n <= count / 2 + 1; ++n)
            responses += "* " + std::to_string(before + n) + " EXPUNGE\r\n";
        return responses;
    };
    // UID 100,100 was expunged within the scan that fetched it and so never entered that scan's
    // result. The limit is therefore 100,099, unlike an expunge after the scan, which leaves the
    // limit where it was.
    const std::string afterAll = NewScanCommand(100 + Count - 1); // the highest UID left
    const struct {
        const char* name;
        Script script; // from the login on, up to the LOGOUT
        // Zero stands for the full-scan case, and the loops below branch on that. There the second
        // scan finds nothing new and the places cover the 50,000 messages the first scan kept.
        int kept;      // the messages before the new ones of the second scan
        int logout;
    } cases[] = {
        {"in the full scan",
         Join({LoginWith(Count),
               {Expect("P3 " + ScanCommand), Say(fetched(0, Count) + expunged(0, Count) + "P3 OK\r\n"),
                Expect("P4 NOOP"), Say("P4 OK\r\n"), Expect("P5 " + afterAll),
                Say(Fetched(Count / 2, "Zprava", 1234, 100 + Count - 1) + "P5 OK\r\n")}}),
         0, 6},
        {"among the new messages of a continued scan",
         Join({LoginWith(1),
               {Expect("P3 " + ScanCommand), Say(Fetched(1, "Prvni") + "P3 OK\r\n"), Expect("P4 NOOP"),
                Say("* " + std::to_string(Count + 1) + " EXISTS\r\nP4 OK\r\n"),
                Expect("P5 " + NewScanCommand(101)),
                Say(fetched(1, Count) + expunged(1, Count) + "P5 OK\r\n")}}),
         1, 6},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ScriptedServer server(
            {Join({c.script, {Expect(Tag(c.logout) + " LOGOUT"), Say(Tag(c.logout) + " OK\r\n")}})},
            Certificate(), TlsStart::FirstByte);
        Imap imap(server.Port());
        imap.OnTrace = nullptr; // a trace of every response is no part of this
        imap.Login();
        imap.ScanHeaders();
        imap.ContinueFrom = imap.ScanNumber();
        imap.ScanHeaders();
        ASSERT_TRUE(imap.Continued());
        // The first scan's messages by their places, then those the second read.
        Places expected;
        // These places have no gaps, because the removals happened inside the first scan and its
        // list already holds just the messages left: 0 to 49,999 in one case, the single place 0
        // in the other.
        for (uint32_t place = 0; place < static_cast<uint32_t>(c.kept ? c.kept : Count / 2); ++place)
            expected.push_back(place);
        std::vector<uint32_t> uids;
        // The test of c.kept skips this loop for the full-scan case, where uids stays empty and
        // Summaries must be empty too. Otherwise the UIDs left are 102, 104 and so on up to
        // 100,100, as 103, 105 and the rest were expunged.
        for (uint32_t n = 0; c.kept && n < Count / 2; ++n) {
            expected.push_back(Now);
            uids.push_back(static_cast<uint32_t>(100 + c.kept + 1) + 2 * n);
        }
        EXPECT_EQ(imap.Places, expected);
        std::vector<uint32_t> read;
        for (const TMessageSummary& summary : imap.Summaries)
            read.push_back(summary.Uid);
        // Comparing the whole sequence checks the order as well as the choice: a removal that took
        // the wrong neighbour would show up as an odd UID.
        EXPECT_EQ(read, uids);
        EXPECT_EQ(imap.Missed(), 0u);
        imap.Logout();
        EXPECT_EQ(server.Finish(), "");
    }
}

// Untagged responses by the hundred thousand in IDLE, and then an EXISTS: the IDLE reads every response
// already received before it waits on the socket, so the EXISTS ends it at once, however it was written.
TEST(ImapIdle, ExistsAfterAFloodOfKeepAlivesEndsTheIdleAtOnce) {
    std::string flood;
    // At 17 bytes a line this makes 5,100,000 bytes. A third of it is 1,700,000 bytes, exactly
    // 100,000 whole lines, so the shortened flood in the table ends at a line's end and leaves no
    // partial response in front of the tagged OK.
    for (int n = 0; n < 300000; ++n)
        flood += "* OK Still here\r\n";
    const struct {
        const char* name;
        Script push;
    } cases[] = {
        {"in a write of its own", {Say(flood), Say("* 3 EXISTS\r\n")}},
        {"at the end of the same write", {Say(flood + "* 3 EXISTS\r\n")}},
        {"between two floods", {Say(flood), Say("* 3 EXISTS\r\n"), Say(flood.substr(0, flood.size() / 3))}},
        {"flag updates, then the EXISTS in a write of its own",
         {Say([] {
              std::string updates;
              // The updates alternate between messages 1 and 2, the two that exist, so none of
              // them names a message outside the mailbox.
              for (int n = 0; n < 300000; ++n)
                  updates += "* " + std::to_string(1 + n % 2) + " FETCH (FLAGS (\\Seen))\r\n";
              return updates;
          }()),
          Say("* 3 EXISTS\r\n")}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ScriptedServer server({Join({LoginWith(2),
                                     {Expect("P3 " + ScanCommand)},
                                     {Say(Fetched(1, "Jedna") + Fetched(2, "Dva") + "P3 OK\r\n")},
                                     IdleBegins(4, 5),
                                     c.push,
                                     {Expect("DONE"), Say("P5 OK\r\n"), Expect("P6 LOGOUT")}})},
                              Certificate(), TlsStart::FirstByte);
        Imap imap(server.Port());
        imap.OnTrace = nullptr; // a trace of every keep-alive is no part of this
        LoginAndScan(imap);
        sockets::CancelSignal wake;
        // Idle runs on a thread of its own so that this one can end it with the wake if the EXISTS
        // is missed.
        auto idle = std::async(std::launch::async, [&] { return imap.Idle(wake); });
        // No renewal and no wake within the wait: only the EXISTS can end the IDLE in time.
        if (idle.wait_for(60s) != std::future_status::ready)
            wake.Raise();
        // Had the wake been needed, the result would be Woken, so a missed EXISTS makes the case
        // fail here instead of hanging the test. get also joins the work before Leave uses the
        // connection.
        EXPECT_EQ(idle.get(), T_Imap::TIdleEnd::NewMail);
        imap.Leave();
        EXPECT_EQ(server.Finish(), "");
    }
}

} // namespace
