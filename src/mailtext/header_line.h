#pragma once

#include "summary/summary_line_format.h"

#include <cstddef>
#include <cstdint>
#include <string>

// The reading of a message's header lines into the values of its summary (mailbox/message_summary.h): sender,
// date
// ("23.9."), time ("13:43:55"), message identifier and subject. Later cycles compare the summary lines made
// of them byte for byte, so these values must never change for a message whose header stays the same.

// A header value keeps at most this many bytes of its line, so that one scan holds at most about three
// times this per message. The SMS shows far less: its whole text is one mail line of at most 998
// characters, and a subject is cut to at most 999 decoded characters before that. The cut is the same in
// every scan, so the line of a message still stays the same from cycle to cycle.
constexpr std::size_t MaxHeaderValueLength = 1024;

// What the header lines of one message gave so far; a later matching line replaces an earlier value.
struct TMessageHeader {
    std::string From;
    std::string Date;
    std::string Time; // SummaryTimeLength characters or empty
    std::string MessageId;
    std::string Subject;
    // The value that a line beginning with a blank continues: the one of the line just before, when that
    // was a From, Message-ID or Subject line (or a continuation of one).
    enum class TFolded { None, From, MessageId, Subject };
    TFolded Continues = TFolded::None;
};

// 1 to 12 for "Jan" .. "Dec" (case-sensitive), 0 for anything else.
int MonthNumber(const std::string& name);

// Takes what one line of a TOP reply says about the message into `header`, each value cut to
// MaxHeaderValueLength bytes. A line that begins with a blank continues a folded From, Message-ID or Subject
// right before it (RFC 5322 unfolding: the line break goes, the blank stays), since mail programs fold a
// long subject or sender into several encoded words on several lines; a folded Date keeps its first line.
// All other lines match nothing.
void ExamineHeaderLine(const std::string& line, TMessageHeader& header);
