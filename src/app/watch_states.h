#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <initializer_list>

// The states of the watch, the events that move it and what each event does in each state: the one table
// the controller (watch.h) runs. Every state has one row for every event.

enum class TWatchState : uint8_t {
    Stopped,            // not watching, nothing handed to the stage runner
    Ending,             // not watching; the stage or the wait of an ended cycle has not come back yet
    Held,               // watching since a Start that came while an ended stage or wait was out: the first
                        // cycle begins once it is back
    Armed,              // watching between cycles: the timer's next tick runs one (in quiet hours too)
    Running,            // a cycle runs: one of its network stages is out
    WaitingForMail,     // after a cycle, on the connection kept for the server's push (IMAP's IDLE)
    WaitingToReconnect, // after a lost push connection, the delay before a cycle makes it again
};
inline constexpr std::size_t WatchStateCount = 7;

enum class TWatchEvent : uint8_t {
    Start,          // the Start command
    Edit,           // the edit command
    Tick,           // a tick of the watch timer
    StageDone,      // a network stage of a cycle came back
    MailWaiting,    // the wait for mail came back: new mail, a tick's wake, or the reconnection delay over
    ConnectionLost, // the wait for mail came back with its connection lost
    Quit,           // the program ends: nothing that is out will be heard of again
};
inline constexpr std::size_t WatchEventCount = 7;

enum class TWatchAction : uint8_t {
    Ignore,            // nothing to do: no such event can come in this state, or it changes nothing
    Begin,             // Start with nothing out: arm the timer, then a cycle unless in quiet hours
    HoldStart,         // Start while something is out: end it, take the settings, begin once it is back
    Stop,              // timer off; end the running cycle or the wait (cancelled, its return dropped)
    TryCycle,          // a cycle now unless in quiet hours (the hours are told either way)
    Wake,              // end the wait for mail early; a cycle follows its return
    Advance,           // the stage's result: the next stage, or the cycle's end and what follows it
    DropEnded,         // the ended cycle's stage is back: keep what a server confirmed, close the connection
    DropEndedAndBegin, // as DropEnded, then the held first cycle (unless in quiet hours)
    AfterWait,         // the wait is back: a cycle on the kept connection (left alone in quiet hours)
    Reconnect,         // the push connection is lost: a cycle makes it again, at once or after a delay
    CancelAll,         // the program ends: every wait is cancelled
};

// A set of states, one bit each.
using TWatchStates = uint8_t;
constexpr TWatchStates StatesOf(std::initializer_list<TWatchState> states) {
    TWatchStates set = 0;
    for (const TWatchState state : states)
        set = static_cast<TWatchStates>(set | (1u << static_cast<unsigned>(state)));
    return set;
}
constexpr bool Contains(TWatchStates set, TWatchState state) {
    return ((static_cast<unsigned>(set) >> static_cast<unsigned>(state)) & 1u) != 0;
}

// One row: in `From`, `On` runs `Action`, which leads to one of `To` (more than one where the action's
// outcome decides: the quiet hours, the cycle's result, whether the server can push).
struct TWatchTransition {
    TWatchState From;
    TWatchEvent On;
    TWatchAction Action;
    TWatchStates To;
};

