// The watch's transition table: every state has one row for every event, each event leads where the
// behaviour of the watch says, and the controller, driven event by event, goes where its row says.
#include "app/watch.h"
#include "app/watch_states.h"
#include "held_stage_runner.h"
#include "recording_view.h"
#include "support/valid_settings.h"

#include <gtest/gtest.h>

#include <set>
#include <utility>

namespace {

using S = TWatchState;
using E = TWatchEvent;
using A = TWatchAction;

constexpr S AllStates[] = {S::Stopped,           S::Ending, S::Held, S::Armed, S::Running, S::WaitingForMail,
                           S::WaitingToReconnect};
constexpr E AllEvents[] = {E::Start,       E::Edit,           E::Tick, E::StageDone,
                           E::MailWaiting, E::ConnectionLost, E::Quit};
static_assert(std::size(AllStates) == WatchStateCount && std::size(AllEvents) == WatchEventCount);

const char* Name(S state) {
    constexpr const char* names[] = {
        "Stopped", "Ending", "Held", "Armed", "Running", "WaitingForMail", "WaitingToReconnect"};
    return names[static_cast<std::size_t>(state)];
}

bool IsWatching(S state) {
    return state != S::Stopped && state != S::Ending;
}

// Something is out with the stage runner: a stage or a wait whose return is still to come.
bool SomethingOut(S state) {
    return state != S::Stopped && state != S::Armed;
}

std::vector<S> Targets(const TWatchTransition& row) {
    std::vector<S> targets;
    for (const S state : AllStates)
        if (Contains(row.To, state))
            targets.push_back(state);
    return targets;
}

// Every pair once: no event is lost in any state, and none is run by two rows.
TEST(WatchTable, HasOneRowForEveryStateAndEvent) {
    std::set<std::pair<S, E>> seen;
    for (const TWatchTransition& row : watch_table::Transitions)
        EXPECT_TRUE(seen.insert({row.From, row.On}).second) << Name(row.From) << " twice";
    EXPECT_EQ(seen.size(), WatchStateCount * WatchEventCount);
    for (const S state : AllStates)
        for (const E event : AllEvents) {
            const TWatchTransition& row = WatchTransition(state, event);
            EXPECT_EQ(row.From, state);
            EXPECT_EQ(row.On, event);
            EXPECT_FALSE(Targets(row).empty()) << Name(state);
        }
}

TEST(WatchTable, SaysWhatEachCommandDoesEverywhere) {
    for (const S state : AllStates) {
        SCOPED_TRACE(Name(state));
        // Start always watches; while something is out, the first cycle waits for it.
        for (const S next : Targets(WatchTransition(state, E::Start)))
            EXPECT_TRUE(IsWatching(next));
        EXPECT_EQ(WatchTransition(state, E::Start).Action, SomethingOut(state) ? A::HoldStart : A::Begin);
        // The edit command always stops watching; what is out is still to come back.
        const std::vector<S> afterEdit = Targets(WatchTransition(state, E::Edit));
        EXPECT_EQ(afterEdit, std::vector<S>{SomethingOut(state) ? S::Ending : S::Stopped});
        // The program's end leaves nothing to wait for.
        EXPECT_EQ(Targets(WatchTransition(state, E::Quit)), std::vector<S>{S::Stopped});
        // A tick never begins a cycle beside one that runs or an ended stage that is out; in the waits for
        // mail it wakes them.
        const TWatchTransition& tick = WatchTransition(state, E::Tick);
        const A tickAction = state == S::Armed                                              ? A::TryCycle
                             : state == S::WaitingForMail || state == S::WaitingToReconnect ? A::Wake
                                                                                            : A::Ignore;
        EXPECT_EQ(tick.Action, tickAction);
        if (state != S::Armed) {
            EXPECT_EQ(Targets(tick), std::vector<S>{state});
        }
    }
}

// A return of the runner is heard where it can come, and an ended cycle's is dropped.
TEST(WatchTable, HearsEveryReturnWhereItCanCome) {
    for (const E event : {E::StageDone, E::MailWaiting, E::ConnectionLost}) {
        // Nothing is out between cycles.
        EXPECT_EQ(WatchTransition(S::Armed, event).Action, A::Ignore);
        EXPECT_EQ(WatchTransition(S::Ending, event).Action, A::DropEnded);
        EXPECT_EQ(Targets(WatchTransition(S::Ending, event)), std::vector<S>{S::Stopped});
        EXPECT_EQ(WatchTransition(S::Held, event).Action, A::DropEndedAndBegin);
        EXPECT_EQ(WatchTransition(S::Stopped, event).Action, A::DropEnded); // after the program's end
    }
    EXPECT_EQ(WatchTransition(S::Running, E::StageDone).Action, A::Advance);
    EXPECT_EQ(WatchTransition(S::Running, E::MailWaiting).Action, A::Ignore);
    EXPECT_EQ(WatchTransition(S::WaitingForMail, E::StageDone).Action, A::Ignore);
    EXPECT_EQ(WatchTransition(S::WaitingForMail, E::MailWaiting).Action, A::AfterWait);
    EXPECT_EQ(WatchTransition(S::WaitingForMail, E::ConnectionLost).Action, A::Reconnect);
    EXPECT_EQ(WatchTransition(S::WaitingToReconnect, E::MailWaiting).Action, A::AfterWait);
    // A stage's result goes on with the cycle or ends it: polled, waiting for mail, or about to reconnect.
    EXPECT_EQ(Targets(WatchTransition(S::Running, E::StageDone)),
              (std::vector<S>{S::Armed, S::Running, S::WaitingForMail, S::WaitingToReconnect}));
    // A lost connection is made again at once, after a delay, or not in quiet hours.
    EXPECT_EQ(Targets(WatchTransition(S::WaitingForMail, E::ConnectionLost)),
              (std::vector<S>{S::Armed, S::Running, S::WaitingToReconnect}));
}

TEST(WatchTable, ReachesEveryStateFromStopped) {
    std::set<S> reached = {S::Stopped};
    for (bool grew = true; grew;) {
        grew = false;
        for (const TWatchTransition& row : watch_table::Transitions)
            if (reached.count(row.From))
                for (const S next : Targets(row))
                    grew |= reached.insert(next).second;
    }
    EXPECT_EQ(reached.size(), WatchStateCount);
}

// The controller driven event by event against a mailbox that refuses every connection: each event lands in
// a state its row allows, and the runner is handed exactly what the row's action hands it.
class WatchMachine : public testing::Test {
protected:
    void SetUp() override {
        watch.Settings = ValidSettings("127.0.0.1:1", "eva", "heslo");
        watch.CurrentHour = [this] { return hour; };
    }

