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

// A key and the place of its line among the lines read.
struct TKeyed {
    TLineKey Key;
    uint32_t Place;
    auto operator<=>(const TKeyed&) const = default;
};

// The keys with their places, by key and, for equal keys, by place: one sort tells the first line of
// each key and gives the keys in order.
std::vector<TKeyed> ByKey(const std::vector<TLineKey>& keys) {
    std::vector<TKeyed> keyed;
    keyed.reserve(keys.size());
    for (std::size_t place = 0; place < keys.size(); ++place)
        keyed.push_back({keys[place], static_cast<uint32_t>(place)});
    std::sort(keyed.begin(), keyed.end());
    return keyed;
}

// Moves `at` on to the first key of `sorted` not below `key`, in steps that double: a walk of keys in
// order through the whole list costs one pass, a look-up of a few keys a few steps each.
std::vector<TLineKey>::const_iterator Advance(std::vector<TLineKey>::const_iterator at,
                                              std::vector<TLineKey>::const_iterator end, const TLineKey& key) {
    std::ptrdiff_t step = 1;
    auto low = at;
    while (end - low > step && *(low + step) < key) {
        low += step;
        step *= 2;
    }
    return std::lower_bound(low, end - low > step ? low + step + 1 : end, key);
}

// Whether `sorted` holds `key`, `at` moved on as by Advance.
bool Finds(std::vector<TLineKey>::const_iterator& at, std::vector<TLineKey>::const_iterator end,
           const TLineKey& key) {
    at = Advance(at, end, key);
    return at != end && *at == key;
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
    const std::vector<TKeyed> byKey = ByKey(readKeys);

    // Only a line read can be new: every other message was in the scan before, whose lines are known. Of
    // equal lines only the first counts; known and pending lines are found walking both lists in order.
    {
        const std::vector<TLineKey> pendingKeys = Sorted(KeysOf(pending));
        std::vector<bool> fresh(read.size(), false);
        auto known = sorted_.cbegin();
        auto held = pendingKeys.cbegin();
        for (std::size_t i = 0; i < byKey.size(); ++i) {
            const TLineKey& key = byKey[i].Key;
            if (i > 0 && byKey[i - 1].Key == key)
                continue;
            const bool seen = Finds(known, sorted_.cend(), key);
            fresh[byKey[i].Place] = !Finds(held, pendingKeys.cend(), key) && !seen;
        }
        for (std::size_t place = 0; place < read.size(); ++place)
            if (fresh[place])
                pending.push_back(read[place]);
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
        std::vector<bool> kept(before.size(), false); // the first of each key the scan lacks
        const std::vector<TKeyed> lacked = ByKey(before);
        for (std::size_t i = 0; i < lacked.size(); ++i)
            kept[lacked[i].Place] = (i == 0 || lacked[i - 1].Key != lacked[i].Key) && !Holds(scanned, lacked[i].Key);
        for (std::size_t i = 0; i < before.size() && lacking.size() < keepLacking; ++i)
            if (kept[i])
                lacking.push_back(before[i]);
    }
    if (places != nullptr && lacking_.empty() && lacking.empty()) {
        Change(sorted_, std::move(gone), std::move(readKeys));
    } else if (places == nullptr && lacking.empty()) {
        sorted_.clear(); // the keys read, already in order
        sorted_.reserve(byKey.size());
        for (const TKeyed& keyed : byKey)
            sorted_.push_back(keyed.Key);
    } else {
        std::vector<TLineKey> known = scanKeys_;
        known.insert(known.end(), lacking.begin(), lacking.end());
        sorted_ = Sorted(std::move(known));
    }
    lacking_ = std::move(lacking);
    scan_ = scan;
}
