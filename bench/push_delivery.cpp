// pipster_push_delivery: how long a message takes from the Maildir to the SMS handed to the SMTP server,
// with the real pipster program watching an IMAP INBOX in IDLE, and what each push costs it and Dovecot;
// beside it, the bare IDLE client (bare_idle_client.h) on a mailbox of the same size.
//
//   pipster_push_delivery [--trace] [--lmtp] PROGRAM PASSWORD DELIVERIES [bare:]USER:MESSAGES...
//
// Inside scripts/mail-servers. Each account holds the first MESSAGES generated messages
// (pipster_fill_mailbox); with --lmtp each delivery goes through Dovecot's LMTP, as a mail server hands mail
// on (the only way into an mdbox account, pipster_fill_mailbox --indexed), else it is a file put into the
// Maildir. For each account a pipster program runs headless (offscreen) in a folder of its
// own: data.dat (written by the program's own SaveSettings) names imaps://localhost and the SMTP server
// 127.0.0.1:25, a 60-minute interval (no tick falls into the run), no quiet hours, AutoStart on, a phone
// number of its own; the test authority lies beside it as certifikaty.pem. An account named "bare:USER"
// is watched by the bare IDLE client in this process instead. Once each program has sent the notice of
// its first cycle and gone quiet (in IDLE), the accounts take turns: one message is delivered into the
// Maildir, and the time runs until the SMTP server's spool holds one more message, which must be that
// program's notice (for the bare client: until it reads the EXISTS, and until it has read the new
// header); the program and Dovecot go quiet again before the next turn. A push's CPU is the program's
// (or the bare client's) and all of Dovecot's from the delivery to that quiet, by the scheduler's count
// (Dovecot's delivering through LMTP included, and also counted alone).
// A program that sends no notice of its first cycle (a mailbox it cannot watch) is ended and reported so,
// without deliveries. Prints one JSON object per account. With --trace each program writes its dialogue
// to trace.txt in its folder, and the folders stay.
#include "app/settings.h"
#include "bare_idle_client.h"
#include "measurements.h"
#include "process_cpu.h"
#include "sample_mail.h"
#include "sms/format.h"
#include "support/mail_servers.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/inotify.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

namespace {

// The first notice covers the whole mailbox; a mailbox of 10,000 takes the program a few seconds. Larger
// ones get a second more for each 50,000 messages.
constexpr auto FirstNoticeLimit = 60s;
constexpr auto NoticeLimit = 30s;
// A program counts as quiet once its CPU time has not moved for this long.
constexpr auto QuietSpan = 300ms;
constexpr auto QuietLimit = 20s;
// Dovecot counts as quiet once its processes together ran less than this in QuietSpan: its IDLE sessions
// look at their mailboxes now and then.
constexpr std::uint64_t DovecotQuietNanoseconds = 500000;

[[noreturn]] void Fail(const std::string& what) {
    throw std::runtime_error(what);
}

double Seconds(Clock::duration span) {
    return std::chrono::duration<double>(span).count();
}

// utime + stime of the whole process, in clock ticks.
long long CpuTicks(pid_t pid) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    const std::string text{std::istreambuf_iterator<char>(stat), std::istreambuf_iterator<char>()};
    const std::size_t end = text.rfind(')');
    if (end == std::string::npos)
        Fail("pipster " + std::to_string(pid) + " has gone");
    std::vector<std::string> fields;
    std::size_t at = end + 2;
    while (at < text.size()) {
        const std::size_t next = text.find(' ', at);
        fields.push_back(text.substr(at, next - at));
        if (next == std::string::npos)
            break;
        at = next + 1;
    }
    // After the name: state is field 3 of the line, utime 14 and stime 15.
    return std::stoll(fields.at(11)) + std::stoll(fields.at(12));
}

// The SMTP server's spool: the count of messages in it, and a wait for it to grow, woken by inotify as
// each message folder is renamed into place.
class TSpool {
public:
    explicit TSpool(fs::path folder) : folder_(std::move(folder)), notify_(::inotify_init1(IN_CLOEXEC)) {
        if (notify_ < 0 || ::inotify_add_watch(notify_, folder_.c_str(), IN_MOVED_TO | IN_CREATE) < 0)
            Fail(std::string("cannot watch the spool: ") + std::strerror(errno));
    }
    ~TSpool() { ::close(notify_); }

    std::size_t Count() const {
        return static_cast<std::size_t>(
            std::distance(fs::directory_iterator(folder_), fs::directory_iterator()));
    }

