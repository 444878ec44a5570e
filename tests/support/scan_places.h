#pragma once

// What a caller that takes every scan holds after the last one: every message of the mailbox, in mailbox
// order, whether the scan read them all or continued the one before it.
#include "mailbox/mailbox.h"

#include <stdexcept>
#include <string>
#include <vector>

// The messages of `mailbox`'s last scan, every one: its Summaries after a scan that read them all, or, after
// one that continued the scan whose messages were `previous` (every one, in that scan's mailbox order),
// each place taken from `previous` and each ReadNow from Summaries in turn. Throws std::logic_error where
// the scan's result does not add up: Places after a full scan, a place past `previous` or named twice,
// or a count of ReadNow other than that of Summaries.
inline std::vector<TMessageSummary> ResolvedSummaries(const TMailbox& mailbox,
                                                      const std::vector<TMessageSummary>& previous) {
    if (!mailbox.Continued()) {
        if (!mailbox.Places.empty())
            throw std::logic_error("a scan that read every message gives places");
        return mailbox.Summaries;
    }
    std::vector<TMessageSummary> resolved;
    resolved.reserve(mailbox.Places.size());
    std::vector<bool> named(previous.size(), false);
    std::size_t read = 0;
    for (const uint32_t place : mailbox.Places) {
        if (place == TMailbox::ReadNow) {
            if (read == mailbox.Summaries.size())
                throw std::logic_error("more messages read now than the scan read");
            resolved.push_back(mailbox.Summaries[read++]);
            continue;
        }
        if (place >= previous.size())
            throw std::logic_error("place " + std::to_string(place) + " past the " +
                                   std::to_string(previous.size()) + " messages of the scan continued");
        if (named[place])
            throw std::logic_error("place " + std::to_string(place) + " named twice");
        named[place] = true;
        resolved.push_back(previous[place]);
    }
    if (read != mailbox.Summaries.size())
        throw std::logic_error("the scan read " + std::to_string(mailbox.Summaries.size()) +
                               " messages but places " + std::to_string(read) + " of them");
    return resolved;
}
