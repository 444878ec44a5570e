#include "app/bookkeeping.h"

#include <string_view>
#include <unordered_set>

void Bookkeeping(const std::vector<std::string>& current, std::vector<std::string>& previous,
                 std::vector<std::string>& pending) {
    // The views point into `previous`, `current` and `pending`; reserving first keeps `pending` from moving.
    pending.reserve(pending.size() + current.size());
    std::unordered_set<std::string_view> known(previous.begin(), previous.end());
    known.reserve(previous.size() + pending.size() + current.size());
    known.insert(pending.begin(), pending.end());
    for (const std::string& line : current)
        if (known.insert(line).second)
            pending.push_back(line);
    previous = current;
}
