#pragma once

#include "app/bookkeeping.h"
#include "app/failure_sentence.h"
#include "app/mailboxes.h"
#include "app/settings.h"
#include "app/stage_runner.h"
#include "app/view.h"
#include "app/watch_states.h"
#include "net/socket_posix.h"
#include "submission/mail.h"
#include "submission/smtp.h"

#include <chrono>
#include <deque>
#include <exception>
#include <functional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

// Status texts of the watch (UTF-8).
namespace watch_text {
inline constexpr std::string_view Active = "Aktivní";
inline constexpr std::string_view Connecting = "Připojuji se k poštovnímu serveru...";
inline constexpr std::string_view ConnectFailed = "Nepodařilo se připojit k poštovnímu serveru !!!";
inline constexpr std::string_view Scanning = "Zjišťuji nové e-maily..";
inline constexpr std::string_view ScanFailed = "Nepodařilo se zjistit nové e-maily !!";
inline constexpr std::string_view Disconnecting = "Odpojuji se od poštovního serveru...";
inline constexpr std::string_view DisconnectFailed = "Nepodařilo se odpojit od poštovního serveru !!!";
inline constexpr std::string_view Sending = "Odesílám SMS na Váš mobilní telefon...";
inline constexpr std::string_view SendFailed = "Nepodařilo se odeslat SMS na Váš mobilní telefon !!!";
// A failure between the network stages, which no input is expected to cause.
inline constexpr std::string_view ProcessingFailed = "Nepodařilo se zpracovat nové e-maily !!!";
} // namespace watch_text

// How long the watch waits before it logs in again after the `failures`-th time in a row that an IMAP
// connection kept for IDLE was lost or could not be made again: not at all the first time, then `first`,
// doubling each time up to `ceiling`.
std::chrono::milliseconds ReconnectDelay(int failures, std::chrono::milliseconds first,
                                         std::chrono::milliseconds ceiling);

// Quiet hours: checks are allowed at `hour` (0 to 23) unless it lies strictly between QuietFrom and QuietTo
// (both 1 to 24), the span running over midnight when QuietFrom > QuietTo.
bool IsActiveHour(int hour, int quietFrom, int quietTo);

// "Do 7:00 h - neaktivní"
std::string QuietHoursText(int quietTo);

// "Pipster (Počet nových e-mailů...3)"
std::string MailCountHint(std::size_t count);

// The watch: one cycle per tick of the watch timer. A cycle tests the quiet hours, logs into the mailbox,
// scans its headers, logs out, works out which messages are new and sends one SMS notice for them. It owns
// the mail components, the settings record, the three lists and the cancel signal its components watch; it
// shows everything through the view. The network stages run through the stage runner one at a time, each
// guarded on its own: a failure shows the stage's text, and its reason as the tooltip (the user's sentence,
// failure_sentence.h), and ends the cycle. The view hears of each change of that reason between cycles.
// Every cycle works with the copy of the settings it took when it began. A cycle ends with the timer
// re-armed while the program watches; cycles never overlap, not even with a stage of an ended cycle that
// has not come back yet.
// The mailbox is read through the one mailbox interface (mailbox.h), whatever the protocol the server field
// names. Where the server can push (IMAP's IDLE), the connection stays open after the scan and waits for
// mail between cycles, as a stage of its own with an empty panel 1: a new message, or a tick of the timer,
// ends the wait and runs a cycle at once on the same connection; elsewhere the timer alone runs cycles. A
// connection lost meanwhile is made again by a cycle, at once the first time and after ReconnectDelay when
// that keeps failing (a failed cycle waits the same way); the timer's ticks still run their cycles. The edit
// command ends the IDLE at once (DONE, LOGOUT, closed).
// Its states and what each event does in each of them are the table of watch_states.h: every public command
// and every return of the stage runner is one event, run through that table one at a time (an event raised
// while another runs, as a stage that comes back at once does, runs right after it).
class TWatchController {
public:
    TWatchController(TWatchView& view, TStageRunner& runner);
    // Quit: what is still out is not heard of again.
    ~TWatchController();
    TWatchController(const TWatchController&) = delete;
    TWatchController& operator=(const TWatchController&) = delete;

    // The settings taken by the last Start.
    TSettings Settings;
    // The lines of the messages the latest scan read, in mailbox order: every message at a scan that read
    // them all, the new ones at a scan that continued the one before. Emptied by Start and as the
    // connection begins to wait for mail: no message's text is held while the program waits.
    std::vector<std::string> CurrentList;
    // The messages of the mailbox at the latest scan.
    std::size_t MailCount = 0;
    std::vector<std::string> PendingList; // seen, not yet notified by a successful send
    TSeenLines PreviousList;              // the last scan whose network stages all succeeded
    bool InActiveHours = false;
    // The local hour now, 0 to 23; tests fix it.
    std::function<int()> CurrentHour;
    // The waits before a connection kept for the server's push is made again; tests shorten them.
    std::chrono::milliseconds ReconnectFirstDelay{std::chrono::seconds(2)};
    std::chrono::milliseconds ReconnectCeiling{std::chrono::minutes(5)};

    // Start: arms the timer at the interval, resets the count and the hint, tests the hours and runs the
    // first cycle at once. A cycle still running is ended first, as the edit command ends it; while the
    // stage of an ended cycle has not come back, the first cycle begins the moment it has. The lists of
    // earlier watching stay, so nothing seen before is notified again.
    void StartWatching() { On(TWatchEvent::Start); }
    // The edit command: the timer stops and a running cycle ends at once. Its network wait is cancelled and
    // what its stage brings back is dropped (no bookkeeping, no count), except a notice whose hand-over the
    // SMTP server has confirmed: that empties PendingList as a finished send does. Panel 1 is cleared then;
    // without a running cycle it keeps the last cycle's text.
    void StopWatching() { On(TWatchEvent::Edit); }
    // One tick of the watch timer.
    void Timer2Timer() { On(TWatchEvent::Tick); }
    // The program ends: every wait is cancelled and nothing is shown any more.
    void Quit() { On(TWatchEvent::Quit); }

