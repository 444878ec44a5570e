#include "compose_case.h"
#include "sample_mail.h"

#include "sms/compose.h"

#include <benchmark/benchmark.h>

namespace {

void BM_ComposeSmsText(benchmark::State& state) {
    const auto count = static_cast<std::size_t>(state.range(0));
    const std::vector<std::string> pending = SampleSummaryLines(count);
    const TSmsFormat format = FullNoticeFormat();
    for (auto _ : state)
        benchmark::DoNotOptimize(ComposeSmsText(format, MailboxSizeFor(count), pending));
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * count));
}

} // namespace

BENCHMARK(BM_ComposeSmsText)->Arg(100)->Arg(1000)->Arg(10000)->Unit(benchmark::kMicrosecond);
