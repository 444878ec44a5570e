#pragma once

#include "app/settings.h"
#include "app/stage_runner.h"
#include "app/view.h"
#include "tcpip/component.h"

#include <functional>
#include <string>
#include <string_view>
#include <vector>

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

// Quiet hours: checks are allowed at `hour` (0 to 23) unless it lies strictly between QuietFrom and QuietTo
// (both 1 to 24), the span running over midnight when QuietFrom > QuietTo.
bool IsActiveHour(int hour, int quietFrom, int quietTo);

// "Do 7:00 h - neaktivní"
std::string QuietHoursText(int quietTo);

// "Pipster (Počet nových e-mailů...3)"
std::string MailCountHint(std::size_t count);

// The watch: one cycle per tick of the watch timer. A cycle tests the quiet hours, logs into the mailbox,
// scans its headers, logs out, works out which messages are new and sends one SMS notice for them. It owns
// the mail components, the settings record and the three lists; it shows everything through the view. The
// network stages run through the stage runner, each guarded on its own: a failure shows the stage's text and
// ends the cycle. Every cycle ends with the timer re-armed while the program watches; cycles never overlap.
class TWatchController : public TComponent {
public:
    TWatchController(TWatchView& view, TStageRunner& runner);
    ~TWatchController() override;

    TSettings Settings;
    std::vector<std::string> CurrentList;  // the latest scan, in mailbox order
    std::vector<std::string> PendingList;  // seen, not yet notified by a successful send
    std::vector<std::string> PreviousList; // the last scan whose network stages all succeeded
    bool InActiveHours = false;
    // The local hour now, 0 to 23; tests fix it.
    std::function<int()> CurrentHour;

    // Start: arms the timer at the interval, resets the count and the hint, tests the hours and runs the
    // first cycle at once. The lists of earlier watching stay, so nothing seen before is notified again.
    void StartWatching();
    // The edit command: the timer stops; a cycle still running ends without re-arming it.
    void StopWatching();
    bool Watching() const { return watching_; }
    bool CycleRunning() const { return cycleRunning_; }

    void CheckActiveHours();
    // One tick of the watch timer.
    void Timer2Timer();

    T_Pop3& pop() { return *pop_; }
    T_SMTP& smtp() { return *smtp_; }
    T_Mail& mail() { return *mail_; }

private:
    void RunStage(std::string_view running, std::string_view failed, std::function<void()> stage,
                  std::function<void()> next);
    void Scan();
    void Disconnect();
    void TakeScan();
    void SendNotice();
    void EndCycle(std::string_view stageText);

    TWatchView& view_;
    TStageRunner& runner_;
    T_Pop3* pop_;
    T_SMTP* smtp_;
    T_Mail* mail_;
    bool watching_ = false;
    bool cycleRunning_ = false;
};
