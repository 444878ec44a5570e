#include "app/watch.h"

#include "app/bookkeeping.h"
#include "app/dispatch.h"
#include "app/gateway.h"
#include "app/memory_policy.h"
#include "app/summary_line.h"
#include "app/trusted_certificates.h"
#include "mailbox/imap.h"
#include "mailbox/pop3.h"
#include "net/errors.h"
#include "sms/compose.h"
#include "submission/mail.h"
#include "submission/smtp.h"

#include <algorithm>
#include <ctime>
#include <stdexcept>
#include <utility>

namespace {

int LocalHourNow() {
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    return local.tm_hour;
}

// The login of the mailbox client with the cycle's settings; the stage gets copies, as it runs elsewhere.
std::function<void()> LoginStage(TMailbox* mailbox, const TSettings& cycle) {
    return [mailbox, host = cycle.Pop3Server, user = cycle.AccountName, password = cycle.Password] {
        mailbox->Hostname = host;
        mailbox->UserName = user;
        mailbox->Password = password;
        mailbox->Login();
    };
}

} // namespace

std::chrono::milliseconds ReconnectDelay(int failures, std::chrono::milliseconds first,
                                         std::chrono::milliseconds ceiling) {
    if (failures <= 1)
        return std::chrono::milliseconds::zero();
    std::chrono::milliseconds delay = first;
    for (int failure = 2; failure < failures && delay < ceiling; ++failure)
        delay *= 2;
    return std::min(delay, ceiling);
}

bool IsActiveHour(int hour, int quietFrom, int quietTo) {
    if (quietFrom <= quietTo)
        return hour <= quietFrom || hour >= quietTo;
    return quietTo <= hour && hour <= quietFrom;
}

std::string QuietHoursText(int quietTo) {
    return "Do " + std::to_string(quietTo) + ":00 h - neaktivní";
}

std::string MailCountHint(std::size_t count) {
    return "Pipster (Počet nových e-mailů..." + std::to_string(count) + ")";
}

TWatchController::TWatchController(TWatchView& view, TStageRunner& runner)
    : CurrentHour(LocalHourNow), view_(view), runner_(runner) {
    mail_.SetSMTP(&smtp_);
    mailboxes_.Pop3.QuitAfterScan = true; // the Disconnect stage follows every scan
    smtp_.SetCancelSignal(&cancel_);
}

TWatchController::~TWatchController() {
    Quit();
}

bool TWatchController::Watching() const {
    return state_ != TWatchState::Stopped && state_ != TWatchState::Ending;
}

bool TWatchController::StageRunning() const {
    return state_ != TWatchState::Stopped && state_ != TWatchState::Armed;
}

void TWatchController::On(TWatchEvent event) {
    events_.push_back(event);
    if (acting_)
        return; // runs once the event being run has led to its state
    acting_ = true;
    struct TActed {
        bool& acting;
        std::deque<TWatchEvent>& events;
        ~TActed() {
            acting = false;
            events.clear();
        }
    } acted{acting_, events_};
    while (!events_.empty()) {
        const TWatchTransition& row = WatchTransition(state_, events_.front());
        events_.pop_front();
        const TWatchState next = Act(row.Action);
        if (!Contains(row.To, next))
            throw std::logic_error("The watch left its transition table");
        state_ = next;
    }
}

TWatchState TWatchController::Act(TWatchAction action) {
    switch (action) {
    case TWatchAction::Ignore:
        return state_;
    case TWatchAction::Begin:
        return Begin();
    case TWatchAction::HoldStart:
        return HoldStart();
    case TWatchAction::Stop:
        return Stop();
    case TWatchAction::TryCycle:
        return TryCycle();
    case TWatchAction::Wake:
        return Wake();
    case TWatchAction::Advance:
        return Advance();
    case TWatchAction::DropEnded:
        return DropEnded();
    case TWatchAction::DropEndedAndBegin:
        return DropEndedAndBegin();
    case TWatchAction::AfterWait:
        return AfterWait();
    case TWatchAction::Reconnect:
        return Reconnect();
    case TWatchAction::CancelAll:
        return CancelAll();
    }
    return state_;
}