namespace watch_table {
using S = TWatchState;
using E = TWatchEvent;
using A = TWatchAction;
inline constexpr TWatchStates AfterCycle = StatesOf({S::Armed, S::WaitingForMail, S::WaitingToReconnect});
inline constexpr TWatchStates CycleOrQuiet = StatesOf({S::Running, S::Armed});

// clang-format off
inline constexpr std::array<TWatchTransition, WatchStateCount * WatchEventCount> Transitions{{
    {S::Stopped, E::Start,          A::Begin,             CycleOrQuiet},
    {S::Stopped, E::Edit,           A::Stop,              StatesOf({S::Stopped})},
    {S::Stopped, E::Tick,           A::Ignore,            StatesOf({S::Stopped})},
    // after Quit, what was out may still come back
    {S::Stopped, E::StageDone,      A::DropEnded,         StatesOf({S::Stopped})},
    {S::Stopped, E::MailWaiting,    A::DropEnded,         StatesOf({S::Stopped})},
    {S::Stopped, E::ConnectionLost, A::DropEnded,         StatesOf({S::Stopped})},
    {S::Stopped, E::Quit,           A::CancelAll,         StatesOf({S::Stopped})},

    {S::Ending, E::Start,           A::HoldStart,         StatesOf({S::Held})},
    {S::Ending, E::Edit,            A::Stop,              StatesOf({S::Ending})},
    {S::Ending, E::Tick,            A::Ignore,            StatesOf({S::Ending})},
    {S::Ending, E::StageDone,       A::DropEnded,         StatesOf({S::Stopped})},
    {S::Ending, E::MailWaiting,     A::DropEnded,         StatesOf({S::Stopped})},
    {S::Ending, E::ConnectionLost,  A::DropEnded,         StatesOf({S::Stopped})},
    {S::Ending, E::Quit,            A::CancelAll,         StatesOf({S::Stopped})},

    {S::Held, E::Start,             A::HoldStart,         StatesOf({S::Held})},
    {S::Held, E::Edit,              A::Stop,              StatesOf({S::Ending})},
    {S::Held, E::Tick,              A::Ignore,            StatesOf({S::Held})},
    {S::Held, E::StageDone,         A::DropEndedAndBegin, CycleOrQuiet},
    {S::Held, E::MailWaiting,       A::DropEndedAndBegin, CycleOrQuiet},
    {S::Held, E::ConnectionLost,    A::DropEndedAndBegin, CycleOrQuiet},
    {S::Held, E::Quit,              A::CancelAll,         StatesOf({S::Stopped})},

    {S::Armed, E::Start,            A::Begin,             CycleOrQuiet},
    {S::Armed, E::Edit,             A::Stop,              StatesOf({S::Stopped})},
    {S::Armed, E::Tick,             A::TryCycle,          CycleOrQuiet},
    {S::Armed, E::StageDone,        A::Ignore,            StatesOf({S::Armed})}, // nothing is out
    {S::Armed, E::MailWaiting,      A::Ignore,            StatesOf({S::Armed})},
    {S::Armed, E::ConnectionLost,   A::Ignore,            StatesOf({S::Armed})},
    {S::Armed, E::Quit,             A::CancelAll,         StatesOf({S::Stopped})},

    {S::Running, E::Start,          A::HoldStart,         StatesOf({S::Held})},
    {S::Running, E::Edit,           A::Stop,              StatesOf({S::Ending})},
    {S::Running, E::Tick,           A::Ignore,            StatesOf({S::Running})}, // cycles never overlap
    {S::Running, E::StageDone,      A::Advance,           static_cast<TWatchStates>(AfterCycle | StatesOf({S::Running}))},
    {S::Running, E::MailWaiting,    A::Ignore,            StatesOf({S::Running})}, // no wait is out
    {S::Running, E::ConnectionLost, A::Ignore,            StatesOf({S::Running})},
    {S::Running, E::Quit,           A::CancelAll,         StatesOf({S::Stopped})},

    {S::WaitingForMail, E::Start,          A::HoldStart,  StatesOf({S::Held})},
    {S::WaitingForMail, E::Edit,           A::Stop,       StatesOf({S::Ending})},
    {S::WaitingForMail, E::Tick,           A::Wake,       StatesOf({S::WaitingForMail})},
    {S::WaitingForMail, E::StageDone,      A::Ignore,     StatesOf({S::WaitingForMail})}, // no stage is out
    {S::WaitingForMail, E::MailWaiting,    A::AfterWait,  CycleOrQuiet},
    {S::WaitingForMail, E::ConnectionLost, A::Reconnect,  static_cast<TWatchStates>(CycleOrQuiet | StatesOf({S::WaitingToReconnect}))},
    {S::WaitingForMail, E::Quit,           A::CancelAll,  StatesOf({S::Stopped})},

    {S::WaitingToReconnect, E::Start,          A::HoldStart, StatesOf({S::Held})},
    {S::WaitingToReconnect, E::Edit,           A::Stop,      StatesOf({S::Ending})},
    {S::WaitingToReconnect, E::Tick,           A::Wake,      StatesOf({S::WaitingToReconnect})},
    {S::WaitingToReconnect, E::StageDone,      A::Ignore,    StatesOf({S::WaitingToReconnect})}, // no stage is out
    {S::WaitingToReconnect, E::MailWaiting,    A::AfterWait, CycleOrQuiet},
    // the delay has no connection to lose
    {S::WaitingToReconnect, E::ConnectionLost, A::Ignore,    StatesOf({S::WaitingToReconnect})},
    {S::WaitingToReconnect, E::Quit,           A::CancelAll, StatesOf({S::Stopped})},
}};
// clang-format on
} // namespace watch_table

// Every state has exactly one row for every event.
constexpr bool EveryPairOnce() {
    for (std::size_t state = 0; state < WatchStateCount; ++state)
        for (std::size_t event = 0; event < WatchEventCount; ++event) {
            std::size_t rows = 0;
            for (const TWatchTransition& row : watch_table::Transitions)
                rows +=
                    static_cast<std::size_t>(row.From) == state && static_cast<std::size_t>(row.On) == event;
            if (rows != 1)
                return false;
        }
    return true;
}
static_assert(EveryPairOnce());

// The row of `state` and `event`.
constexpr const TWatchTransition& WatchTransition(TWatchState state, TWatchEvent event) {
    for (const TWatchTransition& row : watch_table::Transitions)
        if (row.From == state && row.On == event)
            return row;
    return watch_table::Transitions.front(); // never: EveryPairOnce
}
