// The POP3 status check and the header scan reading a server's byte stream. The input is the number of
// messages to scan (one byte, at most 7) and then the stream: the greeting, then the TOP replies.
#include "app/summary_line.h"
#include "fuzz/byte_stream.h"
#include "fuzz/finding.h"
#include "fuzz/fuzz_input.h"
#include "mailbox/pop3.h"
#include "summary/summary_line_format.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <optional>

namespace {

// T_Pop3 on the near end of a byte stream, as if Login had connected it.
class StreamPop3 : public T_Pop3 {
public:
    explicit StreamPop3(const ByteStream& stream) : T_Pop3(nullptr) { Socket = stream.Handle(); }
};

// The first line as the connection delivers it, or nothing when the stream ends before its LF.
std::optional<std::string> FirstLine(std::string_view stream) {
    const std::size_t lf = stream.find('\n');
    if (lf == std::string_view::npos)
        return std::nullopt;
    std::string line(stream.substr(0, lf));
    std::erase(line, '\r');
    return line;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
    FuzzInput input(data, size);
    const int messages = input.Byte() % 8;
    const std::string_view bytes = input.Rest();
    if (bytes.size() > ByteStream::MaxBytes)
        return 0;

    ByteStream stream(bytes);
    StreamPop3 pop(stream);
    const std::optional<std::string> first = FirstLine(bytes);
    const bool positive = first && first->starts_with("+OK");
    try {
        pop.CheckReply();
        FUZZ_REQUIRE(positive);
    } catch (const EProtocolError& refusal) {
        FUZZ_REQUIRE(!positive);
        FUZZ_REQUIRE(refusal.ReplyNumber == (first && first->starts_with("-ERR") ? 500 : 999));
        return 0;
    }

    for (int number = 1; number <= messages; ++number)
        pop.Messages.push_back(
            {.Number = number, .Size = number * 100, .FromHeader = {}, .SubjectHeader = {}});
    try {
        pop.ScanHeaders();
    } catch (const ETcpIpError&) {
        return 0; // the stream ended before the scan did: a failure the watch cycle reports
    }
    FUZZ_REQUIRE(pop.Summaries.size() == static_cast<std::size_t>(messages));
    for (const std::string& summary : SummaryLines(pop.Summaries))
        FUZZ_REQUIRE(std::count(summary.begin(), summary.end(), SummarySeparator) >= 4);
    return 0;
}