void TWatchController::CheckActiveHours() {
    InActiveHours = IsActiveHour(CurrentHour(), Settings.QuietFrom, Settings.QuietTo);
    if (InActiveHours) {
        view_.ShowActivity(watch_text::Active);
        return;
    }
    ShowStage("", "");
    view_.ShowActivity(QuietHoursText(Settings.QuietTo));
}

void TWatchController::TakeStart() {
    pushWanted_ = false;
    reconnectFailures_ = 0;
    cycleEndedSinceStart_ = false;
    view_.SetWatchInterval(Settings.IntervalMinutes * 60000);
    view_.ShowMailCount(0);
    view_.ShowTrayHint(MailCountHint(0));
    CheckActiveHours();
    std::vector<std::string>().swap(CurrentList);
    MailCount = 0;
    view_.SetWatchTimer(true);
}

TWatchState TWatchController::Begin() {
    TakeStart();
    return TryCycle();
}

// The first cycle logs in afresh, with the settings just taken, once what is out has come back.
TWatchState TWatchController::HoldStart() {
    EndRunningCycle();
    EndWaiting();
    TakeStart();
    return TWatchState::Held;
}

TWatchState TWatchController::Stop() {
    view_.SetWatchTimer(false);
    EndRunningCycle();
    EndWaiting();
    return StageRunning() ? TWatchState::Ending : TWatchState::Stopped;
}

// Nothing is shown: the window may be going away.
TWatchState TWatchController::CancelAll() {
    cancel_.Raise();
    wake_.Raise();
    return TWatchState::Stopped;
}

// The wait's stage closes its connection itself (IDLE ends with DONE and LOGOUT) and comes back at once.
void TWatchController::EndWaiting() {
    if (waiting_ != TWaiting::None)
        cancel_.Raise();
}

void TWatchController::EndRunningCycle() {
    if (state_ != TWatchState::Running)
        return;
    cancel_.Raise();
    ShowStage("", "");
}

TWatchState TWatchController::TryCycle() {
    CheckActiveHours();
    if (!InActiveHours)
        return TWatchState::Armed;
    view_.SetWatchTimer(false);
    return BeginCycle();
}

// The cycle runs once the wait has come back.
TWatchState TWatchController::Wake() {
    wake_.Raise();
    return state_;
}

TWatchState TWatchController::BeginCycle() {
    cycle_ = Settings;
    cancel_.Reset(); // no stage runs, so no wait watches it now
    mailbox_ = &mailboxes_.For(cycle_.Pop3Server);
    if (mailbox_->Ready())
        return Scan(); // on the connection kept for the wait for mail
    return LogIn();
}

TWatchState TWatchController::LogIn() {
    return RunStage(watch_text::Connecting, watch_text::ConnectFailed, LoginStage(mailbox_, cycle_), [this] {
        pushWanted_ = mailbox_->CanWaitForMail();
        return Scan();
    });
}

TWatchState TWatchController::RunStage(std::string_view running, std::string_view failed,
                                       std::function<void()> stage, std::function<TWatchState()> next,
                                       std::function<void()> keepWhenEnded) {
    ShowStage(running, "");
    runner_.Run(std::move(stage), [this, failed, next = std::move(next),
                                   keepWhenEnded = std::move(keepWhenEnded)](std::exception_ptr failure) {
        stageReturn_ = {failed, next, keepWhenEnded, failure};
        On(TWatchEvent::StageDone);
    });
    return TWatchState::Running;
}

TWatchState TWatchController::Advance() {
    const TStageReturn done = std::exchange(stageReturn_, {});
    if (done.Failure) {
        const std::string server = FailedServer(done.Failed);
        const TWatchState next =
            EndCycle(done.Failed, FailureSentence(done.Failure, server, cycle_.Password));
        OfferTrust(done.Failure, server);
        return next;
    }
    try {
        return done.Next();
    } catch (...) {
        return EndCycle(
            watch_text::ProcessingFailed,
            FailureSentence(std::current_exception(), FailedServer(done.Failed), cycle_.Password));
    }
}

