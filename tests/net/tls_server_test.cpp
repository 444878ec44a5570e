// Secure connections to the real servers: Dovecot with TLS and STLS, Postfix on the submission ports.
#include "app/summary_line.h"
#include "mailbox/pop3.h"
#include "submission/smtp.h"
#include "support/mail_servers.h"

#include <gtest/gtest.h>

#include <poll.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <functional>

namespace {

using Lines = std::vector<std::string>;
const std::string Password = "tajne-heslo";

MailServers& Servers() {
    static MailServers servers;
    return servers;
}

std::string TestName() {
    return testing::UnitTest::GetInstance()->current_test_info()->name();
}

Lines LinesOf(const std::string& text) {
    Lines lines;
    std::size_t start = 0;
    for (std::size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1)
        lines.push_back(text.substr(start, end - start));
    return lines;
}

std::size_t CountLines(const std::string& log, const std::function<bool(const std::string&)>& match) {
    const Lines lines = LinesOf(log);
    return static_cast<std::size_t>(std::count_if(lines.begin(), lines.end(), match));
}

bool Has(const std::string& line, const std::string& piece) {
    return line.find(piece) != std::string::npos;
}

// Waits until a log holds more lines that match than `before`; the servers log a moment after they act.
bool WaitForLogLine(const std::function<std::string()>& log, std::size_t before,
                    const std::function<bool(const std::string&)>& match) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (CountLines(log(), match) <= before) {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        ::poll(nullptr, 0, 20);
    }
    return true;
}

// What a component sent and said, from its trace.
struct Trace {
    Lines commands;
    Lines all;
    void Attach(T_TcpIp& component) {
        component.OnTrace = [this](const std::string& s, TTraceLevel level) {
            all.push_back(s);
            if (level == tlCommand)
                commands.push_back(s);
        };
    }
    bool Mentions(const std::string& piece) const {
        return std::any_of(all.begin(), all.end(), [&](const std::string& s) { return Has(s, piece); });
    }
};

const std::string Message = "From: eva@example.cz\r\nDate: Mon, 21 Dec 2026 10:20:00 +0100\r\n"
                            "Message-ID: <tls@example.cz>\r\nSubject: Zabezpeceno\r\n\r\nHello.\r\n";

class SecurePop3 : public testing::Test {
protected:
    void SetUp() override {
        user = TestName();
        Servers().CreateAccount(user, Password);
        Servers().Deliver(user, Message);
        pop.UserName = user;
        pop.Password = Password;
        pop.TrustFile = Servers().CertificateAuthority().string();
        trace.Attach(pop);
    }

    // The number of Dovecot's log lines of connections to `address` that ended without a login.
    static std::size_t NoLoginLines(const std::string& address) {
        return CountLines(Servers().Pop3Log(),
                          [&](const std::string& line) { return NoLogin(line, address); });
    }
    static bool NoLogin(const std::string& line, const std::string& address) {
        return Has(line, "lip=" + address + ",") && Has(line, "(no auth attempts");
    }

    std::string user;
    T_Pop3 pop{nullptr};
    Trace trace;
};

