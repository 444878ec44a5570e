#pragma once

#include "mailbox/imap.h"
#include "mailbox/pop3.h"
#include "net/socket_posix.h"

#include <string>

// The watch's mailbox clients, one per protocol, and which of them a server field names: the one place
// where the protocol is chosen. Both watch the cancel signal, if any, which must outlive them.
class TMailboxes {
public:
    explicit TMailboxes(const sockets::CancelSignal* cancel);

    T_Pop3 Pop3{nullptr};
    T_Imap Imap{nullptr};

    TMailbox& For(const std::string& serverField);
    // Closes every connection still open without waiting for an answer.
    void LeaveAll();
};
