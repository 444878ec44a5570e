// pipster_scan_bench: the header scan of one mailbox by Pipster, by its peers and by the floor client,
// alternating, on the same server in the same run.
//
//   pipster_scan_bench --user U --password P --messages N [--port 110] [--repetitions 5]
//                      [--clients pipster,floor,poplib,curl] [--poplib SCRIPT] [--imaplib SCRIPT]
//                      [--python PYTHON] [--ca FILE] [--count-bytes yes]
//
// Pipster runs in this process (Login + ScanHeaders + Logout, as the watch cycle runs them; CPU from
// getrusage of the process), and so does the floor: a raw client that writes the whole dialogue at once and
// reads every byte without looking at it, the least a scan can cost on that server and link. Each peer runs
// as a child process (CPU of the child from wait4, its start-up included). The mailbox must hold the first N
// generated messages (pipster_fill_mailbox). Prints one JSON object per client on its own line. With --ca,
// Pipster, poplib and curl speak TLS from the first byte (Pipster pop3s://, poplib's POP3_SSL, curl's
// pop3s://) and trust the authority in FILE; the client "pipster-plain" is Pipster's plain scan on 110 beside
// them, for comparison (the floor speaks plain text only). "pipster" keeps one component for the whole run,
// as the watch does from cycle to cycle, and reads every header each time: a later cycle of the program on
// a server known to pipeline that gives no unique ids (or the first after a failed one);
// "pipster-continued" keeps one too, and each scan continues the last one as the watch's do: the program's
// later cycles where the server lists UIDL, reading only what changed; "pipster-first" takes a new one for
// every run: the first cycle after the program starts, which learns from CAPA whether the
// server pipelines. With --ca, the client "pipster-imap" is Pipster's IMAP scan of the same mailbox
// (imaps://localhost: Login, ScanHeaders, Logout), "imaplib" Python's IMAP4_SSL fetching the same fields
// (--imaplib) and "imap-floor" the floor of that scan over TLS (TImapTlsFloor). The floors of a steady
// poll, which only learns what the mailbox holds: "uidl-floor" writes USER, PASS, UIDL and QUIT at once and
// reads the list, "uidl-list-floor" the same with LIST after UIDL. With --count-bytes yes every plain POP3
// client connects through a relay in this process that counts the bytes of each connection both ways
// (TCountingRelay), so its times are not the direct ones.
#include "counting_relay.h"
#include "loopback_tls.h"
#include "measurements.h"
#include "sample_mail.h"

#include "app/summary_line.h"

#include "mailbox/imap.h"
#include "mailbox/pop3.h"
#include "support/scan_places.h"

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/socket.h>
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
#include <functional>
#include <map>
#include <memory>
#include <sstream>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

extern char** environ;

namespace {

struct TOptions {
    std::string User;
    std::string Password;
    std::size_t Messages = 0;
    uint16_t Port = 110;
    int Repetitions = 5;
    std::vector<std::string> Clients{"pipster", "floor", "poplib", "curl"};
    std::string PoplibScript;
    std::string ImaplibScript;
    std::string Python = "/usr/bin/python3";
    std::string Authority; // TLS when set
    bool CountBytes = false;
};

// One timed run: wall and CPU (user + sys) seconds; for Pipster also the wall of ScanHeaders alone, which
// leaves out the lock-step greeting, USER, PASS, LIST and QUIT.
struct TRun {
    double Wall = 0;
    double Cpu = 0;
    double ScanHeaders = 0;
    std::size_t Bytes = 0; // with --count-bytes
};

// The program's own client as the watch sets it up, pointed at a port other than 110 when a relay stands
// in between.
class TBenchPop3 : public T_Pop3 {
public:
    TBenchPop3(uint16_t port, const std::string& server) : T_Pop3(nullptr) {
        Port = port;
        Hostname = server;
        QuitAfterScan = true;
    }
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

[[noreturn]] void FailErrno(const std::string& what) {
    throw std::runtime_error("floor client: " + what + ": " + std::strerror(errno));
}

// The floor of a scan: one connection that writes USER, PASS and LIST at once, counts the lines of the
// LIST reply for the number of messages, then writes every TOP command and QUIT at once and reads to the
// end of the connection, counting the ends of the multi-line replies and nothing else. It sends whenever
// the socket takes more and reads whenever bytes wait, so neither side ever waits for the other.
class TFloorClient {
public:
    explicit TFloorClient(uint16_t port) : socket_(ConnectToLoopback(port)) {
        ::fcntl(socket_, F_SETFL, ::fcntl(socket_, F_GETFL) | O_NONBLOCK);
    }
    ~TFloorClient() { ::close(socket_); }

