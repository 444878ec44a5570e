#include "app/bookkeeping.h"

#include <bit>
#include <functional>
#include <string_view>

namespace {

// A set of lines by address, open addressing in one flat table: no allocation per line, so a cycle over a
// mailbox of 100,000 messages stays in milliseconds. The lines must outlive the set and stay in place.
class LineSet {
public:
    explicit LineSet(std::size_t lines) : slots_(std::bit_ceil(2 * lines + 2)), mask_(slots_.size() - 1) {}

    // False when an equal line is in the set already.
    bool Insert(const std::string& line) {
        const std::size_t hash = std::hash<std::string_view>{}(line);
        for (std::size_t i = hash & mask_;; i = (i + 1) & mask_) {
            Slot& slot = slots_[i];
            if (!slot.line) {
                slot = {hash, &line};
                return true;
            }
            if (slot.hash == hash && *slot.line == line)
                return false;
        }
    }

private:
    struct Slot {
        std::size_t hash = 0;
        const std::string* line = nullptr;
    };
    std::vector<Slot> slots_;
    std::size_t mask_;
};

} // namespace

void Bookkeeping(const std::vector<std::string>& current, std::vector<std::string>& previous,
                 std::vector<std::string>& pending) {
    // The set points into `previous`, `current` and `pending`; reserving first keeps `pending` from moving.
    pending.reserve(pending.size() + current.size());
    LineSet known(previous.size() + pending.size() + current.size());
    for (const std::string& line : previous)
        known.Insert(line);
    for (const std::string& line : pending)
        known.Insert(line);
    for (const std::string& line : current)
        if (known.Insert(line))
            pending.push_back(line);
    previous = current;
}
