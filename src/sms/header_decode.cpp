#include "sms/header_decode.h"

#include "sms/alphabet.h"
#include "sms/latin_text.h"

#include <algorithm>
#include <optional>

namespace {

constexpr std::string_view Base64Digits = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
constexpr std::string_view HexDigits = "0123456789ABCDEF";
constexpr std::string_view WhiteSpace = " \t\r\n";

bool IsEncodingLetter(char c) {
    return c == 'B' || c == 'b' || c == 'q' || c == 'Q';
}

bool SameName(std::string_view a, std::string_view b) {
    const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
    return std::equal(a.begin(), a.end(), b.begin(), b.end(),
                      [&lower](char x, char y) { return lower(x) == lower(y); });
}

bool IsWhiteSpace(const THeaderPiece& piece) {
    return !piece.IsWord && piece.Text.find_first_not_of(WhiteSpace) == std::string_view::npos;
}

// The encoded word that begins at `at` (with "=?"): the piece and where the value goes on after it (npos
// for a word that runs to the end without its closing "?"); nothing when no word begins there. The scan
// stops at the third "?" after `at` at the latest, so that failed tries keep the split linear.
struct TWordAt {
    THeaderPiece Piece;
    std::size_t End = std::string_view::npos;
};

std::optional<TWordAt> WordAt(std::string_view value, std::size_t at) {
    const std::size_t charsetStart = at + 2;
    const std::size_t charsetEnd = value.find('?', charsetStart);
    if (charsetEnd == std::string_view::npos || value.size() - charsetEnd < 3 ||
        !IsEncodingLetter(value[charsetEnd + 1]) || value[charsetEnd + 2] != '?')
        return std::nullopt;
    std::string_view charset = value.substr(charsetStart, charsetEnd - charsetStart);
    if (charset.find_first_of(WhiteSpace) != std::string_view::npos)
        return std::nullopt;
    charset = charset.substr(0, charset.find('*')); // RFC 2231's language

    TWordAt word;
    word.Piece.IsWord = true;
    word.Piece.Charset = charset;
    word.Piece.IsBase64 = value[charsetEnd + 1] == 'B' || value[charsetEnd + 1] == 'b';
    const std::size_t textStart = charsetEnd + 3;
    const std::size_t textEnd = value.find('?', textStart);
    if (textEnd == std::string_view::npos)
        return word;
    word.Piece.Text = value.substr(textStart, textEnd - textStart);
    word.End = textEnd + 1 < value.size() && value[textEnd + 1] == '=' ? textEnd + 2 : textEnd + 1;
    return word;
}

// A decoded byte: from 0xA0 up replaced by its entry of `foldTable` (or dropped), unless there is no table.
void AppendByte(unsigned char byte, std::string_view foldTable, std::string& out) {
    if (byte < FoldFirstByte || foldTable.empty()) {
        out += static_cast<char>(byte);
        return;
    }
    const char entry = foldTable[byte - FoldFirstByte];
    if (entry != FoldDrop)
        out += entry;
}

// Characters outside the base64 alphabet ("=" too) are skipped wherever they stand; a partial byte at
// the end is discarded.
void DecodeBase64(std::string_view text, std::string_view foldTable, std::string& out) {
    unsigned pendingBits = 0;
    int pendingCount = 0;
    for (char c : text) {
        const int digit = Base64DigitValue(c);
        if (digit < 0)
            continue;
        pendingBits = (pendingBits << 6) | static_cast<unsigned>(digit);
        pendingCount += 6;
        if (pendingCount >= 8) {
            pendingCount -= 8;
            AppendByte(static_cast<unsigned char>(pendingBits >> pendingCount), foldTable, out);
            pendingBits &= (1u << pendingCount) - 1;
        }
    }
}

// "=" and two capital hex digits is a byte; "=" and two other characters gives nothing; an "=" with fewer
// than two characters after it ends the text; "_" is a space.
void DecodeQuoted(std::string_view text, std::string_view foldTable, std::string& out) {
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (c == '=') {
            if (text.size() - i < 3)
                break;
            const int value = HexPairValue(text.substr(i + 1, 2));
            if (value >= 0)
                AppendByte(static_cast<unsigned char>(value), foldTable, out);
            i += 2;
        } else {
            AppendByte(static_cast<unsigned char>(c == '_' ? ' ' : c), foldTable, out);
        }
    }
}

