/*
 * Cuts both scans of a steady cycle from one run of generated lines, so that they agree line for
 * line where they overlap.
 */
#include "bookkeeping_cases.h"

#include "sample_mail.h"

#include "mailbox/mailbox.h"

namespace {

// Messages that arrive, and as many that leave, between two steady cycles.
constexpr std::size_t SteadyTurnover = 5;

} // namespace

TBookkeepingCase FirstCycleCase(std::size_t count) {
    return {{}, SampleSummaryLines(count), count, {}, {}};
}

TBookkeepingCase SteadyCycleCase(std::size_t count) {
    std::vector<std::string> lines = SampleSummaryLines(count + SteadyTurnover);
    const auto turnover = static_cast<std::ptrdiff_t>(SteadyTurnover);
    std::vector<std::string> previous(lines.begin(), lines.end() - turnover);
    lines.erase(lines.begin(), lines.begin() + turnover);
    std::vector<std::string> read(lines.end() - turnover, lines.end());
    std::vector<uint32_t> places;
    for (std::size_t place = SteadyTurnover; place < count; ++place)
        places.push_back(static_cast<uint32_t>(place));
    places.resize(count, TMailbox::ReadNow);
    return {std::move(previous), std::move(lines), SteadyTurnover, std::move(read), std::move(places)};
}
