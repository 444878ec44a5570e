// The summary line of one message from the header lines of a TOP reply and the LIST size. The input is
// the size (4 bytes) and then the header lines, one per LF.
#include "app/summary_line.h"
#include "fuzz/finding.h"
#include "fuzz/fuzz_input.h"
#include "mailtext/header_line.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>

namespace {

std::size_t Separators(const std::string& text) {
    return static_cast<std::size_t>(std::count(text.begin(), text.end(), SummarySeparator));
}

TMessageHeader Examine(const std::vector<std::string>& lines) {
    TMessageHeader header;
    for (const std::string& line : lines)
        ExamineHeaderLine(line, header);
    return header;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
    FuzzInput input(data, size);
    const auto messageSize = static_cast<int32_t>(input.Number());
    std::vector<std::string> lines = input.Lines();
    for (std::string& line : lines) // the connection drops every CR before a line reaches the scan
        std::erase(line, '\r');

    const TMessageHeader header = Examine(lines);
    const std::string summary = SummaryLine(Summarized(header, messageSize));

    FUZZ_REQUIRE(header.Time.empty() || header.Time.size() == 8);
    FUZZ_REQUIRE(summary.find('\n') == std::string::npos);
    const std::size_t ownSeparators = Separators(header.From) + Separators(header.Date) +
                                      Separators(header.Time) + Separators(header.MessageId) +
                                      Separators(header.Subject);
    FUZZ_REQUIRE(Separators(summary) == ownSeparators + 4 + (header.Subject.empty() ? 0 : 1));
    FUZZ_REQUIRE(summary.find(std::to_string(messageSize)) != std::string::npos);
    // Later cycles compare these lines byte for byte: the same header must give the same line.
    FUZZ_REQUIRE(SummaryLine(Summarized(Examine(lines), messageSize)) == summary);
    return 0;
}
