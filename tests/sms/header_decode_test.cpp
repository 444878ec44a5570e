/*
 * Checks how a raw mail header value becomes plain SMS text, first as a whole through
 * DecodeHeaderText and then in its parts. A value is split into encoded words and the text between
 * them, the payload of a word is decoded from Q or base64, and its letters are reduced to the SMS
 * alphabet. The split, the two digit readers and the fold tables each have tests of their own, so
 * a failure in a whole value can be traced to the step that caused it. The expected fold tables
 * are spelled out as grids, and ICU supplies the encoded bytes for the Czech and Slovak letters.
 */
#include "sms/header_decode.h"

#include "sms/alphabet.h"

#include <gtest/gtest.h>
#include <unicode/unistr.h>

#include <array>
#include <cctype>
#include <cstdio>
#include <string>
#include <vector>

namespace {

// Value holds the bytes as they stand in the header, in whatever character set, and Expected the
// text that may go into an SMS. Name also becomes the test name, so it must be unique and free of
// spaces.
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
        // Příliš in ISO-8859-2, not encoded: not UTF-8, so its 8-bit letters are dropped, not folded.
        TDecodeCase{"RawEightBitLettersAreDropped", "P\xF8\xEDli\xB9", "Pli"}, TDecodeCase{"Empty", "", ""},
        TDecodeCase{"QIso88592", "=?iso-8859-2?Q?Odpov=ECd_na_nab=EDdku?=", "Odpoved na nabidku"},
        TDecodeCase{"SmallQLetter", "=?iso-8859-2?q?Odpov=ECd?=", "Odpoved"},
        // Žluťoučký kůň in ISO-8859-2.
        TDecodeCase{"BIso88592", "=?iso-8859-2?B?rmx1u2916Gv9IGv58g==?=", "Zlutoucky kun"},
        TDecodeCase{"SmallBLetter", "=?iso-8859-2?b?rmx1u2916Gv9IGv58g==?=", "Zlutoucky kun"},
        TDecodeCase{"QIso88591", "=?iso-8859-1?Q?=E0=E1=E2?=", "aaa"},
        // Çà et là in ISO-8859-1.
        TDecodeCase{"BIso88591", "=?iso-8859-1?B?x+AgZXQgbOA=?=", "Ca et la"},
        TDecodeCase{"LowerCaseHexDropsTheEscape", "=?iso-8859-2?Q?P=f8i?=", "Pi"},
        TDecodeCase{"EqualsSignAtTheEnd", "=?iso-8859-2?Q?abc=?=", "abc"},
        TDecodeCase{"EqualsSignWithOneCharacterLeft", "=?iso-8859-2?Q?abc=4?=", "abc"},
        TDecodeCase{"DecodedSignsOutsideTheAlphabetAreDropped", "=?iso-8859-2?Q?a=3Db=3Cc=8Ad?=", "abcd"},
        TDecodeCase{"Base64SkipsForeignCharacters", "=?iso-8859-1?B?YW Jj-ZA?=", "abcd"},
        TDecodeCase{"Base64DiscardsATrailingPartialByte", "=?iso-8859-1?B?YWJjZ?=", "abc"},
        TDecodeCase{"NoClosingQuestionMark", "=?iso-8859-2?Q?Odpov=ECd", ""},
        TDecodeCase{"EmptyPayload", "=?iso-8859-2?Q?\?=", ""},

