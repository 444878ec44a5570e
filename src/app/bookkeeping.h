#pragma once

#include <string>
#include <vector>

// After a successful scan: every line of `current` that is neither in `previous` nor in `pending` is
// appended to `pending` (once, however often it occurs), then `previous` becomes `current`. Lines compare
// whole and byte for byte. Linear in the number of lines.
void Bookkeeping(const std::vector<std::string>& current, std::vector<std::string>& previous,
                 std::vector<std::string>& pending);
