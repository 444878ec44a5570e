#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// POP3's unique ids of a mailbox in its order, with each message's LIST size: the ids end to end in one
// string, so a list of a million costs a few allocations and a few dozen bytes an id.
struct TUniqueIds {
    std::string Ids;
    std::vector<uint32_t> Ends; // of each id in Ids
    std::vector<int64_t> Sizes;

    std::size_t Count() const { return Ends.size(); }
    std::string_view Id(uint32_t place) const;
    void Add(std::string_view id, int64_t size);
};

// Where each id of a list stands: open addressing over their places, in one block, so a look-up takes a
// step or two whatever the list holds. The list must outlive it unchanged.
class TUniqueIdIndex {
public:
    explicit TUniqueIdIndex(const TUniqueIds& ids);
    // Some id came more than once; Find gives its first place.
    bool Repeats() const { return repeats_; }
    std::optional<uint32_t> Find(std::string_view id) const;

private:
    static constexpr uint32_t Empty = UINT32_MAX;
    const TUniqueIds& ids_;
    std::vector<uint32_t> slots_;
    std::size_t mask_ = 0;
    bool repeats_ = false;
};