        // Windows-1250 is read as windows-1250: ř and š (0xF8, 0x9A) are letters of it.
        TDecodeCase{"QWindows1250", "=?windows-1250?Q?P=F8=EDli=9A?=", "Prilis"},
        TDecodeCase{"BWindows1250", "=?windows-1250?B?UPjtbGmaIJ5sdZ1vdehr/Q==?=", "Prilis zlutoucky"},
        TDecodeCase{"Windows1250InCapitals", "=?WINDOWS-1250?B?jmx1nW916Gv9IGv58g==?=", "Zlutoucky kun"},
        // Today's mail: UTF-8, in either encoding and any case of the name.
        TDecodeCase{"QUtf8InCapitals",
                    "=?UTF-8?Q?P=C5=99=C3=ADli=C5=A1_=C5=BElu=C5=A5ou=C4=8Dk=C3=BD?=", "Prilis zlutoucky"},
        TDecodeCase{"BUtf8", "=?utf-8?B?UMWZw61sacWhIMW+bHXFpW91xI1rw70ga8WvxYg=?=", "Prilis zlutoucky kun"},
        TDecodeCase{"Utf8WithoutTheEqualsSigns", "=?utf-8?B?xb1sdcWl==?=", "Zlut"},
        TDecodeCase{"Iso88592InCapitals", "=?ISO-8859-2?Q?Odpov=ECd?=", "Odpoved"},
        TDecodeCase{"Iso88592InMixedCase", "=?Iso-8859-2?B?rmx1u2916Gv9IGv58g==?=", "Zlutoucky kun"},
        TDecodeCase{"Iso88591InCapitals", "=?ISO-8859-1?Q?=E0=E1=E2?=", "aaa"},
        // Привет in KOI8-R.
        TDecodeCase{"Koi8r", "=?koi8-r?Q?=F0=D2=C9=D7=C5=D4?=", "Privet"},
        TDecodeCase{"Koi8rInCapitals", "=?KOI8-R?Q?=F0=D2=C9=D7=C5=D4?=", "Privet"},
        TDecodeCase{"Rfc2231Language", "=?utf-8*cs?Q?P=C5=99=C3=ADli=C5=A1?=", "Prilis"},
        TDecodeCase{"Rfc2231LanguageOnAFoldedSet", "=?ISO-8859-2*cs?Q?Odpov=ECd?=", "Odpoved"},
        // ř (C5 99) split across two words, in Q and in B.
        TDecodeCase{"Utf8CharacterSplitAcrossQWords",
                    "=?utf-8?Q?P=C5?= =?utf-8?Q?=99=C3=ADli=C5=A1?=", "Prilis"},
        TDecodeCase{"Utf8CharacterSplitAcrossBWords", "=?UTF-8?B?xQ==?=\t=?utf-8?B?mcOtbGnFoQ==?=", "rilis"},
        TDecodeCase{"SpaceBetweenWordsIsDropped",
                    "=?iso-8859-2?Q?Prvn=ED?= =?iso-8859-2?Q?druh=E9?=", "Prvnidruhe"},
        TDecodeCase{"SpaceInsideAWordIsKept", "=?utf-8?Q?Dobr=C3=BD_?=  =?utf-8?Q?den?=", "Dobry den"},
        TDecodeCase{"WordsWithoutSpaceBetween", "=?utf-8?Q?Dobr=C3=BD?==?utf-8?Q?_den?=", "Dobry den"},
        TDecodeCase{"WordsOfTwoSetsAreEachDecoded",
                    "=?iso-8859-2?Q?=B9?= =?utf-8?Q?=C5=A1?= =?koi8-r?Q?=F0?=", "ssP"},
        TDecodeCase{"TextBetweenWordsIsKept", "=?utf-8?Q?Dobr=C3=BD?= den, =?utf-8?B?UMWZw61sacWh?=!",
                    "Dobry den, Prilis!"},
        TDecodeCase{"ReBeforeAWord", "Re: =?utf-8?B?UMWZw61sacWh?=", "Re: Prilis"},
        TDecodeCase{"ReBeforeAFoldedWord", "Re: =?iso-8859-2?Q?Odpov=ECd?=", "Re: Odpoved"},
        TDecodeCase{"ListNameBeforeAWord", "[obec] Fwd: =?UTF-8?Q?Sch=C5=AFze?=", "obec Fwd: Schuze"},
        TDecodeCase{"RawUtf8", "pond\xC4\x9Bl\xC3\xAD", "pondeli"},
        TDecodeCase{"RawUtf8BesideAWord",
                    "Re: P\xC5\x99\xC3\xADli\xC5\xA1 =?utf-8?Q?=C5=BElu=C5=A5ou=C4=8Dk=C3=BD?=",
                    "Re: Prilis zlutoucky"},
        TDecodeCase{"RawEightBitBesideAWordIsDropped",
                    "P\xF8\xEDli\xB9 =?utf-8?Q?=C5=BElu=C5=A5ou=C4=8Dk=C3=BD?=", "Pli zlutoucky"},
        TDecodeCase{"Cyrillic", "=?UTF-8?B?0J/RgNC40LLQtdGC?=", "Privet"},
        TDecodeCase{"Greek", "=?utf-8?B?zprOsc67zrfOvM6tz4HOsQ==?=", "Kalemera"},
        TDecodeCase{"Han", "=?UTF-8?B?5p2x5Lqs?=", "dong jing"},
        TDecodeCase{"TypographicSigns",
                    "=?utf-8?Q?=E2=80=9EAhoj=E2=80=9C_=E2=80=93_zpr=C3=A1va=E2=80=A6_=E2=80=99?=",
                    ",,Ahoj\" - zprava... '"},
        TDecodeCase{"EmojiAndSymbolsAreDropped",
                    "=?UTF-8?Q?Hur=C3=A1=F0=9F=8E=89=E2=9C=93=E2=82=AC!?=", "Hura!"},
        TDecodeCase{"DecomposedAccents", "=?utf-8?Q?Pr=CC=8Ci=CC=81lis=CC=8C?=", "Prilis"},
        TDecodeCase{"IllFormedUtf8InAWordIsDropped", "=?utf-8?Q?a=C5b=FFc?=", "abc"},

