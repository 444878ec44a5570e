/*
 * Turns a limit text into an int in two checks: digits only, then the range of int.
 */
#include "sms/sms_format.h"

#include "ascii/ascii.h"

#include <algorithm>
#include <charconv>

std::optional<int> SubjectMaxCharsValue(std::string_view text) {
    if (text.empty() || !std::all_of(text.begin(), text.end(), IsDigit)) {
        return std::nullopt;
    }
    int value = 0;
    // Alone, from_chars would accept "-5" and stop early in "12a".
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc() || end != text.data() + text.size()) {
        return std::nullopt;
    }
    return value;
}
