#pragma once

#include <algorithm>
#include <string>
#include <vector>

// From a POP3 client's trace of commands and status lines: the commands it sent from `first` on before it
// read the next reply, that is the commands that went out together.
inline std::vector<std::string> SentTogether(const std::vector<std::string>& trace,
                                             const std::string& first) {
    std::vector<std::string> together;
    for (auto at = std::find(trace.begin(), trace.end(), first);
         at != trace.end() && !at->starts_with("+OK") && !at->starts_with("-ERR"); ++at)
        together.push_back(*at);
    return together;
}