        // What nobody can decode shows its encoded text, as the words of unknown sets always did.
        TDecodeCase{"UnknownCharacterSet", "Re: =?x-unknown?Q?abc=41?= d", "Re: abc41 d"},
        TDecodeCase{"EmptyCharacterSet", "=?\?Q?abc?=", "abc"},
        TDecodeCase{"CharacterSetNameWithOptions", "=?utf-8,swaploff?Q?abc=41?=", "abc41"},
        TDecodeCase{"UnknownEncodingIsNoWord", "=?utf-8?X?abc?=", "?utf-8?X?abc?"},
        TDecodeCase{"SpaceInTheCharacterSetIsNoWord", "Jak =?je to? Q?dobre?=", "Jak ?je to? Q?dobre?"},
        TDecodeCase{"Utf8WordWithoutClosing", "Re: =?utf-8?Q?P=C5=99=C3=ADli=C5=A1", "Re: "},
        TDecodeCase{"Utf8WordWithoutEqualsSign", "=?utf-8?Q?P=C5=99=C3=ADli=C5=A1? x", "Prilis x"},
        TDecodeCase{"EmptyUtf8Payload", "=?utf-8?B?\?= a", " a"},
        TDecodeCase{"BadBase64", "=?utf-8?B?*!*?=", ""},
        TDecodeCase{"Base64OfHalfACharacter", "=?utf-8?B?xQ?=x", "x"},
        TDecodeCase{"LoneEqualsSignInUtf8", "=?utf-8?Q?=?=", ""},
        TDecodeCase{"LoneEqualsSignBetweenWords", "=?utf-8?Q?a?= = =?utf-8?Q?b?=", "a  b"}),
    [](const testing::TestParamInfo<TDecodeCase>& test) { return std::string(test.param.Name); });

// Pieces are expected in the order in which they stand in the value; an empty value gives no piece
// at all, not one empty piece.
struct TSplitCase {
    const char* Name;
    std::string Value;
    std::vector<THeaderPiece> Pieces;
};

void PrintTo(const TSplitCase& c, std::ostream* os) {
    *os << '"' << c.Name << '"';
}

// Sets only the text and relies on a new THeaderPiece being no word, with an empty character set
// and no base64 mark.
THeaderPiece Text(std::string_view text) {
    THeaderPiece piece;
    piece.Text = text;
    return piece;
}

// The text is the payload as it stands in the header, still encoded, because splitting does not
// decode. The character set keeps its capitals but comes without a language suffix.
THeaderPiece Word(std::string_view charset, bool isBase64, std::string_view text) {
    THeaderPiece piece;
    piece.IsWord = true;
    piece.Charset = charset;
    piece.IsBase64 = isBase64;
    piece.Text = text;
    return piece;
}

class SplitHeaderValueTest : public testing::TestWithParam<TSplitCase> {};

TEST_P(SplitHeaderValueTest, FindsTheWordsAndTheTextBetween) {
    const std::vector<THeaderPiece> pieces = SplitHeaderValue(GetParam().Value);
    // This has to stop the test when the counts differ, since the loop uses one index for both
    // vectors and would run past the end of the shorter one.
    ASSERT_EQ(pieces.size(), GetParam().Pieces.size());
    for (std::size_t i = 0; i < pieces.size(); ++i) {
        // The fields are compared one by one, so a failure names the field and the index of the
        // piece instead of reporting two unequal lists.
        const THeaderPiece& expected = GetParam().Pieces[i];
        EXPECT_EQ(pieces[i].IsWord, expected.IsWord) << i;
        EXPECT_EQ(pieces[i].Text, expected.Text) << i;
        EXPECT_EQ(pieces[i].Charset, expected.Charset) << i;
        EXPECT_EQ(pieces[i].IsBase64, expected.IsBase64) << i;
    }
}

