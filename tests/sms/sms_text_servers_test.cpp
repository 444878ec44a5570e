// Today's subjects and senders, end to end: messages put into a real Dovecot mailbox are scanned over
// POP3 and over IMAP, and the SMS that reaches the SMTP server shows each sender's address and subject in
// the SMS alphabet.
#include "app/recording_view.h"
#include "app/watch.h"
#include "mailbox/imap.h"
#include "support/mail_servers.h"
#include "support/sample_message.h"
#include "support/valid_settings.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

struct TMessageCase {
    std::string From;
    std::string Subject;
    std::string Sms; // what the message adds to the SMS: its sender's address and its subject
};

// In the order delivered; the SMS shows the newest first.
const std::vector<TMessageCase> Messages = {
    {"petr@example.cz (Petr Nov\xC3\xA1k)",
     "=?UTF-8?Q?P=C5=99=C3=ADli=C5=A1_=C5=BElu=C5=A5ou=C4=8Dk=C3=BD_k=C5=AF=C5=88?=",
     "petr@example.cz Prilis zlutoucky kun"},
    {"=?utf-8?Q?Eva_Dvo=C5=99=C3=A1kov=C3=A1?= <eva@example.cz>",
     "Re: =?utf-8?B?UMWZw61sacWh?= =?utf-8?B?IMW+bHXFpW91xI1rw70=?=", "eva@example.cz Re: Prilis zlutoucky"},
    {"jana@example.cz", "Sch\xC5\xAFzka v pond\xC4\x9Bl\xC3\xAD", "jana@example.cz Schuzka v pondeli"},
    {"Olga <olga@example.ru>", "=?KOI8-R?Q?=F0=D2=C9=D7=C5=D4?=", "olga@example.ru Privet"},
    {"  info@example.cz  ", "=?windows-1250?Q?P=F8=EDli=9A_?= =?ISO-8859-2?Q?=BElu=BBou=E8k=FD?=",
     "info@example.cz Prilis zlutoucky"},
    {"(Obchod) shop@example.com",
     "=?utf-8?Q?Hur=C3=A1=F0=9F=8E=89_P=C5?= =?utf-8?Q?=99=C3=ADli=C5=A1?=", "shop@example.com Hura Prilis"},
    {"Jan <jan@example.cz>", "P\xF8\xEDli\xB9 =?x-unknown?Q?abc=41?=", "jan@example.cz Pli abc41"},
    // Folded as mail programs fold a long sender and subject: one encoded word a line.
    {"=?utf-8?Q?Ji=C5=99=C3=AD_Proch=C3=A1zka?=\r\n <jiri@example.cz>",
     "=?utf-8?Q?Dlouh=C3=BD_p=C5=99edm=C4=9Bt?=\r\n =?utf-8?Q?_na_dva_=C5=99=C3=A1dky?=",
     "jiri@example.cz Dlouhy predmet na dva radky"},
};

// A header value as the summary line holds it: unfolded, its line breaks gone.
std::string Unfolded(std::string value) {
    for (std::size_t at = value.find("\r\n"); at != std::string::npos; at = value.find("\r\n", at))
        value.erase(at, 2);
    return value;
}

std::string ExpectedSms() {
    std::string text = "Nove od:";
    for (auto message = Messages.rbegin(); message != Messages.rend(); ++message)
        text += (message == Messages.rbegin() ? "" : ",") + message->Sms;
    return text;
}

// The Subject line of a received notice: Eurotel's gateway takes the SMS from it.
std::string NoticeSubject(const std::string& data) {
    const std::size_t subject = data.find("\r\nSubject: ");
    if (subject == std::string::npos)
        return {};
    const std::size_t start = subject + std::string_view("\r\nSubject: ").size();
    return data.substr(start, data.find("\r\n", start) - start);
}

class SmsTextFromServers : public testing::TestWithParam<std::string> {};

TEST_P(SmsTextFromServers, ShowsEverySendersAddressAndSubjectInTheSmsAlphabet) {
    MailServers servers;
    const std::string account = "texty_" + GetParam();
    servers.CreateAccount(account, "heslo");
    servers.ClearReceived();
    for (std::size_t i = 0; i < Messages.size(); ++i)
        servers.Deliver(account, MessageText({.From = Messages[i].From,
                                              .Date = "Tue, 1 Dec 2026 10:15:00 +0100",
                                              .MessageId = std::to_string(i) + "@example.cz",
                                              .Subject = Messages[i].Subject}));

    TRecordingView view;
    TInlineStageRunner runner;
    TWatchController watch(view, runner);
    watch.Settings = ValidSettings(MailServers::kHost, account, "heslo");
    watch.CurrentHour = [] { return 12; };
    watch.Settings.IncludeHeader = false;
    watch.Settings.IncludeUnreadCount = false;
    watch.Settings.IncludeDate = false;
    watch.Settings.IncludeHours = false;
    watch.Settings.IncludeSize = false;
    watch.Settings.SubjectMaxChars = "40";
    if (GetParam() == "IMAP") {
        // Without IDLE the cycle ends after its scan, as a POP3 cycle does; the scan is the same.
        watch.Settings.Pop3Server = std::string("imaps://") + MailServers::kNoIdleHost;
        watch.imap().TrustFile = servers.CertificateAuthority().string();
    }
    watch.StartWatching();

    const auto received = servers.WaitForReceived(1);
    ASSERT_EQ(received.size(), 1u) << view.stage << ": " << view.reason;
    EXPECT_EQ(NoticeSubject(received[0].data), ExpectedSms());
    // The summary lines keep the header values as the server gave them: decoding is the SMS text's alone.
    ASSERT_EQ(watch.CurrentList.size(), Messages.size());
    for (std::size_t i = 0; i < Messages.size(); ++i) {
        EXPECT_TRUE(watch.CurrentList[i].starts_with(Unfolded(Messages[i].From) + '\x07')) << i;
        EXPECT_TRUE(watch.CurrentList[i].ends_with('\x07' + Unfolded(Messages[i].Subject))) << i;
    }
}

INSTANTIATE_TEST_SUITE_P(Protocols, SmsTextFromServers, testing::Values("POP3", "IMAP"),
                         [](const testing::TestParamInfo<std::string>& test) { return test.param; });

} // namespace
