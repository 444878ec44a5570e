#pragma once

#include "app/failure_sentence.h"
#include "app/settings.h"
#include "app/stage_runner.h"
#include "app/view.h"
#include "net/component.h"
#include "net/socket_posix.h"

#include <chrono>
#include <exception>
#include <functional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

class T_Imap;
class T_Mail;
class T_Pop3;
class T_SMTP;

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
// An IMAP mailbox (the server field's IMAP forms) is read the same way. Where the server offers IDLE, the
// connection stays open after the scan and waits in IDLE between cycles, as a stage of its own with an
// empty panel 1: a new message, or a tick of the timer, ends the IDLE and runs a cycle at once on the
// same connection. A connection lost meanwhile is made again by a cycle, at once the first time and after
// ReconnectDelay when that keeps failing (a failed cycle waits the same way); the timer's ticks still run
// their cycles. The edit command ends the IDLE at once (DONE, LOGOUT, closed).
class TWatchController : public TComponent {
public:
    TWatchController(TWatchView& view, TStageRunner& runner);
    ~TWatchController() override;

    // The settings taken by the last Start.
    TSettings Settings;
    std::vector<std::string> CurrentList;  // the latest scan, in mailbox order
    std::vector<std::string> PendingList;  // seen, not yet notified by a successful send
    std::vector<std::string> PreviousList; // the last scan whose network stages all succeeded
    bool InActiveHours = false;
    // The local hour now, 0 to 23; tests fix it.
    std::function<int()> CurrentHour;
    // The waits before an IMAP connection kept for IDLE is made again; tests shorten them.
    std::chrono::milliseconds ReconnectFirstDelay{std::chrono::seconds(2)};
    std::chrono::milliseconds ReconnectCeiling{std::chrono::minutes(5)};

    // Start: arms the timer at the interval, resets the count and the hint, tests the hours and runs the
    // first cycle at once. A cycle still running is ended first, as the edit command ends it; while the
    // stage of an ended cycle has not come back, the first cycle begins the moment it has. The lists of
    // earlier watching stay, so nothing seen before is notified again.
    void StartWatching();
    // The edit command: the timer stops and a running cycle ends at once. Its network wait is cancelled and
    // what its stage brings back is dropped (no bookkeeping, no count), except a notice whose hand-over the
    // SMTP server has confirmed: that empties PendingList as a finished send does. Panel 1 is cleared then;
    // without a running cycle it keeps the last cycle's text.
    void StopWatching();
    bool Watching() const { return watching_; }
    // A cycle has begun and neither ended nor been ended by the edit command.
    bool CycleRunning() const { return cycleRunning_; }
    // A stage has been handed to the runner and has not come back yet, its cycle running or ended, or the
    // wait between cycles (IDLE, or the wait before a reconnection) runs.
    bool StageRunning() const { return stageRunning_; }
    // The IMAP connection waits in IDLE, or the watch waits to make it again.
    bool WaitingForMail() const { return waiting_ != TWaiting::None; }
    bool Idling() const { return waiting_ == TWaiting::Idle; }
    // The settings of the running or the last cycle, as it took them when it began.
    const TSettings& CycleSettings() const { return cycle_; }

    void CheckActiveHours();
    // One tick of the watch timer.
    void Timer2Timer();

    T_Pop3& pop() { return *pop_; }
    T_Imap& imap() { return *imap_; }
    T_SMTP& smtp() { return *smtp_; }
    T_Mail& mail() { return *mail_; }

private:
    void BeginCycle();
    void LogIn();
    // After a cycle: IDLE on the kept connection, or the wait before it is made again.
    void WaitForMail();
    void Idle();
    void WaitBeforeReconnecting(std::chrono::milliseconds delay);
    void WaitDone(bool lost);
    // `next` runs once `stage` has succeeded in a running cycle; `keepWhenEnded` once it has succeeded
    // after the edit command ended its cycle.
    void RunStage(std::string_view running, std::string_view failed, std::function<void()> stage,
                  std::function<void()> next, std::function<void()> keepWhenEnded = nullptr);
    void StageDone(std::string_view failed, const std::function<void()>& next,
                   const std::function<void()>& keepWhenEnded, std::exception_ptr failure);
    void DropConnection();
    std::string FailedServer(std::string_view failed) const;
    void OfferTrust(std::exception_ptr failure, const std::string& server);
    void Scan();
    void Disconnect();
    void TakeScan();
    void SendNotice();
    void EndCycle(std::string_view stageText, std::string_view reason);
    void EndRunningCycle();
    void EndWaiting();
    void ShowStage(std::string_view text, std::string_view reason);

    TWatchView& view_;
    TStageRunner& runner_;
    // Raised by the edit command, reset as a cycle begins: only then does no wait watch it.
    sockets::CancelSignal cancel_;
    // Raised to end the IDLE (or the wait before a reconnection) when a cycle is due.
    sockets::CancelSignal wake_;
    T_Pop3* pop_;
    T_Imap* imap_;
    T_SMTP* smtp_;
    T_Mail* mail_;
    TSettings cycle_;
    bool watching_ = false;
    bool cycleRunning_ = false;
    bool stageRunning_ = false;
    // Start came while an ended cycle's stage had not come back: the first cycle waits for it.
    bool startHeld_ = false;
    // The running or last cycle reads an IMAP mailbox.
    bool imapCycle_ = false;
    // The IMAP server listed IDLE at the last login since Start: a lost connection is made again.
    bool pushWanted_ = false;
    enum class TWaiting { None, Idle, Reconnect };
    TWaiting waiting_ = TWaiting::None;
    // The IMAP server counted more messages than the latest scan delivered. Which ones it left out, no
    // count tells: the lines of the scans before that this one lacks stay known (as many as a mailbox may
    // hold), so that a message left out once is not new when it comes back.
    bool missedSome_ = false;
    // Written by the IDLE stage, read once it has come back.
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
