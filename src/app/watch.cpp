#include "app/watch.h"

#include "app/bookkeeping.h"
#include "app/dispatch.h"
#include "app/gateway.h"
#include "app/trusted_certificates.h"
#include "mailbox/imap.h"
#include "mailbox/pop3.h"
#include "net/errors.h"
#include "sms/compose.h"
#include "submission/mail.h"
#include "submission/smtp.h"

#include <algorithm>
#include <ctime>
#include <utility>

namespace {

int LocalHourNow() {
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    return local.tm_hour;
}

// The login of a mailbox client with the cycle's settings; the stage gets copies, as it runs elsewhere.
template <typename Mailbox> std::function<void()> LoginStage(Mailbox* mailbox, const TSettings& cycle) {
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
    : TComponent(nullptr), CurrentHour(LocalHourNow), view_(view), runner_(runner), pop_(new T_Pop3(this)),
      imap_(new T_Imap(this)), smtp_(new T_SMTP(this)), mail_(new T_Mail(this)) {
    mail_->SetSMTP(smtp_);
    pop_->QuitAfterScan = true; // the Disconnect stage follows every scan
    pop_->SetCancelSignal(&cancel_);
    imap_->SetCancelSignal(&cancel_);
    smtp_->SetCancelSignal(&cancel_);
}

// The components go before the signal they watch (the TComponent base would free them after the members),
// the mail first, so that it detaches from the SMTP itself.
TWatchController::~TWatchController() {
    delete mail_;
    delete smtp_;
    delete imap_;
    delete pop_;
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

void TWatchController::StartWatching() {
    EndRunningCycle();
    EndWaiting(); // the first cycle logs in afresh, with the settings just taken
    pushWanted_ = false;
    reconnectFailures_ = 0;
    cycleEndedSinceStart_ = false;
    watching_ = true;
    view_.SetWatchInterval(Settings.IntervalMinutes * 60000);
    view_.ShowMailCount(0);
    view_.ShowTrayHint(MailCountHint(0));
    CheckActiveHours();
    CurrentList.clear();
    view_.SetWatchTimer(true);
    if (stageRunning_) {
        startHeld_ = true; // the stage's return runs the first cycle
        return;
    }
    Timer2Timer();
}

void TWatchController::StopWatching() {
    watching_ = false;
    startHeld_ = false;
    view_.SetWatchTimer(false);
    EndRunningCycle();
    EndWaiting();
}

// The wait's stage closes its connection itself (IDLE ends with DONE and LOGOUT) and comes back at once.
void TWatchController::EndWaiting() {
    if (waiting_ != TWaiting::None)
        cancel_.Raise();
}

void TWatchController::EndRunningCycle() {
    if (!cycleRunning_)
        return;
    cycleRunning_ = false;
    cancel_.Raise();
    ShowStage("", "");
}

void TWatchController::Timer2Timer() {
    if (cycleRunning_ || stageRunning_) {
        if (waiting_ != TWaiting::None)
            wake_.Raise(); // the cycle runs once the wait has come back
        return;
    }
    CheckActiveHours();
    if (!InActiveHours)
        return;
    view_.SetWatchTimer(false);
    BeginCycle();
}

void TWatchController::BeginCycle() {
    cycleRunning_ = true;
    cycle_ = Settings;
    cancel_.Reset(); // no stage runs, so no wait watches it now
    imapCycle_ = MailboxService(cycle_.Pop3Server) == TMailService::Imap;
    if (imapCycle_ && imap_->Ready()) {
        Scan(); // on the connection kept for IDLE
        return;
    }
    LogIn();
}

void TWatchController::LogIn() {
    if (imapCycle_) {
        RunStage(watch_text::Connecting, watch_text::ConnectFailed, LoginStage(imap_, cycle_), [this] {
            pushWanted_ = imap_->CanIdle();
            Scan();
        });
        return;
    }
    RunStage(watch_text::Connecting, watch_text::ConnectFailed, LoginStage(pop_, cycle_), [this] { Scan(); });
}

void TWatchController::RunStage(std::string_view running, std::string_view failed,
                                std::function<void()> stage, std::function<void()> next,
                                std::function<void()> keepWhenEnded) {
    ShowStage(running, "");
    stageRunning_ = true;
    runner_.Run(std::move(stage),
                [this, failed, next = std::move(next), keepWhenEnded = std::move(keepWhenEnded)](
                    std::exception_ptr failure) { StageDone(failed, next, keepWhenEnded, failure); });
}

void TWatchController::StageDone(std::string_view failed, const std::function<void()>& next,
                                 const std::function<void()>& keepWhenEnded, std::exception_ptr failure) {
    stageRunning_ = false;
    if (!cycleRunning_) {
        // Ended by the edit command: whatever the stage brought back is dropped, but what a server has
        // confirmed stays done.
        if (!failure && keepWhenEnded)
            keepWhenEnded();
        DropConnection();
        if (std::exchange(startHeld_, false))
            Timer2Timer();
        return;
    }
    if (failure) {
        const std::string server = FailedServer(failed);
        EndCycle(failed, FailureSentence(failure, server, cycle_.Password));
        OfferTrust(failure, server);
        return;
    }
    try {
        next();
    } catch (...) {
        EndCycle(watch_text::ProcessingFailed,
                 FailureSentence(std::current_exception(), FailedServer(failed), cycle_.Password));
    }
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
    if (imap_->Connected())
        imap_->Leave();
    if (!pop_->Connected())
        return;
    try {
        pop_->Logout();
    } catch (const ETcpIpError&) {
        // the refusal of a goodbye never sent
    }
}

void TWatchController::Scan() {
    if (imapCycle_) {
        RunStage(
            watch_text::Scanning, watch_text::ScanFailed, [imap = imap_] { imap->ScanHeaders(); },
            [this] {
                CurrentList = std::move(imap_->Summaries);
                missedSome_ = imap_->Missed() > 0;
                if (imap_->CanIdle())
                    TakeScan(); // the connection stays, for IDLE
                else
                    Disconnect();
            });
        return;
    }
    RunStage(
        watch_text::Scanning, watch_text::ScanFailed, [pop = pop_] { pop->ScanHeaders(); },
        [this] {
            CurrentList = std::move(pop_->Summaries); // the next scan starts its own
            missedSome_ = false;
            Disconnect();
        });
}

void TWatchController::Disconnect() {
    std::function<void()> logout = [pop = pop_] { pop->Logout(); };
    if (imapCycle_)
        logout = [imap = imap_] { imap->Logout(); };
    RunStage(watch_text::Disconnecting, watch_text::DisconnectFailed, std::move(logout),
             [this] { TakeScan(); });
}

void TWatchController::TakeScan() {
    const std::size_t keepLacking =
        missedSome_ ? T_Imap::MaxMessages - std::min(CurrentList.size(), T_Imap::MaxMessages) : 0;
    Bookkeeping(CurrentList, PreviousList, PendingList, keepLacking);
    view_.ShowMailCount(static_cast<int>(CurrentList.size()));
    view_.ShowTrayHint(MailCountHint(CurrentList.size()));
    if (PendingList.empty()) {
        EndCycle("", "");
        return;
    }
    SendNotice();
}

void TWatchController::SendNotice() {
    PrepareNotice(*mail_, cycle_, ComposeSmsText(cycle_, CurrentList.size(), PendingList));
    // What the phone gets: the line of the notice that carries the text.
    const std::string text = TextInSubject(cycle_.Operator) ? mail_->Subject : mail_->Body.front();
    // No other cycle touches PendingList before this stage has come back, so the lines it empties are
    // exactly the lines of this notice.
    const auto delivered = [this] { PendingList.clear(); };
    RunStage(
        watch_text::Sending, watch_text::SendFailed,
        [mail = mail_, host = cycle_.SmtpServer, user = cycle_.AccountName, password = cycle_.Password] {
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
            EndCycle("", "");
        },
        [this, delivered, text] {
            delivered();
            view_.ShowSmsSent(text);
        });
}

void TWatchController::EndCycle(std::string_view stageText, std::string_view reason) {
    ShowStage(stageText, reason);
    cycleRunning_ = false;
    // Told once per change: a failure after a good cycle or after Start, another failure, checks working
    // again; a failure that persists is not told again.
    const bool firstSinceStart = !std::exchange(cycleEndedSinceStart_, true);
    if (reason != lastFailure_ || (firstSinceStart && !reason.empty())) {
        lastFailure_ = reason;
        view_.ShowCheckFailure(reason);
    }
    if (!watching_)
        return;
    view_.SetWatchTimer(true);
    if (imapCycle_)
        WaitForMail();
}

void TWatchController::WaitForMail() {
    if (imap_->Ready() && imap_->CanIdle()) {
        Idle();
        return;
    }
    if (!pushWanted_)
        return; // polled at the interval, as POP3 is
    ++reconnectFailures_;
    const auto delay = ReconnectDelay(reconnectFailures_, ReconnectFirstDelay, ReconnectCeiling);
    WaitBeforeReconnecting(std::max(delay, ReconnectFirstDelay)); // a cycle has just failed: not at once
}

void TWatchController::Idle() {
    waiting_ = TWaiting::Idle;
    stageRunning_ = true;
    wake_.Reset(); // no stage runs, so no wait watches it now
    idleSince_ = std::chrono::steady_clock::now();
    runner_.Run([imap = imap_, wake = &wake_,
                 lost = &idleLost_] { *lost = imap->Idle(*wake) == T_Imap::TIdleEnd::Ended; },
                [this](std::exception_ptr) { WaitDone(idleLost_); });
}

void TWatchController::WaitBeforeReconnecting(std::chrono::milliseconds delay) {
    waiting_ = TWaiting::Reconnect;
    stageRunning_ = true;
    wake_.Reset();
    runner_.Run([wake = &wake_, cancel = &cancel_, delay] { sockets::WaitSignal(delay, cancel, *wake); },
                [this](std::exception_ptr) { WaitDone(false); });
}

void TWatchController::WaitDone(bool lost) {
    const TWaiting waited = std::exchange(waiting_, TWaiting::None);
    stageRunning_ = false;
    if (!watching_) {
        DropConnection();
        return;
    }
    if (std::exchange(startHeld_, false)) {
        DropConnection();
        Timer2Timer();
        return;
    }
    if (waited == TWaiting::Idle) {
        // An IDLE that served for a while counts as no failure, however it ended.
        if (!lost || std::chrono::steady_clock::now() - idleSince_ >= ReconnectCeiling)
            reconnectFailures_ = 0;
        if (lost) {
            const auto delay = ReconnectDelay(++reconnectFailures_, ReconnectFirstDelay, ReconnectCeiling);
            if (delay > std::chrono::milliseconds::zero()) {
                WaitBeforeReconnecting(delay);
                return;
            }
        }
    }
    Timer2Timer();
    // In quiet hours no cycle begins: the kept connection is not wanted before one does.
    if (!cycleRunning_ && imap_->Connected())
        imap_->Leave();
}

void TWatchController::ShowStage(std::string_view text, std::string_view reason) {
    view_.ShowStage(text);
    view_.ShowStageReason(reason);
}