// A word needs "=?", a character set, the letter Q or B in either case, a payload and a closing
// "?"; the "=" after that is optional, so "=?utf-8?Q?a?b" is the word "a" followed by the text
// "b". If the closing "?" is missing, everything from "=?" on is cut and only the text before it
// remains. An unknown letter such as X makes no word, and its characters stay text up to the next
// real word.
INSTANTIATE_TEST_SUITE_P(
    Cases, SplitHeaderValueTest,
    testing::Values(
        TSplitCase{"Plain", "Dotaz", {Text("Dotaz")}}, TSplitCase{"Empty", "", {}},
        TSplitCase{"OneWordInEachEncoding",
                   "=?utf-8?Q?abc?==?iso-8859-2?b?YWJj?=",
                   {Word("utf-8", false, "abc"), Word("iso-8859-2", true, "YWJj")}},
        TSplitCase{
            "TextAroundWords",
            "Re: =?UTF-8?B?YWJj?= a =?utf-8?q?d?= z",
            {Text("Re: "), Word("UTF-8", true, "YWJj"), Text(" a "), Word("utf-8", false, "d"), Text(" z")}},
        TSplitCase{"LanguageIsLeftOut", "=?utf-8*cs-CZ?Q?a?=", {Word("utf-8", false, "a")}},
        TSplitCase{"WithoutTheEqualsSign", "=?utf-8?Q?a?b", {Word("utf-8", false, "a"), Text("b")}},
        TSplitCase{"WithoutClosingTheRestIsCut", "x =?utf-8?Q?a b", {Text("x ")}},
        TSplitCase{
            "UnknownLetterIsText", "=?utf-8?X?a?= =?a?b?c?=", {Text("=?utf-8?X?a?= "), Word("a", true, "c")}},
        TSplitCase{"EqualsQuestionMarkAloneIsText", "a=?b =? c", {Text("a=?b =? c")}},
        TSplitCase{"EmptyCharsetAndText", "=?\?q?\?=", {Word("", false, "")}}),
    [](const testing::TestParamInfo<TSplitCase>& test) { return std::string(test.param.Name); });

// The letters of Czech and Slovak, in capitals and small letters.
const std::vector<std::string> CzechAndSlovakLetters = {
    "á", "ä", "č", "ď", "é", "ě", "í", "ĺ", "ľ", "ň", "ó", "ô", "ŕ", "ř", "š", "ť", "ú", "ů", "ý", "ž",
    "Á", "Ä", "Č", "Ď", "É", "Ě", "Í", "Ĺ", "Ľ", "Ň", "Ó", "Ô", "Ŕ", "Ř", "Š", "Ť", "Ú", "Ů", "Ý", "Ž"};

// `utf8` in the character set, by ICU, each byte as "=XX".
std::string QEncoded(const std::string& utf8, const char* charset) {
    const icu::UnicodeString text = icu::UnicodeString::fromUTF8(utf8);
    // The encoded text has to fit in here, because extract returns the full length even when the
    // buffer is too small and the loop below reads that many bytes. The longest text used is all
    // 40 letters in UTF-8, which takes 80 bytes.
    char bytes[256];
    const int32_t length = text.extract(0, text.length(), bytes, sizeof bytes, charset);
    EXPECT_GT(length, 0) << charset;
    std::string encoded;
    for (int32_t i = 0; i < length; ++i) {
        // Room for the equals sign, two digits and the terminating zero.
        char escape[4];
        // Where char is signed, a byte such as 0xE1 would be widened to FFFFFFE1 and cut to "=FF"
        // without the cast. The digits must be capitals, because the decoder drops escapes in
        // small letters.
        std::snprintf(escape, sizeof escape, "=%02X", static_cast<unsigned char>(bytes[i]));
        encoded += escape;
    }
    return encoded;
}