TEST_F(SecurePop3, EveryTlsFormRunsTheWholeDialogueInsideTls) {
    const std::pair<const char*, bool> forms[] = {// field, STLS
                                                  {"pop3s://localhost", false},
                                                  {"localhost:995", false},
                                                  {"pop3s://127.0.0.1:995", false},
                                                  {"pop3://localhost", true},
                                                  {"pop3://127.0.0.1:110", true}};
    for (const auto& [field, stls] : forms) {
        trace = {};
        trace.Attach(pop);
        // Dovecot's record of a login inside TLS, STLS included.
        const auto tlsLogin = [&](const std::string& line) {
            return Has(line, "Login: user=<" + user + ">") && Has(line, ", TLS,");
        };
        const std::size_t before = CountLines(Servers().Pop3Log(), tlsLogin);
        pop.Hostname = field;
        pop.Login();
        EXPECT_TRUE(pop.Secured()) << field;
        pop.ScanHeaders();
        ASSERT_EQ(pop.Summaries.size(), 1u) << field;
        EXPECT_TRUE(Has(SummaryLine(pop.Summaries[0]), "Zabezpeceno")) << field;
        pop.Logout();
        const Lines expected = stls ? Lines{"STLS", "USER " + user, "PASS *****", "LIST", "TOP 1 1", "QUIT"}
                                    : Lines{"USER " + user, "PASS *****", "LIST", "TOP 1 1", "QUIT"};
        EXPECT_EQ(trace.commands, expected) << field;
        EXPECT_TRUE(trace.Mentions("with TLSv1.")) << field;
        EXPECT_FALSE(trace.Mentions(Password)) << field;
        EXPECT_TRUE(WaitForLogLine([] { return Servers().Pop3Log(); }, before, tlsLogin)) << field;
    }
}

// Enough messages for several batches of pipelined TOP commands, queued while the replies are read.
TEST_F(SecurePop3, PipelinedScanOverTlsReadsWhatThePlainScanReads) {
    for (int i = 0; i < 2500; ++i)
        Servers().Deliver(user, "From: eva@example.cz\r\nMessage-ID: <m" + std::to_string(i) +
                                    "@example.cz>\r\nSubject: Zprava " + std::to_string(i) +
                                    "\r\n\r\nText.\r\n");
    const auto scan = [this](const std::string& field) {
        pop.Hostname = field;
        pop.Login();
        pop.ScanHeaders();
        Lines summaries = SummaryLines(pop.Summaries);
        pop.Logout();
        return summaries;
    };
    const Lines plain = scan(MailServers::kHost);
    ASSERT_EQ(plain.size(), 2501u);
    EXPECT_EQ(scan("pop3s://localhost"), plain);
    EXPECT_EQ(scan("pop3://localhost"), plain);
    // As the watch scans: the second session to each field sends its login and scan ahead, inside TLS.
    pop.QuitAfterScan = true;
    for (const char* field : {"pop3s://localhost", "pop3://localhost"})
        for (int session = 1; session <= 2; ++session)
            EXPECT_EQ(scan(field), plain) << field << ", session " << session;
}

TEST_F(SecurePop3, BareHostStaysPlainText) {
    pop.Hostname = MailServers::kHost;
    pop.Login();
    EXPECT_FALSE(pop.Secured());
    pop.Logout();
    EXPECT_EQ(trace.commands, (Lines{"USER " + user, "PASS *****", "LIST", "QUIT"}));
}

struct Refused {
    const char* name;
    const char* host;
    bool trustTheAuthority;
    const char* reason;
    TFailureKind kind;
    long verdict; // OpenSSL's verify result
    const char* subject;
    const char* issuer;
    bool namesHost, current;
};

class RefusedCertificate : public SecurePop3, public testing::WithParamInterface<Refused> {};

