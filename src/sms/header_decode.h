#pragma once

#include <string>
#include <string_view>
#include <vector>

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

static_assert(FoldIso88592.size() == 96 && FoldIso88591.size() == 96);

// One piece of a raw header value: an encoded word (RFC 2047) or the text before, between or after the
// words. A word is "=?" charset "?" B or Q (either case) "?" encoded text "?", with the "=" after that last
// "?" where there is one; RFC 2231's language after the charset ("utf-8*cs") is left out.
struct THeaderPiece {
    bool IsWord = false;
    std::string_view Text;    // a word's encoded text; else the text as it stands
    std::string_view Charset; // a word's character set as named
    bool IsBase64 = false;    // a word in the B encoding; else Q
};

// The pieces of a value in their order. A word without a "?" after its encoded text is cut off with the
// rest of the value: it gives no piece.
std::vector<THeaderPiece> SplitHeaderValue(std::string_view value);

// 0 to 255 for two leading capital hex digits of `text`, else -1 (also for a shorter text).
int HexPairValue(std::string_view text);

// The position of `c` in the base64 alphabet (0 to 63), else -1 ("=" included).
int Base64DigitValue(char c);

// A raw header value (a Subject) turned into SmsAlphabet text. Each encoded word is decoded: in ISO-8859-2
// and ISO-8859-1 (the name in any case) each byte from 0xA0 up is folded by its table, any other
// character set ICU knows is converted and written in Latin letters (latin_text.h); adjacent words of one
// character set are joined as bytes first, and white space between two words is dropped. A word in a
// character set nobody knows shows its encoded text. The text outside the words is read as UTF-8 when all
// of it is UTF-8, else its bytes from 0x80 up are dropped. Finally everything outside SmsAlphabet is
// dropped. Never fails; malformed input only yields less text; the work is linear in the value's length.
std::string DecodeHeaderText(std::string_view value);
