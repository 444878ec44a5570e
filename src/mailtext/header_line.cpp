/*
 * Reads a message's header lines one at a time into the values of its summary. ExamineHeaderLine
 * picks the field by the line's prefix and leaves in Continues which value the next line may
 * extend, so lines must come in their order with the same header.
 */
#include "mailtext/header_line.h"

#include "mailtext/mail_text.h"

#include <string_view>
#include <utility>

namespace {

bool StartsWith(const std::string& line, std::string_view prefix) {
    return line.starts_with(prefix);
}

// The value from the 1-based position `from` on, at most MaxHeaderValueLength bytes; empty beyond the end.
std::string From(const std::string& line, std::size_t from) {
    return from <= line.size() ? line.substr(from - 1, MaxHeaderValueLength) : "";
}

// Date and time as cut from the usual form "Date: Sat, 23 Sep 2000 13:43:55 +0200". Other forms give
// whatever the same cuts give, except that a time that is not 8 characters long is left empty.
void CutDate(std::string_view line, TMessageHeader& header) {
    // In the usual form the comma is at index 9, so the day starts at 11 and gives "23"; the month
    // starts at 14 and "Sep" makes the date "23.9.".
    const std::size_t comma = line.find(", ");
    const std::size_t dayStart = comma == std::string_view::npos ? 1 : comma + 2;
    const std::string_view day =
        dayStart <= line.size() ? line.substr(dayStart, line.find(' ', dayStart) - dayStart) : "";

    const std::size_t dayAt = day.empty() ? std::string_view::npos : line.find(day);
    const std::size_t monthStart = dayAt == std::string_view::npos ? 0 : dayAt + day.size() + 1;
    const std::string_view month =
        monthStart <= line.size() ? line.substr(monthStart, line.find(' ', monthStart) - monthStart) : "";
    header.Date = std::string(day) + "." + std::to_string(MonthNumber(std::string(month))) + ".";

    // The search starts past the colon of "Date:" itself, so colon - 2 can't go below zero.
    const std::size_t colon = line.find(':', 5);
    header.Time = colon != std::string_view::npos && colon - 2 + SummaryTimeLength <= line.size()
                      ? line.substr(colon - 2, SummaryTimeLength)
                      : "";
}

} // namespace

int MonthNumber(const std::string& name) {
    for (int month = 0; month < 12; ++month)
        if (name == MonthNames[month])
            return month + 1;
    return 0;
}

void ExamineHeaderLine(const std::string& line, TMessageHeader& header) {
    using TFolded = TMessageHeader::TFolded;
    // Clearing Continues first means that any line which doesn't set it again ends the folding, a
    // Date line included.
    const TFolded continues = std::exchange(header.Continues, TFolded::None);
    if (StartsWith(line, "From:")) {
        // Position 7 follows "From: ". A bare "From:" gives an empty value, which the next line
        // may still continue.
        header.From = From(line, 7);
        header.Continues = TFolded::From;
    } else if (StartsWith(line, "Message-ID: ")) {
        header.MessageId = From(line, 13);
        header.Continues = TFolded::MessageId;
    } else if (StartsWith(line, "Date:")) {
        CutDate(std::string_view(line).substr(0, std::string_view("Date:").size() + MaxHeaderValueLength),
                header);
    } else if (StartsWith(line, "Subject:")) {
        header.Subject = From(line, 10);
        header.Continues = TFolded::Subject;
    } else if ((StartsWith(line, " ") || StartsWith(line, "\t")) && continues != TFolded::None) {
        std::string& value = continues == TFolded::From        ? header.From
                             : continues == TFolded::MessageId ? header.MessageId
                                                               : header.Subject;
        // The value never exceeds the limit here, so the subtraction can't wrap: with 1000 bytes
        // held, 24 more are taken.
        value += std::string_view(line).substr(0, MaxHeaderValueLength - value.size());
        header.Continues = continues;
    }
}