// Ended by the edit command: whatever the stage brought back is dropped, but what a server has confirmed
// stays done. A wait that came back has closed its connection already, or is closed now.
TWatchState TWatchController::DropEnded() {
    const TStageReturn done = std::exchange(stageReturn_, {});
    if (!done.Failure && done.KeepWhenEnded)
        done.KeepWhenEnded();
    waiting_ = TWaiting::None;
    DropConnection();
    return TWatchState::Stopped;
}

TWatchState TWatchController::DropEndedAndBegin() {
    DropEnded();
    return TryCycle();
}

// The cycle has ended: the watch goes on whatever the user answers, and when.
void TWatchController::OfferTrust(std::exception_ptr failure, const std::string& server) {
    try {
        std::rethrow_exception(failure);
    } catch (const ECertificateError& refused) {
        if (MayBeTrusted(refused) && offeredCertificates_.insert(refused.Certificate.Sha256).second)
            view_.OfferTrust(server, refused.Certificate);
    } catch (...) {
        // no certificate to offer
    }
}

// The server a stage that fails with `failed` talks to, as the user's sentence names it.
std::string TWatchController::FailedServer(std::string_view failed) const {
    if (failed == watch_text::SendFailed)
        return ServerName(cycle_.SmtpServer, TMailService::Smtp);
    return ServerName(cycle_.Pop3Server, MailboxService(cycle_.Pop3Server));
}

// The signal is still raised, so the goodbye goes out to no one and waits for nothing: an ended cycle's
// connection closes at once, and the next Login need not wait on a server that may be why the user edited.
void TWatchController::DropConnection() {
    mailboxes_.LeaveAll();
}

TWatchState TWatchController::Scan() {
    return RunStage(
        watch_text::Scanning, watch_text::ScanFailed,
        [mailbox = mailbox_, from = PreviousList.Scan()] {
            mailbox->ContinueFrom = from;
            mailbox->ScanHeaders();
        },
        [this] {
            MailCount = mailbox_->MessageCount();
            CurrentList = SummaryLines(mailbox_->Summaries);
            std::vector<TMessageSummary>().swap(mailbox_->Summaries); // the next scan starts its own
            scanNumber_ = mailbox_->ScanNumber();
            scanContinued_ = mailbox_->Continued();
            scanPlaces_.swap(mailbox_->Places); // each keeps its room for the next scan
            missedSome_ = mailbox_->Missed() > 0;
            if (mailbox_->CanWaitForMail())
                return TakeScan(); // the connection stays, for the wait for mail
            return Disconnect();
        });
}

TWatchState TWatchController::Disconnect() {
    return RunStage(
        watch_text::Disconnecting, watch_text::DisconnectFailed, [mailbox = mailbox_] { mailbox->Logout(); },
        [this] { return TakeScan(); });
}

TWatchState TWatchController::TakeScan() {
    const std::size_t keepLacking =
        missedSome_ ? TMailbox::MaxMessages - std::min(MailCount, TMailbox::MaxMessages) : 0;
    PreviousList.Take(scanNumber_, CurrentList, scanContinued_ ? &scanPlaces_ : nullptr, PendingList,
                      keepLacking);
    scanPlaces_.clear();
    view_.ShowMailCount(static_cast<int>(MailCount));
    view_.ShowTrayHint(MailCountHint(MailCount));
    if (PendingList.empty())
        return EndCycle("", "");
    return SendNotice();
}

