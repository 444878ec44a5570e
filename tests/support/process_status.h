#pragma once

#include <cstdlib>
#include <fstream>
#include <string>
#include <string_view>

// A field of /proc/self/status in kB ("VmRSS", "VmHWM"), or -1 when the system does not show it.
inline long StatusKilobytes(std::string_view field) {
    std::ifstream status("/proc/self/status");
    const std::string prefix = std::string(field) + ":";
    for (std::string line; std::getline(status, line);)
        if (line.starts_with(prefix))
            return std::strtol(line.c_str() + prefix.size(), nullptr, 10);
    return -1;
}

// What the process holds in memory now, in kB.
inline long ResidentKiB() {
    return StatusKilobytes("VmRSS");
}
