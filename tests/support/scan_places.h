#pragma once

// What a caller that takes every scan holds after the last one: every message of the mailbox, in mailbox
// order, whether the scan read them all or continued the one before it; and how it differs from what a
// full scan reads.
#include "mailbox/mailbox.h"

#include <stdexcept>
#include <string>
#include <tuple>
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

// Where two lists of messages first differ in any field of a summary (its size, header values, refusal and
// keys), for a test's message; empty where they are the same.
inline std::string FirstDifference(const std::vector<TMessageSummary>& held,
                                   const std::vector<TMessageSummary>& full) {
    const auto fields = [](const TMessageSummary& s) {
        return std::tie(s.Sender, s.Date, s.Time, s.Size, s.MessageId, s.Subject, s.Refused, s.Uidl,
                        s.UidValidity, s.Uid);
    };
    for (std::size_t n = 0; n < held.size() && n < full.size(); ++n)
        if (fields(held[n]) != fields(full[n]))
            return "message " + std::to_string(n + 1) + ": \"" + held[n].Subject + "\" (" +
                   std::to_string(held[n].Size) + " bytes) against \"" + full[n].Subject + "\" (" +
                   std::to_string(full[n].Size) + " bytes)";
    if (held.size() != full.size())
        return std::to_string(held.size()) + " messages against " + std::to_string(full.size());
    return {};
}
