// pipster_hostile_memory: the peak memory of one watch cycle against a hostile server, one case per process.
//
//   pipster_hostile_memory prepare      puts the hostile mailboxes into the real POP3 server
//   pipster_hostile_memory CASE         runs one cycle of CASE and prints a JSON object
//
// Inside scripts/mail-servers. The cases of a real mailbox (what any sender can mail) run against Dovecot;
// the cases of a hostile server against a scripted one on the POP3 port, with Dovecot stopped meanwhile.
// The object holds the case, the cycle's status text, its wall time and VmHWM, the process's peak resident
// size, read after the cycle.
#include "app/memory_policy.h"
#include "app/stage_runner.h"
#include "app/view.h"
#include "app/watch.h"
#include "hostile_scripts.h"
#include "mailbox/pop3.h"
#include "net/tcpip.h"
#include "null_view.h"
#include "sms/format.h"
#include "submission/smtp.h"
#include "support/mail_servers.h"
#include "support/process_status.h"
#include "support/scripted_server.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <fstream>
#include <optional>
#include <stdexcept>
#include <string>

namespace {

using namespace scripted;

constexpr const char* Password = "bench-secret";
constexpr const char* HugeHeadersUser = "hugeheaders";
constexpr const char* LongLineUser = "longline";
constexpr std::size_t HugeHeaderMessages = 300;

void Prepare() {
    MailServers servers;
    servers.CreateAccount(HugeHeadersUser, Password);
    const std::string huge(1 << 20, 'y');
    for (std::size_t message = 0; message < HugeHeaderMessages; ++message)
        servers.Deliver(HugeHeadersUser, "From: Eva <eva@example.cz> " + huge + "\r\nSubject: S" +
                                             std::to_string(message) + huge + "\r\n\r\nhello\r\n");
    servers.CreateAccount(LongLineUser, Password);
    servers.Deliver(LongLineUser, "From: Eva <eva@example.cz>\r\nSubject: Dlouhy radek\r\n\r\n" +
                                      std::string(2 << 20, 'x') + "\r\nsecond line\r\n");
}

// The scripted server of a case, or none for a case of a real mailbox; `user` gets that mailbox's account.
std::optional<Script> HostileServer(const std::string& name, std::string& user) {
    user = "eva";
    if (name == "list_without_end") // twenty million entries and more, without the final "."
        return hostile::Join({hostile::UpToList, {Say("+OK\r\n"), SayForever("1 100\r\n")}});
    if (name == "capa_without_end")
        return hostile::Join(
            {hostile::Login("1 100\r\n2 200\r\n"), {Expect("CAPA"), Say("+OK\r\n"), SayForever("X\r\n")}});
    if (name == "top_line_without_end")
        return hostile::Join(
            {hostile::LoginTwo,
             {Expect("TOP 2 1"), Say("+OK\r\nSubject: "), SayForever(std::string(4096, 'x'))}});
    if (name == "huge_headers")
        user = HugeHeadersUser;
    else if (name == "long_body_line")
        user = LongLineUser;
    else
        throw std::runtime_error("no case " + name);
    return std::nullopt;
}

int Run(const std::string& name) {
    std::string user;
    const std::optional<Script> script = HostileServer(name, user);
    MailServers servers;
    std::optional<ScriptedServer> server;
    if (script) {
        servers.StopPop3Server();
        server.emplace(std::vector<Script>{*script}, MailServers::kPop3Port);
    }
    TNullView view;
    TInlineStageRunner runner;
    TWatchController watch(view, runner);
    static_cast<TSmsFormat&>(watch.Settings) = DefaultSmsFormat();
    watch.Settings.Pop3Server = watch.Settings.SmtpServer = MailServers::kHost;
    watch.Settings.AccountName = user;
    watch.Settings.Password = script ? "heslo" : Password;
    watch.Settings.PhoneNumber = "603123";
    watch.Settings.IntervalMinutes = 1;
    watch.Settings.QuietFrom = watch.Settings.QuietTo = 1; // never quiet
    watch.pop().SetTimeLimit(std::chrono::seconds(5));
    watch.smtp().SetTimeLimit(std::chrono::seconds(5));

    const auto start = std::chrono::steady_clock::now();
    watch.StartWatching(); // its first cycle
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    const long hwm = StatusKilobytes("VmHWM");
    server.reset();
    if (script)
        servers.StartPop3Server();
    std::printf("{\"case\":\"%s\",\"stage\":\"%s\",\"messages\":%zu,\"cycle_s\":%f,\"hwm_kb\":%ld}\n",
                name.c_str(), view.LastStage.c_str(), watch.CurrentList.size(), seconds, hwm);
    return 0;
}

} // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s prepare|CASE\n", argv[0]);
        return 2;
    }
    ReturnLargeBlocksToTheSystem();
    StartWinsock();
    try {
        const std::string what = argv[1];
        if (what == "prepare") {
            Prepare();
            return 0;
        }
        return Run(what);
    } catch (const std::exception& failure) {
        std::fprintf(stderr, "pipster_hostile_memory: %s\n", failure.what());
        return 1;
    }
}
