/*
 * Checks how the text of a mail header is turned into text for an SMS: an encoded word at its
 * start is split, its payload decoded from Q or Base64, its bytes folded to plain letters by
 * character set, and the result filtered to the SMS alphabet. The whole path is tested first
 * through DecodeHeaderText, then its steps SplitEncodedWord, HexPairValue and Base64DigitValue on
 * their own. The last test compares each fold table with a readable grid and sends every byte of
 * it through the whole path again.
 */
#include "sms/header_decode.h"

#include "sms/alphabet.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <string>
#include <vector>

namespace {

// Value holds the raw bytes of the header and may contain 8-bit characters, written as hex
// escapes. Expected holds only characters of the SMS alphabet.
struct TDecodeCase {
    const char* Name;
    std::string Value;
    std::string Expected;
};

void PrintTo(const TDecodeCase& c, std::ostream* os) {
    *os << '"' << c.Name << '"';
}

class DecodeHeaderTextTest : public testing::TestWithParam<TDecodeCase> {};

TEST_P(DecodeHeaderTextTest, GivesSmsText) {
    EXPECT_EQ(DecodeHeaderText(GetParam().Value), GetParam().Expected);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, DecodeHeaderTextTest,
    testing::Values(
        TDecodeCase{"PlainAlphabetText", "Odpoved na vasi nabidku 2x!", "Odpoved na vasi nabidku 2x!"},
        TDecodeCase{"PlainTextLosesBracesAndBrackets", "Re: <Dotaz> {cena}", "Re: Dotaz cena"},
        // Příliš in ISO-8859-2, not encoded: its 8-bit letters are dropped, not folded.
        TDecodeCase{"RawEightBitLettersAreDropped", "P\xF8\xEDli\xB9", "Pli"}, TDecodeCase{"Empty", "", ""},
        TDecodeCase{"QIso88592", "=?iso-8859-2?Q?Odpov=ECd_na_nab=EDdku?=", "Odpoved na nabidku"},
        TDecodeCase{"SmallQLetter", "=?iso-8859-2?q?Odpov=ECd?=", "Odpoved"},
        // Žluťoučký kůň in ISO-8859-2.
        TDecodeCase{"BIso88592", "=?iso-8859-2?B?rmx1u2916Gv9IGv58g==?=", "Zlutoucky kun"},
        TDecodeCase{"SmallBLetter", "=?iso-8859-2?b?rmx1u2916Gv9IGv58g==?=", "Zlutoucky kun"},
        TDecodeCase{"QIso88591", "=?iso-8859-1?Q?=E0=E1=E2?=", "aaa"},
        // Çà et là in ISO-8859-1.
        TDecodeCase{"BIso88591", "=?iso-8859-1?B?x+AgZXQgbOA=?=", "Ca et la"},
        // ř (0xF8) is dropped by the table, š (0x9A) by the alphabet.
        TDecodeCase{"QWindows1250", "=?windows-1250?Q?P=F8=EDli=9A?=", "Pili"},
        // Příliš žluťoučký in windows-1250, folded by the ISO-8859-1 letters at the same bytes.
        TDecodeCase{"BWindows1250", "=?windows-1250?B?UPjtbGmaIJ5sdZ1vdehr/Q==?=", "Pili luoueky"},
        TDecodeCase{"LowerCaseHexDropsTheEscape", "=?iso-8859-2?Q?P=f8i?=", "Pi"},
        TDecodeCase{"EqualsSignAtTheEnd", "=?iso-8859-2?Q?abc=?=", "abc"},
        TDecodeCase{"EqualsSignWithOneCharacterLeft", "=?iso-8859-2?Q?abc=4?=", "abc"},
        TDecodeCase{"DecodedSignsOutsideTheAlphabetAreDropped", "=?iso-8859-2?Q?a=3Db=3Cc=8Ad?=", "abcd"},
        TDecodeCase{"Base64SkipsForeignCharacters", "=?iso-8859-1?B?YW Jj-ZA?=", "abcd"},
        TDecodeCase{"Base64DiscardsATrailingPartialByte", "=?iso-8859-1?B?YWJjZ?=", "abc"},
        TDecodeCase{"NoClosingQuestionMark", "=?iso-8859-2?Q?Odpov=ECd", ""},
        TDecodeCase{"EmptyPayload", "=?iso-8859-2?Q?\?=", ""},
        TDecodeCase{"TextBeforeTheWordIsOnlyFiltered",
                    "Re: =?iso-8859-2?Q?Odpov=ECd?=", "Re: ?iso-8859-2?Q?OdpovECd?"},
        TDecodeCase{"OtherCharacterSetIsNotDecoded", "=?utf-8?B?xb1sdcWl==?=", "xb1sdcWl"},
        TDecodeCase{"CharacterSetInCapitalsIsNotDecoded", "=?ISO-8859-2?Q?Odpov=ECd?=", "OdpovECd"},
        TDecodeCase{"OnlyTheFirstOfTwoWords", "=?iso-8859-2?Q?Prvn=ED?= =?iso-8859-2?Q?druh=E9?=", "Prvni"}),
    [](const testing::TestParamInfo<TDecodeCase>& test) { return std::string(test.param.Name); });

// Decodable tells whether the payload is to be decoded or merely filtered. When it is false,
// FoldTable is not compared, so those cases leave it empty.
struct TSplitCase {
    const char* Name;
    std::string Value;
    std::string Payload;
    bool IsBase64;
    std::string_view FoldTable;
    bool Decodable;
};

void PrintTo(const TSplitCase& c, std::ostream* os) {
    *os << '"' << c.Name << '"';
}

class SplitEncodedWordTest : public testing::TestWithParam<TSplitCase> {};

TEST_P(SplitEncodedWordTest, FindsPayloadEncodingAndTable) {
    const TSplitCase& c = GetParam();
    const TEncodedWord word = SplitEncodedWord(c.Value);
    EXPECT_EQ(word.Payload, c.Payload);
    EXPECT_EQ(word.IsBase64, c.IsBase64);
    EXPECT_EQ(word.Decodable, c.Decodable);
    if (c.Decodable) {
        EXPECT_EQ(word.FoldTable, c.FoldTable);
    }
}

// With a character set that has no table, the markers are tried in a fixed order and not by
// position: "=?utf-8?q?a?B?b?=" gives "b", since "?B?" is tried before "?q?". If no marker or no
// closing "?=" is found, the payload is the whole value. "=?=" is too short because its opening
// "=?" and closing "?=" would share the question mark. Text after the closing, such as " rest", is
// left out.
INSTANTIATE_TEST_SUITE_P(
    Cases, SplitEncodedWordTest,
    testing::Values(
        TSplitCase{"Iso88592Q", "=?iso-8859-2?Q?abc?=", "abc", false, FoldIso88592, true},
        TSplitCase{"Iso88592B", "=?iso-8859-2?B?YWJj?=", "YWJj", true, FoldIso88592, true},
        TSplitCase{"Iso88591q", "=?iso-8859-1?q?abc?=", "abc", false, FoldIso88591, true},
        TSplitCase{"Iso88591b", "=?iso-8859-1?b?YWJj?=", "YWJj", true, FoldIso88591, true},
        TSplitCase{"Windows1250Q", "=?windows-1250?Q?abc?= rest", "abc", false, FoldWindows1250, true},
        TSplitCase{"Windows1250B", "=?windows-1250?B?YWJj?=", "YWJj", true, FoldWindows1250, true},
        TSplitCase{"UnknownEncodingLetter", "=?iso-8859-2?X?abc?=", "=?iso-8859-2?X?abc?=", true, {}, false},
        TSplitCase{"OtherSetTakesTheFirstMarkerInOrder", "=?utf-8?q?a?B?b?=", "b", true, {}, false},
        TSplitCase{"OtherSetWithoutMarker", "=?utf-8?x?abc?=", "=?utf-8?x?abc?=", true, {}, false},
        TSplitCase{"OtherSetWithoutClosing", "=?utf-8?B?abc", "=?utf-8?B?abc", true, {}, false},
        TSplitCase{"TooShortForAnInnerText", "=?=", "=?=", true, {}, false},
        TSplitCase{"Plain", "Dotaz", "Dotaz", true, {}, false}),
    [](const testing::TestParamInfo<TSplitCase>& test) { return std::string(test.param.Name); });

// The result is 0 to 255, with -1 for anything that is not a pair, so it needs a type wider than a
// byte. Only the first two characters count, which makes it possible to pass the rest of a
// payload: "A9rest" gives 0xA9.
TEST(HexPairValueTest, AcceptsTwoLeadingCapitalHexDigitsOnly) {
    EXPECT_EQ(HexPairValue("00"), 0);
    EXPECT_EQ(HexPairValue("FF"), 255);
    EXPECT_EQ(HexPairValue("A9rest"), 0xA9);
    EXPECT_EQ(HexPairValue("3D"), '=');
    EXPECT_EQ(HexPairValue("ff"), -1);
    EXPECT_EQ(HexPairValue("Fa"), -1);
    EXPECT_EQ(HexPairValue("G0"), -1);
    EXPECT_EQ(HexPairValue("F"), -1);
    EXPECT_EQ(HexPairValue(""), -1);
}

TEST(Base64DigitValueTest, GivesThePositionInTheBase64Alphabet) {
    EXPECT_EQ(Base64DigitValue('A'), 0);
    EXPECT_EQ(Base64DigitValue('Z'), 25);
    EXPECT_EQ(Base64DigitValue('a'), 26);
    EXPECT_EQ(Base64DigitValue('z'), 51);
    EXPECT_EQ(Base64DigitValue('0'), 52);
    EXPECT_EQ(Base64DigitValue('9'), 61);
    EXPECT_EQ(Base64DigitValue('+'), 62);
    EXPECT_EQ(Base64DigitValue('/'), 63);
    // The length 7 is given explicitly because the text contains a zero byte, at which the string
    // would otherwise end and lose 0xE8. That last byte is negative where char is signed and must
    // still give -1.
    for (char c : std::string("= -_?\0\xE8", 7)) {
        EXPECT_EQ(Base64DigitValue(c), -1) << static_cast<int>(c);
    }
}

// The fold grids, row 0xA0 to row 0xF0, sixteen cells each; "" is a dropped byte.
using TFoldGrid = std::array<std::array<const char*, 16>, 6>;

constexpr TFoldGrid Iso88592Grid{{
    {" ", "", "", "", "", "L", "S", "", "", "S", "S", "T", "Z", "-", "Z", "Z"},
    {"", "a", "", "l", "", "l", "s", "", ",", "s", "s", "t", "z", "\"", "z", "z"},
    {"R", "A", "A", "A", "A", "L", "C", "C", "C", "E", "E", "E", "E", "I", "I", "D"},
    {"D", "N", "N", "O", "O", "O", "O", "", "R", "U", "U", "U", "U", "Y", "T", "S"},
    {"r", "a", "a", "a", "a", "l", "c", "c", "c", "e", "e", "e", "e", "i", "i", "d"},
    {"d", "n", "n", "o", "o", "o", "o", "", "r", "u", "u", "u", "u", "y", "t", "'"},
}};

constexpr TFoldGrid Iso88591Grid{{
    {" ", "i", "", "L", "", "", "", "", "\"", "", "", "", "", "-", "", ""},
    {"", "", "2", "3", "", "", "", ".", ",", "1", "", "", "", "", "", ""},
    {"A", "A", "A", "A", "A", "A", "", "C", "E", "E", "E", "E", "I", "I", "I", "I"},
    {"D", "N", "O", "O", "O", "O", "O", "", "", "U", "U", "U", "U", "Y", "P", "S"},
    {"a", "a", "a", "a", "a", "a", "", "c", "e", "e", "e", "e", "i", "i", "i", "i"},
    {"a", "n", "o", "o", "o", "o", "o", "", "", "u", "u", "u", "u", "y", "p", "y"},
}};

// Differs from the ISO-8859-1 grid in three cells: 0xA8 and 0xAD are dropped, and 0xD8 gives "0".
// A table mixed up with the other one is noticed only at these bytes.
constexpr TFoldGrid Windows1250Grid{{
    {" ", "i", "", "L", "", "", "", "", "", "", "", "", "", "", "", ""},
    {"", "", "2", "3", "", "", "", ".", ",", "1", "", "", "", "", "", ""},
    {"A", "A", "A", "A", "A", "A", "", "C", "E", "E", "E", "E", "I", "I", "I", "I"},
    {"D", "N", "O", "O", "O", "O", "O", "", "0", "U", "U", "U", "U", "Y", "P", "S"},
    {"a", "a", "a", "a", "a", "a", "", "c", "e", "e", "e", "e", "i", "i", "i", "i"},
    {"a", "n", "o", "o", "o", "o", "o", "", "", "u", "u", "u", "u", "y", "p", "y"},
}};

// Grid is a reference, so it must refer to something that outlives the case, as the constants
// above do.
struct TFoldCase {
    const char* CharacterSet;
    std::string_view Table;
    const TFoldGrid& Grid;
};

TEST(FoldTablesTest, EveryEntryFollowsItsGridAndServesItsCharacterSet) {
    const std::array<TFoldCase, 3> cases{{
        {"iso-8859-2", FoldIso88592, Iso88592Grid},
        {"iso-8859-1", FoldIso88591, Iso88591Grid},
        {"windows-1250", FoldWindows1250, Windows1250Grid},
    }};
    for (const TFoldCase& c : cases) {
        // The 96 entries cover 0xA0 to 0xFF. This is an ASSERT because the loop below indexes the
        // table and must not run on one that is too short.
        ASSERT_EQ(c.Table.size(), 96u) << c.CharacterSet;
        // The counter is an unsigned int, since an 8-bit one would wrap from 0xFF to 0 and the
        // loop would not end.
        for (unsigned byte = 0xA0; byte <= 0xFF; ++byte) {
            const std::string cell = c.Grid[(byte >> 4) - 0xA][byte & 0xF];
            const char entry = c.Table[byte - 0xA0];
            char escape[4];
            // The format must use capital digits, because HexPairValue refuses small ones. The
            // buffer holds exactly three characters, such as "=EC", and the closing zero.
            std::snprintf(escape, sizeof escape, "=%02X", byte);
            // The letter x on both sides shows that an escape takes up just its three characters:
            // a dropped byte must give "xx", with neither neighbour lost.
            const std::string word = std::string("=?") + c.CharacterSet + "?Q?x" + escape + "x?=";
            EXPECT_EQ(entry, cell.empty() ? FoldDrop : cell[0])
                << c.CharacterSet << " byte " << std::hex << byte;
            EXPECT_EQ(DecodeHeaderText(word), "x" + cell + "x")
                << c.CharacterSet << " byte " << std::hex << byte;
            // A folded character still passes through the SMS filter, so one outside the alphabet
            // would disappear from the result. This check names that cause directly.
            if (!cell.empty()) {
                EXPECT_TRUE(InSmsAlphabet(cell[0])) << c.CharacterSet << " byte " << std::hex << byte;
            }
        }
    }
}

} // namespace
