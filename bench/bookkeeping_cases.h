#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

// The two cycles the bookkeeping benchmarks measure, on generated summary lines.
struct TBookkeepingCase {
    std::vector<std::string> previous; // the last scan, as the cycle finds it
    std::vector<std::string> current;  // the scan just taken
    std::size_t arrived = 0;           // how many lines the cycle must find new
    // The same scan as one that continued the last: the lines it read, and every message's place.
    std::vector<std::string> read;
    std::vector<uint32_t> places;
};

// The first cycle after launch: nothing seen before, every line of the mailbox is new.
TBookkeepingCase FirstCycleCase(std::size_t count);

// A steady cycle: the oldest few messages have left and as many new ones came.
TBookkeepingCase SteadyCycleCase(std::size_t count);
