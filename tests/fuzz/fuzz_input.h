#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

// Splits one fuzz input into the values a target needs. Every read takes bytes off the front; past the
// end, reads give zeros and empty texts, so any input, the empty one included, is a complete case.
class FuzzInput {
public:
    FuzzInput(const uint8_t* data, std::size_t size) : rest_(reinterpret_cast<const char*>(data), size) {}

    uint8_t Byte();
    uint32_t Number();
    bool Flag(int bit) const { return (flags_ >> bit) & 1; }
    // Takes two bytes that the Flag bits then read.
    void TakeFlags();
    // The text up to the next LF (not included) or to the end.
    std::string Line();
    // The rest of the input split at every LF.
    std::vector<std::string> Lines();
    std::string_view Rest() const { return rest_; }

private:
    std::string_view rest_;
    uint16_t flags_ = 0;
};
