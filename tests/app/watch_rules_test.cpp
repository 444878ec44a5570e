/*
 * Pins down the rules the watch decides by, calling them directly with fixed values instead of
 * running a watch against a server. The checks cover which hours are quiet, how long to wait
 * before a reconnect, what a failure may say, which scanned lines count as new, and how a notice
 * is addressed and cut. The bookkeeping tests carry state from call to call: a TSeenLines is first
 * filled by one scan, and later Take calls compare against it, replace it and append to a pending
 * list the test owns. The notice tests reuse one T_Mail in the same way, so what an earlier call
 * left behind must not show in the next.
 */
#include "app/bookkeeping.h"
#include "app/dispatch.h"
#include "app/watch.h"
#include "net/errors.h"
#include "submission/mail.h"

#include <cerrno>

#include <gtest/gtest.h>

namespace {

// Both ends of the span count as active hours. With 22 and 7, the hours 22 and 7 are active and 23
// to 6 are quiet, so equal or adjacent ends such as 20 and 21 leave no quiet hour at all.
TEST(IsActiveHour, FollowsTheQuietSpanOverEveryHour) {
    // The quiet hours of each pair, written out by hand.
    const struct {
        // Either end may be 24 as well as 0 to 23. As a start, 24 makes hour 0 the first quiet
        // one, just as 23 does; as an end, it leaves 23 quiet and 0 active.
        int from, to;
        std::vector<int> quiet;
    } cases[] = {
        {22, 7, {23, 0, 1, 2, 3, 4, 5, 6}},
        {1, 6, {2, 3, 4, 5}},
        {6, 6, {}},
        {24, 6, {0, 1, 2, 3, 4, 5}},
        {23, 6, {0, 1, 2, 3, 4, 5}},
        {24, 24, {}},
        {1, 24, {2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20, 21, 22, 23}},
        {20, 21, {}},
        {8, 12, {9, 10, 11}},
        {12, 8, {13, 14, 15, 16, 17, 18, 19, 20, 21, 22, 23, 0, 1, 2, 3, 4, 5, 6, 7}},
    };
    // Each pair is tried at all 24 hours, so an hour absent from its list is checked to be active,
    // not just skipped.
    for (const auto& c : cases)
        for (int hour = 0; hour < 24; ++hour) {
            const bool quiet = std::find(c.quiet.begin(), c.quiet.end(), hour) != c.quiet.end();
            EXPECT_EQ(IsActiveHour(hour, c.from, c.to), !quiet) << c.from << "-" << c.to << " at " << hour;
        }
}

TEST(ReconnectDelay, NoneAtFirstThenDoublingUpToTheCeiling) {
    using std::chrono::milliseconds;
    using std::chrono::seconds;
    // From the second failure on, the wait is the first delay doubled for each further failure: 9
    // failures give 2 s times 128, which is 256 s, and 10 would give 512 s but stop at the 300 s
    // ceiling. The row with a million failures would catch a doubling that overflows before the
    // ceiling is applied.
    const std::pair<int, milliseconds> table[] = {
        {0, milliseconds(0)}, {1, milliseconds(0)},    {2, seconds(2)},   {3, seconds(4)},
        {4, seconds(8)},      {8, seconds(128)},       {9, seconds(256)}, {10, seconds(300)},
        {11, seconds(300)},   {1000000, seconds(300)},
    };
    for (const auto& [failures, delay] : table)
        EXPECT_EQ(ReconnectDelay(failures, seconds(2), std::chrono::minutes(5)), delay) << failures;
}

TEST(WatchTexts, QuietHoursAndHint) {
    EXPECT_EQ(QuietHoursText(7), "Do 7:00 h - neaktivní");
    // An end of 24 is shown as it was set, not turned into 0:00.
    EXPECT_EQ(QuietHoursText(24), "Do 24:00 h - neaktivní");
    EXPECT_EQ(MailCountHint(3), "Pipster (Počet nových e-mailů...3)");
}

using Lines = std::vector<std::string>;

// What the bookkeeping knows after a first scan of these lines.
TSeenLines Seen(const Lines& lines) {
    // On an empty record every line is new, so the scan also fills a pending list; it is dropped
    // here because only the record matters to the callers.
    TSeenLines seen;
    Lines pending;
    seen.Take(0, lines, nullptr, pending);
    return seen;
}

TEST(FailureReason, GivesTheFailuresWordsWithThePasswordMasked) {
    // The failure is taken by value with its own type, since make_exception_ptr stores the static
    // type of its argument. This also lets a plain int be passed as a failure.
    const auto reason = [](auto failure, std::string_view password) {
        return FailureReason(std::make_exception_ptr(failure), password);
    };
    EXPECT_EQ(reason(EProtocolError("POP3", "-ERR [AUTH] Authentication failed.", 500), "heslo"),
              "-ERR [AUTH] Authentication failed.");
    EXPECT_EQ(reason(EProtocolError("POP3", "-ERR heslo is wrong, heslo!", 500), "heslo"),
              "-ERR ***** is wrong, *****!");
    // Two occurrences of "aa" become two masks of five stars, ten in all. The mask has the same
    // length whatever the password's, so it does not tell how long the password is.
    EXPECT_EQ(reason(EProtocolError("POP3", "-ERR aaaa", 500), "aa"), "-ERR **********")
        << "each occurrence, none left for the mask to make";
    // An empty password matches at every position of a text, so it has to mean that nothing is
    // masked.
    EXPECT_EQ(reason(std::runtime_error("no password here"), ""), "no password here");
    EXPECT_EQ(reason(ESocketError(ECONNREFUSED), "x"), "Error creating socket: Connection refused");
    // A thrown int is no std::exception and has no what() to quote, so the reason comes back
    // empty.
    EXPECT_EQ(reason(42, "heslo"), "") << "no words of its own";
}

TEST(Bookkeeping, AppendsOnlyLinesNeitherSeenNorPending) {
    TSeenLines previous = Seen({"a", "b"});
    Lines pending = {"x"};
    // Here a and b are known from the earlier scan and x is already pending, so c and d are left
    // as new; the second c finds the first one already pending.
    previous.Take(0, Lines{"a", "x", "c", "b", "c", "d"}, nullptr, pending);
    EXPECT_EQ(pending, (Lines{"x", "c", "d"})) << "a duplicate in one scan is appended once";
    EXPECT_TRUE(previous.SameAs((Lines{"a", "x", "c", "b", "c", "d"})));

    // This scan replaces the record, so a, x, b and c are forgotten there, while the pending list
    // only grows: d is known already and e is appended.
    previous.Take(0, Lines{"d", "e"}, nullptr, pending);
    EXPECT_EQ(pending, (Lines{"x", "c", "d", "e"})) << "pending lines stay although their messages left";
    EXPECT_TRUE(previous.SameAs((Lines{"d", "e"})));
}

// A scan that may have missed messages keeps as many of the lines it lacks as it is told, in their order:
// a message it left out is no news when the next scan brings it back, and a scan that missed nothing
// forgets what it lacks.
TEST(Bookkeeping, ScanThatMissedMessagesKeepsTheLinesItLacks) {
    TSeenLines previous = Seen({"a", "b", "c", "d"});
    Lines pending;
    // The last argument is the number of lacked lines to keep. The scan lacks b and c, and with 1
    // allowed b is kept behind the scanned lines while c is forgotten.
    previous.Take(0, Lines{"a", "e", "d"}, nullptr, pending, 1);
    EXPECT_EQ(pending, Lines{"e"});
    EXPECT_TRUE(previous.SameAs((Lines{"a", "e", "d", "b"}))) << "one line it lacks stays, the first";
    // Five are allowed but only a and d are lacking, so the record grows by those two.
    previous.Take(0, Lines{"b", "e"}, nullptr, pending, 5);
    EXPECT_EQ(pending, Lines{"e"}) << "b came back: not new";
    EXPECT_TRUE(previous.SameAs((Lines{"b", "e", "a", "d"}))) << "no more lines kept than it lacks";
    // With 0 allowed, e, a and d all leave the record; e stays in the pending list, which Take
    // does not shorten.
    previous.Take(0, Lines{"b", "c"}, nullptr, pending, 0);
    EXPECT_EQ(pending, (Lines{"e", "c"})) << "c was forgotten at the scan that missed only one";
    EXPECT_TRUE(previous.SameAs((Lines{"b", "c"})));
}

TEST(Bookkeeping, ComparesWholeLinesByteForByte) {
    // The strings with a zero byte are built with an explicit length, as a plain literal would end
    // at that byte. A comparison that stopped there would take a\0c for a\0b and lose a new line.
    // The empty string is a line like the others and is recognised when it returns.
    TSeenLines previous = Seen({"Dotaz", std::string("a\0b", 3), ""});
    Lines pending;
    previous.Take(0, Lines{"dotaz", "", "Dotaz ", std::string("a\0c", 3), std::string("a\0b", 3)}, nullptr, pending);
    EXPECT_EQ(pending, (Lines{"dotaz", "Dotaz ", std::string("a\0c", 3)}));
}

TEST(Bookkeeping, KeepsLongLinesIntactWhilePendingGrows) {
    // Lines longer than any small-string buffer and a pending list that must grow: the set of known lines
    // must survive the growth.
    Lines current;
    // The 5000 lines hold 2500 different ones, each coming twice, the second time long after the
    // first.
    for (int i = 0; i < 5000; ++i)
        current.push_back("s" + std::to_string(i % 2500));
    TSeenLines previous;
    Lines pending = {"s1"};
    previous.Take(0, current, nullptr, pending);
    ASSERT_EQ(pending.size(), 2500u);
    // The pending s1 keeps its first place and s0 is appended after it. The other 2498 follow in
    // scan order, making 2500.
    EXPECT_EQ(pending[1], "s0");
    EXPECT_EQ(pending.back(), "s2499");
}

// Servers that write status headers into a message once a session has seen it change its size once.
TEST(Bookkeeping, LeavesTheSizeFieldOutAndComparesEveryOtherByte) {
    // The fields are parted by \a, and the size is the fourth, here 1200. Only what lies between
    // the third and fourth separators may differ; moving a byte or a separator across that border
    // makes another line.
    const std::string seen = "eva@x\a23.9.\a13:43:55\a1200\a<id@x>\aDotaz";
    const struct {
        const char* name;
        std::string line;
        bool same;
    } cases[] = {
        {"the same line", seen, true},
        {"another size", "eva@x\a23.9.\a13:43:55\a1254\a<id@x>\aDotaz", true},
        {"an empty size", "eva@x\a23.9.\a13:43:55\a\a<id@x>\aDotaz", true},
        {"another sender", "Eva@x\a23.9.\a13:43:55\a1200\a<id@x>\aDotaz", false},
        {"another date", "eva@x\a24.9.\a13:43:55\a1200\a<id@x>\aDotaz", false},
        {"another time", "eva@x\a23.9.\a13:43:56\a1200\a<id@x>\aDotaz", false},
        {"another identifier", "eva@x\a23.9.\a13:43:55\a1200\a<iD@x>\aDotaz", false},
        {"another subject", "eva@x\a23.9.\a13:43:55\a1200\a<id@x>\aDotaz ", false},
        {"no subject", "eva@x\a23.9.\a13:43:55\a1200\a<id@x>", false},
        {"the size moved into the identifier", "eva@x\a23.9.\a13:43:55\a\a1200<id@x>\aDotaz", false},
        {"one separator fewer", "eva@x\a23.9.\a13:43:551200\a<id@x>\aDotaz", false},
    };
    for (const auto& c : cases) {
        TSeenLines previous = Seen({seen});
        Lines pending;
        previous.Take(0, Lines{c.line}, nullptr, pending);
        EXPECT_EQ(pending.empty(), c.same) << c.name;
        EXPECT_TRUE(previous.SameAs(Lines{c.line})) << c.name << ": the previous list takes the new line";

        // The same pair is tried again with an empty record, so the pending list alone must
        // recognise the line. The size has to be ignored on both paths, or a message still waiting
        // to be notified would be queued twice.
        TSeenLines noPrevious;
        Lines alreadyPending = {seen};
        noPrevious.Take(0, Lines{c.line}, nullptr, alreadyPending);
        EXPECT_EQ(alreadyPending.size(), c.same ? 1u : 2u) << c.name << " against a pending line";
        EXPECT_EQ(alreadyPending[0], seen) << "a pending line keeps its bytes";
    }
}

TEST(Bookkeeping, LinesWithoutASizeFieldCompareWhole) {
    // The size field begins after the third separator. The first line has two and is compared
    // whole; the second has three with an empty size, so it matches the scanned line that ends in
    // 9.
    TSeenLines previous = Seen({"a\ab\ac", "a\ab\ac\a"});
    Lines pending;
    previous.Take(0, Lines{"a\ab\ac", "a\ab\ac\a9", "a\ab\acd", "a\ab"}, nullptr, pending);
    EXPECT_EQ(pending, (Lines{"a\ab\acd", "a\ab"})) << "\"a\\ab\\ac\\a9\" only has a size of its own";
}

TEST(PrepareNotice, PutsTheTextWhereTheGatewayReadsIt) {
    T_Mail mail(nullptr);
    // Recipients of an earlier mail must be replaced, not added to, or the notice would go to them
    // too.
    mail.Recipients = {"old@example.cz", "older@example.cz"};
    TSettings settings;
    settings.PhoneNumber = "603123";

    settings.Operator = opEurotel;
    PrepareNotice(mail, settings, "Pipster Neprectene:1");
    EXPECT_EQ(mail.From, "Pipster <603123@sms.eurotel.cz>");
    EXPECT_EQ(mail.Recipients, (Lines{"603123@sms.eurotel.cz"}));
    EXPECT_EQ(mail.Subject, "Pipster Neprectene:1");
    EXPECT_TRUE(mail.Body.empty());

    // The same mail now goes to a gateway that takes the text in the body, so the subject set by
    // the call before has to be emptied.
    settings.Operator = opPaegas;
    PrepareNotice(mail, settings, "Pipster Neprectene:2");
    EXPECT_EQ(mail.From, "Pipster <603123@sms.paegas.cz>");
    EXPECT_EQ(mail.Recipients, (Lines{"603123@sms.paegas.cz"}));
    EXPECT_EQ(mail.Subject, "");
    EXPECT_EQ(mail.Body, (Lines{"Pipster Neprectene:2"}));
}

TEST(PrepareNotice, AnotherGatewayGetsTheTextWhereTheUserSaid) {
    T_Mail mail(nullptr);
    mail.Recipients = {"old@example.cz"};
    TSettings settings;
    // For these operators the phone number field holds the whole address, and no gateway domain is
    // appended to it.
    settings.PhoneNumber = "420777123456@sms.example.net";

    settings.Operator = opOtherSubject;
    PrepareNotice(mail, settings, "Pipster Neprectene:1");
    EXPECT_EQ(mail.From, "Pipster <420777123456@sms.example.net>");
    EXPECT_EQ(mail.Recipients, (Lines{"420777123456@sms.example.net"}));
    EXPECT_EQ(mail.Subject, "Pipster Neprectene:1");
    EXPECT_TRUE(mail.Body.empty());

    settings.Operator = opOtherBody;
    PrepareNotice(mail, settings, "Pipster Neprectene:2");
    EXPECT_EQ(mail.From, "Pipster <420777123456@sms.example.net>");
    EXPECT_EQ(mail.Recipients, (Lines{"420777123456@sms.example.net"}));
    EXPECT_EQ(mail.Subject, "");
    EXPECT_EQ(mail.Body, (Lines{"Pipster Neprectene:2"}));
}

// The sender is the login's address only where Pipster logs in and that login is an address.
TEST(NoticeSender, TheLoginAddressOverASecureFormElseTheGateway) {
    const struct {
        const char* SmtpServer;
        const char* AccountName;
        TOperator Operator;
        const char* Sender;
    } cases[] = {
        // A bare host name: no login, the gateway as it always was.
        {"smtp.example.cz", "jan.novak@example.cz", opEurotel, "603123@sms.eurotel.cz"},
        {"smtp.example.cz", "jan.novak@example.cz", opPaegas, "603123@sms.paegas.cz"},
        {"smtp.example.cz:25", "jan.novak@example.cz", opEurotel, "603123@sms.eurotel.cz"},
        {"smtp.example.cz:2525", "jan.novak@example.cz", opEurotel, "603123@sms.eurotel.cz"},
        // A secure form: the account name logs in, and is an address.
        {"smtps://smtp.example.cz", "jan.novak@example.cz", opEurotel, "jan.novak@example.cz"},
        {"smtp://smtp.example.cz", "jan.novak@example.cz", opPaegas, "jan.novak@example.cz"},
        {"smtp.example.cz:465", "jan.novak@example.cz", opEurotel, "jan.novak@example.cz"},
        {"smtp.example.cz:587", "jan.novak@example.cz", opOtherBody, "jan.novak@example.cz"},
        // A secure form whose login is no address: the gateway.
        {"smtps://smtp.example.cz", "novak", opEurotel, "603123@sms.eurotel.cz"},
        {"smtp://smtp.example.cz:2587", "jan novak@example.cz", opPaegas, "603123@sms.paegas.cz"},
        {"smtps://smtp.example.cz", "nov\xE1k@example.cz", opEurotel, "603123@sms.eurotel.cz"},
        {"smtps://smtp.example.cz", "", opEurotel, "603123@sms.eurotel.cz"},
        // The name in the field logs in, not the account name.
        {"smtps://eva@example.cz@smtp.example.cz", "jan.novak@example.cz", opEurotel, "eva@example.cz"},
        {"smtp://eva@example.cz@smtp.example.cz:587", "novak", opPaegas, "eva@example.cz"},
        {"smtps://eva@smtp.example.cz", "jan.novak@example.cz", opEurotel, "603123@sms.eurotel.cz"},
        // A field in none of the forms (Start refuses it) changes nothing.
        {"smtps://a:b@smtp.example.cz", "jan.novak@example.cz", opEurotel, "603123@sms.eurotel.cz"},
    };
    for (const auto& c : cases) {
        TSettings settings;
        settings.SmtpServer = c.SmtpServer;
        settings.AccountName = c.AccountName;
        settings.Operator = c.Operator;
        settings.PhoneNumber = "603123";
        SCOPED_TRACE(std::string(c.SmtpServer) + " as " + c.AccountName);
        EXPECT_EQ(NoticeSender(settings), c.Sender);
        // PrepareNotice must use the same sender as NoticeSender, while the recipient is still
        // worked out from the operator and number, whoever logs in.
        T_Mail mail(nullptr);
        PrepareNotice(mail, settings, "text");
        EXPECT_EQ(mail.From, "Pipster <" + std::string(c.Sender) + ">");
        EXPECT_EQ(mail.Recipients, (Lines{GatewayAddress(settings)})) << "the gateway stays the recipient";
    }

    TSettings other;
    other.Operator = opOtherSubject;
    other.PhoneNumber = "420777123456@sms.example.net";
    other.SmtpServer = "smtps://smtp.example.cz";
    other.AccountName = "novak";
    EXPECT_EQ(NoticeSender(other), "420777123456@sms.example.net") << "the address the user gave";
    other.AccountName = "jan.novak@example.cz";
    EXPECT_EQ(NoticeSender(other), "jan.novak@example.cz");
}

TEST(PrepareNotice, CutsALongTextToFitItsMailLine) {
    T_Mail mail(nullptr);
    TSettings settings;
    // The text starts with a dot because SMTP doubles a dot at the start of a body line, which
    // makes that line one character longer when sent.
    const std::string text = "." + std::string(5000, 'x');

    settings.Operator = opEurotel;
    PrepareNotice(mail, settings, text);
    // "Subject: " takes 9 of the 998 characters a mail line may hold, which leaves 989.
    EXPECT_EQ(mail.Subject, text.substr(0, 989)) << "\"Subject: \" and the text make 998 characters";

    settings.Operator = opPaegas;
    PrepareNotice(mail, settings, text);
    EXPECT_EQ(mail.Body, (Lines{text.substr(0, 997)})) << "room for the dot that transparency adds";

    // A text that fits is left whole, and it replaces the long line of the call before.
    PrepareNotice(mail, settings, "short");
    EXPECT_EQ(mail.Body, (Lines{"short"}));
}

} // namespace
