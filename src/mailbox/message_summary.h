#pragma once

#include "mailtext/header_line.h"

#include <cstdint>
#include <string>

// What a scan tells of one mailbox message: the values of its header as read (header_line.h cuts them),
// its size, and the key the protocol itself gives the message where it has one. The controller makes the
// summary line of the bookkeeping from it.
struct TMessageSummary {
    std::string Sender;
    std::string Date; // "23.9."
    std::string Time; // "13:43:55" or empty
    int64_t Size = 0;
    std::string MessageId;
    std::string Subject;
    // The server refused the header: of the message only its place and size are known.
    bool Refused = false;
    // POP3's UIDL; empty where the scan had no usable list of unique ids.
    std::string Uidl;
    // IMAP's UIDVALIDITY of the mailbox and UID of the message; 0 where the server gave none.
    uint32_t UidValidity = 0;
    uint32_t Uid = 0;
};

// The summary of a message of `size` bytes whose header gave `header`.
TMessageSummary Summarized(TMessageHeader header, int64_t size);
