// Whole watch cycles over secure connections: Dovecot with TLS or STLS, Postfix on the submission ports
// with AUTH, the notice handed on to the test sink.
#include "app/dispatch.h"
#include "app/watch.h"
#include "mailbox/pop3.h"
#include "recording_view.h"
#include "sms/compose.h"
#include "submission/smtp.h"
#include "support/mail_servers.h"
#include "support/valid_settings.h"

#include <gtest/gtest.h>

#include <cctype>

namespace {

using Lines = std::vector<std::string>;

// Built on the first call and shared by all tests of this file, so received mail and the
// submission log outlive a single test. SetUp clears the received mail; the log is told apart by
// account name.
MailServers& Servers() {
    static MailServers servers;
    return servers;
}

// Each account gets this one message, which is why the tests expect a count of 1 and one pending
// line after a failed send.
const std::string Message = "From: Eva <eva@example.cz>\r\nDate: Mon, 21 Dec 2026 10:21:00 +0100\r\n"
                            "Message-ID: <zprava@example.cz>\r\nSubject: Dotaz\r\n\r\nHello.\r\n";

class SecureWatch : public testing::Test {
protected:
    // gtest runs this once for each suite, and the derived fixtures inherit it, so it is called
    // again when another suite of this file starts.
    static void SetUpTestSuite() { Servers().StartSubmissionServer(); }

    void SetUp() override {
        user = testing::UnitTest::GetInstance()->current_test_info()->name();
        // A parameterized test has a slash in its name, such as TheTest/0Eurotel. The name becomes
        // the account name, so the slash is turned into a dot: TheTest.0Eurotel.
        for (char& c : user)
            if (c == '/')
                c = '.';
        Servers().CreateAccount(user, "heslo");
        Servers().ClearReceived();
        Servers().Deliver(user, Message);
        watch.Settings = ValidSettings(MailServers::kHost, user, "heslo");
        watch.CurrentHour = [] { return 12; };
        // Both connections verify the server against the test authority's certificate, so the file
        // must be set on both components before the first cycle connects.
        watch.pop().TrustFile = watch.smtp().TrustFile = Servers().CertificateAuthority().string();
    }

    std::string user;
    // view and runner come before watch because the controller is constructed from them.
    TRecordingView view;
    TInlineStageRunner runner;
    TWatchController watch{view, runner};
};

// The stage texts of a cycle that ends well, in order; the empty one at the end clears the panel.
const Lines EveryStage = {watch_text::Connecting.data(), watch_text::Scanning.data(),
                          watch_text::Disconnecting.data(), watch_text::Sending.data(), ""};

// One way to write the two server fields, together with the operator that decides where the text
// goes.
struct Forms {
    const char* pop3;
    const char* smtp;
    TOperator gateway;
};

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
    // Anything but opEurotel counts as the other operator, so a new gateway in the value list
    // needs its own address here.
    const std::string gateway = eurotel ? "603123@sms.eurotel.cz" : "603123@sms.paegas.cz";
    EXPECT_EQ(received[0].rcptTo, (Lines{gateway}));
    const std::string text = ComposeSmsText(watch.Settings, 1, watch.CurrentList);
    const std::string& data = received[0].data;
    // Eurotel's text is looked for as a complete Subject line. The other operator's must be the
    // very end of the data: text and CR LF, so with 600 characters of data and a text of 40 the
    // comparison starts at 558.
    if (eurotel)
        EXPECT_NE(data.find("\r\nSubject: " + text + "\r\n"), std::string::npos) << data;
    else
        EXPECT_EQ(data.substr(data.size() - text.size() - 2), text + "\r\n") << data;
    EXPECT_NE(data.find("with ESMTPSA"), std::string::npos) << "came in encrypted and authenticated";
    // The log line names the account that logged in. The account is this test's own, so an entry
    // from another test cannot match.
    EXPECT_NE(Servers().SubmissionLog().find("sasl_username=" + user), std::string::npos);
}

// Four ways to write the servers, each with both operators: secure schemes, plain schemes, ports
// without a scheme, and a numeric POP3 address with another SMTP port. All must end in an
// encrypted, authenticated submission.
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
                             // The index keeps the names unique, since each operator occurs four
                             // times: 0Eurotel, 1Paegas, 2Eurotel and so on. These names also
                             // become part of the account names.
                             return std::to_string(test.index) +
                                    (test.param.gateway == opEurotel ? "Eurotel" : "Paegas");
                         });

