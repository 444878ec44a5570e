/*
 * Turns a read header and a size into a scan's summary, moving the strings over.
 */
#include "mailbox/message_summary.h"

#include <utility>

// Refused, Uidl, UidValidity and Uid keep their defaults; the POP3 scan sets Uidl afterwards.
TMessageSummary Summarized(TMessageHeader header, int64_t size) {
    TMessageSummary summary;
    summary.Sender = std::move(header.From);
    summary.Date = std::move(header.Date);
    summary.Time = std::move(header.Time);
    summary.Size = size;
    summary.MessageId = std::move(header.MessageId);
    summary.Subject = std::move(header.Subject);
    return summary;
}