TWatchState TWatchController::SendNotice() {
    PrepareNotice(mail_, cycle_, ComposeSmsText(cycle_, MailCount, PendingList));
    // What the phone gets: the line of the notice that carries the text.
    const std::string text = TextInSubject(cycle_.Operator) ? mail_.Subject : mail_.Body.front();
    // No other cycle touches PendingList before this stage has come back, so the lines it empties are
    // exactly the lines of this notice.
    const auto delivered = [this] { std::vector<std::string>().swap(PendingList); };
    return RunStage(
        watch_text::Sending, watch_text::SendFailed,
        [mail = &mail_, host = cycle_.SmtpServer, user = cycle_.AccountName, password = cycle_.Password] {
            if (T_SMTP* smtp = mail->SMTP()) {
                smtp->Hostname = host;
                smtp->UserName = user; // the mailbox's account logs into the SMTP server too
                smtp->Password = password;
            }
            mail->Action();
        },
        [this, delivered, text] {
            delivered();
            view_.ShowSmsSent(text);
            return EndCycle("", "");
        },
        [this, delivered, text] {
            delivered();
            view_.ShowSmsSent(text);
        });
}

TWatchState TWatchController::EndCycle(std::string_view stageText, std::string_view reason) {
    ShowStage(stageText, reason);
    // Told once per change: a failure after a good cycle or after Start, another failure, checks working
    // again; a failure that persists is not told again.
    const bool firstSinceStart = !std::exchange(cycleEndedSinceStart_, true);
    if (reason != lastFailure_ || (firstSinceStart && !reason.empty())) {
        lastFailure_ = reason;
        view_.ShowCheckFailure(reason);
    }
    view_.SetWatchTimer(true);
    return WaitForMail();
}

TWatchState TWatchController::WaitForMail() {
    const bool idle = mailbox_->Ready() && mailbox_->CanWaitForMail();
    if (idle)
        std::vector<std::string>().swap(CurrentList);
    ReturnFreedMemory();
    if (idle)
        return Idle();
    if (!pushWanted_)
        return TWatchState::Armed; // polled at the interval
    ++reconnectFailures_;
    const auto delay = ReconnectDelay(reconnectFailures_, ReconnectFirstDelay, ReconnectCeiling);
    return WaitBeforeReconnecting(
        std::max(delay, ReconnectFirstDelay)); // a cycle has just failed: not at once
}

TWatchState TWatchController::Idle() {
    waiting_ = TWaiting::Idle;
    wake_.Reset(); // no stage runs, so no wait watches it now
    idleSince_ = std::chrono::steady_clock::now();
    runner_.Run([mailbox = mailbox_, wake = &wake_,
                 lost = &idleLost_] { *lost = mailbox->WaitForMail(*wake) == TMailWait::Ended; },
                [this](std::exception_ptr) {
                    On(idleLost_ ? TWatchEvent::ConnectionLost : TWatchEvent::MailWaiting);
                });
    return TWatchState::WaitingForMail;
}

TWatchState TWatchController::WaitBeforeReconnecting(std::chrono::milliseconds delay) {
    waiting_ = TWaiting::Reconnect;
    wake_.Reset();
    runner_.Run([wake = &wake_, cancel = &cancel_, delay] { sockets::WaitSignal(delay, cancel, *wake); },
                [this](std::exception_ptr) { On(TWatchEvent::MailWaiting); });
    return TWatchState::WaitingToReconnect;
}

// An IDLE that served for a while counts as no failure, however it ended.
TWatchState TWatchController::AfterWait() {
    if (std::exchange(waiting_, TWaiting::None) == TWaiting::Idle)
        reconnectFailures_ = 0;
    return CycleAfterWait();
}

TWatchState TWatchController::Reconnect() {
    waiting_ = TWaiting::None;
    if (std::chrono::steady_clock::now() - idleSince_ >= ReconnectCeiling)
        reconnectFailures_ = 0;
    const auto delay = ReconnectDelay(++reconnectFailures_, ReconnectFirstDelay, ReconnectCeiling);
    if (delay > std::chrono::milliseconds::zero())
        return WaitBeforeReconnecting(delay);
    return CycleAfterWait();
}

TWatchState TWatchController::CycleAfterWait() {
    const TWatchState next = TryCycle();
    if (next != TWatchState::Running)
        mailbox_->Leave();
    return next;
}

void TWatchController::ShowStage(std::string_view text, std::string_view reason) {
    view_.ShowStage(text);
    view_.ShowStageReason(reason);
}