    // Returns the number of headers read.
    std::size_t Scan(const std::string& user, const std::string& password) {
        output_ = "USER " + user + "\r\nPASS " + password + "\r\nLIST\r\n";
        // The greeting, the USER, PASS and LIST status lines, one line per message, the closing ".".
        std::size_t lines = 0;
        Exchange([&](const char* data, std::size_t size) {
            for (const char* at = data; (at = static_cast<const char*>(std::memchr(
                                             at, '\n', static_cast<std::size_t>(data + size - at))));
                 ++at)
                ++lines;
            return CountEnds(data, size) == 0;
        });
        if (lines < 5)
            throw std::runtime_error("floor client: no LIST reply");
        const std::size_t messages = lines - 5;
        tail_.clear();
        for (std::size_t number = messages; number >= 1; --number)
            output_ += "TOP " + std::to_string(number) + " 1\r\n";
        output_ += "QUIT\r\n";
        std::size_t ends = 0;
        Exchange([&](const char* data, std::size_t size) {
            ends += CountEnds(data, size);
            return true;
        });
        if (ends != messages)
            throw std::runtime_error("floor client: " + std::to_string(ends) + " of " +
                                     std::to_string(messages) + " TOP replies ended");
        return messages;
    }

    // The floor of a poll that asks only what the mailbox holds: USER, PASS, each of `commands` (listings
    // of one line per message: UIDL, LIST) and QUIT written at once, then read to the end of the
    // connection. Returns the number of messages listed.
    std::size_t List(const std::string& user, const std::string& password,
                     const std::vector<std::string>& commands) {
        output_ = "USER " + user + "\r\nPASS " + password + "\r\n";
        for (const std::string& command : commands)
            output_ += command + "\r\n";
        output_ += "QUIT\r\n";
        std::size_t lines = 0;
        std::size_t ends = 0;
        tail_.clear();
        Exchange([&](const char* data, std::size_t size) {
            lines += static_cast<std::size_t>(std::count(data, data + size, '\n'));
            ends += CountEnds(data, size);
            return true;
        });
        // The greeting, USER, PASS and QUIT; a status line and "." for each listing.
        const std::size_t fixed = 4 + 2 * commands.size();
        if (ends != commands.size() || lines < fixed || (lines - fixed) % commands.size() != 0)
            throw std::runtime_error("floor client: " + std::to_string(ends) + " of " +
                                     std::to_string(commands.size()) + " listings ended");
        return (lines - fixed) / commands.size();
    }

private:
    static constexpr std::string_view End = "\n.\r\n";

    // Sends output_ while reading; hands every received piece to `take`, which returns false once it has
    // what it waited for. Also ends at the end of the connection.
    template <typename Take> void Exchange(Take take) {
        std::size_t sent = 0;
        for (;;) {
            pollfd entry{socket_, static_cast<short>(POLLIN | (sent < output_.size() ? POLLOUT : 0)), 0};
            if (::poll(&entry, 1, 60000) <= 0)
                FailErrno("poll");
            if ((entry.revents & POLLOUT) && sent < output_.size()) {
                const ssize_t n = ::send(socket_, output_.data() + sent, output_.size() - sent, MSG_NOSIGNAL);
                if (n < 0 && errno != EAGAIN)
                    FailErrno("send");
                sent += n > 0 ? static_cast<std::size_t>(n) : 0;
            }
            if (!(entry.revents & (POLLIN | POLLHUP | POLLERR)))
                continue;
            const ssize_t n = ::recv(socket_, buffer_, sizeof buffer_, 0);
            if (n < 0 && errno == EAGAIN)
                continue;
            if (n < 0)
                FailErrno("recv");
            if (n == 0 || !take(buffer_, static_cast<std::size_t>(n)))
                break;
        }
        output_.clear();
    }

