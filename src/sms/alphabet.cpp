/*
 * Turns SmsAlphabet into a 256-entry table at compile time, so testing a byte takes one index
 * instead of a search.
 */
#include "sms/alphabet.h"

#include <array>

namespace {

constexpr std::array<bool, 256> SmsAlphabetMembers = [] {
    std::array<bool, 256> members{};
    for (char c : SmsAlphabet) {
        members[static_cast<unsigned char>(c)] = true;
    }
    return members;
}();

} // namespace

bool InSmsAlphabet(char c) {
    // Without the cast, a byte from 0x80 up would be a negative index where char is signed.
    return SmsAlphabetMembers[static_cast<unsigned char>(c)];
}

std::string FilterSmsChar(char c) {
    return InSmsAlphabet(c) ? std::string(1, c) : std::string();
}

std::string FilterSmsText(std::string_view text) {
    std::string kept;
    kept.reserve(text.size());
    for (char c : text) {
        if (InSmsAlphabet(c)) {
            kept += c;
        }
    }
    return kept;
}
