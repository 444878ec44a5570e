#include "sample_mail.h"

#include "sms/compose.h"
#include "sms/format.h"

#include <benchmark/benchmark.h>

namespace {

// The notice of the first cycle on a full mailbox: many pending lines, every detail chosen.
void BM_ComposeSmsText(benchmark::State& state) {
    const auto count = static_cast<std::size_t>(state.range(0));
    const std::vector<std::string> pending = SampleSummaryLines(count);
    TSmsFormat format = DefaultSmsFormat();
    format.IncludeSeconds = true;
    for (auto _ : state)
        benchmark::DoNotOptimize(ComposeSmsText(format, 10 * count, pending));
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * count));
}

} // namespace

BENCHMARK(BM_ComposeSmsText)->Arg(100)->Arg(1000)->Arg(10000)->Unit(benchmark::kMicrosecond);
