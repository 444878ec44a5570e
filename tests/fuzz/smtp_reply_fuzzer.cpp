// The SMTP reply reader on a server's byte stream, reading reply after reply until one cannot be read.
// The first reply's code and text must be those of its first line; it can be unreadable only when that
// line has no code or a later line of it breaks it.
#include "fuzz/byte_stream.h"
#include "fuzz/finding.h"
#include "submission/smtp.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>

namespace {

// T_SMTP on the near end of a byte stream, as if Login had connected it.
class StreamSmtp : public T_SMTP {
public:
    explicit StreamSmtp(const ByteStream& stream) : T_SMTP(nullptr) { Socket = stream.Handle(); }
    using T_SMTP::ReadReply;
};

bool IsDigit(char c) {
    return c >= '0' && c <= '9';
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    if (bytes.size() > ByteStream::MaxBytes)
        return 0;
    const std::size_t lf = bytes.find('\n');
    std::string first(bytes.substr(0, lf == std::string_view::npos ? 0 : lf));
    std::erase(first, '\r');
    const bool readable = first.size() >= 3 && std::all_of(first.begin(), first.begin() + 3, IsDigit);
    const bool continued = readable && first.size() > 3 && first[3] == '-';

    ByteStream stream(bytes);
    StreamSmtp smtp(stream);
    for (int reply = 0;; ++reply) {
        try {
            smtp.ReadReply();
        } catch (const EProtocolError& broken) {
            FUZZ_REQUIRE(broken.ReplyNumber == T_SMTP::UnreadableReply);
            FUZZ_REQUIRE(reply > 0 || !readable || continued);
            return 0;
        }
        FUZZ_REQUIRE(0 <= smtp.ReplyCode() && smtp.ReplyCode() <= 999);
        if (reply == 0) {
            FUZZ_REQUIRE(readable);
            FUZZ_REQUIRE(smtp.ReplyCode() == std::stoi(first.substr(0, 3)));
            FUZZ_REQUIRE(smtp.ReplyText() == (first.size() > 4 ? first.substr(4) : std::string()));
        }
    }
}
