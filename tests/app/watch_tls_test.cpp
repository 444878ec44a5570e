// Whole watch cycles over secure connections: Dovecot with TLS or STLS, Postfix on the submission ports
// with AUTH, the notice handed on to the test sink.
#include "app/watch.h"
#include "recording_view.h"
#include "sms/compose.h"
#include "support/mail_servers.h"
#include "support/valid_settings.h"
#include "tcpip/pop3.h"
#include "tcpip/smtp.h"

#include <gtest/gtest.h>

namespace {

using Lines = std::vector<std::string>;

// One set of servers shared by the tests here, made at the first call instead of during static
// initialisation, when other globals may not exist yet.
MailServers& Servers() {
    static MailServers servers;
    return servers;
}

const std::string Message = "From: Eva <eva@example.cz>\r\nDate: Mon, 21 Dec 2026 10:21:00 +0100\r\n"
                            "Message-ID: <zprava@example.cz>\r\nSubject: Dotaz\r\n\r\nHello.\r\n";

// Prepares one mailbox with one message and a controller that trusts the test authority. A test
// only has to choose the server addresses and the gateway before it starts the watch.
class SecureWatch : public testing::Test {
protected:
    // Runs once for each suite built on this fixture, so a run of the whole file calls it again
    // for the parameterised suite on the same servers.
    static void SetUpTestSuite() { Servers().StartSubmissionServer(); }

    void SetUp() override {
        user = testing::UnitTest::GetInstance()->current_test_info()->name();
        // The name of a parameterised test holds a slash, as in
        // "NotifiesThroughTheSubmissionServer/0Eurotel", which does not suit an account name.
        for (char& c : user)
            if (c == '/')
                c = '.';
        Servers().CreateAccount(user, "heslo");
        Servers().ClearReceived();
        Servers().Deliver(user, Message);
        watch.Settings = ValidSettings(MailServers::kHost, user, "heslo");
        watch.CurrentHour = [] { return 12; };
        // Set before the cycle connects: the certificates are checked during the handshake, and
        // the test authority is not one the system knows.
        watch.pop().TrustFile = watch.smtp().TrustFile = Servers().CertificateAuthority().string();
    }

    std::string user;
    TRecordingView view;
    TInlineStageRunner runner;
    TWatchController watch{view, runner};
};

const Lines EveryStage = {watch_text::Connecting.data(), watch_text::Scanning.data(),
                          watch_text::Disconnecting.data(), watch_text::Sending.data(), ""};

struct Forms {
    const char* pop3;
    const char* smtp;
    TOperator gateway;
};

// Takes the fixture's mailbox and controller and adds the address forms, so that one test body
// covers them all.
class SecureCycle : public SecureWatch, public testing::WithParamInterface<Forms> {};

TEST_P(SecureCycle, NotifiesThroughTheSubmissionServer) {
    watch.Settings.Pop3Server = GetParam().pop3;
    watch.Settings.SmtpServer = GetParam().smtp;
    watch.Settings.Operator = GetParam().gateway;
    watch.StartWatching();

    EXPECT_EQ(view.Of("stage"), EveryStage);
    EXPECT_EQ(view.mailCount, 1);
    EXPECT_TRUE(watch.PendingList.empty());
    const auto received = Servers().WaitForReceived(1);
    ASSERT_EQ(received.size(), 1u);
    const bool eurotel = GetParam().gateway == opEurotel;
    const std::string gateway = eurotel ? "603123@sms.eurotel.cz" : "603123@sms.paegas.cz";
    EXPECT_EQ(received[0].rcptTo, (Lines{gateway}));
    const std::string text = ComposeSmsText(watch.Settings, 1, watch.CurrentList);
    const std::string& data = received[0].data;
    // Eurotel's text must be a complete header line, hence the line ends on both sides. For the
    // other gateway the message has to end with the text and its CRLF, which is why 2 more
    // characters are counted back.
    if (eurotel)
        EXPECT_NE(data.find("\r\nSubject: " + text + "\r\n"), std::string::npos) << data;
    else
        EXPECT_EQ(data.substr(data.size() - text.size() - 2), text + "\r\n") << data;
    EXPECT_NE(data.find("with ESMTPSA"), std::string::npos) << "came in encrypted and authenticated";
    // The log shows who logged in: with no name in the server address, the SMTP login is the
    // mailbox's user.
    EXPECT_NE(Servers().SubmissionLog().find("sasl_username=" + user), std::string::npos);
}

// Four ways to write the addresses, each with both gateways: TLS named by the scheme, plain
// schemes, and bare hosts with a port. Ports 995 and 465 speak TLS from the first byte, while 587
// starts in the clear and is upgraded. The test demands an encrypted, authenticated submission
// even for the plain schemes.
INSTANTIATE_TEST_SUITE_P(Forms, SecureCycle,
                         testing::Values(Forms{"pop3s://localhost", "smtps://localhost", opEurotel},
                                         Forms{"pop3s://localhost", "smtps://localhost", opPaegas},
                                         Forms{"pop3://localhost", "smtp://localhost", opEurotel},
                                         Forms{"pop3://localhost", "smtp://localhost", opPaegas},
                                         Forms{"localhost:995", "localhost:465", opEurotel},
                                         Forms{"localhost:995", "localhost:465", opPaegas},
                                         Forms{"127.0.0.1:995", "localhost:587", opEurotel},
                                         Forms{"127.0.0.1:995", "localhost:587", opPaegas}),
                         [](const auto& test) {
                             // Test names must be unique and made of letters and digits; the index
                             // tells apart the forms that share a gateway.
                             return std::to_string(test.index) +
                                    (test.param.gateway == opEurotel ? "Eurotel" : "Paegas");
                         });

TEST_F(SecureWatch, RefusedCertificateFailsTheConnectStage) {
    watch.Settings.Pop3Server = std::string("pop3s://") + MailServers::kExpiredHost;
    watch.StartWatching();
    // The cycle stops at the handshake: no scanning stage follows, so no password or mail crosses
    // a connection whose certificate was refused.
    EXPECT_EQ(view.Of("stage"), (Lines{watch_text::Connecting.data(), watch_text::ConnectFailed.data()}));
    EXPECT_TRUE(watch.CurrentList.empty());
    EXPECT_TRUE(view.timerEnabled);
}

TEST_F(SecureWatch, RefusedLoginFailsTheSendAndKeepsTheLinesPending) {
    const std::string other = "jiny." + user;
    Servers().CreateAccount(other, "jine heslo"); // the mailbox's password is not this account's
    watch.Settings.Pop3Server = "pop3s://localhost";
    // The part before the @ replaces the mailbox's user as the SMTP login, but the password sent
    // is still "heslo", which this account refuses.
    watch.Settings.SmtpServer = "smtps://" + other + "@localhost";
    watch.StartWatching();
    EXPECT_EQ(view.stage, watch_text::SendFailed);
    // The scan succeeded, so the line is known, yet it has to stay pending because no notice
    // carried it.
    EXPECT_EQ(watch.PendingList, watch.CurrentList);
    EXPECT_EQ(watch.PendingList.size(), 1u);
    EXPECT_TRUE(Servers().Received().empty());
}

} // namespace