void DecodeWord(const THeaderPiece& word, std::string_view foldTable, std::string& out) {
    if (word.IsBase64)
        DecodeBase64(word.Text, foldTable, out);
    else
        DecodeQuoted(word.Text, foldTable, out);
}

// The tables of the two character sets that keep their own folding, whatever the case of their name.
std::string_view FoldTableOf(std::string_view charset) {
    if (SameName(charset, "iso-8859-2"))
        return FoldIso88592;
    if (SameName(charset, "iso-8859-1"))
        return FoldIso88591;
    return {};
}

// Words of one character set, white space between them left out. Their bytes are joined before they are
// converted, since mail programs split a character of UTF-8 across two words.
void AppendWords(const std::vector<const THeaderPiece*>& words, std::string& out) {
    const std::string_view charset = words.front()->Charset;
    if (const std::string_view foldTable = FoldTableOf(charset); !foldTable.empty()) {
        std::string folded;
        for (const THeaderPiece* word : words)
            DecodeWord(*word, foldTable, folded);
        out += FilterSmsText(folded);
        return;
    }
    std::string bytes;
    for (const THeaderPiece* word : words)
        DecodeWord(*word, {}, bytes);
    if (const std::optional<std::string> text = SmsTextFromCharset(charset, bytes)) {
        out += *text;
        return;
    }
    for (const THeaderPiece* word : words)
        out += FilterSmsText(word->Text);
}

THeaderPiece TextPiece(std::string_view text) {
    THeaderPiece piece;
    piece.Text = text;
    return piece;
}

} // namespace

std::vector<THeaderPiece> SplitHeaderValue(std::string_view value) {
    std::vector<THeaderPiece> pieces;
    std::size_t textStart = 0;
    for (std::size_t at = value.find("=?"); at != std::string_view::npos;) {
        const std::optional<TWordAt> word = WordAt(value, at);
        if (!word) {
            at = value.find("=?", at + 1);
            continue;
        }
        if (at > textStart)
            pieces.push_back(TextPiece(value.substr(textStart, at - textStart)));
        if (word->End == std::string_view::npos)
            return pieces;
        pieces.push_back(word->Piece);
        textStart = word->End;
        at = value.find("=?", textStart);
    }
    if (textStart < value.size())
        pieces.push_back(TextPiece(value.substr(textStart)));
    return pieces;
}

int HexPairValue(std::string_view text) {
    if (text.size() < 2)
        return -1;
    const std::size_t high = HexDigits.find(text[0]);
    const std::size_t low = HexDigits.find(text[1]);
    if (high == std::string_view::npos || low == std::string_view::npos)
        return -1;
    return static_cast<int>(high * 16 + low);
}

int Base64DigitValue(char c) {
    const std::size_t at = Base64Digits.find(c);
    return at == std::string_view::npos ? -1 : static_cast<int>(at);
}

std::string DecodeHeaderText(std::string_view value) {
    const std::vector<THeaderPiece> pieces = SplitHeaderValue(value);
    // RFC 6532: a header in UTF-8 is a header of today; anything else 8-bit is of no known set.
    const bool utf8 = std::all_of(pieces.begin(), pieces.end(), [](const THeaderPiece& piece) {
        return piece.IsWord || IsUtf8(piece.Text);
    });
    std::string text;
    std::vector<const THeaderPiece*> words;
    const auto endWords = [&] {
        if (!words.empty())
            AppendWords(words, text);
        words.clear();
    };
    for (std::size_t i = 0; i < pieces.size(); ++i) {
        const THeaderPiece& piece = pieces[i];
        if (piece.IsWord) {
            if (!words.empty() && !SameName(words.front()->Charset, piece.Charset))
                endWords();
            words.push_back(&piece);
            continue;
        }
        // RFC 2047 6.2: white space between two words is not shown.
        if (i > 0 && pieces[i - 1].IsWord && i + 1 < pieces.size() && IsWhiteSpace(piece))
            continue;
        endWords();
        text += utf8 ? SmsTextFromUtf8(piece.Text) : FilterSmsText(piece.Text);
    }
    endWords();
    return text;
}
