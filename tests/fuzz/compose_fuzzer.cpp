// ComposeSmsText over arbitrary summary lines. The input is two bytes of format flags, the header text,
// the three labels' texts and SubjectMaxChars one per LF line, the mailbox count (4 bytes) and then
// the pending summary lines, one per LF. Its work grows linearly with the number of pending lines (the
// lines taken many times over).
#include "fuzz/finding.h"
#include "fuzz/fuzz_input.h"
#include "fuzz/linear_work.h"
#include "sms/alphabet.h"
#include "sms/compose.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>

namespace {

// Long enough that a cost that grows with the square of the pending lines would show clearly.
constexpr std::size_t SmallListBytes = 4096;

bool AllInAlphabet(const std::string& text) {
    return std::all_of(text.begin(), text.end(), InSmsAlphabet);
}

// What a mail header can carry: no control character and no byte from 0x80 up.
bool HeaderSafe(const std::string& text) {
    return std::all_of(text.begin(), text.end(), [](char c) { return c >= 0x20 && c < 0x7F; });
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
    FuzzInput input(data, size);
    input.TakeFlags();
    TSmsFormat format;
    format.IncludeHeader = input.Flag(0);
    format.IncludeUnreadCount = input.Flag(1);
    format.IncludeNewMailInfo = input.Flag(2);
    format.IncludeSender = input.Flag(3);
    format.IncludeDate = input.Flag(4);
    format.IncludeHours = input.Flag(5);
    format.IncludeMinutes = input.Flag(6);
    format.IncludeSeconds = input.Flag(7);
    format.IncludeSize = input.Flag(8);
    format.IncludeSubject = input.Flag(9);
    format.HeaderText = input.Line();
    format.UnreadLabel = input.Line();
    format.NewMailLabel = input.Line();
    format.SubjectMaxChars = input.Line();
    const std::size_t currentCount = input.Number();
    const std::vector<std::string> pending = input.Lines();

    const std::string text = ComposeSmsText(format, currentCount, pending);

    // The labels are the user's; everything taken from the summary lines must be fit for a mail header
    // (sender, date and time are copied as they stand, subjects are decoded to the SMS alphabet).
    if (AllInAlphabet(format.HeaderText) && AllInAlphabet(format.UnreadLabel) &&
        AllInAlphabet(format.NewMailLabel))
        FUZZ_REQUIRE(HeaderSafe(text));
    FUZZ_REQUIRE(text.find('\n') == std::string::npos);
    if (!format.IncludeHeader && !format.IncludeUnreadCount && !format.IncludeNewMailInfo)
        FUZZ_REQUIRE(text.empty());
    if (MeasureWorkNow()) {
        std::size_t listBytes = 0;
        for (const std::string& line : pending)
            listBytes += line.size() + 1;
        FUZZ_REQUIRE(WorkGrowsLinearly(listBytes, SmallListBytes, [&](std::size_t copies) {
            std::vector<std::string> repeated;
            repeated.reserve(pending.size() * copies);
            for (std::size_t i = 0; i < copies; ++i)
                repeated.insert(repeated.end(), pending.begin(), pending.end());
            FUZZ_REQUIRE(ComposeSmsText(format, currentCount, repeated).find('\n') == std::string::npos);
        }));
    }
    return 0;
}
