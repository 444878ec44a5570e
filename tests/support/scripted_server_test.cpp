// The scripted server speaking TLS, against the line connection's own client side, with the certificate that
// scripts/mail-servers makes for localhost and its test authority as the client's trust file.
#include "net/errors.h"
#include "net/tcpip.h"
#include "support/failure_text.h"
#include "support/mail_servers.h"
#include "support/scripted_server.h"

#include <gtest/gtest.h>

#include <chrono>

using namespace scripted;
using namespace std::chrono_literals;

namespace {

// Hands over paths, not contents: the server reads both PEM files when it is constructed, so a
// missing file shows up there as an exception and not here.
TlsFiles ServerCertificate() {
    const MailServers servers;
    return {(servers.ControlFolder() / "tls" / "server.pem").string(),
            (servers.ControlFolder() / "tls" / "server.key").string()};
}

// The line connection to a scripted server on localhost; it trusts the test authority unless told not to.
class Client : public T_TcpIp {
public:
    explicit Client(bool trusting = true) : T_TcpIp(nullptr) {
        TimeLimit = 5s;
        if (trusting)
            TrustFile = MailServers().CertificateAuthority().string();
    }
    void Open(const ScriptedServer& server, TSecurity security) {
        LoginTo({MailServers::kCertifiedName, server.Port(), security, ""});
    }
    using T_TcpIp::StartTls;
    // Sends the text as it stands, so the caller writes each CR LF and can put several lines into
    // one write. SendCommand ends its one line itself.
    void Send(const std::string& text) { SendString(Socket, text); }
    // Gives the line without its CR LF. The result is also empty once the connection has ended, so
    // a test that must tell an end from an empty line asks AtEnd() too.
    std::string Read() {
        std::string line;
        ReadLine(Socket, line);
        return line;
    }
    bool AtEnd() { return Eof(Socket); }
};

const std::string Greeting = "* OK ready\r\n";
const std::string LoginDone = "A1 OK logged in\r\n";
const std::string Goodbye = "* BYE\r\nA2 OK\r\n";

TEST(ScriptedTls, PlaysADialogueInTlsFromTheFirstByte) {
    ScriptedServer server({{Say(Greeting), Expect("A1 LOGIN eva secret"), Say(LoginDone),
                            ExpectPrefix("A2 LOG"), Say(Goodbye), Hangup()}},
                          ServerCertificate(), TlsStart::FirstByte);
    Client client;
    client.Open(server, TSecurity::Tls);
    EXPECT_TRUE(client.Secured());
    EXPECT_EQ(client.Read(), "* OK ready");
    client.SendCommand("A1 LOGIN eva secret");
    EXPECT_EQ(client.Read(), "A1 OK logged in");
    client.SendCommand("A2 LOGOUT");
    EXPECT_EQ(client.Read(), "* BYE");
    EXPECT_EQ(client.Read(), "A2 OK");
    // Hangup ends the script without waiting for the client, so the connection is already closing
    // and this read finds no third line.
    EXPECT_EQ(client.Read(), "");
    EXPECT_TRUE(client.AtEnd()) << "the hangup without close_notify is an end";
    client.Logout();
    EXPECT_EQ(server.Finish(), "");
    // Finish() has to come first: it waits for the server's thread, after which the count no
    // longer moves. Here it is 12 + 17 + 14 = 43 bytes of dialogue.
    EXPECT_EQ(server.BytesSent(), Greeting.size() + LoginDone.size() + Goodbye.size());
}

TEST(ScriptedTls, ReportsWhatTheClientSaidOtherwiseOverTls) {
    ScriptedServer server({{Say(Greeting), Expect("A1 LOGIN eva secret"), Say(LoginDone)}},
                          ServerCertificate(), TlsStart::FirstByte);
    Client client;
    client.Open(server, TSecurity::Tls);
    EXPECT_EQ(client.Read(), "* OK ready");
    client.SendCommand("A1 LOGIN eva other");
    // No reply line comes: the server drops the connection at the first deviation, so LoginDone is
    // never sent and the result is of no interest.
    client.Read();
    client.Logout();
    EXPECT_EQ(server.Finish(),
              "connection 1, step 2: expected \"A1 LOGIN eva secret\", got \"A1 LOGIN eva other\"");
}

TEST(ScriptedTls, PlaysAStartTlsDialogueInPlainTextThenInTls) {
    ScriptedServer server({{Say(Greeting), Expect("P1 STARTTLS"), Say("P1 OK Begin TLS\r\n"), StartTls(),
                            Expect("P2 CAPABILITY"), Say("* CAPABILITY IMAP4rev1\r\nP2 OK\r\n")}},
                          ServerCertificate(), TlsStart::StartTlsStep);
    Client client;
    client.Open(server, TSecurity::Plain);
    EXPECT_EQ(client.Read(), "* OK ready");
    client.SendCommand("P1 STARTTLS");
    EXPECT_EQ(client.Read(), "P1 OK Begin TLS");
    EXPECT_FALSE(client.Secured());
    client.StartTls();
    EXPECT_TRUE(client.Secured());
    client.SendCommand("P2 CAPABILITY");
    EXPECT_EQ(client.Read(), "* CAPABILITY IMAP4rev1");
    EXPECT_EQ(client.Read(), "P2 OK");
    // The script has no ending step, so the server now waits for the close. Without this call
    // Finish() would report after 10 s that the client did not close the connection.
    client.Logout();
    EXPECT_EQ(server.Finish(), "");
}

// Plain text can turn up at the handshake in two ways: already read into the server's buffer along
// with the line before, or still to come when the handshake starts. Each is caught at step 4, but
// by a different check and with a different message.
TEST(ScriptedTls, TakesNoPlainTextWhereTlsBegins) {
    const Script script = {Say(Greeting), Expect("P1 STARTTLS"), Say("P1 OK Begin TLS\r\n"), StartTls()};
    {
        ScriptedServer server({script}, ServerCertificate(), TlsStart::StartTlsStep);
        Client client;
        client.Open(server, TSecurity::Plain);
        EXPECT_EQ(client.Read(), "* OK ready");
        // Expect takes only the first line out of the buffer. The 21 bytes of the second stay
        // there, and StartTls refuses to begin while the buffer holds anything.
        client.Send("P1 STARTTLS\r\nP2 LOGIN eva secret\r\n"); // one write: the server reads both at once
        EXPECT_EQ(client.Read(), "P1 OK Begin TLS");
        client.Logout();
        EXPECT_EQ(
            server.Finish(),
            "connection 1, step 4: the client sent \"P2 LOGIN eva secret\r\n\" before the TLS handshake");
    }
    {
        ScriptedServer server({script}, ServerCertificate(), TlsStart::StartTlsStep);
        Client client;
        client.Open(server, TSecurity::Plain);
        EXPECT_EQ(client.Read(), "* OK ready");
        client.SendCommand("P1 STARTTLS");
        EXPECT_EQ(client.Read(), "P1 OK Begin TLS");
        // Goes out only after the reply was read, so the server's buffer is empty and the
        // handshake does begin. OpenSSL then gets this text where it needs a TLS record, and
        // fails.
        client.SendCommand("P2 LOGIN eva secret");
        client.Logout();
        // Kept in a variable because Finish() takes the result out of its future and cannot be
        // called a second time.
        const std::string deviation = server.Finish();
        EXPECT_EQ(deviation.rfind("connection 1, step 4: the TLS handshake failed: ", 0), 0u) << deviation;
    }
}

TEST(ScriptedTls, SaysBytewiseInRecordsOfOneByteThatTheClientReadsWhole) {
    const std::string reply = "* OK one byte at a time\r\nA1 OK done\r\n";
    // The reply has 37 bytes, so it goes out as 37 records, each after a pause of 1 ms. The server
    // drops whatever a client sends during those pauses.
    ScriptedServer server({{SayBytewise(reply, 1ms), Hangup()}}, ServerCertificate(), TlsStart::FirstByte);
    Client client;
    client.Open(server, TSecurity::Tls);
    EXPECT_EQ(client.Read(), "* OK one byte at a time");
    EXPECT_EQ(client.Read(), "A1 OK done");
    EXPECT_EQ(client.Read(), "");
    EXPECT_TRUE(client.AtEnd());
    client.Logout();
    EXPECT_EQ(server.Finish(), "");
    EXPECT_EQ(server.BytesSent(), reply.size());
}

struct EndingStep {
    // Becomes the last part of the test's name, so it must be unique and hold only characters that
    // gtest allows in names.
    const char* name;
    Script script;
    std::vector<std::string> lines; // what the client reads before it closes
};

class EndsOverTls : public testing::TestWithParam<EndingStep> {};

// Each script ends in a step after which the server no longer judges what the client sends. That
// is why the extra command below is no deviation in any of the cases.
TEST_P(EndsOverTls, AsInPlainText) {
    const EndingStep& ending = GetParam();
    ScriptedServer server({ending.script}, ServerCertificate(), TlsStart::FirstByte);
    Client client;
    client.Open(server, TSecurity::Tls);
    for (const std::string& line : ending.lines)
        EXPECT_EQ(client.Read(), line);
    client.SendCommand("A9 NOOP"); // taken by a stalled or a talking server, refused by one that is gone
    // A stalled or endlessly talking server goes on until the client closes. Without this,
    // Finish() would report a deviation after 10 s for Stall, and would not return at all for
    // SayForever and Trickle.
    client.Logout();
    EXPECT_EQ(server.Finish(), "");
}

// An empty last line stands for the end of the connection. The two SayForever cases take different
// paths in the server, one without pauses and one paced. Trickle starts over after its 4 bytes, so
// "ab" is read again.
INSTANTIATE_TEST_SUITE_P(
    ScriptedTls, EndsOverTls,
    testing::Values(EndingStep{"Hangup", {Say(Greeting), Hangup()}, {"* OK ready", ""}},
                    EndingStep{"Reset", {Say(Greeting), Reset()}, {"* OK ready", ""}},
                    EndingStep{"Stall", {Say(Greeting), Stall()}, {"* OK ready"}},
                    EndingStep{"SayForever", {SayForever("* 1 EXISTS\r\n")}, {"* 1 EXISTS", "* 1 EXISTS"}},
                    EndingStep{
                        "SayForeverPaced", {SayForever("* 2 EXISTS\r\n", 1ms)}, {"* 2 EXISTS", "* 2 EXISTS"}},
                    EndingStep{"Trickle", {Trickle("ab\r\n", 1ms)}, {"ab", "ab"}}),
    [](const testing::TestParamInfo<EndingStep>& step) { return std::string(step.param.name); });

TEST(ScriptedTls, ReportsAClientThatRefusesTheCertificate) {
    ScriptedServer server({{Say(Greeting)}}, ServerCertificate(), TlsStart::FirstByte);
    Client client(/*trusting=*/false);
    const std::string failure = FailureText([&] { client.Open(server, TSecurity::Tls); });
    EXPECT_EQ(failure.rfind("The certificate of localhost was refused", 0), 0u) << failure;
    // "Before step 1" marks the handshake that the server does by itself, ahead of the script, so
    // the greeting is never sent. The reason is the alert with which the client turned the
    // certificate down.
    EXPECT_EQ(server.Finish(),
              "connection 1, before step 1: the TLS handshake failed: tlsv1 alert unknown ca");
}

TEST(ScriptedTls, ExpectsAHandshakeFailureWhereTheScriptSaysSo) {
    const Script upgrade = {Say(Greeting), Expect("P1 STARTTLS"), Say("P1 OK Begin TLS\r\n")};
    // Two scripts, so two connections in order. Only the first begins with the expected failure,
    // which replaces the usual handshake; the second does that handshake as normal.
    ScriptedServer firstByte({{ExpectHandshakeFailure()}, {Say(Greeting)}}, ServerCertificate(),
                             TlsStart::FirstByte);
    // This server already waits for its client while the other one is being tested, and gives up
    // after 10 s. The part before its first connection must stay well below that.
    ScriptedServer startTls({Join({upgrade, {ExpectHandshakeFailure()}})}, ServerCertificate(),
                            TlsStart::StartTlsStep);
    Client refusing(/*trusting=*/false);
    EXPECT_NE(FailureText([&] { refusing.Open(firstByte, TSecurity::Tls); }), "");
    Client trusting;
    trusting.Open(firstByte, TSecurity::Tls);
    EXPECT_EQ(trusting.Read(), "* OK ready");
    trusting.Logout();
    EXPECT_EQ(firstByte.Finish(), "") << "the failure expected, then the next connection played";

    refusing.Open(startTls, TSecurity::Plain);
    EXPECT_EQ(refusing.Read(), "* OK ready");
    refusing.SendCommand("P1 STARTTLS");
    EXPECT_EQ(refusing.Read(), "P1 OK Begin TLS");
    EXPECT_NE(FailureText([&] { refusing.StartTls(); }), "");
    EXPECT_EQ(startTls.Finish(), "");
}

// The client trusts the authority, so the handshake succeeds and that is the deviation. It counts
// as step 1 because the script itself asked for the handshake.
TEST(ScriptedTls, ReportsAHandshakeThatShouldHaveFailed) {
    ScriptedServer server({{ExpectHandshakeFailure()}}, ServerCertificate(), TlsStart::FirstByte);
    Client client;
    client.Open(server, TSecurity::Tls);
    client.Logout();
    EXPECT_EQ(server.Finish(),
              "connection 1, step 1: the client finished the TLS handshake it should have abandoned");
}

TEST(ScriptedTls, PlainServerHasNoTlsToStart) {
    // Without TLS files the server has no TLS context, so StartTls fails at once, before it waits
    // for any byte from the client.
    ScriptedServer server({{Say(Greeting), StartTls()}});
    Client client;
    client.Open(server, TSecurity::Plain);
    EXPECT_EQ(client.Read(), "* OK ready");
    client.Logout();
    EXPECT_EQ(server.Finish(), "connection 1, step 2: the server has no certificate for TLS");
}

TEST(ScriptedTls, RefusesFilesThatMakeNoCertificate) {
    const TlsFiles files = ServerCertificate();
    // Both constructors throw while loading the files, before a socket is opened or a thread
    // started, so there is nothing to finish. Here a certificate stands where the private key
    // belongs.
    EXPECT_THROW(ScriptedServer({}, TlsFiles{files.certificate, files.certificate}, TlsStart::FirstByte),
                 std::runtime_error);
    EXPECT_THROW(ScriptedServer({}, TlsFiles{files.certificate + ".missing", files.key}, TlsStart::FirstByte),
                 std::runtime_error);
}

} // namespace
