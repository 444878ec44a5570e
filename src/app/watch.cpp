#include "app/watch.h"

#include "app/bookkeeping.h"
#include "app/dispatch.h"
#include "sms/compose.h"
#include "tcpip/mail.h"
#include "tcpip/pop3.h"
#include "tcpip/smtp.h"

#include <ctime>
#include <utility>

namespace {

int LocalHourNow() {
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    return local.tm_hour;
}

} // namespace

bool IsActiveHour(int hour, int quietFrom, int quietTo) {
    if (quietFrom <= quietTo)
        return hour <= quietFrom || hour >= quietTo;
    return quietTo <= hour && hour <= quietFrom;
}

std::string QuietHoursText(int quietTo) { return "Do " + std::to_string(quietTo) + ":00 h - neaktivní"; }

std::string MailCountHint(std::size_t count) { return "Pipster (Počet nových e-mailů..." + std::to_string(count) + ")"; }

TWatchController::TWatchController(TWatchView& view, TStageRunner& runner)
    : TComponent(nullptr), CurrentHour(LocalHourNow), view_(view), runner_(runner), pop_(new T_Pop3(this)),
      smtp_(new T_SMTP(this)), mail_(new T_Mail(this)) {
    mail_->SetSMTP(smtp_);
}

// The components go with the TComponent base, the mail first, so that it detaches from the SMTP itself.
TWatchController::~TWatchController() = default;

void TWatchController::CheckActiveHours() {
    InActiveHours = IsActiveHour(CurrentHour(), Settings.QuietFrom, Settings.QuietTo);
    if (InActiveHours) {
        view_.ShowActivity(watch_text::Active);
        return;
    }
    view_.ShowStage("");
    view_.ShowActivity(QuietHoursText(Settings.QuietTo));
}

void TWatchController::StartWatching() {
    watching_ = true;
    view_.SetWatchInterval(Settings.IntervalMinutes * 60000);
    view_.ShowMailCount(0);
    view_.ShowTrayHint(MailCountHint(0));
    CheckActiveHours();
    CurrentList.clear();
    view_.SetWatchTimer(true);
    Timer2Timer();
}

void TWatchController::StopWatching() {
    watching_ = false;
    view_.SetWatchTimer(false);
}

void TWatchController::Timer2Timer() {
    if (cycleRunning_)
        return;
    CheckActiveHours();
    if (!InActiveHours)
        return;
    view_.SetWatchTimer(false);
    cycleRunning_ = true;
    // The stage gets its own copies: the settings may be taken again while it waits on the network.
    RunStage(
        watch_text::Connecting, watch_text::ConnectFailed,
        [pop = pop_, host = Settings.Pop3Server, user = Settings.AccountName, password = Settings.Password] {
            pop->Hostname = host;
            pop->UserName = user;
            pop->Password = password;
            pop->Login();
        },
        [this] { Scan(); });
}

void TWatchController::RunStage(std::string_view running, std::string_view failed, std::function<void()> stage,
                                std::function<void()> next) {
    view_.ShowStage(running);
    runner_.Run(std::move(stage), [this, failed, next = std::move(next)](std::exception_ptr failure) {
        if (failure) {
            EndCycle(failed);
            return;
        }
        try {
            next();
        } catch (...) {
            EndCycle(watch_text::ProcessingFailed);
        }
    });
}

void TWatchController::Scan() {
    RunStage(
        watch_text::Scanning, watch_text::ScanFailed, [pop = pop_] { pop->ScanHeaders(); },
        [this] {
            CurrentList = std::move(pop_->Summaries); // the next scan starts its own
            Disconnect();
        });
}

void TWatchController::Disconnect() {
    RunStage(
        watch_text::Disconnecting, watch_text::DisconnectFailed, [pop = pop_] { pop->Logout(); },
        [this] { TakeScan(); });
}

void TWatchController::TakeScan() {
    Bookkeeping(CurrentList, PreviousList, PendingList);
    view_.ShowMailCount(static_cast<int>(CurrentList.size()));
    view_.ShowTrayHint(MailCountHint(CurrentList.size()));
    if (PendingList.empty()) {
        EndCycle("");
        return;
    }
    SendNotice();
}

void TWatchController::SendNotice() {
    PrepareNotice(*mail_, Settings, ComposeSmsText(Settings, CurrentList.size(), PendingList));
    RunStage(
        watch_text::Sending, watch_text::SendFailed,
        [mail = mail_, host = Settings.SmtpServer, user = Settings.AccountName,
         password = Settings.Password] {
            if (T_SMTP* smtp = mail->SMTP()) {
                smtp->Hostname = host;
                smtp->UserName = user; // the mailbox's account logs into the SMTP server too
                smtp->Password = password;
            }
            mail->Action();
        },
        [this] {
            PendingList.clear();
            EndCycle("");
        });
}

void TWatchController::EndCycle(std::string_view stageText) {
    view_.ShowStage(stageText);
    cycleRunning_ = false;
    if (watching_)
        view_.SetWatchTimer(true);
}
