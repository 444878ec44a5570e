/*
 * Checks how a mail composes its header, body and envelope and hands them to its SMTP component,
 * and how a news article composes the same kind of text without one. A recording server and a
 * fixed clock and time zone let whole lines be compared exactly. The mail's Action fills the
 * server's text, recipients and sender, calls the server's Action, then empties its own text and
 * takes back the sender it set, also when delivery fails. The last tests cover the link between
 * the two components, which must survive neither of them being destroyed first.
 */
#include "net/errors.h"
#include "net/local_host_name.h"
#include "submission/mail.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <functional>

namespace {

using Lines = std::vector<std::string>;

// Sunday, 5 March 2000, 13:03:07 UTC; 18:33:07 in the fixed zone of five and a half hours east.
constexpr std::time_t FixedTime = 952261387;
// In the POSIX TZ form the sign counts westwards, so -5:30 means east of Greenwich and prints as
// +0530.
constexpr const char* FixedZone = "IST-5:30";
// The number is the local wall clock counted as if it were UTC: 952261387 + 19800 seconds (five
// and a half hours) = 952281187.
const std::string MessageIdLine = "Message-ID: <952281187@" + LocalHostName() + ">";
const std::string DateLine = "Date: Sun, 5 Mar 2000 18:33:07 +0530";

// Takes the place of the server: records what the mail handed over, and fails when told to.
class RecordingSmtp : public T_SMTP {
public:
    RecordingSmtp() : T_SMTP(nullptr) {}
    void Action() override {
        ++actions;
        // Copied during the call, since the mail may clear MailFrom once Action returns, and
        // before the throw, so that a refused delivery leaves it to be checked too.
        mailFrom = MailFrom;
        if (refuse)
            throw EProtocolError("SMTP", "rejected", 554);
    }

    int actions = 0;
    // Differs only in case from the inherited MailFrom: this is the value seen during the call,
    // the other what is left after it.
    std::string mailFrom;
    bool refuse = false;
};

using TClock = std::chrono::system_clock;

// A mail ready to go: with a server linked, it has all that Action requires, so a test changes
// only what it is about.
class FixedClockMail : public T_Mail {
public:
    FixedClockMail() : T_Mail(nullptr) {
        From = "Pipster <123456@sms.example.cz>";
        Recipients = {"123456@sms.example.cz"};
        Subject = "2 new";
        Body = {"text"};
    }

protected:
    TClock::time_point Now() const override { return TClock::from_time_t(FixedTime); }
};

class MailTest : public testing::Test {
protected:
    // The Date line and the Message-ID depend on the local zone, so TZ is set before the suite's
    // first test; tzset makes the C library read it.
    static void SetUpTestSuite() {
        setenv("TZ", FixedZone, 1);
        tzset();
    }
    void SetUp() override { mail.SetSMTP(&smtp); }