    TWatchState State() const { return state_; }
    bool Watching() const;
    // A cycle has begun and neither ended nor been ended by the edit command.
    bool CycleRunning() const { return state_ == TWatchState::Running; }
    // A stage has been handed to the runner and has not come back yet, its cycle running or ended, or the
    // wait between cycles (for mail, or before a reconnection) runs.
    bool StageRunning() const;
    // The connection kept for the server's push waits for mail, or the watch waits to make it again.
    bool WaitingForMail() const { return waiting_ != TWaiting::None; }
    bool Idling() const { return waiting_ == TWaiting::Idle; }
    // The settings of the running or the last cycle, as it took them when it began.
    const TSettings& CycleSettings() const { return cycle_; }

    void CheckActiveHours();

    T_Pop3& pop() { return mailboxes_.Pop3; }
    T_Imap& imap() { return mailboxes_.Imap; }
    T_SMTP& smtp() { return smtp_; }
    T_Mail& mail() { return mail_; }

private:
    // Runs `event` through the table, or after the one that runs now.
    void On(TWatchEvent event);
    TWatchState Act(TWatchAction action);

    // The actions of the table; each gives the state it leads to.
    TWatchState Begin();
    TWatchState HoldStart();
    TWatchState Stop();
    TWatchState TryCycle();
    TWatchState Wake();
    TWatchState Advance();
    TWatchState DropEnded();
    TWatchState DropEndedAndBegin();
    TWatchState AfterWait();
    TWatchState Reconnect();
    TWatchState CancelAll();

    // What Start does besides ending what runs: the count, the hint, the hours, the timer.
    void TakeStart();
    TWatchState BeginCycle();
    TWatchState LogIn();
    // After a cycle: the wait for mail on the kept connection, the wait before it is made again, or the
    // timer alone.
    TWatchState WaitForMail();
    TWatchState Idle();
    TWatchState WaitBeforeReconnecting(std::chrono::milliseconds delay);
    // A cycle after the wait unless in quiet hours, when the kept connection is not wanted before one is.
    TWatchState CycleAfterWait();
    // `next` runs once `stage` has succeeded in a running cycle; `keepWhenEnded` once it has succeeded
    // after the edit command ended its cycle.
    TWatchState RunStage(std::string_view running, std::string_view failed, std::function<void()> stage,
                         std::function<TWatchState()> next, std::function<void()> keepWhenEnded = nullptr);
    void DropConnection();
    std::string FailedServer(std::string_view failed) const;
    void OfferTrust(std::exception_ptr failure, const std::string& server);
    TWatchState Scan();
    TWatchState Disconnect();
    TWatchState TakeScan();
    TWatchState SendNotice();
    TWatchState EndCycle(std::string_view stageText, std::string_view reason);
    void EndRunningCycle();
    void EndWaiting();
    void ShowStage(std::string_view text, std::string_view reason);

    TWatchView& view_;
    TStageRunner& runner_;
    // Raised by the edit command, reset as a cycle begins: only then does no wait watch it.
    sockets::CancelSignal cancel_;
    // Raised to end the wait for mail (or the wait before a reconnection) when a cycle is due.
    sockets::CancelSignal wake_;
    // The mail components, owned here and freed in the reverse order of these lines: each before the
    // signals it watches, the mail before the SMTP it links to, from which it unlinks itself.
    TMailboxes mailboxes_{&cancel_};
    // The mailbox of the running or last cycle.
    TMailbox* mailbox_ = &mailboxes_.Pop3;
    T_SMTP smtp_{nullptr};
    T_Mail mail_{nullptr};
    TSettings cycle_;
    TWatchState state_ = TWatchState::Stopped;
    // Events raised while one runs, in their order.
    std::deque<TWatchEvent> events_;
    bool acting_ = false;
    // What the cycle's stage that came back last brought: kept until its StageDone runs.
    struct TStageReturn {
        std::string_view Failed;
        std::function<TWatchState()> Next;
        std::function<void()> KeepWhenEnded;
        std::exception_ptr Failure;
    };
    TStageReturn stageReturn_;
    // Which wait is out with the runner, if one is: kept until it has come back, the edit command or Start
    // notwithstanding.
    enum class TWaiting { None, Idle, Reconnect };
    TWaiting waiting_ = TWaiting::None;
    // The server could push at the last login since Start: a lost connection is made again.
    bool pushWanted_ = false;
    // Of the latest scan, until its bookkeeping: its number, and the places of its messages in the scan it
    // continued, if it did.
    uint64_t scanNumber_ = 0;
    bool scanContinued_ = false;
    std::vector<uint32_t> scanPlaces_;
    // The server counted more messages than the latest scan delivered. Which ones it left out, no
    // count tells: the lines of the scans before that this one lacks stay known (as many as a mailbox may
    // hold), so that a message left out once is not new when it comes back.
    bool missedSome_ = false;
    // Written by the wait for mail, read once it has come back.
    bool idleLost_ = false;
    std::chrono::steady_clock::time_point idleSince_;
    int reconnectFailures_ = 0;
    // The sentence of the last cycle's failure, empty after a cycle that ended well; a failure is told again
    // after Start even when it is the same.
    std::string lastFailure_;
    bool cycleEndedSinceStart_ = false;
    // The fingerprints of the certificates offered for trust in this run: each is offered once.
    std::set<std::string> offeredCertificates_;
};