    // True once the spool holds `count` messages; false when `limit` has passed first.
    bool WaitFor(std::size_t count, Clock::duration limit) {
        const Clock::time_point deadline = Clock::now() + limit;
        for (;;) {
            if (Count() >= count)
                return true;
            const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now());
            if (left <= 0ms)
                return false;
            pollfd entry{notify_, POLLIN, 0};
            if (::poll(&entry, 1, static_cast<int>(left.count())) > 0) {
                char events[4096];
                [[maybe_unused]] const ssize_t drained = ::read(notify_, events, sizeof events);
            }
        }
    }

private:
    fs::path folder_;
    int notify_;
};

// One pipster program watching one account.
class TProgram {
public:
    TProgram(const std::string& program, const fs::path& folder, const fs::path& authority,
             const std::string& user, const std::string& password, const std::string& phone, bool trace)
        : folder_(folder), keep_(trace) {
        fs::create_directories(folder_);
        TSettings settings;
        static_cast<TSmsFormat&>(settings) = DefaultSmsFormat();
        settings.Pop3Server = "imaps://localhost";
        settings.SmtpServer = "127.0.0.1";
        settings.AccountName = user;
        settings.Password = password;
        settings.PhoneNumber = phone;
        settings.IntervalMinutes = 60;
        settings.QuietFrom = 1; // from 1 to 1: never quiet
        settings.QuietTo = 1;
        settings.Operator = opEurotel;
        settings.AutoStart = true;
        if (!SaveSettings(SettingsFilePath(folder_.string()), settings))
            Fail("cannot write data.dat in " + folder_.string());
        fs::copy_file(authority, folder_ / "certifikaty.pem", fs::copy_options::overwrite_existing);
        std::vector<std::string> arguments{program};
        if (trace) {
            arguments.push_back("--trace");
            arguments.push_back((folder_ / "trace.txt").string());
        }
        pid_ = ::fork();
        if (pid_ < 0)
            Fail("cannot fork");
        if (pid_ == 0) {
            const int null = ::open("/dev/null", O_RDWR);
            if (::chdir(folder_.c_str()) != 0 || null < 0)
                ::_exit(127);
            ::dup2(null, STDIN_FILENO);
            ::dup2(null, STDOUT_FILENO);
            ::dup2(null, STDERR_FILENO);
            ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
            std::vector<char*> argv;
            for (std::string& argument : arguments)
                argv.push_back(argument.data());
            argv.push_back(nullptr);
            ::execv(argv[0], argv.data());
            ::_exit(127);
        }
    }

    ~TProgram() {
        ::kill(pid_, SIGTERM);
        const Clock::time_point deadline = Clock::now() + 10s;
        while (::waitpid(pid_, nullptr, WNOHANG) == 0) {
            if (Clock::now() > deadline) {
                ::kill(pid_, SIGKILL);
                ::waitpid(pid_, nullptr, 0);
                break;
            }
            ::usleep(10000);
        }
        if (keep_)
            std::fprintf(stderr, "pipster_push_delivery: kept %s\n", folder_.c_str());
        else
            fs::remove_all(folder_);
    }

    // Waits until the program's CPU time has stood still for QuietSpan: its cycle is over and it waits.
    void WaitUntilQuiet() const {
        const Clock::time_point deadline = Clock::now() + QuietLimit;
        long long last = CpuTicks(pid_);
        Clock::time_point since = Clock::now();
        while (Clock::now() - since < QuietSpan) {
            if (Clock::now() > deadline)
                Fail("pipster in " + folder_.string() + " does not go quiet");
            ::usleep(5000);
            const long long now = CpuTicks(pid_);
            if (now != last) {
                last = now;
                since = Clock::now();
            }
        }
    }

    pid_t Pid() const { return pid_; }

private:
    fs::path folder_;
    bool keep_;
    pid_t pid_ = -1;
};

// Waits until Dovecot's processes have stood (almost) still for QuietSpan, polling.
void WaitUntilDovecotQuiet() {
    const Clock::time_point deadline = Clock::now() + QuietLimit;
    for (;;) {
        const std::uint64_t before = DovecotRunNanoseconds();
        const Clock::time_point since = Clock::now();
        while (Clock::now() - since < QuietSpan)
            ::usleep(20000);
        if (DovecotRunNanoseconds() - before < DovecotQuietNanoseconds)
            return;
        if (Clock::now() > deadline)
            Fail("Dovecot does not go quiet");
    }
}