// Postfix taking mail only from the address the login owns, as providers do. The mailbox's account name
// is an address, so the notice comes from it; the gateway stays the recipient.
struct SenderCase {
    const char* smtp;
    TOperator gateway;
};

// Gives the readable part of a test name, so it may hold only letters and digits. opOtherBody
// leaves the switch and shares the final return, so every path returns a name.
std::string GatewayName(TOperator gateway) {
    switch (gateway) {
    case opEurotel:
        return "Eurotel";
    case opPaegas:
        return "Paegas";
    case opOtherSubject:
        return "OtherSubject";
    case opOtherBody:
        break;
    }
    return "OtherBody";
}

class SenderCheckedCycle : public SecureWatch, public testing::WithParamInterface<SenderCase> {
protected:
    void SetUp() override {
        // The base SetUp must run first: it makes user, from which the login is built, and fills
        // the settings that are partly replaced below.
        SecureWatch::SetUp();
        login = user + "@pipster.test";
        // The login is put in lower case before the account is made, as the tests compare it
        // exactly with the envelope, the headers and the log. tolower is defined only for unsigned
        // char values, hence the inner cast.
        for (char& c : login)
            c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        Servers().CreateAccount(login, "heslo");
        // The watch now reads the login's mailbox, so the message the base delivered to the other
        // account does not count.
        Servers().Deliver(login, Message);
        watch.Settings.Pop3Server = "pop3s://localhost";
        watch.Settings.AccountName = login;
        watch.Settings.SmtpServer = GetParam().smtp;
        watch.Settings.Operator = GetParam().gateway;
        // Another gateway needs a whole address in the phone number field; an operator keeps the
        // number from the valid settings.
        if (IsOtherGateway(GetParam().gateway))
            watch.Settings.PhoneNumber = Gateway;
    }

    // Where the notice goes: another gateway's whole address, or the operator's.
    std::string GatewayTo() const {
        // Worked out from the settings at each call, so it follows the operator and number in use
        // at that moment.
        return GatewayAddress(watch.Settings.Operator, watch.Settings.PhoneNumber);
    }

    static constexpr const char* Gateway = "420777123456@sms.example.net";
    std::string login;
};

TEST_P(SenderCheckedCycle, TheNoticeFromTheLoginsAddressIsAcceptedAndReachesTheGateway) {
    watch.StartWatching();
    EXPECT_EQ(view.Of("stage"), EveryStage);
    EXPECT_TRUE(watch.PendingList.empty());
    const auto received = Servers().WaitForReceived(1);
    ASSERT_EQ(received.size(), 1u);
    // Sender and recipient differ here: the login's address sends, the gateway receives. The From
    // and To headers below must say the same.
    EXPECT_EQ(received[0].mailFrom, login);
    EXPECT_EQ(received[0].rcptTo, (Lines{GatewayTo()}));
    const std::string& data = received[0].data;
    EXPECT_NE(data.find("\r\nFrom: Pipster <" + login + ">\r\n"), std::string::npos) << data;
    EXPECT_NE(data.find("\r\nTo: " + GatewayTo() + "\r\n"), std::string::npos) << data;
    const std::string text = ComposeSmsText(watch.Settings, 1, watch.CurrentList);
    if (TextInSubject(GetParam().gateway)) {
        EXPECT_NE(data.find("\r\nSubject: " + text + "\r\n"), std::string::npos) << data;
        // With the text in Subject the data ends right after the empty line that closes the
        // headers.
        EXPECT_TRUE(data.ends_with("\r\n\r\n")) << "no body line: " << data;
    } else {
        // The body kind still sends a Subject header, but with nothing after the space.
        EXPECT_NE(data.find("\r\nSubject: \r\n"), std::string::npos) << data;
        EXPECT_TRUE(data.ends_with("\r\n\r\n" + text + "\r\n")) << data;
    }
    EXPECT_NE(Servers().SubmissionLog().find("sasl_username=" + login), std::string::npos);
}

