#include "net/server_address.h"

#include <gtest/gtest.h>

namespace {

constexpr auto Pop3 = TMailService::Pop3;
constexpr auto Smtp = TMailService::Smtp;
constexpr auto Imap = TMailService::Imap;
constexpr auto Plain = TSecurity::Plain;
constexpr auto Tls = TSecurity::Tls;
constexpr auto StartTls = TSecurity::StartTls;

struct Form {
    const char* field;
    TMailService service;
    TServerAddress meaning;
};

TEST(ServerAddress, EveryFormMeansItsHostPortSecurityAndName) {
    const Form forms[] = {
        // A bare host: exactly as it always was.
        {"mail.example.cz", Pop3, {"mail.example.cz", 110, Plain, ""}},
        {"mail.example.cz", Smtp, {"mail.example.cz", 25, Plain, ""}},
        {"10.0.0.1", Pop3, {"10.0.0.1", 110, Plain, ""}},
        {"mail_1.example-2.cz.", Smtp, {"mail_1.example-2.cz.", 25, Plain, ""}},
        // A port alone: the well-known secure ports mean TLS or STARTTLS, others plain text.
        {"pop.example.cz:995", Pop3, {"pop.example.cz", 995, Tls, ""}},
        {"pop.example.cz:110", Pop3, {"pop.example.cz", 110, Plain, ""}},
        {"pop.example.cz:1110", Pop3, {"pop.example.cz", 1110, Plain, ""}},
        {"pop.example.cz:465", Pop3, {"pop.example.cz", 465, Plain, ""}},
        {"smtp.example.cz:465", Smtp, {"smtp.example.cz", 465, Tls, ""}},
        {"smtp.example.cz:587", Smtp, {"smtp.example.cz", 587, StartTls, ""}},
        {"smtp.example.cz:2525", Smtp, {"smtp.example.cz", 2525, Plain, ""}},
        {"smtp.example.cz:995", Smtp, {"smtp.example.cz", 995, Plain, ""}},
        // Schemes, with their ports and with others.
        {"pop3s://pop.example.cz", Pop3, {"pop.example.cz", 995, Tls, ""}},
        {"pop3s://pop.example.cz:1995", Pop3, {"pop.example.cz", 1995, Tls, ""}},
        {"POP3S://pop.example.cz", Pop3, {"pop.example.cz", 995, Tls, ""}},
        {"pop3://pop.example.cz", Pop3, {"pop.example.cz", 110, StartTls, ""}},
        {"pop3://pop.example.cz:995", Pop3, {"pop.example.cz", 995, StartTls, ""}},
        {"smtps://smtp.example.cz", Smtp, {"smtp.example.cz", 465, Tls, ""}},
        {"smtp://smtp.example.cz", Smtp, {"smtp.example.cz", 587, StartTls, ""}},
        {"smtp://smtp.example.cz:25", Smtp, {"smtp.example.cz", 25, StartTls, ""}},
        {"Smtp://smtp.example.cz:465", Smtp, {"smtp.example.cz", 465, StartTls, ""}},
        // An account of its own for SMTP, up to the last "@".
        {"smtps://novak@smtp.example.cz", Smtp, {"smtp.example.cz", 465, Tls, "novak"}},
        {"smtp://jan.novak@example.cz@smtp.example.cz:2587",
         Smtp,
         {"smtp.example.cz", 2587, StartTls, "jan.novak@example.cz"}},
        {"smtps://nov\xe1k@smtp.example.cz", Smtp, {"smtp.example.cz", 465, Tls, "nov\xe1k"}},
        // IMAP: TLS from the first byte on 993, STARTTLS on any other port, never plain text.
        {"imaps://imap.example.cz", Imap, {"imap.example.cz", 993, Tls, ""}},
        {"IMAPS://imap.example.cz:1993", Imap, {"imap.example.cz", 1993, Tls, ""}},
        {"imap.example.cz:993", Imap, {"imap.example.cz", 993, Tls, ""}},
        {"imap://imap.example.cz", Imap, {"imap.example.cz", 143, StartTls, ""}},
        {"imap://imap.example.cz:1143", Imap, {"imap.example.cz", 1143, StartTls, ""}},
        {"imap.example.cz:143", Imap, {"imap.example.cz", 143, StartTls, ""}},
        {"imap.example.cz", Imap, {"imap.example.cz", 143, StartTls, ""}},
    };
    for (const Form& form : forms) {
        const auto meaning = ParseServerAddress(form.field, form.service);
        ASSERT_TRUE(meaning.has_value()) << form.field;
        EXPECT_EQ(*meaning, form.meaning) << form.field;
    }
}

TEST(ServerAddress, TheMailboxFieldNamesItsProtocol) {
    const std::pair<const char*, TMailService> fields[] = {
        {"mail.example.cz", Pop3},
        {"mail.example.cz:110", Pop3},
        {"mail.example.cz:995", Pop3},
        {"pop3s://mail.example.cz", Pop3},
        {"pop3://mail.example.cz:993", Pop3},
        {"imaps://mail.example.cz", Imap},
        {"Imap://mail.example.cz", Imap},
        {"mail.example.cz:993", Imap},
        {"mail.example.cz:143", Imap},
        {"imaps://mail.example.cz:995", Imap},
        // Malformed fields name POP3: its check then says what is wrong.
        {"", Pop3},
        {"mail.example.cz:99a", Pop3},
        {"https://mail.example.cz", Pop3},
    };
    for (const auto& [field, service] : fields)
        EXPECT_EQ(MailboxService(field), service) << field;
}

TEST(ServerAddress, BareHostTakesTheCallersPort) {
    EXPECT_EQ(ParseServerAddress("127.0.0.1", Pop3, 4110), (TServerAddress{"127.0.0.1", 4110, Plain, ""}));
    EXPECT_EQ(ParseServerAddress("127.0.0.1:995", Pop3, 4110), (TServerAddress{"127.0.0.1", 995, Tls, ""}));
}

TEST(ServerAddress, MalformedFieldsMeanNothing) {
    const std::pair<const char*, TMailService> malformed[] = {
        {"", Pop3},
        {"mail example.cz", Pop3},
        {" mail.example.cz", Pop3},
        {"mail.example.cz ", Smtp},
        {"po\xe8ta.example.cz", Pop3},
        {"mail.example.cz:", Pop3},
        {"mail.example.cz:0", Pop3},
        {"mail.example.cz:65536", Pop3},
        {"mail.example.cz:099999", Pop3},
        {"mail.example.cz:+995", Pop3},
        {"mail.example.cz:99a", Smtp},
        {"mail.example.cz:995:1", Pop3},
        {"novak@mail.example.cz", Smtp},
        {"pop3s://", Pop3},
        {"pop3s://:995", Pop3},
        {"smtps://smtp.example.cz", Pop3}, // the other protocol's scheme
        {"pop3s://pop.example.cz", Smtp},
        {"imaps://mail.example.cz", Pop3},
        {"pop3s://mail.example.cz", Imap},
        {"imaps://novak@mail.example.cz", Imap},
        {"https://mail.example.cz", Smtp},
        {"://mail.example.cz", Smtp},
        {"pop3s://novak@pop.example.cz", Pop3}, // the account is its own field
        {"smtps://@smtp.example.cz", Smtp},
        {"smtps://novak:heslo@smtp.example.cz", Smtp}, // never a password in the field
        {"smtps://smtp.example.cz/", Smtp},
        {"smtps://smtp.example.cz:465/x", Smtp},
        {"smtps://[::1]:465", Smtp},
        {"smtp://smtp.example.cz\r\nRCPT", Smtp},
    };
    for (const auto& [field, service] : malformed)
        EXPECT_FALSE(ParseServerAddress(field, service).has_value()) << field;
}

} // namespace
