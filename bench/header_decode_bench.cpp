#include "sample_mail.h"

#include "sms/header_decode.h"

#include <benchmark/benchmark.h>

namespace {

// The subjects of a generated mailbox: plain text and Q and B encoded words in ISO-8859-2, windows-1250,
// ISO-8859-1 and UTF-8.
void BM_DecodeHeaderText(benchmark::State& state) {
    std::vector<std::string> subjects;
    std::size_t bytes = 0;
    for (std::size_t index = 0; index < 1000; ++index) {
        subjects.push_back(SampleSubject(index));
        bytes += subjects.back().size();
    }
    for (auto _ : state)
        for (const std::string& subject : subjects)
            benchmark::DoNotOptimize(DecodeHeaderText(subject));
    state.SetItemsProcessed(state.iterations() * static_cast<benchmark::IterationCount>(subjects.size()));
    state.SetBytesProcessed(state.iterations() * static_cast<benchmark::IterationCount>(bytes));
}

} // namespace

BENCHMARK(BM_DecodeHeaderText)->Unit(benchmark::kMicrosecond);
