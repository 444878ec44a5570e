/*
 * Checks that text in UTF-8 or a named charset is turned into plain ASCII for an SMS, and that
 * ill-formed UTF-8 is recognised. An unknown charset name gives no value at all, while bad bytes
 * inside a text are dropped and the rest is kept. The last test calls the UTF-8 conversion from
 * several threads and compares each result with that of a lone call.
 */
#include "sms/latin_text.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

namespace {

TEST(IsUtf8Test, AcceptsWellFormedUtf8Only) {
    EXPECT_TRUE(IsUtf8(""));
    EXPECT_TRUE(IsUtf8("Dotaz"));
    // Covers sequences of two, three and four bytes; the last, F4 8F BF BF, is U+10FFFF, the
    // highest code point.
    EXPECT_TRUE(IsUtf8("P\xC5\x99\xC3\xADli\xC5\xA1 \xE2\x80\x93 \xF0\x9F\x98\x80 \xF4\x8F\xBF\xBF"));
    EXPECT_FALSE(IsUtf8("P\xF8\xEDli\xB9")) << "ISO-8859-2";
    EXPECT_FALSE(IsUtf8("\xC5")) << "cut short";
    EXPECT_FALSE(IsUtf8("\xE2\x80")) << "cut short";
    EXPECT_FALSE(IsUtf8("\x80")) << "a continuation byte alone";
    // C0 AF and E0 80 AF both spell U+002F, the slash, in more bytes than it needs.
    EXPECT_FALSE(IsUtf8("\xC0\xAF")) << "overlong";
    EXPECT_FALSE(IsUtf8("\xE0\x80\xAF")) << "overlong";
    EXPECT_FALSE(IsUtf8("\xED\xA0\x80")) << "a surrogate";
    EXPECT_FALSE(IsUtf8("\xF4\x90\x80\x80")) << "above U+10FFFF";
    EXPECT_FALSE(IsUtf8("\xF5\x80\x80\x80"));
}

TEST(SmsTextFromCharsetTest, KnowsTheNamesAndAliasesOfIcuInAnyCase) {
    EXPECT_EQ(SmsTextFromCharset("utf-8", "\xC5\xBElu\xC5\xA5ou\xC4\x8Dk\xC3\xBD"), "zlutoucky");
    EXPECT_EQ(SmsTextFromCharset("latin2", "\xBElu\xBBou\xE8k\xFD"), "zlutoucky");
    EXPECT_EQ(SmsTextFromCharset("CP1250", "\x9Elu\x9Dou\xE8k\xFD"), "zlutoucky");
    EXPECT_EQ(SmsTextFromCharset("Windows-1251", "\xCF\xF0\xE8\xE2\xE5\xF2"), "Privet");
    // The length is given because the text holds a zero byte, at which a plain literal would end.
    EXPECT_EQ(SmsTextFromCharset("UTF-16BE", std::string("\x04\x1F\x00!", 4)), "P!");
    EXPECT_EQ(SmsTextFromCharset("x-unknown", "abc"), std::nullopt);
    EXPECT_EQ(SmsTextFromCharset("", "abc"), std::nullopt);
    // ICU reads options after a comma and a package before a slash: such names are nobody's.
    EXPECT_EQ(SmsTextFromCharset("utf-8,swaploff", "abc"), std::nullopt);
    EXPECT_EQ(SmsTextFromCharset("icudt72l/utf-8", "abc"), std::nullopt);
    EXPECT_EQ(SmsTextFromCharset(std::string(65, 'a'), "abc"), std::nullopt);
}

TEST(SmsTextFromUtf8Test, LeavesOutIllFormedBytesAndWhatHasNoAsciiForm) {
    // C5 opens a two-byte sequence, but b cannot continue it, so only C5 goes and b stays. The
    // literal is split because b and c would otherwise be read as hex digits of the escapes.
    EXPECT_EQ(SmsTextFromUtf8("a\xC5"
                              "b\xFF"
                              "c"),
              "abc");
    EXPECT_EQ(SmsTextFromUtf8("Tabulka\t<1>"), "Tabulka1");
    EXPECT_EQ(SmsTextFromUtf8("\xE2\x84\xA2 \xE2\x91\xA0 \xEF\xAC\x81 \xC3\x9F \xC5\x81\xC3\xB3" "d\xC5\xBA"),
              "TM 1 fi ss Lodz");
}

// The composing thread shares the one transliterator with any other that decodes at the same time.
TEST(SmsTextFromUtf8Test, ThreadsAtOnceGetWhatOneGetsAlone) {
    const std::string text = "P\xC5\x99\xC3\xADli\xC5\xA1 \xD0\x9F\xD1\x80\xD0\xB8\xD0\xB2\xD0\xB5\xD1\x82 "
                             "\xCE\x9A\xCE\xB1\xCE\xBB\xCE\xB7\xCE\xBC\xCE\xAD\xCF\x81\xCE\xB1";
    const std::string alone = SmsTextFromUtf8(text);
    EXPECT_EQ(alone, "Prilis Privet Kalemera");
    // Sized before the threads start, as each keeps a reference to its own element.
    std::vector<std::string> results(8);
    std::vector<std::thread> threads;
    for (std::string& result : results)
        threads.emplace_back([&text, &result] {
            for (int i = 0; i < 200; ++i)
                result = SmsTextFromUtf8(text);
        });
    for (std::thread& thread : threads)
        thread.join();
    for (const std::string& result : results)
        EXPECT_EQ(result, alone);
}

} // namespace
