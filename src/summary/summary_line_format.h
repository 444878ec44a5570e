#pragma once

#include <array>
#include <cstddef>
#include <string>
#include <string_view>

// The format of the summary line, the one description of a mailbox message that the scan writes and the
// bookkeeping and the SMS text read: its fields in a fixed order, joined by BEL (0x07). The subject comes
// last and is left out, with its separator, when empty; it is everything after the fifth separator, so a
// BEL of its own stays in it.

inline constexpr char SummarySeparator = '\x07';
// The time field holds "hh:mm:ss" or nothing.
inline constexpr std::size_t SummaryTimeLength = 8;

enum class TSummaryField : std::size_t { Sender, Date, Time, Size, MessageId, Subject };
inline constexpr std::size_t SummaryFieldCount = 6;

// The fields of one line as views into it, or the texts a line is to be made of.
struct TSummaryFields {
    std::array<std::string_view, SummaryFieldCount> Text{};
    // How many fields the line has: one more than its separators, at most SummaryFieldCount.
    std::size_t Count = SummaryFieldCount;

    std::string_view& operator[](TSummaryField field) { return Text[static_cast<std::size_t>(field)]; }
    std::string_view operator[](TSummaryField field) const { return Text[static_cast<std::size_t>(field)]; }
    bool Has(TSummaryField field) const { return static_cast<std::size_t>(field) < Count; }
    // A separator follows the field: it ends where the writer ended it, not at the end of the line.
    bool Closed(TSummaryField field) const { return static_cast<std::size_t>(field) + 1 < Count; }
};

// Cuts a line at its separators. A line with fewer separators has fewer fields; the missing ones are empty.
constexpr TSummaryFields SplitSummaryLine(std::string_view line) {
    TSummaryFields fields;
    fields.Count = 0;
    std::size_t start = 0;
    for (;;) {
        const bool last = fields.Count + 1 == SummaryFieldCount;
        const std::size_t end = last ? std::string_view::npos : line.find(SummarySeparator, start);
        fields.Text[fields.Count++] = line.substr(start, end == std::string_view::npos ? end : end - start);
        if (end == std::string_view::npos)
            return fields;
        start = end + 1;
    }
}

// Where one field lies in a line, found without cutting the fields after it: its first byte and its
// length, or npos as the start when the line has fewer fields.
struct TFieldSpan {
    std::size_t Start = std::string_view::npos;
    std::size_t Length = 0;
};
constexpr TFieldSpan FindSummaryField(std::string_view line, TSummaryField field) {
    std::size_t start = 0;
    for (std::size_t i = 0; i < static_cast<std::size_t>(field); ++i) {
        const std::size_t separator = line.find(SummarySeparator, start);
        if (separator == std::string_view::npos)
            return {};
        start = separator + 1;
    }
    const std::size_t end =
        field == TSummaryField::Subject ? std::string_view::npos : line.find(SummarySeparator, start);
    return {start, (end == std::string_view::npos ? line.size() : end) - start};
}

// The line of the given fields (Count is not read); an empty subject is left out with its separator.
inline std::string JoinSummaryLine(const TSummaryFields& fields) {
    const std::string_view subject = fields[TSummaryField::Subject];
    const std::size_t count = subject.empty() ? SummaryFieldCount - 1 : SummaryFieldCount;
    std::size_t length = count - 1;
    for (std::size_t i = 0; i < count; ++i)
        length += fields.Text[i].size();
    std::string line;
    line.reserve(length);
    for (std::size_t i = 0; i < count; ++i) {
        if (i > 0)
            line += SummarySeparator;
        line += fields.Text[i];
    }
    return line;
}
