/*
 * Feeds server bytes to TResponseReader and compares the responses that come out with their
 * expected text form. Accepted dialogue lives in one table: Read feeds a case piece by piece,
 * takes whole responses until none is left and turns each into text with Describe, so one
 * comparison covers all the fields shown. Feedings cuts the same bytes in different places, since
 * a connection may deliver them in any portions. The other tests check refusals and exact bounds,
 * where it matters which call throws: too many bytes are refused in Feed as they arrive, while a
 * malformed line waits until Next reaches it.
 */
#include "mailbox/imap_response.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

namespace {

using imap::ESyntaxError;
using imap::TResponse;
using imap::TResponseReader;
using imap::TValue;

// Counts the whole response: the line, a literal's marker and bytes, and the final line end, as
// the bound tests below add it up.
constexpr std::size_t MaxBytes = TResponseReader::MaxResponseBytes;
// A FETCH spends one level on its own list, so X may hold MaxDepth - 1 nested lists; that case is
// accepted in the table, and MaxDepth of them is refused.
constexpr std::size_t MaxDepth = TResponseReader::MaxDepth;
// Lists count as well as what they hold: (X (1 1)) is five values, the two lists, X and two
// numbers.
constexpr std::size_t MaxValues = TResponseReader::MaxValues;

// "{n}" CR LF and the bytes: a literal as a server sends it.
std::string Literal(const std::string& bytes) {
    // The length covers the bytes after the marker's line end only: the five bytes of "{5}\r\n"
    // become {5}, a line end and then those same five bytes.
    return "{" + std::to_string(bytes.size()) + "}\r\n" + bytes;
}

// Escaping the backslash keeps the form unambiguous: a CR shows as \x0d, while the four characters
// \x0d in the input show as \x5cx0d. Escaping the quote keeps one inside a string apart from the
// closing quote Describe adds.
std::string Shown(std::string_view bytes) {
    std::string shown;
    for (const char c : bytes) {
        // A signed char holding 0xC4 is negative, and shifting it would give a negative index into
        // hex. As unsigned it is 196: 196 >> 4 is 12, shown as c, and 196 & 15 is 4.
        const auto byte = static_cast<unsigned char>(c);
        if (c == '\\' || c == '"' || byte < 0x20 || byte >= 0x7F) {
            static constexpr char hex[] = "0123456789abcdef";
            shown += "\\x";
            shown += hex[byte >> 4];
            shown += hex[byte & 15];
        } else {
            shown += c;
        }
    }
    return shown;
}

// Every field of a value, atoms bare, strings quoted, so that two values show alike only when they are equal.
std::string Describe(const TValue& value) {
    switch (value.Type) {
    case TValue::Kind::Atom:
        return Shown(value.Text);
    case TValue::Kind::Number:
        return std::to_string(value.Number);
    case TValue::Kind::String:
        return "\"" + Shown(value.Text) + "\"";
    case TValue::Kind::Nil:
        return "NIL";
    case TValue::Kind::List: {
        std::string list = "(";
        // The text starts as one bracket, so a size above 1 means an item is already there and a
        // space is due. An empty list stays ().
        for (const TValue& item : value.Items)
            list += (list.size() > 1 ? " " : "") + Describe(item);
        return list + ")";
    }
    }
    return "?";
}

// Every field of a response.
std::string Describe(const TResponse& response) {
    std::string described = response.Type == TResponse::Kind::Continuation ? "+"
                            : response.Type == TResponse::Kind::Untagged   ? "*"
                                                                           : "tag=" + response.Tag;
    // Zero is a number too: "* 0 RECENT" shows #0, while "* OK" shows no number.
    if (response.Number)
        described += " #" + std::to_string(*response.Number);
    if (!response.Name.empty())
        described += " " + response.Name;
    // The bar stays when a code has no argument, so [READ-ONLY] shows as [READ-ONLY|].
    if (!response.Code.empty() || !response.CodeText.empty())
        described += " [" + response.Code + "|" + Shown(response.CodeText) + "]";
    // The text= mark separates a rest kept as it came from parsed values: "* SEARCH 1 2 3" shows
    // bare values, "* XYZZY(a)" shows text=(a).
    if (!response.Text.empty())
        described += " text=" + Shown(response.Text);
    for (const TValue& value : response.Data)
        described += " " + Describe(value);
    return described;
}

using Pieces = std::vector<std::string_view>;

// The responses of `pieces` fed one after another, each followed by taking all whole responses.
std::vector<std::string> Read(const Pieces& pieces) {
    // A fresh reader for each call, so no bytes carry over between cases. An ESyntaxError from
    // Feed or Next passes through to the caller, which Refused relies on.
    TResponseReader reader;
    std::vector<std::string> responses;
    for (const std::string_view piece : pieces) {
        reader.Feed(piece);
        // One piece may complete several responses or none, so Next is asked until it gives
        // nothing.
        while (std::optional<TResponse> response = reader.Next())
            responses.push_back(Describe(*response));
    }
    EXPECT_EQ(reader.Pending(), 0u);
    return responses;
}

// The pieces are views: the string behind them must live until Read has run. A temporary made in
// the same full expression does, as in Read(Whole(fetch(n))).
Pieces Whole(std::string_view bytes) {
    return {bytes};
}

Pieces ByteByByte(std::string_view bytes) {
    Pieces pieces;
    for (std::size_t i = 0; i < bytes.size(); ++i)
        pieces.push_back(bytes.substr(i, 1));
    return pieces;
}

// Feedings passes positions from 1 to size - 1, so neither piece is empty.
Pieces SplitAt(std::string_view bytes, std::size_t at) {
    return {bytes.substr(0, at), bytes.substr(at)};
}

// Every way of feeding `bytes` the tests try: whole, byte by byte, and in two pieces split at every position.
std::vector<Pieces> Feedings(std::string_view bytes) {
    // A case of n bytes gives n + 1 feedings. For "+\r\n" that is four: whole, byte by byte, and
    // splits at 1 and at 2, the last one between CR and LF.
    std::vector<Pieces> feedings = {Whole(bytes), ByteByByte(bytes)};
    for (std::size_t at = 1; at < bytes.size(); ++at)
        feedings.push_back(SplitAt(bytes, at));
    return feedings;
}

struct ResponseCase {
    // Exactly one response with its line end: the stream test joins all cases, and a missing end
    // would merge a case with the next.
    std::string bytes;
    std::string expected; // Describe's form
};

const std::string FetchHeader = "From: Eva <eva@example.cz>\r\nDate: Fri, 25 Dec 2026 10:00:00 +0100\r\n"
                                "Message-ID: <1@example.cz>\r\nSubject: Hi\r\n\r\n";
// The explicit length of 13 keeps the NUL and what follows it; a plain C string would end after
// the b. The content imitates the syntax around it with a brace, a whole {5} marker and line ends,
// none of which may count inside a literal.
const std::string OddBytes = std::string("a\r\nb\0}{5}\r\n\xff\r", 13);

const std::vector<ResponseCase>& Cases() {
    // The expected texts show what the reader changes: response names come out in upper case
    // (fetch gives FETCH, no gives NO), while tags and atoms keep their case (a.6, body[header]).
    // An unknown name whose values do not parse falls back to text, where a broken FETCH is
    // refused.
    static const std::vector<ResponseCase> cases = {
        // Dovecot's own dialogue: greeting, capabilities, EXAMINE, FETCH, IDLE, LOGOUT.
        {"* OK [CAPABILITY IMAP4rev1 SASL-IR LOGIN-REFERRALS ID ENABLE IDLE LITERAL+ STARTTLS AUTH=PLAIN] "
         "Dovecot (Debian) ready.\r\n",
         "* OK [CAPABILITY|IMAP4rev1 SASL-IR LOGIN-REFERRALS ID ENABLE IDLE LITERAL+ STARTTLS AUTH=PLAIN] "
         "text=Dovecot (Debian) ready."},
        {"* CAPABILITY IMAP4rev1 SASL-IR LOGIN-REFERRALS ID ENABLE IDLE LITERAL+ STARTTLS AUTH=PLAIN\r\n",
         "* CAPABILITY IMAP4rev1 SASL-IR LOGIN-REFERRALS ID ENABLE IDLE LITERAL+ STARTTLS AUTH=PLAIN"},
        {"A1 OK Pre-login capabilities listed, post-login capabilities have more.\r\n",
         "tag=A1 OK text=Pre-login capabilities listed, post-login capabilities have more."},
        {"A2 OK [CAPABILITY IMAP4rev1 IDLE SORT] Logged in\r\n",
         "tag=A2 OK [CAPABILITY|IMAP4rev1 IDLE SORT] text=Logged in"},
        {"* FLAGS (\\Answered \\Flagged \\Deleted \\Seen \\Draft)\r\n",
         "* FLAGS (\\x5cAnswered \\x5cFlagged \\x5cDeleted \\x5cSeen \\x5cDraft)"},
        {"* OK [PERMANENTFLAGS (\\Answered \\*)] Flags permitted.\r\n",
         "* OK [PERMANENTFLAGS|(\\x5cAnswered \\x5c*)] text=Flags permitted."},
        {"* OK [PERMANENTFLAGS ()] Read-only mailbox.\r\n",
         "* OK [PERMANENTFLAGS|()] text=Read-only mailbox."},
        {"* 12 EXISTS\r\n", "* #12 EXISTS"},
        {"* 0 RECENT\r\n", "* #0 RECENT"},
        {"* 3 EXPUNGE\r\n", "* #3 EXPUNGE"},
        {"* OK [UIDVALIDITY 1703496000] UIDs valid\r\n", "* OK [UIDVALIDITY|1703496000] text=UIDs valid"},
        {"* OK [UIDNEXT 4] Predicted next UID\r\n", "* OK [UIDNEXT|4] text=Predicted next UID"},
        {"A3 OK [READ-ONLY] Examine completed (0.001 + 0.000 secs).\r\n",
         "tag=A3 OK [READ-ONLY|] text=Examine completed (0.001 + 0.000 secs)."},
        {"* 3 FETCH (RFC822.SIZE 2345 BODY[HEADER.FIELDS (FROM DATE MESSAGE-ID SUBJECT)] " +
             Literal(FetchHeader) + ")\r\n",
         "* #3 FETCH (RFC822.SIZE 2345 BODY[HEADER.FIELDS (FROM DATE MESSAGE-ID SUBJECT)] \"" +
             Shown(FetchHeader) + "\")"},
        {"* 1 FETCH (UID 5 FLAGS (\\Seen) BODY[]<0> NIL)\r\n",
         "* #1 FETCH (UID 5 FLAGS (\\x5cSeen) BODY[]<0> NIL)"},
        {"* 2 fetch (body[header] {0}\r\n rfc822.size 0)\r\n",
         "* #2 FETCH (body[header] \"\" rfc822.size 0)"},
        {"+ idling\r\n", "+ text=idling"},
        {"+\r\n", "+"},
        {"* OK Still here\r\n", "* OK text=Still here"},
        {"A4 OK Idle completed (0.001 + 1.000 secs).\r\n",
         "tag=A4 OK text=Idle completed (0.001 + 1.000 secs)."},
        {"* BYE Logging out\r\n", "* BYE text=Logging out"},
        {"* PREAUTH [ALERT] hi\r\n", "* PREAUTH [ALERT|] text=hi"},
        {"* OK[ALERT] no space\r\n", "* OK [ALERT|] text=no space"},
        {"A5 no [AUTHENTICATIONFAILED] Authentication failed.\r\n",
         "tag=A5 NO [AUTHENTICATIONFAILED|] text=Authentication failed."},
        {"a.6 BAD Error in IMAP command\r\n", "tag=a.6 BAD text=Error in IMAP command"},
        {"A7 OK\r\n", "tag=A7 OK"},
        // Other data: their values.
        {"* LIST (\\HasNoChildren) \"/\" INBOX\r\n", "* LIST (\\x5cHasNoChildren) \"/\" INBOX"},
        {"* STATUS INBOX (MESSAGES 2 UNSEEN 1)\r\n", "* STATUS INBOX (MESSAGES 2 UNSEEN 1)"},
        {"* SEARCH 1 2 3\r\n", "* SEARCH 1 2 3"},
        {"* SEARCH\r\n", "* SEARCH"},
        {"* ENABLED CONDSTORE\r\n", "* ENABLED CONDSTORE"},
        {"* ID (\"name\" \"Dovecot\" \"say \\\"hi\\\" \\\\o/\" nil)\r\n",
         "* ID (\"name\" \"Dovecot\" \"say \\x22hi\\x22 \\x5co/\" NIL)"},
        {"* 4 FETCH (X-GM-LABELS (\"\xc4\x8c\" ()))\r\n", "* #4 FETCH (X-GM-LABELS (\"\\xc4\\x8c\" ()))"},
        // Literals holding CR LF, NUL, "}" and "{5}", several in one response, one at the very end of a line.
        {"* 5 FETCH (BODY[TEXT] " + Literal(OddBytes) + " BODY[1] " + Literal("{5}\r\n") + ")\r\n",
         "* #5 FETCH (BODY[TEXT] \"" + Shown(OddBytes) + "\" BODY[1] \"{5}\\x0d\\x0a\")"},
        {"* XLIT " + Literal("\r") + "\r\n", "* XLIT \"\\x0d\""},
        {"* XLIT {2+}\r\nab\r\n", "* XLIT \"ab\""},
        // A bare LF ends a line as CR LF does.
        {"* 7 EXISTS\n", "* #7 EXISTS"},
        {"* 6 FETCH (BODY[] {2}\nab)\n", "* #6 FETCH (BODY[] \"ab\")"},
        // Unknown data: values where they parse, else the text as it came.
        {"* XYZZY 1 (a \"b\") NIL\r\n", "* XYZZY 1 (a \"b\") NIL"},
        {"* 9 XYZZY (unbalanced\r\n", "* #9 XYZZY text=(unbalanced"},
        {"* XYZZY\r\n", "* XYZZY"},
        {"* XYZZY(a)\r\n", "* XYZZY text=(a)"},
        {"* XYZZY 99999999999999999999\r\n", "* XYZZY text=99999999999999999999"},
        {"* XYZZY " + std::string(MaxDepth + 1, '(') + std::string(MaxDepth + 1, ')') + "\r\n",
         "* XYZZY text=" + std::string(MaxDepth + 1, '(') + std::string(MaxDepth + 1, ')')},
        // The bounds themselves.
        {"* 9223372036854775807 EXISTS\r\n", "* #9223372036854775807 EXISTS"},
        {"* 1 FETCH (X " + std::string(MaxDepth - 1, '(') + std::string(MaxDepth - 1, ')') + ")\r\n",
         "* #1 FETCH (X " + std::string(MaxDepth - 1, '(') + std::string(MaxDepth - 1, ')') + ")"},
    };
    return cases;
}

TEST(ResponseReader, ReadsEveryKindOfResponse) {
    // Comparing with a vector of one also catches a case read as two responses or as none.
    for (const ResponseCase& c : Cases())
        EXPECT_EQ(Read(Whole(c.bytes)), std::vector<std::string>{c.expected}) << Shown(c.bytes);
}

// A piece may end inside a marker, between CR and LF or within a literal, hence every position. In
// a two-piece feeding the size of the first piece is the split that failed.
TEST(ResponseReader, ReadsTheSameHoweverTheBytesAreSplit) {
    for (const ResponseCase& c : Cases())
        for (const Pieces& pieces : Feedings(c.bytes))
            ASSERT_EQ(Read(pieces), std::vector<std::string>{c.expected})
                << Shown(c.bytes) << " in " << pieces.size() << " pieces, the first "
                << pieces.front().size();
}

// Joined cases show that each response takes exactly its own bytes and that no open literal or
// nesting leaks into the next.
TEST(ResponseReader, ReadsAStreamOfResponsesInOrder) {
    std::string stream;
    std::vector<std::string> expected;
    for (const ResponseCase& c : Cases()) {
        stream += c.bytes;
        expected.push_back(c.expected);
    }
    EXPECT_EQ(Read(Whole(stream)), expected);
    EXPECT_EQ(Read(ByteByByte(stream)), expected);
}

TEST(ResponseReader, GivesTheFieldsOfAFetch) {
    TResponseReader reader;
    // The feed ends with the first three bytes of another response, so the second Next must give
    // nothing and Pending must be 3.
    reader.Feed("* 3 FETCH (RFC822.SIZE 2345 BODY[HEADER.FIELDS (FROM)] " + Literal("From: a\r\n\r\n") +
                ")\r\n* 4");
    const std::optional<TResponse> fetch = reader.Next();
    ASSERT_TRUE(fetch);
    EXPECT_EQ(fetch->Type, TResponse::Kind::Untagged);
    EXPECT_TRUE(fetch->Is("FETCH"));
    EXPECT_EQ(fetch->Number, 3u);
    ASSERT_EQ(fetch->Data.size(), 1u);
    // The one list alternates names and values: items 0 and 2 are names, 1 and 3 their values. The
    // section name stays a single atom despite its spaces and brackets.
    const std::vector<TValue>& items = fetch->Data[0].Items;
    ASSERT_EQ(items.size(), 4u);
    EXPECT_EQ(TextOf(items[0]), "RFC822.SIZE");
    EXPECT_EQ(items[1].Type, TValue::Kind::Number);
    EXPECT_EQ(items[1].Number, 2345u);
    EXPECT_EQ(items[2].Type, TValue::Kind::Atom);
    EXPECT_EQ(TextOf(items[2]), "BODY[HEADER.FIELDS (FROM)]");
    EXPECT_EQ(items[3].Type, TValue::Kind::String);
    EXPECT_EQ(TextOf(items[3]), "From: a\r\n\r\n");
    EXPECT_FALSE(reader.Next());
    EXPECT_EQ(reader.Pending(), 3u);
}

TEST(ResponseReader, TellsStatusesApart) {
    TResponseReader reader;
    reader.Feed("* BYE bye\r\nA1 NO x\r\n+ go\r\n* 1 EXISTS\r\n");
    // A continuation has no status name, so an empty one is expected.
    const std::pair<TResponse::Kind, const char*> expected[] = {{TResponse::Kind::Untagged, "BYE"},
                                                                {TResponse::Kind::Tagged, "NO"},
                                                                {TResponse::Kind::Continuation, ""},
                                                                {TResponse::Kind::Untagged, "EXISTS"}};
    for (const auto& [kind, name] : expected) {
        const std::optional<TResponse> response = reader.Next();
        ASSERT_TRUE(response);
        EXPECT_EQ(response->Type, kind) << Describe(*response);
        EXPECT_TRUE(response->Is(name)) << Describe(*response);
    }
}

TEST(TextOf, GivesTheTextOfStringsAndAtomsOnly) {
    TValue atom{.Type = TValue::Kind::Atom, .Text = "INBOX", .Number = 0, .Items = {}};
    TValue string{.Type = TValue::Kind::String, .Text = std::string("a\0b", 3), .Number = 0, .Items = {}};
    TValue number{.Type = TValue::Kind::Number, .Text = {}, .Number = 5, .Items = {}};
    TValue list{.Type = TValue::Kind::List, .Text = {}, .Number = 0, .Items = {atom}};
    EXPECT_EQ(TextOf(atom), "INBOX");
    EXPECT_EQ(TextOf(string), std::string_view("a\0b", 3));
    // Empty text alone does not tell a number, a list or a default value from an empty string;
    // Type has to be checked for that.
    EXPECT_EQ(TextOf(TValue{}), "");
    EXPECT_EQ(TextOf(number), "");
    EXPECT_EQ(TextOf(list), "");
}

// Reads `bytes` fed as `pieces` and says whether ESyntaxError came.
bool Refused(const Pieces& pieces) {
    // Only ESyntaxError counts as a refusal; another exception passes through and fails the test.
    // Input that is merely left incomplete is reported by Read's check of Pending.
    try {
        Read(pieces);
    } catch (const ESyntaxError&) {
        return true;
    }
    return false;
}

TEST(ResponseReader, RefusesMalformedResponses) {
    // Many entries are one step away from an accepted case. EXISTS needs a number in front, FLAGS
    // and OK must have none; 9223372036854775808 is one above the largest number taken; "{3} abc"
    // lacks the line end that must follow a marker. The 100000 open brackets must also end in
    // ESyntaxError and not in an exhausted stack.
    const std::string cases[] = {
        "\r\n",
        "\n",
        "*\r\n",
        "* \r\n",
        "A1\r\n",
        "A1 \r\n",
        "A1 HELLO there\r\n",
        "A1 BYE tagged\r\n",
        " A1 OK x\r\n",
        "\x80\x81\r\n",
        "* 12\r\n",
        "* 12 \r\n",
        "* EXISTS\r\n",
        "* 5 EXISTS 6\r\n",
        "* 5 EXISTS(x)\r\n",
        "* 5 OK text\r\n",
        "* 5 FLAGS (\\Seen)\r\n",
        "* 3 FETCH (UID 5\r\n",
        "* 3 FETCH (UID 5))\r\n",
        "* 3 FETCH (UID)\r\n",
        "* 3 FETCH UID 5\r\n",
        "* 3 FETCH (UID 5) (UID 6)\r\n",
        "* 3 FETCH (5 UID)\r\n",
        "* 3 FETCH\r\n",
        "* 3 FETCH (BODY[HEADER " + Literal("abc") + ")\r\n",
        "* 3 FETCH (BODY[HEADER NIL)\r\n",
        "* 3 FETCH (X \"abc)\r\n",
        "* 3 FETCH (X \"a\\b\")\r\n",
        "* 3 FETCH (X \"a\rb\")\r\n",
        std::string("* 3 FETCH (X \"a\0b\")\r\n", 21),
        "* 3 FETCH (X \"a\"\"b\")\r\n",
        "* 3 FETCH (X (a)(b))\r\n",
        "* 3 FETCH (X {3} abc)\r\n",
        "* 3 FETCH (X {} abc)\r\n",
        "* 3 FETCH (X a\rb)\r\n",
        "* 3 FETCH (X " + Literal("a") + Literal("b") + ")\r\n",
        "* 3 FETCH (X " + Literal("abc") + "def)\r\n",
        "* 3 FETCH (RFC822.SIZE 9223372036854775808)\r\n",
        "* 9223372036854775808 EXISTS\r\n",
        "* 1 FETCH (X " + std::string(MaxDepth, '(') + std::string(MaxDepth, ')') + ")\r\n",
        "* 1 FETCH (X " + std::string(100000, '(') + ")\r\n",
        "* CAPABILITY\r\n",
        "* CAPABILITY IMAP4rev1 (IDLE)\r\n",
        "* FLAGS \\Seen\r\n",
        "* FLAGS (\"a\")\r\n",
        "* OK [ALERT text\r\n",
        "* OK [ALERT\r\n",
        "* OK []\r\n",
        "* OK [ x]\r\n",
        "+ [ALERT\r\n",
    };
    for (const std::string& bytes : cases) {
        EXPECT_TRUE(Refused(Whole(bytes))) << Shown(bytes);
        EXPECT_TRUE(Refused(ByteByByte(bytes))) << Shown(bytes);
    }
}

TEST(ResponseReader, KeepsResponsesBeforeABrokenOne) {
    TResponseReader reader;
    // Feed takes all three lines without throwing. The error belongs to the second and comes when
    // Next reaches it, so the complete response before it is not lost.
    reader.Feed("* 1 EXISTS\r\n* 2 EXISTS x\r\n* 3 EXISTS\r\n");
    const std::optional<TResponse> first = reader.Next();
    ASSERT_TRUE(first);
    EXPECT_EQ(first->Number, 1u);
    EXPECT_THROW(reader.Next(), ESyntaxError);
}

TEST(ResponseReader, RefusesAnOversizedLiteralAtOnce) {
    // One byte over the bound, then 2^63, which a signed 64-bit number cannot hold, then 23
    // digits, too many for 64 bits at all. A length that wrapped round while being read could come
    // out small and be accepted.
    for (const std::string& marker :
         {"{" + std::to_string(MaxBytes + 1) + "}", std::string("{9223372036854775808}"),
          std::string("{99999999999999999999999+}")}) {
        TResponseReader reader;
        reader.Feed("* 1 FETCH (BODY[] ");
        // The refusal comes with the marker, before any byte of the literal, and the 18 bytes fed
        // earlier are dropped with it.
        EXPECT_THROW(reader.Feed(marker + "\r\n"), ESyntaxError) << marker;
        EXPECT_EQ(reader.Pending(), 0u);
    }
}

TEST(ResponseReader, HoldsAResponseOfTheBoundAndNoMore) {
    const std::string start = "* 1 FETCH (BODY[] ";
    const std::string end = ")\r\n";
    const std::size_t markerLength = std::to_string(MaxBytes).size() + 4; // "{n}" CR LF
    // With a bound of 5000, for example, this is 5000 - 18 - 8 - 3 = 4971. The sum is exact only
    // while the literal's length has as many digits as MaxBytes, since markerLength is taken from
    // the latter.
    const std::size_t fits = MaxBytes - start.size() - markerLength - end.size();
    const auto marker = [](std::size_t length) { return "{" + std::to_string(length) + "}\r\n"; };
    {
        TResponseReader reader;
        reader.Feed(start + marker(fits));
        reader.Feed(std::string(fits, 'x'));
        reader.Feed(end);
        const std::optional<TResponse> response = reader.Next();
        ASSERT_TRUE(response);
        EXPECT_EQ(TextOf(response->Data.at(0).Items.at(1)).size(), fits);
    }
    {
        // One byte more: refused with its last byte.
        TResponseReader reader;
        reader.Feed(start + marker(fits + 1));
        reader.Feed(std::string(fits + 1, 'x'));
        // The literal ended at MaxBytes - 2, so its marker was accepted; these two bytes reach the
        // bound exactly and the LF is the one over it.
        reader.Feed(")\r");
        EXPECT_THROW(reader.Feed("\n"), ESyntaxError);
    }
    {
        // A literal that would end past the bound: refused as it is announced.
        TResponseReader reader;
        reader.Feed(start);
        // Start, marker and this literal come to MaxBytes + 1 even without the closing bytes, so
        // the marker alone is enough to refuse.
        EXPECT_THROW(reader.Feed(marker(fits + end.size() + 1)), ESyntaxError);
        EXPECT_EQ(reader.Pending(), 0u);
    }
}

TEST(ResponseReader, RefusesALineOverTheBoundBeforeItEnds) {
    const std::string text(MaxBytes - 4, 'x'); // with "* OK ": one byte over the bound, and no line end yet
    TResponseReader reader;
    reader.Feed("* OK ");
    EXPECT_THROW(reader.Feed(text), ESyntaxError);
    EXPECT_EQ(reader.Pending(), 0u);

    TResponseReader fits;
    fits.Feed("* OK ");
    // Two bytes fewer: 5 + (MaxBytes - 6) + 1 for the LF is exactly the bound, so the line end
    // counts too.
    fits.Feed(std::string_view(text).substr(2));
    fits.Feed("\n");
    const std::optional<TResponse> response = fits.Next();
    ASSERT_TRUE(response);
    EXPECT_EQ(response->Text.size(), MaxBytes - 6);
}

// `count` numbers separated by spaces.
std::string Numbers(std::size_t count) {
    std::string numbers;
    for (std::size_t i = 0; i < count; ++i)
        numbers += i == 0 ? "1" : " 1";
    return numbers;
}

TEST(ResponseReader, HoldsAtMostMaxValuesValues) {
    // The FETCH list, X and the inner list are three values.
    const auto fetch = [](std::size_t count) { return "* 1 FETCH (X (" + Numbers(count) + "))\r\n"; };
    // These numbers and the three other values fill the bound exactly. One number more is refused,
    // as a FETCH has no fallback to text.
    EXPECT_EQ(Read(Whole(fetch(MaxValues - 3))),
              std::vector<std::string>{"* #1 FETCH (X (" + Numbers(MaxValues - 3) + "))"});
    EXPECT_TRUE(Refused(Whole(fetch(MaxValues - 2))));

    // Data the reader does not know: kept as text.
    const std::string numbers = Numbers(MaxValues);
    EXPECT_EQ(Read(Whole("* SEARCH " + numbers + "\r\n")), std::vector<std::string>{"* SEARCH " + numbers});
    // One value over the bound: the rest comes back whole as text, and nothing is thrown.
    EXPECT_EQ(Read(Whole("* SEARCH 1 " + numbers + "\r\n")),
              std::vector<std::string>{"* SEARCH text=1 " + numbers});
}

TEST(ResponseReader, TakesALargeLiteralOneByteAtATime) {
    // 1 << 20 is 1048576 line feeds, each of them content here and not a line end. The size also
    // shows up repeated work: rescanning the buffer at each byte would take about 5 * 10^11 steps.
    const std::string body(1 << 20, '\n');
    const std::string bytes = "* 1 FETCH (BODY[] " + Literal(body) + ")\r\n";
    TResponseReader reader;
    // The loop stops before the final LF; until that byte arrives, Next must give nothing.
    for (std::size_t i = 0; i + 1 < bytes.size(); ++i) {
        reader.Feed(std::string_view(bytes).substr(i, 1));
        ASSERT_FALSE(reader.Next()) << i;
    }
    reader.Feed(std::string_view(bytes).substr(bytes.size() - 1));
    const std::optional<TResponse> response = reader.Next();
    ASSERT_TRUE(response);
    EXPECT_EQ(TextOf(response->Data.at(0).Items.at(1)), body);
    EXPECT_EQ(reader.Pending(), 0u);
}

} // namespace
