// DecodeHeaderText on any raw header value: it never fails and gives only SMS alphabet characters.
#include "fuzz/finding.h"
#include "sms/alphabet.h"
#include "sms/header_decode.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
    const std::string_view value(reinterpret_cast<const char*>(data), size);
    const std::string text = DecodeHeaderText(value);
    FUZZ_REQUIRE(std::all_of(text.begin(), text.end(), InSmsAlphabet));
    FUZZ_REQUIRE(DecodeHeaderText(value) == text);
    return 0;
}
