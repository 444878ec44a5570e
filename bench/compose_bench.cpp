#include "compose_case.h"

#include "sms/compose.h"

#include <benchmark/benchmark.h>

namespace {

void Compose(benchmark::State& state, const TComposeCase& notice) {
    for (auto _ : state)
        benchmark::DoNotOptimize(ComposeSmsText(notice.format, notice.mailboxSize, notice.pending));
    state.SetItemsProcessed(state.iterations() *
                            static_cast<benchmark::IterationCount>(notice.pending.size()));
}

void BM_ComposeSmsText(benchmark::State& state) {
    Compose(state, ComposeCase(static_cast<std::size_t>(state.range(0))));
}

// Today's mail: every subject in UTF-8, each written in Latin letters by ICU's transliterator, which is
// built once, before the first iteration (the warm-up run below).
void BM_ComposeSmsTextUtf8Subjects(benchmark::State& state) {
    const TComposeCase notice =
        ComposeCaseWithSubjects(static_cast<std::size_t>(state.range(0)), SampleUtf8Subject);
    benchmark::DoNotOptimize(ComposeSmsText(notice.format, notice.mailboxSize, notice.pending));
    Compose(state, notice);
}

// The same subjects as plain ASCII text of the same length.
void BM_ComposeSmsTextPlainSubjects(benchmark::State& state) {
    Compose(state, ComposeCaseWithSubjects(static_cast<std::size_t>(state.range(0)), SamplePlainSubject));
}

} // namespace

BENCHMARK(BM_ComposeSmsText)->Arg(100)->Arg(1000)->Arg(10000)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ComposeSmsTextUtf8Subjects)->Arg(1000)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ComposeSmsTextPlainSubjects)->Arg(1000)->Unit(benchmark::kMicrosecond);
