#pragma once

#include <algorithm>
#include <string>
#include <vector>

// What the benchmark programs do with their measurements: the median, and the list as JSON for the report.

inline double Median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    const std::size_t middle = values.size() / 2;
    return values.size() % 2 != 0 ? values[middle] : (values[middle - 1] + values[middle]) / 2;
}

inline std::string JsonList(const std::vector<double>& values) {
    std::string text;
    for (const double value : values) {
        text += text.empty() ? '[' : ',';
        text += std::to_string(value);
    }
    return text.empty() ? "[]" : text + ']';
}
