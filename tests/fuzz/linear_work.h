#pragma once

#include <cstddef>
#include <functional>

// The property that work grows no faster than the input, for targets that must stay linear on long inputs.
// Work is the CPU time this thread spends (not the wall clock, so other processes do not count), the
// least of a few runs. An input made LinearScale times as long may cost at most LinearSlack times as much
// per copy, plus a millisecond for the clock's grain: linear work grows by LinearScale, quadratic work by
// LinearScale squared, far above the bound.
inline constexpr std::size_t LinearScale = 8;
inline constexpr double LinearSlack = 3.0;

// True when `run(copies)` (the fuzz input taken `copies` times over) costs, at LinearScale times the copies
// that make at least `smallBytes` of `inputBytes`, within the bound above.
bool WorkGrowsLinearly(std::size_t inputBytes, std::size_t smallBytes,
                       const std::function<void(std::size_t copies)>& run);

// Measuring takes far longer than one run: it is done on the first input of a process (so an input
// run alone is always measured) and on every 32nd after it.
bool MeasureWorkNow();