    // The ends of multi-line replies ("\r\n.\r\n") in this piece, one that spans pieces included.
    std::size_t CountEnds(const char* data, std::size_t size) {
        std::size_t ends = 0;
        const std::size_t head = std::min(size, End.size() - 1);
        const std::string seam = tail_ + std::string(data, head);
        for (std::size_t at = 0; (at = seam.find(End, at)) != std::string::npos; ++at)
            ++ends;
        const std::string_view piece(data, size);
        for (std::size_t at = 0; (at = piece.find(End, at)) != std::string_view::npos; ++at)
            ++ends;
        tail_.append(data + size - head, head); // the last bytes seen, for the next seam
        tail_.erase(0, tail_.size() - std::min(tail_.size(), End.size() - 1));
        return ends;
    }

    int socket_;
    std::string output_;
    std::string tail_;
    char buffer_[1 << 16];
};

// The floor of an IMAP scan over TLS (port 993): once TLS is up (the name "localhost" checked), one
// write of LOGIN, EXAMINE INBOX, the scan's UID FETCH and LOGOUT, then reading to the end of the
// connection without looking at the bytes. Scan returns what it read, for counting once the clock has
// stopped.
class TImapTlsFloor {
public:
    TImapTlsFloor(uint16_t port, const TTlsContext& context) : stream_(port, context, "localhost") {}

    std::string Scan(const std::string& user, const std::string& password) {
        stream_.Write("a LOGIN " + user + " " + password +
                      "\r\nb EXAMINE INBOX\r\nc UID FETCH 1:* (RFC822.SIZE BODY.PEEK[HEADER.FIELDS "
                      "(FROM DATE MESSAGE-ID SUBJECT)])\r\nd LOGOUT\r\n");
        std::string received;
        for (std::size_t n; (n = stream_.Read(buffer_, sizeof buffer_)) > 0;)
            received.append(buffer_, n);
        return received;
    }

private:
    TTlsStream stream_;
    char buffer_[1 << 16];
};

// The FETCH responses of a floor's IMAP dialogue, once it said LOGOUT's OK; 0 without it.
std::size_t CountFetches(const std::string& received) {
    if (received.find("\r\nd OK") == std::string::npos)
        return 0;
    std::size_t count = 0;
    for (std::size_t at = 0; (at = received.find(" FETCH (", at)) != std::string::npos; ++at)
        ++count;
    return count;
}

class TScanBench {
public:
    explicit TScanBench(TOptions options)
        : options_(std::move(options)), folder_(std::filesystem::temp_directory_path() /
                                                ("pipster-scan-bench." + std::to_string(::getpid()))) {
        std::filesystem::create_directories(folder_);
        WriteCurlConfig();
        if (options_.CountBytes)
            relay_ = std::make_unique<TCountingRelay>(options_.Port);
    }
    ~TScanBench() { std::filesystem::remove_all(folder_); }

    TRun Run(const std::string& client) {
        TRun run = RunClient(client);
        if (relay_)
            run.Bytes = relay_->BytesOf(++connections_);
        return run;
    }

