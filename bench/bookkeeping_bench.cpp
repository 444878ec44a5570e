#include "bookkeeping_cases.h"

#include "app/bookkeeping.h"

#include <benchmark/benchmark.h>

namespace {

// `continued`: the scan named the messages of the last by place, as a scan that reads only what changed.
void RunBookkeeping(benchmark::State& state, const TBookkeepingCase& cycle, bool continued = false) {
    TSeenLines seen;
    std::vector<std::string> pending;
    seen.Take(1, cycle.previous, nullptr, pending);
    for (auto _ : state) {
        state.PauseTiming();
        TSeenLines previous = seen;
        pending.clear();
        state.ResumeTiming();
        if (continued)
            previous.Take(2, cycle.read, &cycle.places, pending);
        else
            previous.Take(2, cycle.current, nullptr, pending);
        benchmark::DoNotOptimize(pending.data());
        state.PauseTiming();
        previous = {}; // freed outside the timing
        state.ResumeTiming();
    }
    if (pending.size() != cycle.arrived)
        state.SkipWithError("the lines found new are not the arrived ones");
    state.SetItemsProcessed(state.iterations() *
                            static_cast<benchmark::IterationCount>(cycle.current.size()));
}

void BM_BookkeepingFirstCycle(benchmark::State& state) {
    RunBookkeeping(state, FirstCycleCase(static_cast<std::size_t>(state.range(0))));
}

void BM_BookkeepingSteadyCycle(benchmark::State& state) {
    RunBookkeeping(state, SteadyCycleCase(static_cast<std::size_t>(state.range(0))), true);
}

void BM_BookkeepingSteadyWholeScan(benchmark::State& state) {
    RunBookkeeping(state, SteadyCycleCase(static_cast<std::size_t>(state.range(0))));
}

// The least any cycle does with its scan: one copy of the lines into an empty list. Its time per line
// shows what the caches alone add as the lists outgrow them.
void BM_CopyLines(benchmark::State& state) {
    const std::vector<std::string> lines = FirstCycleCase(static_cast<std::size_t>(state.range(0))).current;
    for (auto _ : state) {
        std::vector<std::string> copy = lines;
        benchmark::DoNotOptimize(copy.data());
        // Destroying the copied strings stays off the clock.
        state.PauseTiming();
        copy = {};
        state.ResumeTiming();
    }
    state.SetItemsProcessed(state.iterations() * static_cast<benchmark::IterationCount>(lines.size()));
}

} // namespace

BENCHMARK(BM_BookkeepingFirstCycle)->Arg(1000)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BookkeepingSteadyCycle)->Arg(1000)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BookkeepingSteadyWholeScan)->Arg(1000)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CopyLines)->Arg(1000)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond);