TEST(DecodeHeaderTextTest, CzechAndSlovakLettersGiveTheSameTextInUtf8Iso88592AndWindows1250) {
    std::string all;
    for (const std::string& letter : CzechAndSlovakLetters) {
        // The "x" on either side marks the borders of the letter: a letter that is dropped gives
        // "xx", and one that becomes two characters gives a length of four. The UTF-8 result then
        // serves as the reference for the other two character sets.
        const std::string utf8 = DecodeHeaderText("=?utf-8?Q?x" + QEncoded(letter, "UTF-8") + "x?=");
        EXPECT_EQ(utf8.size(), 3u) << letter << ": " << utf8;
        // The cast is needed because isalpha is undefined for negative values other than EOF.
        EXPECT_TRUE(std::isalpha(static_cast<unsigned char>(utf8[1]))) << letter << ": " << utf8;
        EXPECT_EQ(DecodeHeaderText("=?iso-8859-2?Q?x" + QEncoded(letter, "ISO-8859-2") + "x?="), utf8)
            << letter;
        EXPECT_EQ(DecodeHeaderText("=?windows-1250?Q?x" + QEncoded(letter, "windows-1250") + "x?="), utf8)
            << letter;
        all += letter;
    }
    // The whole alphabet in one word shows that letters are also converted correctly next to each
    // other. The expected text has 40 characters, one for each letter in the order of the list.
    EXPECT_EQ(DecodeHeaderText("=?utf-8?Q?" + QEncoded(all, "UTF-8") + "?="),
              "aacdeeillnoorrstuuyzAACDEEILLNOORRSTUUYZ");
}

// Long values are written in pieces: nothing is lost or doubled where they are cut, whether the text has
// white space, none at all, or letters made of a base letter and a combining mark.
TEST(DecodeHeaderTextTest, LongValuesLoseNothingWhereTheyAreCut) {
    // The three texts cover different places to cut: one offers a space after each word, one has
    // no space at all, and one has marks that belong to the letter before them.
    std::string spaced;
    std::string solid;
    std::string combined;
    for (int i = 0; i < 3000; ++i) {
        // A round adds 10 bytes to the spaced text, 2 to the solid one and 3 to the combined one,
        // so after 3000 rounds they are 30000, 6000 and 9000 bytes long.
        spaced += "P\xC5\x99\xC3\xADli\xC5\xA1 ";
        solid += "\xC5\x99";
        combined += "e\xCC\x81";
    }
    // The last round ends in a space as well, and the expected text keeps it.
    std::string spacedSms;
    for (int i = 0; i < 3000; ++i)
        spacedSms += "Prilis ";
    EXPECT_EQ(DecodeHeaderText(spaced), spacedSms);
    EXPECT_EQ(DecodeHeaderText(solid), std::string(3000, 'r'));
    EXPECT_EQ(DecodeHeaderText(combined), std::string(3000, 'e'));
    // 😀 (F0 9F 98 80) and a letter: surrogate pairs are never cut apart, so no half is left over.
    std::string emoji;
    // The face is dropped and the letter after it becomes "a", so the result has exactly one
    // character for each round. Anything left over from half a pair, or any letter lost beside it,
    // would change the length.
    for (int i = 0; i < 3000; ++i)
        emoji += "\xF0\x9F\x98\x80\xC3\xA1";
    EXPECT_EQ(DecodeHeaderText(emoji), std::string(3000, 'a'));
}

// Only the first two characters are read and the rest is ignored, so the caller can pass all that
// follows the equals sign. Every failure gives -1, which can't be confused with a byte because
// those run from 0 to 255. A single digit at the end of the text is a failure too.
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

// The ends of each run are checked, since an error in an offset shows there: capitals give 0 to
// 25, small letters 26 to 51 and digits 52 to 61.
TEST(Base64DigitValueTest, GivesThePositionInTheBase64Alphabet) {
    EXPECT_EQ(Base64DigitValue('A'), 0);
    EXPECT_EQ(Base64DigitValue('Z'), 25);
    EXPECT_EQ(Base64DigitValue('a'), 26);
    EXPECT_EQ(Base64DigitValue('z'), 51);
    EXPECT_EQ(Base64DigitValue('0'), 52);
    EXPECT_EQ(Base64DigitValue('9'), 61);
    EXPECT_EQ(Base64DigitValue('+'), 62);
    EXPECT_EQ(Base64DigitValue('/'), 63);
    // The length of 7 is given because the text contains a zero. Without it the string would end
    // there, and neither the zero nor 0xE8 would be tried. The padding sign is no digit either,
    // and the same goes for "-" and "_".
    for (char c : std::string("= -_?\0\xE8", 7)) {
        EXPECT_EQ(Base64DigitValue(c), -1) << static_cast<int>(c);
    }
}

// The fold grids, row 0xA0 to row 0xF0, sixteen cells each; "" is a dropped byte.
using TFoldGrid = std::array<std::array<const char*, 16>, 6>;

