/*
 * Keeps ids end to end in one string and finds an id's place through a hash table that holds only
 * places. Each probe therefore reads the id's text back from the list through Id.
 */
#include "mailbox/unique_ids.h"

#include <bit>
#include <functional>

std::string_view TUniqueIds::Id(uint32_t place) const {
    const uint32_t begin = place == 0 ? 0 : Ends[place - 1];
    return std::string_view(Ids).substr(begin, Ends[place] - begin);
}

void TUniqueIds::Add(std::string_view id, int64_t size) {
    Ids += id;
    Ends.push_back(static_cast<uint32_t>(Ids.size())); // a million ids of at most 70 bytes fit
    Sizes.push_back(size);
}

// At least twice as many slots as ids leaves empty ones, which end every probe. Three ids give 8
// slots and mask 7.
TUniqueIdIndex::TUniqueIdIndex(const TUniqueIds& ids)
    : ids_(ids), slots_(std::bit_ceil(2 * ids.Count() + 2), Empty), mask_(slots_.size() - 1) {
    const std::hash<std::string_view> hash;
    for (uint32_t place = 0; place < ids.Count(); ++place) {
        const std::string_view id = ids.Id(place);
        for (std::size_t slot = hash(id) & mask_;; slot = (slot + 1) & mask_) {
            if (slots_[slot] == Empty) {
                slots_[slot] = place;
                break;
            }
            // A repeated id gets no slot of its own, so Find keeps giving its first place.
            if (ids.Id(slots_[slot]) == id) {
                repeats_ = true;
                break;
            }
        }
    }
}

std::optional<uint32_t> TUniqueIdIndex::Find(std::string_view id) const {
    for (std::size_t slot = std::hash<std::string_view>()(id) & mask_; slots_[slot] != Empty;
         slot = (slot + 1) & mask_)
        if (ids_.Id(slots_[slot]) == id)
            return slots_[slot];
    return std::nullopt;
}
