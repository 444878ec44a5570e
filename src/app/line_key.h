#pragma once

#include <compare>
#include <cstdint>
#include <string_view>

// What of a summary line tells its message for the bookkeeping: every byte but those of its size field
// (many servers write status headers into a message once a session has seen it, so its size changes
// once, and the message must not count as new for that). The bookkeeping keeps 16 bytes of it per
// message, whatever the line's length: a hash keyed afresh in every program run (SipHash-2-4, its 128-bit
// form), so no mail can be made to match another message's line, and two different lines share their
// key with a chance of about one in 2^128.
struct TLineKey {
    uint64_t High = 0;
    uint64_t Low = 0;
    auto operator<=>(const TLineKey&) const = default;
};

TLineKey LineKeyOf(std::string_view line);
