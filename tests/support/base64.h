/*
 * Packs three bytes at a time into a 24-bit group and reads it back as four 6-bit digits.
 */
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

// The base64 form of `bytes` (RFC 4648, with padding): for generating encoded words and SASL texts.
inline std::string Base64(std::string_view bytes) {
    static constexpr char digits[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string text;
    for (std::size_t i = 0; i < bytes.size(); i += 3) {
        // The step through unsigned char keeps a byte from 0x80 up from being sign-extended over
        // the group's other bits.
        uint32_t group = static_cast<uint32_t>(static_cast<unsigned char>(bytes[i])) << 16;
        if (i + 1 < bytes.size())
            group |= static_cast<uint32_t>(static_cast<unsigned char>(bytes[i + 1])) << 8;
        if (i + 2 < bytes.size())
            group |= static_cast<unsigned char>(bytes[i + 2]);
        text += digits[group >> 18 & 63];
        text += digits[group >> 12 & 63];
        // A lone "M" (0x4D) makes the group 0x4D0000, digits 19 and 16, hence "TQ==".
        text += i + 1 < bytes.size() ? digits[group >> 6 & 63] : '=';
        text += i + 2 < bytes.size() ? digits[group & 63] : '=';
    }
    return text;
}