// Today's sender, the gateway's own address, forced on the envelope: Postfix refuses it (at RCPT TO on
// 1465, at MAIL FROM on 1587), the send stage fails with the server's reason, and the lines wait for the
// next cycle, which sends them from the login's address.
TEST_P(SenderCheckedCycle, TheGatewayAsSenderIsRefusedAndTheLinesWaitForTheNextCycle) {
    watch.smtp().MailFrom = GatewayTo(); // a sender set on the SMTP component is used as it stands
    watch.StartWatching();
    EXPECT_EQ(view.stage, watch_text::SendFailed);
    EXPECT_NE(view.reason.find("Sender address rejected: not owned by user " + login), std::string::npos)
        << view.reason;
    // The refusal comes after the scan, so the one line found is still owed in full.
    EXPECT_EQ(watch.PendingList, watch.CurrentList);
    ASSERT_EQ(watch.PendingList.size(), 1u);
    EXPECT_TRUE(view.timerEnabled);
    EXPECT_TRUE(Servers().Received().empty());

    // With no sender set on the component, the next cycle takes the login's address again. Only
    // this changes between the two cycles, so the sender alone decides the outcome.
    watch.smtp().MailFrom.clear();
    watch.Timer2Timer();
    EXPECT_EQ(view.stage, "");
    EXPECT_EQ(view.reason, "");
    EXPECT_TRUE(watch.PendingList.empty());
    const auto received = Servers().WaitForReceived(1);
    ASSERT_EQ(received.size(), 1u);
    EXPECT_EQ(received[0].mailFrom, login);
    EXPECT_EQ(received[0].rcptTo, (Lines{GatewayTo()}));
}

// Both ports run with both kinds of other gateway; the last case adds an operator, whose address
// is built from a plain number.
INSTANTIATE_TEST_SUITE_P(Ports, SenderCheckedCycle,
                         testing::Values(SenderCase{"smtps://localhost:1465", opOtherSubject},
                                         SenderCase{"smtps://localhost:1465", opOtherBody},
                                         SenderCase{"smtp://localhost:1587", opOtherSubject},
                                         SenderCase{"smtp://localhost:1587", opOtherBody},
                                         SenderCase{"smtp://localhost:1587", opEurotel}),
                         [](const auto& test) {
                             return std::to_string(test.index) + GatewayName(test.param.gateway);
                         });

// The name in the field logs in, so the notice comes from that address, not from the mailbox's account.
TEST_F(SecureWatch, TheNameInTheFieldIsTheSender) {
    const std::string login = "odesilatel.pole@pipster.test";
    Servers().CreateAccount(login, "heslo"); // the mailbox's password
    watch.Settings.Pop3Server = "pop3s://localhost";
    // The login contains an @ itself, so the field holds two of them, and the host is what follows
    // the last one.
    watch.Settings.SmtpServer =
        "smtps://" + login + "@localhost:" + std::to_string(MailServers::kSenderCheckedTlsPort);
    watch.Settings.Operator = opOtherBody;
    watch.Settings.PhoneNumber = "jan.novak@example.cz";
    watch.StartWatching();
    EXPECT_EQ(view.Of("stage"), EveryStage);
    const auto received = Servers().WaitForReceived(1);
    ASSERT_EQ(received.size(), 1u);
    // The mailbox's account name has no domain in this fixture, so this address can only have come
    // from the SMTP field.
    EXPECT_EQ(received[0].mailFrom, login);
    EXPECT_EQ(received[0].rcptTo, (Lines{"jan.novak@example.cz"}));
    EXPECT_NE(received[0].data.find("\r\nFrom: Pipster <" + login + ">\r\n"), std::string::npos);
}

TEST_F(SecureWatch, RefusedCertificateFailsTheConnectStage) {
    watch.Settings.Pop3Server = std::string("pop3s://") + MailServers::kExpiredHost;
    watch.StartWatching();
    // The cycle stops at the certificate, before any scan, so the list below stays empty while the
    // timer is still armed for another try.
    EXPECT_EQ(view.Of("stage"), (Lines{watch_text::Connecting.data(), watch_text::ConnectFailed.data()}));
    EXPECT_TRUE(watch.CurrentList.empty());
    EXPECT_TRUE(view.timerEnabled);
}

TEST_F(SecureWatch, RefusedLoginFailsTheSendAndKeepsTheLinesPending) {
    // The account exists but has another password. The watch has only the mailbox's password to
    // offer, so the mailbox stages succeed and the SMTP login is refused.
    const std::string other = "jiny." + user;
    Servers().CreateAccount(other, "jine heslo"); // the mailbox's password is not this account's
    watch.Settings.Pop3Server = "pop3s://localhost";
    watch.Settings.SmtpServer = "smtps://" + other + "@localhost";
    watch.StartWatching();
    EXPECT_EQ(view.stage, watch_text::SendFailed);
    // The scan found the one message and nothing was sent, so its line stays pending for a later
    // cycle.
    EXPECT_EQ(watch.PendingList, watch.CurrentList);
    EXPECT_EQ(watch.PendingList.size(), 1u);
    EXPECT_TRUE(Servers().Received().empty());
}

} // namespace
