#pragma once

#include "app/line_key.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

// The lines the bookkeeping knows as seen (the previous list), and the messages of the last scan it took,
// each as its line's key (line_key.h): 32 bytes a message between cycles, whatever its line. Lines compare
// as their keys do: byte for byte, their size fields left out.
class TSeenLines {
public:
    // The lines known, each as often as it occurs.
    std::size_t size() const { return sorted_.size(); }
    bool empty() const { return sorted_.empty(); }
    // Forgets every line: each is new again, and the next scan must read every message.
    void clear();
    bool Contains(std::string_view line) const;
    // It knows exactly `lines`, each as often.
    bool SameAs(const std::vector<std::string>& lines) const;
    // The scan whose messages it holds, 0 for none: only a scan that continues it may name them by place.
    uint64_t Scan() const { return scan_; }

    // After a successful scan, numbered `scan`: every line of it that is neither known nor in `pending` is
    // appended to `pending` (once, however often it occurs), in mailbox order; then the known lines become
    // the scan's. `read` holds the lines of the messages the scan read, in mailbox order. `places` is null
    // for a scan that read every message; for one that continued scan Scan() it names every message, in
    // mailbox order, by its place in that scan or as TMailbox::ReadNow, the next of `read`: those are known already,
    // so only the lines read are looked up, and the known lines change by what came and went.
    // A scan that may have missed messages (an IMAP server that counted more than it delivered) keeps known,
    // besides its own, up to `keepLacking` lines known before that it lacks, the first in their order: a
    // message it missed is then not new when a later scan brings it back.
    // Linear in the messages, and in the lines read and pending.
    void Take(uint64_t scan, const std::vector<std::string>& read, const std::vector<uint32_t>* places,
              std::vector<std::string>& pending, std::size_t keepLacking = 0);

private:
    // The keys of the last scan taken, in mailbox order.
    std::vector<TLineKey> scanKeys_;
    // Lines known besides the scan's (kept for a scan that may have missed messages), in their order.
    std::vector<TLineKey> lacking_;
    // The keys of both, sorted: what Contains searches.
    std::vector<TLineKey> sorted_;
    uint64_t scan_ = 0;

    bool Knows(const TLineKey& key) const;
};
