// DecodeHeaderText on any raw header value: it never fails, gives only SMS alphabet characters, and its
// work grows linearly with the value's length (the input taken many times over).
#include "fuzz/finding.h"
#include "fuzz/linear_work.h"
#include "sms/alphabet.h"
#include "sms/header_decode.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace {

// Long enough that a cost that grows with the square of the length would show clearly.
constexpr std::size_t SmallValueBytes = 4096;

std::string Repeated(std::string_view text, std::size_t copies) {
    std::string repeated;
    repeated.reserve(text.size() * copies);
    for (std::size_t i = 0; i < copies; ++i)
        repeated += text;
    return repeated;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
    const std::string_view value(reinterpret_cast<const char*>(data), size);
    const std::string text = DecodeHeaderText(value);
    FUZZ_REQUIRE(std::all_of(text.begin(), text.end(), InSmsAlphabet));
    FUZZ_REQUIRE(DecodeHeaderText(value) == text);
    if (MeasureWorkNow()) {
        FUZZ_REQUIRE(WorkGrowsLinearly(size, SmallValueBytes, [value](std::size_t copies) {
            const std::string decoded = DecodeHeaderText(Repeated(value, copies));
            FUZZ_REQUIRE(std::all_of(decoded.begin(), decoded.end(), InSmsAlphabet));
        }));
    }
    return 0;
}