TEST_P(RefusedCertificate, EndsTheLoginBeforeUser) {
    const Refused& refused = GetParam();
    if (!refused.trustTheAuthority)
        pop.TrustFile.clear();
    const std::string address =
        std::string(refused.host) == MailServers::kCertifiedName ? "127.0.0.1" : refused.host;
    const std::size_t before = NoLoginLines(address);
    pop.Hostname = std::string("pop3s://") + refused.host;
    try {
        pop.Login();
        FAIL() << "no exception";
    } catch (const ECertificateError& error) {
        EXPECT_EQ(std::string(error.what()),
                  std::string("The certificate of ") + refused.host + " was refused: " + refused.reason);
        EXPECT_EQ(error.Kind, refused.kind);
        EXPECT_EQ(error.Verdict, refused.verdict);
        const TCertificate& certificate = error.Certificate;
        EXPECT_EQ(certificate.Subject, refused.subject);
        EXPECT_EQ(certificate.Issuer, refused.issuer);
        EXPECT_EQ(certificate.NamesHost, refused.namesHost);
        EXPECT_EQ(certificate.Current, refused.current);
        EXPECT_TRUE(certificate.Pem.starts_with("-----BEGIN CERTIFICATE-----\n")) << certificate.Pem;
        EXPECT_EQ(certificate.Sha256.size(), 32u * 3 - 1) << certificate.Sha256;
        EXPECT_TRUE(certificate.NotAfter.ends_with(" UTC")) << certificate.NotAfter;
        // The trace tells why, and what the certificate was, as it tells a refused login.
        EXPECT_TRUE(trace.Mentions(std::string("failed: ") + error.what()));
        EXPECT_TRUE(trace.Mentions("Verify result " + std::to_string(refused.verdict) +
                                   "; certificate subject " + refused.subject + ", issuer " + refused.issuer +
                                   ", valid from " + certificate.NotBefore + " to " + certificate.NotAfter +
                                   ", SHA-256 " + certificate.Sha256));
    }
    EXPECT_FALSE(pop.Connected());
    EXPECT_TRUE(trace.commands.empty());
    // The server saw the connection end without any login.
    EXPECT_TRUE(WaitForLogLine([] { return Servers().Pop3Log(); }, before,
                               [&](const std::string& line) { return NoLogin(line, address); }));
    EXPECT_FALSE(Has(Servers().Pop3Log(), "user=<" + user + ">"));
}

INSTANTIATE_TEST_SUITE_P(
    Certificates, RefusedCertificate,
    testing::Values(
        Refused{"WrongName", MailServers::kWrongNameHost, true, "IP address mismatch",
                TFailureKind::CertificateWrongName, 64, "CN=localhost", "CN=Pipster Test CA", false, true},
        Refused{"Expired", MailServers::kExpiredHost, true, "certificate has expired",
                TFailureKind::CertificateExpired, 10, "CN=localhost", "CN=Pipster Test CA", true, false},
        Refused{"SelfSigned", MailServers::kSelfSignedHost, true, "self-signed certificate",
                TFailureKind::CertificateSelfSigned, 18, "CN=127.0.1.4", "CN=127.0.1.4", true, true},
        Refused{"UnknownAuthority", MailServers::kCertifiedName, false,
                "unable to get local issuer certificate", TFailureKind::CertificateUnknownAuthority, 20,
                "CN=localhost", "CN=Pipster Test CA", true, true}),
    [](const auto& test) { return test.param.name; });

TEST_F(SecurePop3, SelfSignedServerIsTrustedThroughTheTrustFile) {
    pop.TrustFile = Servers().SelfSignedCertificate().string();
    pop.Hostname = std::string("pop3s://") + MailServers::kSelfSignedHost;
    pop.Login();
    EXPECT_TRUE(pop.Secured());
    EXPECT_EQ(pop.NumberOfMails(), 1);
    pop.Logout();
}

// A user who puts the certificate beside data.dat while the program runs needs no restart.
TEST_F(SecurePop3, TrustFileWrittenLaterCountsFromTheNextLogin) {
    pop.TrustFile = (std::filesystem::temp_directory_path() / ("later-" + user + ".pem")).string();
    std::filesystem::remove(pop.TrustFile);
    pop.Hostname = std::string("pop3s://") + MailServers::kSelfSignedHost;
    EXPECT_THROW(pop.Login(), ETcpIpError);
    std::filesystem::copy_file(Servers().SelfSignedCertificate(), pop.TrustFile);
    EXPECT_NO_THROW(pop.Login());
    EXPECT_TRUE(pop.Secured());
    pop.Logout();
    std::filesystem::remove(pop.TrustFile);
}