    // Runs `event` through the public command or the runner that brings it, and checks the row.
    void Expect(E event, S expected, std::size_t held) {
        const S before = watch.State();
        switch (event) {
        case E::Start:
            watch.StartWatching();
            break;
        case E::Edit:
            watch.StopWatching();
            break;
        case E::Tick:
            watch.Timer2Timer();
            break;
        case E::StageDone:
            runner.Release(); // the login meets a closed port
            break;
        case E::Quit:
            watch.Quit();
            break;
        case E::MailWaiting:
        case E::ConnectionLost:
            FAIL() << "no wait for mail without a server that pushes";
        }
        SCOPED_TRACE(std::string(Name(before)) + " -> " + Name(watch.State()));
        EXPECT_TRUE(Contains(WatchTransition(before, event).To, watch.State()));
        EXPECT_EQ(watch.State(), expected);
        EXPECT_EQ(runner.Held(), held);
        EXPECT_EQ(watch.Watching(), IsWatching(expected));
        EXPECT_EQ(watch.StageRunning(), SomethingOut(expected));
        EXPECT_EQ(watch.CycleRunning(), expected == S::Running);
    }

    int hour = 12;
    TRecordingView view;
    THeldStageRunner runner;
    TWatchController watch{view, runner};
};

TEST_F(WatchMachine, HeldStartWaitsForTheEndedStage) {
    EXPECT_EQ(watch.State(), S::Stopped);
    Expect(E::Tick, S::Stopped, 0); // not watching: no cycle
    Expect(E::Start, S::Running, 1);
    Expect(E::Tick, S::Running, 1); // cycles never overlap
    Expect(E::Edit, S::Ending, 1);
    EXPECT_TRUE(view.stage.empty());
    Expect(E::Tick, S::Ending, 1);
    Expect(E::Start, S::Held, 1);
    Expect(E::Start, S::Held, 1);        // still the one stage of the ended cycle
    Expect(E::StageDone, S::Running, 1); // dropped; the first cycle logs in
    EXPECT_EQ(view.stage, watch_text::Connecting);
    Expect(E::StageDone, S::Armed, 0); // the login failed: the cycle ends, the timer runs
    EXPECT_EQ(view.stage, watch_text::ConnectFailed);
    EXPECT_TRUE(view.timerEnabled);
    Expect(E::Edit, S::Stopped, 0);
    EXPECT_FALSE(view.timerEnabled);
    EXPECT_EQ(view.stage, watch_text::ConnectFailed); // the last cycle's text stays
}

TEST_F(WatchMachine, QuietHoursKeepItArmed) {
    hour = 23;
    Expect(E::Start, S::Armed, 0);
    Expect(E::Tick, S::Armed, 0);
    hour = 8;
    Expect(E::Tick, S::Running, 1);
    Expect(E::StageDone, S::Armed, 0);
    Expect(E::Start, S::Running, 1); // Start again with nothing out: the first cycle at once
    Expect(E::Quit, S::Stopped, 1);
    Expect(E::StageDone, S::Stopped, 0); // what comes back after the end is dropped
    Expect(E::Start, S::Running, 1);
    Expect(E::Edit, S::Ending, 1);
    Expect(E::StageDone, S::Stopped, 0);
}

} // namespace
