/*
 * Turns one raw header value into plain text for an SMS. DecodeHeaderText has SplitEncodedWord
 * pick the payload, its encoding and its fold table, then runs the base64 or the quoted decoder,
 * which both pass their bytes through AppendFolded. FilterSmsText comes last, whether or not
 * anything was decoded. Malformed input is not reported: bad characters are skipped and an
 * incomplete tail is dropped. No state outlives a call.
 */
#include "sms/header_decode.h"

#include "sms/alphabet.h"

#include <array>
#include <optional>

namespace {

constexpr std::string_view Base64Digits = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
constexpr std::string_view HexDigits = "0123456789ABCDEF";

struct TCharacterSet {
    std::string_view Name; // as it must appear, in small letters
    std::string_view FoldTable;
};

constexpr std::array<TCharacterSet, 3> CharacterSets{{
    {"iso-8859-2", FoldIso88592},
    {"iso-8859-1", FoldIso88591},
    {"windows-1250", FoldWindows1250},
}};

constexpr std::array<std::string_view, 4> EncodingMarkers{"?B?", "?b?", "?q?", "?Q?"};

bool IsEncodingLetter(char c) {
    return c == 'B' || c == 'b' || c == 'q' || c == 'Q';
}

// "=?" name "?" letter "?" at the start of `value`: the encoding letter, when there is one.
std::optional<char> EncodingLetterAfter(std::string_view value, std::string_view name) {
    // For "iso-8859-2" (10 characters) the letter is at 13, so the value needs at least 15
    // characters before the "?" behind the letter can be read.
    const std::size_t letterAt = 2 + name.size() + 1;
    if (value.size() < letterAt + 2 || !value.starts_with("=?") || value.substr(2, name.size()) != name ||
        value[letterAt - 1] != '?' || !IsEncodingLetter(value[letterAt]) || value[letterAt + 1] != '?') {
        return std::nullopt;
    }
    return value[letterAt];
}

void AppendFolded(unsigned char byte, std::string_view foldTable, std::string& out) {
    // Lower bytes have no table entry and pass unchanged; from 0xA0 on the index runs from 0 to
    // 95, within the 96 entries. A signed byte would make accented letters negative.
    if (byte < FoldFirstByte) {
        out += static_cast<char>(byte);
        return;
    }
    const char entry = foldTable[byte - FoldFirstByte];
    if (entry != FoldDrop) {
        out += entry;
    }
}

std::string DecodeBase64(std::string_view payload, std::string_view foldTable) {
    std::string decoded;
    unsigned pendingBits = 0;
    int pendingCount = 0;
    for (char c : payload) {
        const int digit = Base64DigitValue(c);
        if (digit < 0) {
            // Skipping instead of stopping lets "=" padding and stray characters pass without
            // disturbing the bits collected so far.
            continue;
        }
        pendingBits = (pendingBits << 6) | static_cast<unsigned>(digit);
        pendingCount += 6;
        if (pendingCount >= 8) {
            pendingCount -= 8;
            AppendFolded(static_cast<unsigned char>(pendingBits >> pendingCount), foldTable, decoded);
            // Keeps only the bits not yet written. "QUI=" holds 16, 20 and 8: the first 12 bits
            // give 65 ("A") and leave 4, six more make 10 and give 66 ("B"), and the last two are
            // dropped.
            pendingBits &= (1u << pendingCount) - 1;
        }
    }
    return decoded;
}

std::string DecodeQuoted(std::string_view payload, std::string_view foldTable) {
    std::string decoded;
    for (std::size_t i = 0; i < payload.size(); ++i) {
        const char c = payload[i];
        if (c == '=') {
            // An escape cut off at the end, such as "=E", ends the decoding.
            if (payload.size() - i < 3) {
                break;
            }
            const int value = HexPairValue(payload.substr(i + 1, 2));
            if (value >= 0) {
                AppendFolded(static_cast<unsigned char>(value), foldTable, decoded);
            }
            // Steps over both digits even when they are no hex pair, so "=zz" yields nothing.
            i += 2;
        } else {
            AppendFolded(static_cast<unsigned char>(c == '_' ? ' ' : c), foldTable, decoded);
        }
    }
    return decoded;
}

} // namespace

TEncodedWord SplitEncodedWord(std::string_view value) {
    TEncodedWord word;
    word.Payload = value;
    for (const TCharacterSet& set : CharacterSets) {
        if (const std::optional<char> letter = EncodingLetterAfter(value, set.Name)) {
            const std::string_view rest = value.substr(2 + set.Name.size() + 3);
            const std::size_t end = rest.find('?');
            word.IsBase64 = *letter != 'q' && *letter != 'Q';
            word.FoldTable = set.FoldTable;
            // Whatever follows the closing "?" is ignored. Without that "?" the payload is empty,
            // so the word is not Decodable and gives no text.
            word.Payload = end == std::string_view::npos ? std::string() : std::string(rest.substr(0, end));
            word.Decodable = !word.Payload.empty();
            return word;
        }
    }
    // An encoded word in any other character set: its payload is shown undecoded.
    if (value.size() >= 4 && value.starts_with("=?") && value.ends_with("?=")) {
        // The size test keeps out "=?=", whose two ends overlap and for which size minus 4 would
        // wrap around.
        const std::string_view inner = value.substr(2, value.size() - 4);
        for (std::string_view marker : EncodingMarkers) {
            // The order of the markers decides, not their position in the text.
            if (const std::size_t at = inner.find(marker); at != std::string_view::npos) {
                word.Payload = inner.substr(at + marker.size());
                break;
            }
        }
    }
    return word;
}

int HexPairValue(std::string_view text) {
    if (text.size() < 2) {
        return -1;
    }
    const std::size_t high = HexDigits.find(text[0]);
    const std::size_t low = HexDigits.find(text[1]);
    if (high == std::string_view::npos || low == std::string_view::npos) {
        return -1;
    }
    return static_cast<int>(high * 16 + low);
}

int Base64DigitValue(char c) {
    const std::size_t at = Base64Digits.find(c);
    return at == std::string_view::npos ? -1 : static_cast<int>(at);
}

std::string DecodeHeaderText(std::string_view value) {
    const TEncodedWord word = SplitEncodedWord(value);
    if (!word.Decodable) {
        return FilterSmsText(word.Payload);
    }
    const std::string decoded = word.IsBase64 ? DecodeBase64(word.Payload, word.FoldTable)
                                              : DecodeQuoted(word.Payload, word.FoldTable);
    return FilterSmsText(decoded);
}
