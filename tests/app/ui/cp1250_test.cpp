#include "app/ui/cp1250.h"

#include <gtest/gtest.h>

#include <string>

namespace {

TEST(Cp1250, EveryByteSurvivesTheWayThereAndBack) {
    for (int b = 0; b < 256; ++b) {
        const std::string byte(1, static_cast<char>(b));
        const QString text = FromCp1250(byte);
        ASSERT_EQ(text.size(), 1) << "byte " << b;
        EXPECT_EQ(ToCp1250(text), byte) << "byte " << b;
    }
}

TEST(Cp1250, CzechLettersHaveTheirBytes) {
    // "Příliš žluťoučký kůň úpěl ďábelské ódy" and the capitals with háček.
    const QString text = QString::fromUtf8("Příliš žluťoučký kůň úpěl ďábelské ódy ČŘŠŽŤĎŇĚŮ€„“");
    const std::string bytes =
        "P\xf8\xed\x6c\x69\x9a \x9e\x6c\x75\x9d\x6f\x75\xe8\x6b\xfd \x6b\xf9\xf2 \xfa\x70\xec\x6c "
        "\xef\xe1\x62\x65\x6c\x73\x6b\xe9 \xf3\x64\x79 \xc8\xd8\x8a\x8e\x8d\xcf\xd2\xcc\xd9\x80\x84\x93";
    EXPECT_EQ(ToCp1250(text), bytes);
    EXPECT_EQ(FromCp1250(bytes), text);
}

TEST(Cp1250, CharactersOutsideTheCodePageBecomeQuestionMarks) {
    EXPECT_EQ(ToCp1250(QString::fromUtf8("a\u00e5b\u0416c\u20ac")), "a?b?c\x80");
    EXPECT_EQ(ToCp1250(QString::fromUtf8("\U0001F600")), "??"); // one character, two UTF-16 units
}

TEST(Cp1250, FitsWhatALineOfTheSettingsFileCanHold) {
    struct Case {
        const char* utf8;
        bool fits;
    };
    const Case cases[] = {
        {"", true},
        {"pop3.seznam.cz", true},
        {"Šárka Nováková", true},
        {"\u00a0\u02d9\u00bb", true},
        {"\u00e5", false},     // å is Latin-1, not Central European
        {"\u0416", false},     // Cyrillic
        {"\U0001F600", false}, // outside the BMP
        {"a\tb", true},
        {"\u0081", true}, // the C1 control standing for an unassigned byte
        {"a\rb", false},
        {"a\nb", false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(FitsCp1250(QString::fromUtf8(c.utf8)), c.fits) << c.utf8;
}

TEST(Cp1250, ValidatorDropsWhatDoesNotFitAndKeepsTheCursorAfterTheRest) {
    TCp1250Validator validator;
    QString input = QString::fromUtf8("ab\u0416\ncd");
    int pos = 4; // after "ab" and the two characters that do not fit
    EXPECT_EQ(validator.validate(input, pos), QValidator::Acceptable);
    EXPECT_EQ(input, QString("abcd"));
    EXPECT_EQ(pos, 2);

    QString czech = QString::fromUtf8("Říp");
    int end = 3;
    EXPECT_EQ(validator.validate(czech, end), QValidator::Acceptable);
    EXPECT_EQ(czech, QString::fromUtf8("Říp"));
    EXPECT_EQ(end, 3);
}

} // namespace
