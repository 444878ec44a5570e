#include "bookkeeping_cases.h"

#include "sample_mail.h"

namespace {

// Messages that arrive, and as many that leave, between two steady cycles.
constexpr std::size_t SteadyTurnover = 5;

} // namespace

TBookkeepingCase FirstCycleCase(std::size_t count) {
    return {{}, SampleSummaryLines(count), count};
}

TBookkeepingCase SteadyCycleCase(std::size_t count) {
    std::vector<std::string> lines = SampleSummaryLines(count + SteadyTurnover);
    const auto turnover = static_cast<std::ptrdiff_t>(SteadyTurnover);
    std::vector<std::string> previous(lines.begin(), lines.end() - turnover);
    lines.erase(lines.begin(), lines.begin() + turnover);
    return {std::move(previous), std::move(lines), SteadyTurnover};
}