    // Runs each client once, untimed, and checks that it read every header: the first visit also lets the
    // server build its index of the mailbox.
    void WarmUpAndCheck() {
        for (const std::string& client : options_.Clients) {
            Run(client);
            if (client.starts_with("pipster") && lastSummaries_ != SampleSummaryLines(options_.Messages))
                throw std::runtime_error(
                    "Pipster's summary lines differ from those of the generated mailbox");
            if (client.ends_with("floor") && lastCount_ != options_.Messages)
                throw std::runtime_error("the " + client + " client read " + std::to_string(lastCount_) +
                                         " headers");
            if ((client == "poplib" || client == "imaplib") && std::stoul(lastOutput_) != options_.Messages)
                throw std::runtime_error(client + " read " + lastOutput_ + " headers");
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
    TRun RunClient(const std::string& client) {
        const std::string pop3Server =
            options_.Authority.empty() ? "127.0.0.1" : "pop3s://127.0.0.1:" + std::to_string(options_.Port);
        if (client == "pipster")
            return RunPipster(pop3Server, false);
        if (client == "pipster-continued")
            return RunPipster(pop3Server, true);
        if (client == "pipster-first") {
            TBenchPop3 pop(Port(), pop3Server);
            std::vector<TMessageSummary> none;
            return RunScan(pop, none);
        }
        if (client == "pipster-plain")
            return RunPipster("127.0.0.1:110", false);
        if (client == "pipster-imap") {
            T_Imap imap(nullptr);
            imap.Hostname = "imaps://localhost";
            std::vector<TMessageSummary> none;
            return RunScan(imap, none);
        }
        if (client == "floor")
            return RunFloor(
                [&](TFloorClient& floor) { return floor.Scan(options_.User, options_.Password); });
        // The floors of a steady poll: what UIDL alone costs, and UIDL with LIST.
        if (client == "uidl-floor")
            return RunFloor(
                [&](TFloorClient& floor) { return floor.List(options_.User, options_.Password, {"UIDL"}); });
        if (client == "uidl-list-floor")
            return RunFloor([&](TFloorClient& floor) {
                return floor.List(options_.User, options_.Password, {"UIDL", "LIST"});
            });
        if (client == "imap-floor")
            return RunImapFloor();
        if (client == "poplib") {
            std::vector<std::string> command{options_.Python, options_.PoplibScript,
                                             "127.0.0.1",     std::to_string(options_.Port),
                                             options_.User,   options_.Password};
            if (!options_.Authority.empty())
                command.push_back(options_.Authority);
            return RunChild(command);
        }
        if (client == "imaplib")
            return RunChild({options_.Python, options_.ImaplibScript, "localhost", "993", options_.User,
                             options_.Password, options_.Authority});
        if (client == "curl")
            return RunChild(
                {"curl", "--silent", "--show-error", "--config", (folder_ / "curl.cfg").string()});
        throw std::runtime_error("unknown client " + client);
    }

    // The component of this server field, made at its first run and kept for the later ones, with the
    // messages of its last scan; `continued`: each scan continues the one before.
    TRun RunPipster(const std::string& server, bool continued) {
        const std::string key = server + (continued ? " continued" : "");
        std::unique_ptr<TBenchPop3>& pop = pop3_[key];
        if (!pop)
            pop = std::make_unique<TBenchPop3>(Port(), server);
        return RunScan(*pop, held_[key], continued);
    }

    // Either mailbox client of the program, its server field set; with `continued` the scan continues the
    // client's last one, whose messages were `held`, and `held` becomes this one's.
    template <typename Client>
    TRun RunScan(Client& client, std::vector<TMessageSummary>& held, bool continued = false) {
        client.TrustFile = options_.Authority;
        client.UserName = options_.User;
        client.Password = options_.Password;
        rusage before{};
        rusage after{};
        client.ContinueFrom = continued ? client.ScanNumber() : 0;
        ::getrusage(RUSAGE_SELF, &before);
        const double start = Now();
        client.Login();
        const double scanStart = Now();
        client.ScanHeaders();
        const double scanHeaders = Now() - scanStart;
        client.Logout();
        const double wall = Now() - start;
        ::getrusage(RUSAGE_SELF, &after);
        held = ResolvedSummaries(client, held);
        lastSummaries_ = SummaryLines(held);
        return {wall, CpuSeconds(after) - CpuSeconds(before), scanHeaders};
    }

    template <typename Dialogue> TRun RunFloor(Dialogue dialogue) {
        rusage before{};
        rusage after{};
        ::getrusage(RUSAGE_SELF, &before);
        const double start = Now();
        TFloorClient floor(Port());
        lastCount_ = dialogue(floor);
        const double wall = Now() - start;
        ::getrusage(RUSAGE_SELF, &after);
        return {wall, CpuSeconds(after) - CpuSeconds(before)};
    }

    // Where the plain POP3 clients connect: the server, or the counting relay before it.
    uint16_t Port() const { return relay_ ? relay_->Port() : options_.Port; }

    TRun RunImapFloor() {
        if (!tlsContext_) // untimed: the warm-up makes it
            tlsContext_ = std::make_unique<TTlsContext>(options_.Authority);
        rusage before{};
        rusage after{};
        ::getrusage(RUSAGE_SELF, &before);
        const double start = Now();
        const std::string received = TImapTlsFloor(993, *tlsContext_).Scan(options_.User, options_.Password);
        const double wall = Now() - start;
        ::getrusage(RUSAGE_SELF, &after);
        lastCount_ = CountFetches(received);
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
    std::size_t lastCount_ = 0;
    int curlConnections_ = 0;
    std::unique_ptr<TTlsContext> tlsContext_;
    std::map<std::string, std::unique_ptr<TBenchPop3>> pop3_;
    std::map<std::string, std::vector<TMessageSummary>> held_; // of each of pop3_
    std::unique_ptr<TCountingRelay> relay_;
    std::size_t connections_ = 0; // through the relay
};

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
        else if (name == "--imaplib")
            options.ImaplibScript = value;
        else if (name == "--python")
            options.Python = value;
        else if (name == "--ca")
            options.Authority = value;
        else if (name == "--count-bytes")
            options.CountBytes = value == "yes";
        else
            throw std::runtime_error("unknown option " + name);
    }
    const std::vector<std::string> counted{"pipster", "pipster-continued", "pipster-first", "floor",
                                           "uidl-floor", "uidl-list-floor"};
    for (const std::string& client : options.Clients)
        if (options.CountBytes && (!options.Authority.empty() ||
                                   std::find(counted.begin(), counted.end(), client) == counted.end()))
            throw std::runtime_error("--count-bytes counts the plain POP3 clients alone, not " + client);
    if (options.User.empty() || options.Messages == 0 || options.Repetitions < 1)
        throw std::runtime_error(
            "usage: --user U --password P --messages N [--port P] [--repetitions R] "
            "[--clients pipster,floor,poplib,curl] [--poplib SCRIPT] [--imaplib SCRIPT] [--python PYTHON] "
            "[--ca FILE] [--count-bytes yes]");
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
        std::vector<std::vector<double>> scans(options.Clients.size());
        std::vector<std::vector<double>> bytes(options.Clients.size());
        // Forward, then backward: a client that follows another meets the server still busy with the one
        // before, so every client follows each neighbour equally often.
        for (int repetition = 0; repetition < options.Repetitions; ++repetition)
            for (std::size_t turn = 0; turn < options.Clients.size(); ++turn) {
                const std::size_t client = repetition % 2 == 0 ? turn : options.Clients.size() - 1 - turn;
                const TRun run = bench.Run(options.Clients[client]);
                walls[client].push_back(run.Wall);
                cpus[client].push_back(run.Cpu);
                scans[client].push_back(run.ScanHeaders);
                bytes[client].push_back(static_cast<double>(run.Bytes));
            }
        for (std::size_t client = 0; client < options.Clients.size(); ++client) {
            std::printf("{\"client\":\"%s\",\"messages\":%zu,\"port\":%u,\"wall_s\":%s,\"cpu_s\":%s,"
                        "\"median_wall_s\":%f,\"median_cpu_s\":%f",
                        options.Clients[client].c_str(), options.Messages, options.Port,
                        JsonList(walls[client]).c_str(), JsonList(cpus[client]).c_str(),
                        Median(walls[client]), Median(cpus[client]));
            if (options.Clients[client].starts_with("pipster"))
                std::printf(",\"scan_headers_s\":%s,\"median_scan_headers_s\":%f",
                            JsonList(scans[client]).c_str(), Median(scans[client]));
            if (options.Clients[client] == "curl")
                std::printf(",\"connections\":%d", bench.CurlConnections());
            if (options.CountBytes)
                std::printf(",\"bytes\":%s,\"median_bytes\":%.0f", JsonList(bytes[client]).c_str(),
                            Median(bytes[client]));
            std::printf("}\n");
        }
        StopWinsock();
    } catch (const std::exception& failure) {
        std::fprintf(stderr, "pipster_scan_bench: %s\n", failure.what());
        return 1;
    }
    return 0;
}
