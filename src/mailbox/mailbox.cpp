#include "mailbox/mailbox.h"

#include <atomic>

namespace {

// Unique among all components: a caller that changes protocol never takes another's scan for its own.
std::atomic<uint64_t> lastScanNumber{0};

} // namespace

void TMailbox::ScanBegins() {
    std::vector<TMessageSummary>().swap(Summaries); // a failed scan keeps neither summaries nor their room
    Places.clear(); // its room stays: a scan on a kept connection fills as many places again
    continued_ = false;
}

void TMailbox::ScanSucceeded(bool continued) {
    continued_ = continued;
    scanNumber_ = ++lastScanNumber;
}