struct TAccount {
    std::string User;
    std::size_t Messages = 0;
    bool Bare = false;
    std::string Phone;
    bool Notified = true; // the program sent the notice of its first cycle
    double FirstNotice = 0;
    std::vector<double> Latencies; // the program's SMS; the bare client's EXISTS
    std::vector<double> Fetched;   // the bare client's new header read
    std::vector<double> CpuMs;     // the program's or the bare client's
    std::vector<double> DovecotCpuMs;
    std::vector<double> DeliveryCpuMs; // of DovecotCpuMs, its LMTP's
    long IdleRssKb = 0;                // the program in IDLE after its first cycle
    long LastRssKb = 0;                // and after the last delivery
    long LastHwmKb = 0;
};

double Milliseconds(std::uint64_t nanoseconds) {
    return static_cast<double>(nanoseconds) / 1e6;
}

// The notice just stored must be addressed to this account's phone.
void CheckAddressee(const MailServers& servers, const TAccount& account) {
    const std::vector<MailServers::ReceivedMail> received = servers.Received();
    const std::vector<std::string>& to = received.back().rcptTo;
    if (to.size() != 1 || !to[0].starts_with(account.Phone + "@"))
        Fail("the notice after a delivery to " + account.User + " went to " + (to.empty() ? "" : to[0]));
}

} // namespace

