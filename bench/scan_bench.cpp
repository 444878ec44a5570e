// pipster_scan_bench: the header scan of one mailbox by Pipster and by its peers, alternating, on the same
// server in the same run.
//
//   pipster_scan_bench --user U --password P --messages N [--port 110] [--repetitions 5]
//                      [--clients pipster,poplib,curl] [--poplib SCRIPT] [--python PYTHON] [--ca FILE]
//
// With --ca every client speaks TLS from the first byte (Pipster pop3s://, poplib's POP3_SSL, curl's
// pop3s://) and trusts the authority in FILE; the client "pipster-plain" is Pipster's plain scan on 110
// beside it, for comparison.
// Pipster runs in this process (Login + ScanHeaders + Logout; CPU from getrusage of the process); each peer
// runs as a child process (CPU of the child from wait4, its start-up included). The mailbox must hold the
// first N generated messages (pipster_fill_mailbox). Prints one JSON object per client on its own line.
#include "sample_mail.h"

#include "tcpip/pop3.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

extern char** environ;

namespace {

struct TOptions {
    std::string User;
    std::string Password;
    std::size_t Messages = 0;
    uint16_t Port = 110;
    int Repetitions = 5;
    std::vector<std::string> Clients{"pipster", "poplib", "curl"};
    std::string PoplibScript;
    std::string Python = "/usr/bin/python3";
    std::string Authority; // TLS when set
};

// One timed run: wall and CPU (user + sys) seconds.
struct TRun {
    double Wall = 0;
    double Cpu = 0;
};

// The program's own client, pointed at a port other than 110 when a relay stands in between.
class TBenchPop3 : public T_Pop3 {
public:
    explicit TBenchPop3(uint16_t port) : T_Pop3(nullptr) { Port = port; }
};

double Seconds(const timeval& time) {
    return static_cast<double>(time.tv_sec) + static_cast<double>(time.tv_usec) / 1e6;
}

double CpuSeconds(const rusage& usage) {
    return Seconds(usage.ru_utime) + Seconds(usage.ru_stime);
}

double Now() {
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

std::string ReadFile(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

class TScanBench {
public:
    explicit TScanBench(TOptions options)
        : options_(std::move(options)), folder_(std::filesystem::temp_directory_path() /
                                                ("pipster-scan-bench." + std::to_string(::getpid()))) {
        std::filesystem::create_directories(folder_);
        WriteCurlConfig();
    }
    ~TScanBench() { std::filesystem::remove_all(folder_); }

    TRun Run(const std::string& client) {
        if (client == "pipster")
            return RunPipster(options_.Authority.empty()
                                  ? "127.0.0.1"
                                  : "pop3s://127.0.0.1:" + std::to_string(options_.Port));
        if (client == "pipster-plain")
            return RunPipster("127.0.0.1:110");
        if (client == "poplib") {
            std::vector<std::string> command{options_.Python, options_.PoplibScript,
                                             "127.0.0.1",     std::to_string(options_.Port),
                                             options_.User,   options_.Password};
            if (!options_.Authority.empty())
                command.push_back(options_.Authority);
            return RunChild(command);
        }
        if (client == "curl")
            return RunChild(
                {"curl", "--silent", "--show-error", "--config", (folder_ / "curl.cfg").string()});
        throw std::runtime_error("unknown client " + client);
    }

    // Runs each client once, untimed, and checks that it read every header: the first visit also lets the
    // server build its index of the mailbox.
    void WarmUpAndCheck() {
        for (const std::string& client : options_.Clients) {
            Run(client);
            if (client.starts_with("pipster") && lastSummaries_ != SampleSummaryLines(options_.Messages))
                throw std::runtime_error(
                    "Pipster's summary lines differ from those of the generated mailbox");
            if (client == "poplib" && std::stoul(lastOutput_) != options_.Messages)
                throw std::runtime_error("poplib read " + lastOutput_ + " headers");
            if (client == "curl") {
                // One "%{num_connects}" line per transfer: 1 for the first, 0 for every reused connection.
                std::istringstream lines(lastOutput_);
                std::size_t transfers = 0;
                int connects = 0;
                for (int value; lines >> value; ++transfers)
                    connects += value;
                if (transfers != options_.Messages + 1 || connects != 1)
                    throw std::runtime_error("curl made " + std::to_string(connects) + " connections for " +
                                             std::to_string(transfers) + " transfers");
                curlConnections_ = connects;
            }
        }
    }

    int CurlConnections() const { return curlConnections_; }

private:
    TRun RunPipster(const std::string& server) {
        TBenchPop3 pop(options_.Port);
        pop.Hostname = server;
        pop.TrustFile = options_.Authority;
        pop.UserName = options_.User;
        pop.Password = options_.Password;
        rusage before{};
        rusage after{};
        ::getrusage(RUSAGE_SELF, &before);
        const double start = Now();
        pop.Login();
        pop.ScanHeaders();
        pop.Logout();
        const double wall = Now() - start;
        ::getrusage(RUSAGE_SELF, &after);
        lastSummaries_ = std::move(pop.Summaries);
        return {wall, CpuSeconds(after) - CpuSeconds(before)};
    }

    TRun RunChild(const std::vector<std::string>& command) {
        const std::filesystem::path output = folder_ / "output";
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, output.c_str(),
                                         O_WRONLY | O_CREAT | O_TRUNC, 0600);
        std::vector<char*> arguments;
        for (const std::string& argument : command)
            arguments.push_back(const_cast<char*>(argument.c_str()));
        arguments.push_back(nullptr);
        const double start = Now();
        pid_t child = 0;
        const int error = ::posix_spawnp(&child, arguments[0], &actions, nullptr, arguments.data(), environ);
        posix_spawn_file_actions_destroy(&actions);
        if (error != 0)
            throw std::runtime_error("cannot start " + command[0]);
        int status = 0;
        rusage usage{};
        if (::wait4(child, &status, 0, &usage) != child)
            throw std::runtime_error("cannot wait for " + command[0]);
        const double wall = Now() - start;
        if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
            throw std::runtime_error(command[0] + " failed");
        lastOutput_ = ReadFile(output);
        return {wall, CpuSeconds(usage)};
    }

    // One curl run, one connection: LIST, then TOP n 1 for every message, each transfer reusing the
    // connection of the one before (same host, port and credentials); curl says QUIT when it ends.
    void WriteCurlConfig() {
        std::ofstream config(folder_ / "curl.cfg");
        const std::string url = (options_.Authority.empty() ? "pop3://" : "pop3s://") +
                                std::string("127.0.0.1:") + std::to_string(options_.Port) + "/";
        const auto transfer = [&](const std::string& request) {
            config << "url = \"" << url << "\"\nuser = \"" << options_.User << ':' << options_.Password
                   << "\"\noutput = \"/dev/null\"\nwrite-out = \"%{num_connects}\\n\"\n";
            if (!request.empty())
                config << "request = \"" << request << "\"\n";
            if (!options_.Authority.empty()) // "next" forgets every option, this one too
                config << "cacert = \"" << options_.Authority << "\"\n";
        };
        transfer("");
        for (std::size_t number = 1; number <= options_.Messages; ++number) {
            config << "next\n";
            transfer("TOP " + std::to_string(number) + " 1");
        }
    }

    TOptions options_;
    std::filesystem::path folder_;
    std::vector<std::string> lastSummaries_;
    std::string lastOutput_;
    int curlConnections_ = 0;
};

double Median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    const std::size_t middle = values.size() / 2;
    return values.size() % 2 != 0 ? values[middle] : (values[middle - 1] + values[middle]) / 2;
}

std::string JsonList(const std::vector<double>& values) {
    std::string text;
    for (const double value : values) {
        text += text.empty() ? '[' : ',';
        text += std::to_string(value);
    }
    return text.empty() ? "[]" : text + ']';
}

std::vector<std::string> SplitCommas(const std::string& text) {
    std::vector<std::string> parts;
    std::istringstream in(text);
    for (std::string part; std::getline(in, part, ',');)
        parts.push_back(part);
    return parts;
}

TOptions ParseOptions(int argc, char** argv) {
    TOptions options;
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string name = argv[i];
        const std::string value = argv[i + 1];
        if (name == "--user")
            options.User = value;
        else if (name == "--password")
            options.Password = value;
        else if (name == "--messages")
            options.Messages = std::stoul(value);
        else if (name == "--port")
            options.Port = static_cast<uint16_t>(std::stoul(value));
        else if (name == "--repetitions")
            options.Repetitions = std::stoi(value);
        else if (name == "--clients")
            options.Clients = SplitCommas(value);
        else if (name == "--poplib")
            options.PoplibScript = value;
        else if (name == "--python")
            options.Python = value;
        else if (name == "--ca")
            options.Authority = value;
        else
            throw std::runtime_error("unknown option " + name);
    }
    if (options.User.empty() || options.Messages == 0 || options.Repetitions < 1)
        throw std::runtime_error(
            "usage: --user U --password P --messages N [--port P] [--repetitions R] "
            "[--clients pipster,poplib,curl] [--poplib SCRIPT] [--python PYTHON] [--ca FILE]");
    return options;
}

} // namespace

