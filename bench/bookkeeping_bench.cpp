#include "sample_mail.h"

#include "app/bookkeeping.h"

#include <benchmark/benchmark.h>

namespace {

// A few messages arrive and as many leave between two steady cycles.
constexpr std::size_t SteadyTurnover = 5;

// The first cycle after launch: every line of the mailbox is new.
void BM_BookkeepingFirstCycle(benchmark::State& state) {
    const auto count = static_cast<std::size_t>(state.range(0));
    const std::vector<std::string> current = SampleSummaryLines(count);
    std::vector<std::string> previous;
    std::vector<std::string> pending;
    for (auto _ : state) {
        state.PauseTiming();
        previous.clear();
        pending.clear();
        state.ResumeTiming();
        Bookkeeping(current, previous, pending);
        benchmark::DoNotOptimize(pending.data());
    }
    if (pending.size() != count)
        state.SkipWithError("not every line became pending");
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * count));
}

// A steady cycle: the oldest messages have left, a few new ones came.
void BM_BookkeepingSteadyCycle(benchmark::State& state) {
    const auto count = static_cast<std::size_t>(state.range(0));
    const std::vector<std::string> lines = SampleSummaryLines(count + SteadyTurnover);
    const std::vector<std::string> before(lines.begin(), lines.begin() + static_cast<std::ptrdiff_t>(count));
    const std::vector<std::string> current(lines.begin() + SteadyTurnover, lines.end());
    std::vector<std::string> previous;
    std::vector<std::string> pending;
    for (auto _ : state) {
        state.PauseTiming();
        previous = before;
        pending.clear();
        state.ResumeTiming();
        Bookkeeping(current, previous, pending);
        benchmark::DoNotOptimize(pending.data());
    }
    if (pending.size() != SteadyTurnover)
        state.SkipWithError("not exactly the arrived lines became pending");
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * count));
}

} // namespace

BENCHMARK(BM_BookkeepingFirstCycle)->Arg(1000)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BookkeepingSteadyCycle)->Arg(1000)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond);