int main(int argc, char** argv) {
    int first = 1;
    const bool trace = argc > first && std::strcmp(argv[first], "--trace") == 0;
    first += trace ? 1 : 0;
    const bool lmtp = argc > first && std::strcmp(argv[first], "--lmtp") == 0;
    first += lmtp ? 1 : 0;
    if (argc - first < 4) {
        std::fprintf(stderr,
                     "usage: %s [--trace] [--lmtp] PROGRAM PASSWORD DELIVERIES [bare:]USER:MESSAGES...\n",
                     argv[0]);
        return 2;
    }
    try {
        const std::string program = argv[first];
        const std::string password = argv[first + 1];
        const int deliveries = std::atoi(argv[first + 2]);
        if (deliveries < 1)
            Fail("at least one delivery");
        std::vector<TAccount> accounts;
        for (int at = first + 3; at < argc; ++at) {
            const std::string argument = argv[at];
            const std::size_t colon = argument.rfind(':');
            if (colon == std::string::npos)
                Fail("not USER:MESSAGES: " + argument);
            TAccount account;
            account.Bare = argument.starts_with("bare:");
            account.User = argument.substr(account.Bare ? 5 : 0, colon - (account.Bare ? 5 : 0));
            account.Messages = std::stoul(argument.substr(colon + 1));
            account.Phone = std::to_string(600100 + accounts.size());
            accounts.push_back(std::move(account));
        }
        MailServers servers;
        TSpool spool(servers.ControlFolder() / "smtp" / "spool");
        std::string pattern = (fs::temp_directory_path() / "pipster-push.XXXXXX").string();
        if (!::mkdtemp(pattern.data()))
            Fail("cannot make a temporary folder");
        const fs::path base = pattern;
        const TTlsContext tls(servers.CertificateAuthority().string());
        // One of the two per account: the program, or the bare client.
        std::vector<std::unique_ptr<TProgram>> programs(accounts.size());
        std::vector<std::unique_ptr<TBareIdleClient>> bare(accounts.size());
        for (std::size_t at = 0; at < accounts.size(); ++at) {
            TAccount& account = accounts[at];
            const Clock::time_point start = Clock::now();
            if (account.Bare) {
                bare[at] = std::make_unique<TBareIdleClient>(tls, account.User, password);
                account.FirstNotice = Seconds(Clock::now() - start);
                WaitUntilDovecotQuiet();
                continue;
            }
            const std::size_t before = spool.Count();
            programs[at] =
                std::make_unique<TProgram>(program, base / account.User, servers.CertificateAuthority(),
                                           account.User, password, account.Phone, trace);
            const auto limit = FirstNoticeLimit + std::chrono::seconds(account.Messages / 50000);
            if (!spool.WaitFor(before + 1, limit)) {
                account.Notified = false;
                account.FirstNotice = Seconds(Clock::now() - start);
                account.IdleRssKb = StatusKb(programs[at]->Pid(), "VmRSS");
                programs[at].reset();
                WaitUntilDovecotQuiet();
                continue;
            }
            account.FirstNotice = Seconds(Clock::now() - start);
            CheckAddressee(servers, account);
            programs[at]->WaitUntilQuiet();
            WaitUntilDovecotQuiet();
            account.IdleRssKb = StatusKb(programs[at]->Pid(), "VmRSS");
        }
        for (int round = 0; round < deliveries; ++round)
            for (std::size_t at = 0; at < accounts.size(); ++at) {
                TAccount& account = accounts[at];
                if (!programs[at] && !bare[at])
                    continue;
                const std::size_t before = spool.Count();
                const std::string message = SampleMessage(account.Messages + static_cast<std::size_t>(round));
                const std::uint64_t dovecotBefore = DovecotRunNanoseconds();
                const std::uint64_t deliveryBefore = DovecotRunNanoseconds(DovecotLmtp);
                const std::uint64_t programBefore = programs[at] ? RunNanoseconds(programs[at]->Pid()) : 0;
                const Clock::time_point start = Clock::now();
                if (lmtp)
                    servers.DeliverThroughLmtp(account.User, message);
                else
                    servers.Deliver(account.User, message);
                if (bare[at]) {
                    const TBareIdleClient::TPush push = bare[at]->AwaitPush(start);
                    if (push.Fetched != 1)
                        Fail("the bare client fetched " + std::to_string(push.Fetched) + " messages");
                    account.Latencies.push_back(push.ExistsSeconds);
                    account.Fetched.push_back(push.FetchedSeconds);
                    account.CpuMs.push_back(push.CpuSeconds * 1e3);
                    WaitUntilDovecotQuiet();
                } else {
                    if (!spool.WaitFor(before + 1, NoticeLimit))
                        Fail("no notice within 30 s of delivery " + std::to_string(round + 1) + " to " +
                             account.User);
                    account.Latencies.push_back(Seconds(Clock::now() - start));
                    programs[at]->WaitUntilQuiet();
                    WaitUntilDovecotQuiet();
                    account.CpuMs.push_back(
                        Milliseconds(RunNanoseconds(programs[at]->Pid()) - programBefore));
                    CheckAddressee(servers, account);
                }
                account.DovecotCpuMs.push_back(Milliseconds(DovecotRunNanoseconds() - dovecotBefore));
                account.DeliveryCpuMs.push_back(
                    Milliseconds(DovecotRunNanoseconds(DovecotLmtp) - deliveryBefore));
                if (spool.Count() != before + (bare[at] ? 0 : 1))
                    Fail("not exactly one notice after a delivery to " + account.User);
            }
        for (std::size_t at = 0; at < accounts.size(); ++at)
            if (programs[at]) {
                accounts[at].LastRssKb = StatusKb(programs[at]->Pid(), "VmRSS");
                accounts[at].LastHwmKb = StatusKb(programs[at]->Pid(), "VmHWM");
            }
        programs.clear();
        bare.clear();
        for (const TAccount& account : accounts) {
            std::printf("{\"user\":\"%s\",\"client\":\"%s\",\"messages\":%zu,\"notified\":%s,"
                        "\"first_notice_s\":%f",
                        account.User.c_str(), account.Bare ? "bare" : "pipster", account.Messages,
                        account.Notified ? "true" : "false", account.FirstNotice);
            if (!account.Latencies.empty())
                std::printf(
                    ",\"deliveries\":%zu,\"latency_s\":%s,\"median_s\":%f,\"max_s\":%f,"
                    "\"cpu_ms\":%s,\"median_cpu_ms\":%f,\"dovecot_cpu_ms\":%s,"
                    "\"median_dovecot_cpu_ms\":%f,\"delivery_cpu_ms\":%s,\"median_delivery_cpu_ms\":%f",
                    account.Latencies.size(), JsonList(account.Latencies).c_str(), Median(account.Latencies),
                    *std::max_element(account.Latencies.begin(), account.Latencies.end()),
                    JsonList(account.CpuMs).c_str(), Median(account.CpuMs),
                    JsonList(account.DovecotCpuMs).c_str(), Median(account.DovecotCpuMs),
                    JsonList(account.DeliveryCpuMs).c_str(), Median(account.DeliveryCpuMs));
            if (!account.Fetched.empty())
                std::printf(",\"fetched_s\":%s,\"median_fetched_s\":%f", JsonList(account.Fetched).c_str(),
                            Median(account.Fetched));
            if (!account.Bare)
                std::printf(",\"idle_rss_kb\":%ld,\"last_rss_kb\":%ld,\"last_hwm_kb\":%ld", account.IdleRssKb,
                            account.LastRssKb, account.LastHwmKb);
            std::printf("}\n");
        }
        if (!trace)
            fs::remove_all(base);
    } catch (const std::exception& failure) {
        std::fprintf(stderr, "pipster_push_delivery: %s\n", failure.what());
        return 1;
    }
    return 0;
}