// The system's trust store is OpenSSL's default; SSL_CERT_FILE points it at the test authority.
TEST_F(SecurePop3, SystemTrustStoreServesWithoutTheTrustFile) {
    pop.TrustFile.clear();
    ::setenv("SSL_CERT_FILE", Servers().CertificateAuthority().c_str(), 1);
    pop.Hostname = "pop3s://localhost";
    EXPECT_NO_THROW(pop.Login());
    ::unsetenv("SSL_CERT_FILE");
    EXPECT_TRUE(pop.Secured());
    pop.Logout();
}

TEST_F(SecurePop3, UnreadableTrustFileFailsTheLogin) {
    pop.TrustFile = (std::filesystem::temp_directory_path() / ("broken-" + user + ".pem")).string();
    std::ofstream(pop.TrustFile) << "-----BEGIN CERTIFICATE-----\nnot base64\n-----END CERTIFICATE-----\n";
    pop.Hostname = "pop3s://localhost";
    try {
        pop.Login();
        FAIL() << "no exception";
    } catch (const ETcpIpError& error) {
        EXPECT_TRUE(Has(error.what(), "The trusted certificates in " + pop.TrustFile + " cannot be read"))
            << error.what();
    }
    std::filesystem::remove(pop.TrustFile);
    EXPECT_TRUE(trace.commands.empty());
}

class SecureSmtp : public testing::Test {
protected:
    static void SetUpTestSuite() { Servers().StartSubmissionServer(); }

    void SetUp() override {
        user = TestName();
        Servers().CreateAccount(user, Password);
        Servers().ClearReceived();
        smtp.UserName = user;
        smtp.Password = Password;
        smtp.TrustFile = Servers().CertificateAuthority().string();
        smtp.MailFrom = "603123@sms.eurotel.cz";
        smtp.MailTo = {"603123@sms.eurotel.cz"};
        smtp.MailText = {"Subject: " + user, "", "text"};
        trace.Attach(smtp);
    }

    static std::size_t Disconnects() {
        return CountLines(Servers().SubmissionLog(),
                          [](const std::string& line) { return Has(line, " disconnect from "); });
    }

    std::string user;
    T_SMTP smtp{nullptr};
    Trace trace;
};

TEST_F(SecureSmtp, EveryFormDeliversAfterAuth) {
    const std::pair<std::string, bool> forms[] = {// field, STARTTLS
                                                  {"smtps://localhost", false},
                                                  {"localhost:465", false},
                                                  {"smtps://127.0.0.1", false},
                                                  {"smtp://localhost", true},
                                                  {"localhost:587", true}};
    std::size_t delivered = 0;
    for (const auto& [field, startTls] : forms) {
        trace = {};
        trace.Attach(smtp);
        smtp.Hostname = field;
        ASSERT_NO_THROW(smtp.Action()) << field;
        const std::string helo = "EHLO " + smtp.LocalHost();
        const Lines secure = {helo,
                              "AUTH PLAIN *****",
                              "MAIL FROM: <603123@sms.eurotel.cz>",
                              "RCPT TO: <603123@sms.eurotel.cz>",
                              "DATA",
                              "QUIT"};
        Lines expected = secure;
        if (startTls)
            expected.insert(expected.begin(), {helo, "STARTTLS"});
        EXPECT_EQ(trace.commands, expected) << field;
        EXPECT_FALSE(trace.Mentions(Password)) << field;
        const auto received = Servers().WaitForReceived(++delivered);
        ASSERT_EQ(received.size(), delivered) << field;
        EXPECT_TRUE(Has(received.back().data, "Subject: " + user + "\r\n")) << field;
        EXPECT_TRUE(Has(received.back().data, "with ESMTPSA")) << "authenticated and encrypted: " << field;
    }
    EXPECT_TRUE(Has(Servers().SubmissionLog(), "sasl_method=PLAIN, sasl_username=" + user));
}

