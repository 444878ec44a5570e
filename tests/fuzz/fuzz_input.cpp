/*
 * Decodes values from one shared view, so the order of calls decides which bytes each gets, and
 * the caller's buffer must outlive the reader.
 */
#include "fuzz/fuzz_input.h"

uint8_t FuzzInput::Byte() {
    if (rest_.empty())
        return 0;
    const auto byte = static_cast<uint8_t>(rest_.front());
    rest_.remove_prefix(1);
    return byte;
}

uint32_t FuzzInput::Number() {
    uint32_t value = 0;
    for (int i = 0; i < 4; ++i)
        value = value << 8 | Byte();
    return value;
}

void FuzzInput::TakeFlags() {
    flags_ = static_cast<uint16_t>(Byte() << 8 | Byte());
}

std::string FuzzInput::Line() {
    const std::size_t end = rest_.find('\n');
    std::string line(rest_.substr(0, end));
    // Without an LF, end is npos and end + 1 would wrap to 0, so Lines would loop forever.
    rest_.remove_prefix(end == std::string_view::npos ? rest_.size() : end + 1);
    return line;
}

std::vector<std::string> FuzzInput::Lines() {
    std::vector<std::string> lines;
    while (!rest_.empty())
        lines.push_back(Line());
    return lines;
}
