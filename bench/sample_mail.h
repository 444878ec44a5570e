#pragma once

#include <cstddef>
#include <string>
#include <vector>

// A generated mailbox whose messages look like real mail: a trail of Received lines, a display name
// that is sometimes an encoded word, a Date, a Message-ID, a Subject that is plain, Q- or B-encoded
// (ISO-8859-2, windows-1250, ISO-8859-1 or UTF-8), and a body of a few lines to a few kilobytes. Message
// `index` is the same on every run.

// Message `index` (from 0) with CR LF line ends, a few hundred bytes to a few kilobytes.
std::string SampleMessage(std::size_t index);

// The raw Subject value of message `index`, as it stands in the header.
std::string SampleSubject(std::size_t index);

// Message `index`'s subject text as today's mail programs write it: UTF-8 in one encoded word, Q or B.
std::string SampleUtf8Subject(std::size_t index);
// The same text as a plain subject of as many bytes: each byte of a letter outside ASCII written as "e".
std::string SamplePlainSubject(std::size_t index);

// The summary lines that a scan of messages `first` to `first + count - 1` yields, built by the
// program's own header reader from the same headers the mailbox holds.
std::vector<std::string> SampleSummaryLines(std::size_t count, std::size_t first = 0);
