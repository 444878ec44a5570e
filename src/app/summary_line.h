#pragma once

#include "mailbox/message_summary.h"

#include <string>
#include <vector>

// The summary line: the program's identity and description of one mailbox message, in the format of
// summary_line_format.h: sender, date ("23.9."), time ("13:43:55"), size, message identifier and, only when
// not empty, subject. The bookkeeping compares these lines byte for byte from cycle to cycle, so their bytes
// must never change for a message whose summary stays the same. Made here alone, for every protocol.

// The line of a message whose header the server refused: five empty fields.
extern const std::string RefusedSummaryLine;

// The size is written in decimal, as any size fits: sizes of 2 GiB and more are real. The protocol's key
// is not part of the line.
std::string SummaryLine(const TMessageSummary& summary);
std::vector<std::string> SummaryLines(const std::vector<TMessageSummary>& summaries);
