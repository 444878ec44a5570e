#pragma once

#include "app/settings.h"

#include <cstddef>
#include <string>

namespace sockets {
class CancelSignal;
}
class TTraceFile;

// "Zkontrolovat teď" and `pipster --check`: one login and scan of the mailbox now, whatever the hour,
// with components of its own: nothing is sent and nothing the watch keeps is touched.
struct TMailboxCheck {
    std::string Server; // how the mailbox is reached: host, port, protocol, security
    bool Succeeded = false;
    std::string Failure; // the failed stage's text and the failure's reason (password masked)
    std::size_t MessageCount = 0;
    // The SMS a first cycle of the watch would send now (every message new to it); empty with an empty
    // mailbox, when it would send none.
    std::string SmsText;
};

// With components of its own, trusting `trustFile` beside the system's certificates; with `trace`, their
// dialogue goes there. `cancel`, raised from another thread, ends its waits.
TMailboxCheck CheckMailbox(const TSettings& settings, const std::string& trustFile,
                           TTraceFile* trace = nullptr, const sockets::CancelSignal* cancel = nullptr);

// The lines printed and shown for a check (UTF-8; server and SMS texts as they are).
std::string CheckReport(const TMailboxCheck& check);