    // Declared before the mail and so destroyed after it: the mail unlinks itself from a server
    // that still exists.
    RecordingSmtp smtp;
    FixedClockMail mail;
};

struct Composition {
    const char* name;
    // Changes the ready mail before it is sent; an empty function tests it as it stands.
    std::function<void(T_Mail&)> set;
    Lines afterDate; // from the Subject line to the end
    // The envelope recipients, one for each entry of the mail's lists, in the order To, CC, BCC.
    Lines mailTo;
    std::string mailFrom;
};

class MailComposition : public MailTest, public testing::WithParamInterface<Composition> {};

TEST_P(MailComposition, WritesTheLinesAndTheEnvelope) {
    GetParam().set(mail);
    mail.Action();
    // Built after the case has changed the mail, so the From line follows the mail's current
    // value.
    Lines expected = {"From: " + mail.From, MessageIdLine, DateLine};
    expected.insert(expected.end(), GetParam().afterDate.begin(), GetParam().afterDate.end());
    EXPECT_EQ(smtp.actions, 1);
    EXPECT_EQ(smtp.MailText, expected);
    EXPECT_EQ(smtp.MailTo, GetParam().mailTo);
    EXPECT_EQ(smtp.mailFrom, GetParam().mailFrom);
    EXPECT_TRUE(mail.MailText.empty());
    EXPECT_EQ(smtp.MailFrom, "") << "the envelope sender set by the call goes again";
}

// These repeat what FixedClockMail sets; with no Sender given, the author is also the envelope
// sender.
const std::string Gateway = "123456@sms.example.cz";
const std::string Author = "Pipster <123456@sms.example.cz>";

INSTANTIATE_TEST_SUITE_P(
    Messages, MailComposition,
    testing::Values(
        Composition{
            "Notice", [](T_Mail&) {}, {"Subject: 2 new", "To: " + Gateway, "", "text"}, {Gateway}, Author},
        Composition{"EmptySubjectAndBody",
                    [](T_Mail& m) {
                        // The Subject line is written even when empty, and the blank line that
                        // ends the header stays even without a body.
                        m.Subject.clear();
                        m.Body.clear();
                    },
                    {"Subject: ", "To: " + Gateway, ""},
                    {Gateway},
                    Author},
        Composition{"CopiesAndBlindCopies",
                    [](T_Mail& m) {
                        // An entry holding two addresses is not split: it makes one To line and
                        // one envelope entry. Blind copies appear in the envelope only.
                        m.Recipients = {"a@x.cz, b@x.cz", "C <c@x.cz>"};
                        m.CC = {"d@x.cz", "e@x.cz"};
                        m.BCC = {"f@x.cz", "g@x.cz"};
                    },
                    {"Subject: 2 new", "To: a@x.cz, b@x.cz", "To: C <c@x.cz>", "CC: d@x.cz", "CC: e@x.cz", "",
                     "text"},
                    {"a@x.cz, b@x.cz", "C <c@x.cz>", "d@x.cz", "e@x.cz", "f@x.cz", "g@x.cz"},
                    Author},
        Composition{"DisclosedRecipients",
                    [](T_Mail& m) {
                        // One fixed To line stands in for the recipients' addresses, while CC
                        // lines are still written and the envelope still names everyone.
                        m.Disclose_Receipts = true;
                        m.Recipients = {"a@x.cz", "b@x.cz"};
                        m.CC = {"d@x.cz"};
                    },
                    {"Subject: 2 new", "To: disclosed recipients list", "CC: d@x.cz", "", "text"},
                    {"a@x.cz", "b@x.cz", "d@x.cz"},
                    Author},
        Composition{"SenderAndTheOtherHeaders",
                    [](T_Mail& m) {
                        m.CC = {"d@x.cz"};
                        // Sender gets its own line and replaces From as the envelope sender. The
                        // free header lines come last, just before the blank line.
                        m.Sender = "Robot <robot@x.cz>";
                        m.References = "<1@x.cz>";
                        m.ReplyTo = "desk@x.cz";
                        m.Header = {"X-Priority: 1", "X-Mailer: Pipster"};
                    },
                    {"Subject: 2 new", "To: " + Gateway, "CC: d@x.cz", "Sender: Robot <robot@x.cz>",
                     "References: <1@x.cz>", "Reply-To: desk@x.cz", "X-Priority: 1", "X-Mailer: Pipster", "",
                     "text"},
                    {Gateway, "d@x.cz"},
                    "Robot <robot@x.cz>"},
        Composition{"LineBreaksInHeaderTextsBecomeSpaces",
                    [](T_Mail& m) {
                        // Each break character becomes one space, so \r\n gives two and the text
                        // after it stays within the Subject line.
                        m.Subject = "one\r\nBcc: x@evil.cz";
                        m.Recipients = {"a@x.cz\nX: y"};
                        m.Header = {"X-A: 1\rX-B: 2"};
                        // Body entries are passed on unchanged, breaks included.
                        m.Body = {"body\r\nlines stay whole here"};
                    },
                    {"Subject: one  Bcc: x@evil.cz", "To: a@x.cz X: y", "X-A: 1 X-B: 2", "",
                     "body\r\nlines stay whole here"},
                    {"a@x.cz\nX: y"},
                    Author}),
    [](const auto& test) { return test.param.name; });

// A sender already on the server wins over both Sender and From, and the mail leaves it there
// because it did not set it.
TEST_F(MailTest, KeepsAnEnvelopeSenderSetBeforehand) {
    smtp.MailFrom = "Boss <boss@x.cz>";
    mail.Sender = "Robot <robot@x.cz>";
    mail.Action();
    EXPECT_EQ(smtp.mailFrom, "Boss <boss@x.cz>");
    EXPECT_EQ(smtp.MailFrom, "Boss <boss@x.cz>");
}

TEST_F(MailTest, FailedDeliveryCleansUpAndPassesTheSameFailureOn) {
    smtp.refuse = true;
    try {
        mail.Action();
        // Reached only if Action swallowed the failure, which must come through with its reply
        // number and text intact.
        FAIL() << "no exception";
    } catch (const EProtocolError& error) {
        EXPECT_EQ(error.ReplyNumber, 554);
        EXPECT_STREQ(error.what(), "rejected");
    }
    EXPECT_TRUE(mail.MailText.empty());
    EXPECT_EQ(smtp.MailFrom, "");
    EXPECT_EQ(smtp.mailFrom, Author);
    EXPECT_EQ(smtp.MailTo, Lines{Gateway}) << "the server's inputs stay until the next message";
}

TEST_F(MailTest, FailedDeliveryLeavesAnEnvelopeSenderSetBeforehand) {
    smtp.refuse = true;
    smtp.MailFrom = "Boss <boss@x.cz>";
    EXPECT_THROW(mail.Action(), EProtocolError);
    EXPECT_EQ(smtp.MailFrom, "Boss <boss@x.cz>");
}

// The second call replaces the server's lines and recipients rather than adding to them.
TEST_F(MailTest, MessagesDoNotPileUp) {
    mail.Action();
    mail.Recipients = {"other@x.cz"};
    mail.Action();
    EXPECT_EQ(smtp.MailTo, Lines{"other@x.cz"});
    EXPECT_EQ(smtp.MailText, (Lines{"From: " + Author, MessageIdLine, DateLine, "Subject: 2 new",
                                    "To: other@x.cz", "", "text"}));
}

struct MissingInput {
    const char* name;
    // Takes away one of the inputs without which Action returns without composing or sending.
    std::function<void(T_Mail&)> clear;
};

class MailMissingInput : public MailTest, public testing::WithParamInterface<MissingInput> {};

TEST_P(MailMissingInput, DoesNothing) {
    GetParam().clear(mail);
    mail.Action();
    // In the SMTP case this server is merely no longer linked, so its count shows that the mail
    // did not reach it by another way.
    EXPECT_EQ(smtp.actions, 0);
    EXPECT_TRUE(smtp.MailText.empty());
    EXPECT_TRUE(mail.MailText.empty());
}

INSTANTIATE_TEST_SUITE_P(Inputs, MailMissingInput,
                         testing::Values(MissingInput{"SMTP", [](T_Mail& m) { m.SetSMTP(nullptr); }},
                                         MissingInput{"Recipients", [](T_Mail& m) { m.Recipients.clear(); }},
                                         MissingInput{"From", [](T_Mail& m) { m.From.clear(); }}),
                         [](const auto& test) { return test.param.name; });

// A news article composed at the fixed time and `fraction` of a second after it.
class FixedClockNews : public T_MailNews {
public:
    // Sets the zone itself, because the news tests use no fixture that would do it. The fraction
    // is what tells rounding from cutting off.
    explicit FixedClockNews(std::chrono::milliseconds fraction = {})
        : T_MailNews(nullptr), fraction_(fraction) {
        setenv("TZ", FixedZone, 1);
        tzset();
    }
    TClock::time_point Now() const override { return TClock::from_time_t(FixedTime) + fraction_; }

private:
    std::chrono::milliseconds fraction_;
};

TEST(MailNews, ComposesWithoutRecipientLines) {
    FixedClockNews news;
    news.From = "Author <a@x.cz>";
    news.Body = {"one", "two"};
    news.Action();
    // With no delivery to follow, the composed lines stay in MailText, where the caller reads
    // them.
    EXPECT_EQ(news.MailText,
              (Lines{"From: Author <a@x.cz>", MessageIdLine, DateLine, "Subject: ", "", "one", "two"}));
}

TEST(MailNews, MessageIdTakesTheSecondsToTheNearestWholeNumberAndDateTheClocksSecond) {
    using std::chrono::milliseconds;
    const struct {
        milliseconds Fraction;
        const char* Seconds;
    } cases[] = {
        {milliseconds(0), "952281187"},   {milliseconds(490), "952281187"}, {milliseconds(499), "952281187"},
        {milliseconds(500), "952281188"}, {milliseconds(999), "952281188"},
    };
    // At 499 ms the Message-ID still ends in 187, at 500 ms in 188, while Date shows 18:33:07 in
    // both: the one rounds, the other drops the fraction.
    for (const auto& c : cases) {
        FixedClockNews news(c.Fraction);
        news.From = "Author <a@x.cz>";
        news.Action();
        // Stops here if lines are missing, as the checks below index the second and third.
        ASSERT_GE(news.MailText.size(), 3u);
        EXPECT_EQ(news.MailText[1], "Message-ID: <" + std::string(c.Seconds) + "@" + LocalHostName() + ">")
            << c.Fraction.count() << " ms";
        EXPECT_EQ(news.MailText[2], DateLine) << c.Fraction.count() << " ms";
    }
}

// Both ends must agree: the mail points to one server, and only that server lists the mail among
// its links.
TEST(MailLink, WritingSmtpMovesTheLink) {
    T_SMTP first(nullptr), second(nullptr);
    T_Mail mail(nullptr);
    mail.SetSMTP(&first);
    EXPECT_EQ(first.Links(), std::vector<T_Vox_Component*>{&mail});
    mail.SetSMTP(&second);
    EXPECT_TRUE(first.Links().empty());
    EXPECT_EQ(second.Links(), std::vector<T_Vox_Component*>{&mail});
    mail.SetSMTP(nullptr);
    EXPECT_TRUE(second.Links().empty());
    EXPECT_EQ(mail.SMTP(), nullptr);
}

TEST(MailLink, DestroyingTheSmtpFirstLeavesNone) {
    T_Mail mail(nullptr);
    // Sender and recipient are filled in so that the lost server is the only reason for Action to
    // do nothing.
    mail.From = "Pipster <a@x.cz>";
    mail.Recipients = {"b@x.cz"};
    {
        T_SMTP smtp(nullptr);
        mail.SetSMTP(&smtp);
    }
    // The server's destruction has reset the mail's pointer, which would otherwise dangle.
    EXPECT_EQ(mail.SMTP(), nullptr);
    EXPECT_NO_THROW(mail.Action());
    EXPECT_TRUE(mail.MailText.empty());
}

// Under AddressSanitizer a word to the destroyed mail would be a use after free.
TEST(MailLink, DestroyingTheMailFirstUnlinksIt) {
    // Created with new so that the mail can be destroyed while the server lives on, and the server
    // after it.
    auto* smtp = new T_SMTP(nullptr);
    auto* mail = new T_Mail(nullptr);
    mail->SetSMTP(smtp);
    delete mail;
    EXPECT_TRUE(smtp->Links().empty());
    delete smtp;
}

TEST(MailLink, LinkFreedOfAnotherComponentIsIgnored) {
    T_SMTP smtp(nullptr), other(nullptr);
    T_Mail mail(nullptr);
    mail.SetSMTP(&smtp);
    // The mail drops its pointer only when the component being freed is the one it is linked to.
    mail.LinkFreed(&other);
    EXPECT_EQ(mail.SMTP(), &smtp);
}

} // namespace
