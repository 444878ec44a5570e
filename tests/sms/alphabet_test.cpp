#include "sms/alphabet.h"

#include <gtest/gtest.h>

#include <set>
#include <string>

namespace {

// The alphabet written out again group by group, so that a character added to or missing from
// SmsAlphabet shows up here.
std::set<unsigned char> ExpectedAlphabet() {
    std::set<unsigned char> expected;
    for (unsigned char c = 'a'; c <= 'z'; ++c) {
        expected.insert(c);
        expected.insert(static_cast<unsigned char>(c - 'a' + 'A'));
    }
    for (unsigned char c = '0'; c <= '9'; ++c) {
        expected.insert(c);
    }
    for (const char c : std::string(" .,-?!@:\"&$()/#%_*+'")) {
        expected.insert(static_cast<unsigned char>(c));
    }
    return expected;
}

TEST(SmsAlphabetTest, HoldsEightyTwoDistinctCharacters) {
    const std::set<char> distinct(SmsAlphabet.begin(), SmsAlphabet.end());
    EXPECT_EQ(SmsAlphabet.size(), 82u);
    EXPECT_EQ(distinct.size(), 82u);
}

TEST(FilterSmsCharTest, KeepsExactlyTheAlphabetAmongAllBytes) {
    const std::set<unsigned char> expected = ExpectedAlphabet();
    for (int byte = 0; byte < 256; ++byte) {
        const char c = static_cast<char>(byte);
        const std::string kept = FilterSmsChar(c);
        if (expected.count(static_cast<unsigned char>(byte)) != 0) {
            EXPECT_EQ(kept, std::string(1, c)) << "byte " << byte;
            EXPECT_TRUE(InSmsAlphabet(c)) << "byte " << byte;
        } else {
            EXPECT_EQ(kept, "") << "byte " << byte;
            EXPECT_FALSE(InSmsAlphabet(c)) << "byte " << byte;
        }
    }
}

TEST(FilterSmsTextTest, LeavesOutEveryCharacterOutsideTheAlphabetInOrder) {
    // "Re: <Nabídka> {č} [x] a=b; ~|^\`" with CR LF and a tab; í is 0xED and č is 0xE8 in Windows-1250.
    EXPECT_EQ(FilterSmsText("Re: <Nab\xED"
                            "dka> {\xE8} [x] a=b; ~|^\\`\r\n\t!"),
              "Re: Nabdka  x ab !");
    EXPECT_EQ(FilterSmsText(""), "");
}

} // namespace