TEST_F(SecureSmtp, AuthLoginWhereThatIsAllTheServerOffers) {
    smtp.Hostname = "smtps://localhost:" + std::to_string(MailServers::kSubmissionLoginOnlyPort);
    ASSERT_NO_THROW(smtp.Action());
    EXPECT_EQ(Lines(trace.commands.begin(), trace.commands.begin() + 4),
              (Lines{"EHLO " + smtp.LocalHost(), "AUTH LOGIN", "*****", "*****"}));
    EXPECT_FALSE(trace.Mentions(Password));
    EXPECT_EQ(Servers().WaitForReceived(1).size(), 1u);
    EXPECT_TRUE(Has(Servers().SubmissionLog(), "sasl_method=LOGIN, sasl_username=" + user));
}

TEST_F(SecureSmtp, TheFieldsAccountNameLogsIn) {
    const std::string other = "jiny." + user + "@example.cz";
    Servers().CreateAccount(other, "jine heslo");
    smtp.Password = "jine heslo";
    smtp.Hostname = "smtps://" + other + "@localhost";
    ASSERT_NO_THROW(smtp.Action());
    EXPECT_EQ(Servers().WaitForReceived(1).size(), 1u);
    EXPECT_TRUE(Has(Servers().SubmissionLog(), "sasl_username=" + other));
}

TEST_F(SecureSmtp, RefusedLoginSendsNoMail) {
    smtp.Password = "spatne heslo";
    const std::size_t before = Disconnects();
    smtp.Hostname = "smtps://localhost";
    try {
        smtp.Action();
        FAIL() << "no exception";
    } catch (const EProtocolError& error) {
        EXPECT_EQ(error.ReplyNumber, 535);
        EXPECT_TRUE(Has(error.what(), "The SMTP server refused the login of " + user + ": ")) << error.what();
    }
    EXPECT_FALSE(smtp.Connected());
    EXPECT_EQ(trace.commands, (Lines{"EHLO " + smtp.LocalHost(), "AUTH PLAIN *****"}));
    EXPECT_FALSE(trace.Mentions("spatne"));
    // Postfix's account of the session: one AUTH tried and failed, no MAIL at all.
    ASSERT_TRUE(WaitForLogLine([] { return Servers().SubmissionLog(); }, before,
                               [](const std::string& line) { return Has(line, " disconnect from "); }));
    const Lines log = LinesOf(Servers().SubmissionLog());
    const auto last = std::find_if(log.rbegin(), log.rend(),
                                   [](const std::string& l) { return Has(l, " disconnect from "); });
    EXPECT_TRUE(Has(*last, " auth=0/1 ")) << *last;
    EXPECT_FALSE(Has(*last, " mail=")) << *last;
    EXPECT_TRUE(Servers().Received().empty());
}

TEST_F(SecureSmtp, UntrustedCertificateEndsBeforeEhlo) {
    smtp.TrustFile.clear();
    const std::size_t before = Disconnects();
    for (const char* field : {"smtps://localhost", "smtp://localhost"}) {
        smtp.Hostname = field;
        try {
            smtp.Action();
            FAIL() << "no exception: " << field;
        } catch (const ETcpIpError& error) {
            EXPECT_EQ(std::string(error.what()),
                      "The certificate of localhost was refused: unable to get local issuer certificate");
        }
    }
    // Only the plain EHLO and STARTTLS of the second went out.
    EXPECT_EQ(trace.commands, (Lines{"EHLO " + smtp.LocalHost(), "STARTTLS"}));
    ASSERT_TRUE(WaitForLogLine([] { return Servers().SubmissionLog(); }, before + 1,
                               [](const std::string& line) { return Has(line, " disconnect from "); }));
    const Lines log = LinesOf(Servers().SubmissionLog());
    for (auto line = log.rbegin(); line != log.rbegin() + 2; ++line)
        EXPECT_FALSE(Has(*line, " auth=")) << *line;
    EXPECT_TRUE(Servers().Received().empty());
}

} // namespace