// The high half of a byte picks the row and the low half the column: 0xE8 is row 4, column 8,
// which is "c". A cell holds one character at most, because the table it is compared with has a
// single entry for each byte.
constexpr TFoldGrid Iso88592Grid{{
    {" ", "", "", "", "", "L", "S", "", "", "S", "S", "T", "Z", "-", "Z", "Z"},
    {"", "a", "", "l", "", "l", "s", "", ",", "s", "s", "t", "z", "\"", "z", "z"},
    {"R", "A", "A", "A", "A", "L", "C", "C", "C", "E", "E", "E", "E", "I", "I", "D"},
    {"D", "N", "N", "O", "O", "O", "O", "", "R", "U", "U", "U", "U", "Y", "T", "S"},
    {"r", "a", "a", "a", "a", "l", "c", "c", "c", "e", "e", "e", "e", "i", "i", "d"},
    {"d", "n", "n", "o", "o", "o", "o", "", "r", "u", "u", "u", "u", "y", "t", "'"},
}};

// The same layout for the other character set. The bytes differ in meaning, so the cells do too:
// 0xF8 is "r" in the grid above and is dropped in this one.
constexpr TFoldGrid Iso88591Grid{{
    {" ", "i", "", "L", "", "", "", "", "\"", "", "", "", "", "-", "", ""},
    {"", "", "2", "3", "", "", "", ".", ",", "1", "", "", "", "", "", ""},
    {"A", "A", "A", "A", "A", "A", "", "C", "E", "E", "E", "E", "I", "I", "I", "I"},
    {"D", "N", "O", "O", "O", "O", "O", "", "", "U", "U", "U", "U", "Y", "P", "S"},
    {"a", "a", "a", "a", "a", "a", "", "c", "e", "e", "e", "e", "i", "i", "i", "i"},
    {"a", "n", "o", "o", "o", "o", "o", "", "", "u", "u", "u", "u", "y", "p", "y"},
}};

// Grid is a reference, so it must name an object that outlives the case; the two constexpr grids
// above last for the whole run. CharacterSet is the name as it will be written into the encoded
// word.
struct TFoldCase {
    const char* CharacterSet;
    std::string_view Table;
    const TFoldGrid& Grid;
};

TEST(FoldTablesTest, EveryEntryFollowsItsGridAndServesItsCharacterSet) {
    // Each table appears twice, with its name in small letters and in capitals, because the name
    // in a header must be matched without regard to case.
    const std::array<TFoldCase, 4> cases{{
        {"iso-8859-2", FoldIso88592, Iso88592Grid},
        {"iso-8859-1", FoldIso88591, Iso88591Grid},
        {"ISO-8859-2", FoldIso88592, Iso88592Grid},
        {"ISO-8859-1", FoldIso88591, Iso88591Grid},
    }};
    for (const TFoldCase& c : cases) {
        // Bytes 0xA0 to 0xFF make 96 entries. A table of another size must end the test here,
        // since the loop indexes it up to 95.
        ASSERT_EQ(c.Table.size(), 96u) << c.CharacterSet;
        // The counter must be wider than a byte: an eight-bit one would wrap from 0xFF to 0 and
        // the loop would not end.
        for (unsigned byte = 0xA0; byte <= 0xFF; ++byte) {
            // For 0xE8 this reads row 4, column 8, and the next line reads entry 72 of the table,
            // which is 4 * 16 + 8.
            const std::string cell = c.Grid[(byte >> 4) - 0xA][byte & 0xF];
            const char entry = c.Table[byte - 0xA0];
            char escape[4];
            std::snprintf(escape, sizeof escape, "=%02X", byte);
            // The letters around the escape make a dropped byte visible as "xx" and protect a cell
            // that is a space, such as 0xA0, from standing at the edge of the text.
            const std::string word = std::string("=?") + c.CharacterSet + "?Q?x" + escape + "x?=";
            EXPECT_EQ(entry, cell.empty() ? FoldDrop : cell[0])
                << c.CharacterSet << " byte " << std::hex << byte;
            EXPECT_EQ(DecodeHeaderText(word), "x" + cell + "x")
                << c.CharacterSet << " byte " << std::hex << byte;
            // A character that the table yields has to belong to the SMS alphabet itself. A
            // dropped byte has no character to test, so its cell is passed over.
            if (!cell.empty()) {
                EXPECT_TRUE(InSmsAlphabet(cell[0])) << c.CharacterSet << " byte " << std::hex << byte;
            }
        }
    }
}

} // namespace
