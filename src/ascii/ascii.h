#pragma once

// Character classes of ASCII alone, whatever the locale: the protocols, data.dat and the SMS format all
// count only '0' to '9' as digits.

constexpr bool IsDigit(char c) {
    return c >= '0' && c <= '9';
}
