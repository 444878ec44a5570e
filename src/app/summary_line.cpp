#include "app/summary_line.h"

#include "summary/summary_line_format.h"

const std::string RefusedSummaryLine = JoinSummaryLine({});

std::string SummaryLine(const TMessageSummary& summary) {
    if (summary.Refused)
        return RefusedSummaryLine;
    const std::string sizeText = std::to_string(summary.Size);
    TSummaryFields fields;
    fields[TSummaryField::Sender] = summary.Sender;
    fields[TSummaryField::Date] = summary.Date;
    fields[TSummaryField::Time] = summary.Time;
    fields[TSummaryField::Size] = sizeText;
    fields[TSummaryField::MessageId] = summary.MessageId;
    fields[TSummaryField::Subject] = summary.Subject;
    return JoinSummaryLine(fields);
}

std::vector<std::string> SummaryLines(const std::vector<TMessageSummary>& summaries) {
    std::vector<std::string> lines;
    lines.reserve(summaries.size());
    for (const TMessageSummary& summary : summaries)
        lines.push_back(SummaryLine(summary));
    return lines;
}
