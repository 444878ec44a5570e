#include "app/bookkeeping.h"

#include "mailbox/mailbox.h"

#include <algorithm>
#include <stdexcept>
#include <utility>

namespace {

std::vector<TLineKey> KeysOf(const std::vector<std::string>& lines) {
    std::vector<TLineKey> keys;
    keys.reserve(lines.size());
    for (const std::string& line : lines)
        keys.push_back(LineKeyOf(line));
    return keys;
}

std::vector<TLineKey> Sorted(std::vector<TLineKey> keys) {
    std::sort(keys.begin(), keys.end());
    return keys;
}

bool Holds(const std::vector<TLineKey>& sorted, const TLineKey& key) {
    return std::binary_search(sorted.begin(), sorted.end(), key);
}

// Of `chosen` (indexes into `keys`, ascending), those whose key no index before it has: each key once, at
// its first place.
std::vector<std::size_t> FirstOfEach(const std::vector<TLineKey>& keys, std::vector<std::size_t> chosen) {
    if (chosen.size() < 2)
        return chosen;
    std::vector<std::size_t> byKey = chosen;
    std::sort(byKey.begin(), byKey.end(), [&keys](std::size_t a, std::size_t b) {
        return keys[a] != keys[b] ? keys[a] < keys[b] : a < b;
    });
    std::vector<bool> repeated(keys.size(), false);
    for (std::size_t i = 1; i < byKey.size(); ++i)
        if (keys[byKey[i]] == keys[byKey[i - 1]])
            repeated[byKey[i]] = true;
    std::erase_if(chosen, [&repeated](std::size_t index) { return repeated[index]; });
    return chosen;
}

// `sorted` less one occurrence of each of `gone` and with `added`: one pass, however many each holds.
void Change(std::vector<TLineKey>& sorted, std::vector<TLineKey> gone, std::vector<TLineKey> added) {
    if (!gone.empty()) {
        std::sort(gone.begin(), gone.end());
        std::vector<TLineKey> kept;
        kept.reserve(sorted.size());
        std::set_difference(sorted.begin(), sorted.end(), gone.begin(), gone.end(), std::back_inserter(kept));
        sorted = std::move(kept);
    }
    // A few keys go in where they belong, each moving the keys above it; many are merged in one pass.
    if (added.size() <= 8) {
        for (const TLineKey& key : added)
            sorted.insert(std::upper_bound(sorted.begin(), sorted.end(), key), key);
    } else {
        std::sort(added.begin(), added.end());
        const auto middle = static_cast<std::ptrdiff_t>(sorted.size());
        sorted.insert(sorted.end(), added.begin(), added.end());
        std::inplace_merge(sorted.begin(), sorted.begin() + middle, sorted.end());
    }
}

} // namespace

void TSeenLines::clear() {
    std::vector<TLineKey>().swap(scanKeys_);
    std::vector<TLineKey>().swap(lacking_);
    std::vector<TLineKey>().swap(sorted_);
    scan_ = 0;
}

bool TSeenLines::Knows(const TLineKey& key) const {
    return Holds(sorted_, key);
}

bool TSeenLines::Contains(std::string_view line) const {
    return Knows(LineKeyOf(line));
}

bool TSeenLines::SameAs(const std::vector<std::string>& lines) const {
    return Sorted(KeysOf(lines)) == sorted_;
}

void TSeenLines::Take(uint64_t scan, const std::vector<std::string>& read, const std::vector<uint32_t>* places,
                      std::vector<std::string>& pending, std::size_t keepLacking) {
    std::vector<TLineKey> readKeys = KeysOf(read);

    // Only a line read can be new: every other message was in the scan before, whose lines are known.
    {
        const std::vector<TLineKey> pendingKeys = Sorted(KeysOf(pending));
        std::vector<std::size_t> fresh;
        for (std::size_t i = 0; i < readKeys.size(); ++i)
            if (!Knows(readKeys[i]) && !Holds(pendingKeys, readKeys[i]))
                fresh.push_back(i);
        for (const std::size_t i : FirstOfEach(readKeys, std::move(fresh)))
            pending.push_back(read[i]);
    }

    // The scan's keys in mailbox order, and those of the last scan's messages it no longer has.
    std::vector<TLineKey> gone;
    if (places == nullptr) {
        gone = std::move(scanKeys_);
        scanKeys_ = readKeys;
    } else {
        std::size_t same = 0; // the last scan's messages, still first and in their order
        while (same < places->size() && same < scanKeys_.size() && (*places)[same] == same)
            ++same;
        const bool onlyAdded = same == scanKeys_.size() &&
                               std::all_of(places->begin() + static_cast<std::ptrdiff_t>(same), places->end(),
                                           [](uint32_t place) { return place == TMailbox::ReadNow; });
        if (onlyAdded && places->size() - same == readKeys.size()) {
            scanKeys_.insert(scanKeys_.end(), readKeys.begin(), readKeys.end());
        } else {
            std::vector<TLineKey> keys;
            keys.reserve(places->size());
            std::vector<bool> stays(scanKeys_.size(), false);
            std::size_t next = 0;
            for (const uint32_t place : *places) {
                if (place == TMailbox::ReadNow) {
                    if (next == readKeys.size())
                        throw std::logic_error("A scan named more messages read than it read");
                    keys.push_back(readKeys[next++]);
                } else {
                    if (place >= scanKeys_.size() || stays[place])
                        throw std::logic_error("A scan named a message of the last scan that it did not have");
                    keys.push_back(scanKeys_[place]);
                    stays[place] = true;
                }
            }
            if (next != readKeys.size())
                throw std::logic_error("A scan read messages it did not place");
            for (std::size_t place = 0; place < scanKeys_.size(); ++place)
                if (!stays[place])
                    gone.push_back(scanKeys_[place]);
            scanKeys_ = std::move(keys);
        }
    }

    // The known lines become the scan's: changed by what came and went where they were the last scan's,
    // else made afresh.
    std::vector<TLineKey> lacking;
    if (keepLacking > 0) {
        const std::vector<TLineKey> scanned = Sorted(scanKeys_);
        std::vector<TLineKey> before = gone;
        before.insert(before.end(), lacking_.begin(), lacking_.end());
        std::vector<std::size_t> candidates;
        for (std::size_t i = 0; i < before.size(); ++i)
            if (!Holds(scanned, before[i]))
                candidates.push_back(i);
        for (const std::size_t i : FirstOfEach(before, std::move(candidates))) {
            if (lacking.size() == keepLacking)
                break;
            lacking.push_back(before[i]);
        }
    }
    if (places != nullptr && lacking_.empty() && lacking.empty()) {
        Change(sorted_, std::move(gone), std::move(readKeys));
    } else {
        std::vector<TLineKey> known = scanKeys_;
        known.insert(known.end(), lacking.begin(), lacking.end());
        sorted_ = Sorted(std::move(known));
    }
    lacking_ = std::move(lacking);
    scan_ = scan;
}
