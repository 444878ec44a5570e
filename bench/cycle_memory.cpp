// pipster_cycle_memory: the watch controller's memory and time over many cycles on one mailbox.
//
//   pipster_cycle_memory USER PASSWORD MESSAGES CYCLES
//
// Inside scripts/mail-servers: runs CYCLES watch cycles one after another, as the timer would, against
// the account, which holds the first MESSAGES generated messages (pipster_fill_mailbox). The watch has
// already seen all but the newest few, so the first cycle sends one short notice to the SMTP server on
// 127.0.0.1:25 and the later ones find nothing new: a notice of thousands of messages is one header line
// longer than an SMTP server takes. Prints a JSON object with VmRSS and VmHWM after the first, the second
// and the last cycle and the wall time of the first and of the median later cycle.
#include "app/memory_policy.h"
#include "app/stage_runner.h"
#include "app/view.h"
#include "app/watch.h"
#include "net/tcpip.h"
#include "null_view.h"
#include "sample_mail.h"
#include "sms/format.h"
#include "support/process_status.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

namespace {

constexpr std::size_t NewMessages = 5;

double Now() {
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

} // namespace

int main(int argc, char** argv) {
    if (argc != 5) {
        std::fprintf(stderr, "usage: %s USER PASSWORD MESSAGES CYCLES\n", argv[0]);
        return 2;
    }
    const std::size_t mailbox = std::strtoul(argv[3], nullptr, 10);
    const int cycles = std::atoi(argv[4]);
    if (mailbox < NewMessages || cycles < 2) {
        std::fprintf(stderr, "pipster_cycle_memory: at least %zu messages and two cycles\n", NewMessages);
        return 2;
    }
    // As the program does at start-up.
    ReturnLargeBlocksToTheSystem();
    StartWinsock();
    TNullView view;
    TInlineStageRunner runner;
    TWatchController watch(view, runner);
    static_cast<TSmsFormat&>(watch.Settings) = DefaultSmsFormat();
    watch.Settings.Pop3Server = "127.0.0.1";
    watch.Settings.SmtpServer = "127.0.0.1";
    watch.Settings.AccountName = argv[1];
    watch.Settings.Password = argv[2];
    watch.Settings.PhoneNumber = "600123";
    watch.Settings.IntervalMinutes = 1;
    // Never quiet.
    watch.Settings.QuietFrom = 1;
    watch.Settings.QuietTo = 1;
    std::vector<std::string> none;
    watch.PreviousList.Take(0, SampleSummaryLines(mailbox - NewMessages), nullptr, none);

    std::vector<double> times;
    long rssFirst = 0;
    long hwmFirst = 0;
    long rssSecond = 0;
    std::size_t messages = 0;
    for (int cycle = 1; cycle <= cycles; ++cycle) {
        const double start = Now();
        if (cycle == 1)
            watch.StartWatching(); // its first cycle, at once
        else
            watch.Timer2Timer();
        times.push_back(Now() - start);
        if (!view.LastStage.empty()) {
            std::fprintf(stderr, "pipster_cycle_memory: cycle %d ended with \"%s\"\n", cycle,
                         view.LastStage.c_str());
            return 1;
        }
        if (cycle == 1) {
            rssFirst = StatusKilobytes("VmRSS");
            hwmFirst = StatusKilobytes("VmHWM");
            messages = watch.MailCount;
        }
        if (cycle == 2)
            rssSecond = StatusKilobytes("VmRSS");
        if (!watch.PendingList.empty()) {
            std::fprintf(stderr, "pipster_cycle_memory: cycle %d left %zu lines pending\n", cycle,
                         watch.PendingList.size());
            return 1;
        }
    }
    std::vector<double> later(times.begin() + 1, times.end());
    std::sort(later.begin(), later.end());
    std::printf(
        "{\"messages\":%zu,\"cycles\":%d,\"rss_first_kb\":%ld,\"hwm_first_kb\":%ld,\"rss_second_kb\":%ld,"
        "\"rss_last_kb\":%ld,\"hwm_last_kb\":%ld,\"first_cycle_s\":%f,\"median_later_cycle_s\":%f}\n",
        messages, cycles, rssFirst, hwmFirst, rssSecond, StatusKilobytes("VmRSS"), StatusKilobytes("VmHWM"),
        times[0], later.empty() ? 0.0 : later[later.size() / 2]);
    StopWinsock();
    return 0;
}
