#pragma once

#include <string>
#include <string_view>

// Fold tables: one entry per decoded byte from 0xA0 to 0xFF, the first for 0xA0. An entry is the
// unaccented look-alike of that byte's letter, or FoldDrop when the byte is left out.
inline constexpr char FoldDrop = '^';
inline constexpr unsigned char FoldFirstByte = 0xA0;

inline constexpr std::string_view FoldIso88592 = " ^^^^LS^^SSTZ-ZZ"
                                                 "^a^l^ls^,sstz\"zz"
                                                 "RAAAALCCCEEEEIID"
                                                 "DNNOOOO^RUUUUYTS"
                                                 "raaaalccceeeeiid"
                                                 "dnnoooo^ruuuuyt'";

inline constexpr std::string_view FoldIso88591 = " i^L^^^^\"^^^^-^^"
                                                 "^^23^^^.,1^^^^^^"
                                                 "AAAAAA^CEEEEIIII"
                                                 "DNOOOOO^^UUUUYPS"
                                                 "aaaaaa^ceeeeiiii"
                                                 "anooooo^^uuuuypy";

// Folds by the letters of the ISO-8859-1 layout; differs from FoldIso88591 at 0xA8, 0xAD and 0xD8.
inline constexpr std::string_view FoldWindows1250 = " i^L^^^^^^^^^^^^"
                                                    "^^23^^^.,1^^^^^^"
                                                    "AAAAAA^CEEEEIIII"
                                                    "DNOOOOO^0UUUUYPS"
                                                    "aaaaaa^ceeeeiiii"
                                                    "anooooo^^uuuuypy";

static_assert(FoldIso88592.size() == 96 && FoldIso88591.size() == 96 && FoldWindows1250.size() == 96);

// A raw header value split at its leading encoded word: the text to decode, how it is encoded and
// which fold table serves its character set. Only a recognised character set with a non-empty
// payload is Decodable; any other payload is only filtered.
struct TEncodedWord {
    std::string Payload;
    bool IsBase64 = true;
    std::string_view FoldTable; // one of the three fold tables; meaningful only when Decodable
    bool Decodable = false;
};

TEncodedWord SplitEncodedWord(std::string_view value);

// 0 to 255 for two leading capital hex digits of `text`, else -1 (also for a shorter text).
int HexPairValue(std::string_view text);

// The position of `c` in the base64 alphabet (0 to 63), else -1 ("=" included).
int Base64DigitValue(char c);

// A raw header value turned into SmsAlphabet text: a leading encoded word in ISO-8859-2,
// ISO-8859-1 or windows-1250 is decoded and its accented letters folded; everything else is only
// filtered. Never fails; malformed input only yields less text.
std::string DecodeHeaderText(std::string_view value);