int main(int argc, char** argv) {
    try {
        const TOptions options = ParseOptions(argc, argv);
        StartWinsock();
        TScanBench bench(options);
        bench.WarmUpAndCheck();
        std::vector<std::vector<double>> walls(options.Clients.size());
        std::vector<std::vector<double>> cpus(options.Clients.size());
        // Forward, then backward: a client that follows another meets the server still busy with the one
        // before, so every client follows each neighbour equally often.
        for (int repetition = 0; repetition < options.Repetitions; ++repetition)
            for (std::size_t turn = 0; turn < options.Clients.size(); ++turn) {
                const std::size_t client = repetition % 2 == 0 ? turn : options.Clients.size() - 1 - turn;
                const TRun run = bench.Run(options.Clients[client]);
                walls[client].push_back(run.Wall);
                cpus[client].push_back(run.Cpu);
            }
        for (std::size_t client = 0; client < options.Clients.size(); ++client) {
            std::printf("{\"client\":\"%s\",\"messages\":%zu,\"port\":%u,\"wall_s\":%s,\"cpu_s\":%s,"
                        "\"median_wall_s\":%f,\"median_cpu_s\":%f",
                        options.Clients[client].c_str(), options.Messages, options.Port,
                        JsonList(walls[client]).c_str(), JsonList(cpus[client]).c_str(),
                        Median(walls[client]), Median(cpus[client]));
            if (options.Clients[client] == "curl")
                std::printf(",\"connections\":%d", bench.CurlConnections());
            std::printf("}\n");
        }
        StopWinsock();
    } catch (const std::exception& failure) {
        std::fprintf(stderr, "pipster_scan_bench: %s\n", failure.what());
        return 1;
    }
    return 0;
}
