/*
 * Judges growth by timing one callback at two repeat counts and comparing the fastest run of each,
 * which filters out one-off delays.
 */
#include "fuzz/linear_work.h"

#include <algorithm>
#include <ctime>

namespace {

double ThreadSeconds() {
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) * 1e-9;
}

double LeastSeconds(int runs, const std::function<void(std::size_t)>& run, std::size_t copies) {
    double least = 1e9;
    for (int i = 0; i < runs; ++i) {
        const double start = ThreadSeconds();
        run(copies);
        least = std::min(least, ThreadSeconds() - start);
    }
    return least;
}

} // namespace

bool WorkGrowsLinearly(std::size_t inputBytes, std::size_t smallBytes,
                       const std::function<void(std::size_t copies)>& run) {
    // An empty input would divide by zero below.
    if (inputBytes == 0)
        return true;
    // Rounds up: 1000 bytes against 4096 gives 5 copies, then 40 for the large case.
    const std::size_t copies = (smallBytes + inputBytes - 1) / inputBytes;
    // The first run of the small case also builds what is built once (ICU's transliterators, say).
    const double small = LeastSeconds(3, run, copies);
    const double large = LeastSeconds(2, run, copies * LinearScale);
    // A small case of 2 ms allows 49 ms; quadratic work would take about 128 ms.
    return large <= small * static_cast<double>(LinearScale) * LinearSlack + 1e-3;
}

bool MeasureWorkNow() {
    // Advances on every call, so call once per input.
    static unsigned calls = 0;
    return calls++ % 32 == 0;
}
