// Counts the instructions of one step whose work grows with the mailbox, for bench/run to run under
// callgrind, which then counts only while the step runs:
//
//   valgrind --tool=callgrind --instr-atstart=no --collect-atstart=no pipster_instruction_count STEP COUNT
//
// STEP is BookkeepingFirstCycle, BookkeepingSteadyCycle (a scan that continued the last),
// BookkeepingSteadyWholeScan or ComposeSmsText; COUNT the lines.
// Time per line also grows with the caches a larger list outgrows, which hides how the work itself
// grows; the count of instructions sees no cache, so a step doing linear work shows the same count per
// line at every size.
#include "bookkeeping_cases.h"
#include "compose_case.h"

#include "app/bookkeeping.h"
#include "sms/compose.h"

#include <valgrind/callgrind.h>

#include <cstdio>
#include <cstdlib>
#include <string_view>

namespace {

template <typename Step> void Count(Step step) {
    CALLGRIND_START_INSTRUMENTATION;
    CALLGRIND_TOGGLE_COLLECT;
    step();
    CALLGRIND_TOGGLE_COLLECT;
    CALLGRIND_STOP_INSTRUMENTATION;
}

bool CountBookkeeping(const TBookkeepingCase& cycle, bool continued) {
    TSeenLines previous;
    std::vector<std::string> pending;
    previous.Take(1, cycle.previous, nullptr, pending);
    pending.clear();
    Count([&] {
        if (continued)
            previous.Take(2, cycle.read, &cycle.places, pending);
        else
            previous.Take(2, cycle.current, nullptr, pending);
    });
    return pending.size() == cycle.arrived;
}

bool CountCompose(const TComposeCase& notice) {
    // The first composition of a run also builds what ICU builds once (its transliterator, the tables of
    // each character set and script); that work does not grow with the lines, so it is done before.
    std::string text = ComposeSmsText(notice.format, notice.mailboxSize, notice.pending);
    Count([&] { text = ComposeSmsText(notice.format, notice.mailboxSize, notice.pending); });
    return !text.empty();
}

bool CountStep(std::string_view step, std::size_t count) {
    if (step == "BookkeepingFirstCycle")
        return CountBookkeeping(FirstCycleCase(count), false);
    if (step == "BookkeepingSteadyCycle")
        return CountBookkeeping(SteadyCycleCase(count), true);
    if (step == "BookkeepingSteadyWholeScan")
        return CountBookkeeping(SteadyCycleCase(count), false);
    if (step == "ComposeSmsText")
        return CountCompose(ComposeCase(count));
    std::fprintf(stderr, "unknown step %.*s\n", static_cast<int>(step.size()), step.data());
    return false;
}

} // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: pipster_instruction_count STEP COUNT\n");
        return 2;
    }
    if (!RUNNING_ON_VALGRIND) {
        std::fprintf(stderr, "pipster_instruction_count counts only under valgrind --tool=callgrind\n");
        return 2;
    }
    if (!CountStep(argv[1], std::strtoul(argv[2], nullptr, 10))) {
        std::fprintf(stderr, "the counted step gave a wrong result\n");
        return 1;
    }
    return 0;
}
