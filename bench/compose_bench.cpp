/*
 * Times ComposeSmsText on 100, 1,000 and 10,000 pending lines, with the notice built once before
 * the loop; items are the pending lines, not the ten times larger mailbox size.
 */
#include "compose_case.h"

#include "sms/compose.h"

#include <benchmark/benchmark.h>

namespace {

void BM_ComposeSmsText(benchmark::State& state) {
    const TComposeCase notice = ComposeCase(static_cast<std::size_t>(state.range(0)));
    for (auto _ : state)
        benchmark::DoNotOptimize(ComposeSmsText(notice.format, notice.mailboxSize, notice.pending));
    state.SetItemsProcessed(state.iterations() *
                            static_cast<benchmark::IterationCount>(notice.pending.size()));
}

} // namespace

BENCHMARK(BM_ComposeSmsText)->Arg(100)->Arg(1000)->Arg(10000)->Unit(benchmark::kMicrosecond);
