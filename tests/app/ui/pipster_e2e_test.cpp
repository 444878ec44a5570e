// The real pipster binary, started the way a user starts it: in a working directory that holds data.dat,
// on the offscreen platform, inside the private network with the real POP3 and SMTP servers.
#include "app/folder_lock.h"
#include "app/settings.h"
#include "app/summary_line.h"
#include "mailbox/pop3.h"
#include "net/tcpip.h"
#include "sms/compose.h"
#include "support/mail_servers.h"
#include "support/sample_message.h"
#include "support/silent_name_server.h"
#include "window_test_support.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <csignal>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/inotify.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstddef>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <set>
#include <sstream>
#include <stdexcept>

extern char** environ;

namespace {

// The running program; its end is awaited through a process descriptor, so no polling.
class TPipsterProcess {
public:
    // With `output`, stdout and stderr go to that file and every Qt logging category is on, so that
    // whatever the program might print lands there. `arguments` follow the program's name.
    explicit TPipsterProcess(const std::filesystem::path& workingDir,
                             const std::filesystem::path& output = {},
                             std::vector<std::string> arguments = {}) {
        arguments.insert(arguments.begin(), PIPSTER_BINARY);
        std::vector<char*> argv;
        for (std::string& argument : arguments)
            argv.push_back(argument.data());
        argv.push_back(nullptr);
        pid_ = fork();
        if (pid_ == 0) {
            if (chdir(workingDir.c_str()) != 0)
                _exit(126);
            if (!output.empty()) {
                const int file = open(output.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
                if (file < 0 || dup2(file, STDOUT_FILENO) < 0 || dup2(file, STDERR_FILENO) < 0)
                    _exit(125);
                close(file);
                setenv("QT_LOGGING_RULES", "*.debug=true", 1);
            }
            setenv("QT_QPA_PLATFORM", "offscreen", 1);
            execv(PIPSTER_BINARY, argv.data());
            _exit(127);
        }
        pidfd_ = static_cast<int>(syscall(SYS_pidfd_open, pid_, 0));
    }
    ~TPipsterProcess() {
        if (pid_ > 0 && !ended_) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
        if (pidfd_ >= 0)
            close(pidfd_);
    }

    pid_t Pid() const { return pid_; }
    void Terminate() const { kill(pid_, SIGTERM); }

    // The exit status once the program has ended within `limit`, or -1 when it is still running.
    int WaitForExit(std::chrono::milliseconds limit) {
        pollfd fd{pidfd_, POLLIN, 0};
        if (poll(&fd, 1, static_cast<int>(limit.count())) != 1)
            return -1;
        int status = 0;
        waitpid(pid_, &status, 0);
        ended_ = true;
        return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    }

private:
    pid_t pid_ = -1;
    int pidfd_ = -1;
    bool ended_ = false;
};

// The inodes of the sockets the process has open now; a descriptor closed while we look is left out.
std::set<std::string> SocketInodes(pid_t pid) {
    std::set<std::string> inodes;
    const std::filesystem::path fds = "/proc/" + std::to_string(pid) + "/fd";
    for (const auto& entry : std::filesystem::directory_iterator(fds)) {
        std::error_code error;
        const std::string target = std::filesystem::read_symlink(entry.path(), error).string();
        if (!error && target.starts_with("socket:[") && target.ends_with("]"))
            inodes.insert(target.substr(8, target.size() - 9));
    }
    return inodes;
}

// Which of `inodes` accept connections or are bound to a port, as the process's network namespace lists
// them: TCP in state LISTEN (0A), any UDP entry, a unix socket flagged __SO_ACCEPTCON.
std::vector<std::string> ListeningSockets(pid_t pid, const std::set<std::string>& inodes) {
    std::vector<std::string> found;
    const std::string net = "/proc/" + std::to_string(pid) + "/net/";
    const auto rows = [&](const char* table, const auto& take) {
        std::ifstream file(net + table);
        EXPECT_TRUE(file.is_open()) << net + table;
        std::string row;
        std::getline(file, row); // the column names
        while (std::getline(file, row)) {
            std::istringstream in(row);
            std::vector<std::string> fields{std::istream_iterator<std::string>(in), {}};
            take(fields, table + (" " + row));
        }
    };
    for (const char* table : {"tcp", "tcp6", "udp", "udp6"})
        rows(table, [&](const std::vector<std::string>& f, const std::string& row) {
            const bool tcp = std::string_view(table).starts_with("tcp");
            if (f.size() > 9 && inodes.contains(f[9]) && (!tcp || f[3] == "0A"))
                found.push_back(row);
        });
    rows("unix", [&](const std::vector<std::string>& f, const std::string& row) {
        if (f.size() > 6 && inodes.contains(f[6]) && (std::stoul(f[3], nullptr, 16) & 0x00010000u) != 0)
            found.push_back(row);
    });
    return found;
}

// A listener of each kind in this process, to show that ListeningSockets finds them.
class TOwnListeners {
public:
    TOwnListeners() {
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        tcp_ = socket(AF_INET, SOCK_STREAM, 0);
        EXPECT_EQ(bind(tcp_, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
        EXPECT_EQ(listen(tcp_, 1), 0);
        udp_ = socket(AF_INET, SOCK_DGRAM, 0);
        EXPECT_EQ(bind(udp_, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
        sockaddr_un local{};
        local.sun_family = AF_UNIX;
        const std::string name = "pipster-e2e-" + std::to_string(getpid()); // abstract: leaves no file
        std::copy(name.begin(), name.end(), local.sun_path + 1);
        unix_ = socket(AF_UNIX, SOCK_STREAM, 0);
        EXPECT_EQ(bind(unix_, reinterpret_cast<sockaddr*>(&local),
                       static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + name.size())),
                  0);
        EXPECT_EQ(listen(unix_, 1), 0);
    }
    ~TOwnListeners() {
        for (const int s : {tcp_, udp_, unix_})
            close(s);
    }

private:
    int tcp_ = -1, udp_ = -1, unix_ = -1;
};

std::string FileBytes(const std::filesystem::path& path) {
    std::ifstream file(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
}

const std::string EvaNovakova = "Eva Novakova <eva@example.cz>";

// A temporary folder outside the working directory, for what the program prints.
class TOutputDir {
public:
    TOutputDir() {
        std::string name = (std::filesystem::temp_directory_path() / "pipster-output-XXXXXX").string();
        if (mkdtemp(name.data()) == nullptr)
            throw std::runtime_error("mkdtemp failed");
        path_ = name;
    }
    ~TOutputDir() { std::filesystem::remove_all(path_); }
    std::filesystem::path File() const { return path_ / "output.txt"; }

private:
    std::filesystem::path path_;
};

// The folder mounted read-only onto itself while the object lives, in this test's private mount namespace:
// nobody, root included, can create, rename or write a file there.
class TReadOnlyFolder {
public:
    explicit TReadOnlyFolder(const std::filesystem::path& folder) : folder_(folder) {
        if (mount(folder.c_str(), folder.c_str(), nullptr, MS_BIND, nullptr) != 0 ||
            mount(nullptr, folder.c_str(), nullptr, MS_REMOUNT | MS_BIND | MS_RDONLY, nullptr) != 0)
            throw std::runtime_error("cannot mount the folder read-only");
    }
    ~TReadOnlyFolder() { umount(folder_.c_str()); }

private:
    std::filesystem::path folder_;
};

// Waits until a process has read the file at `path` and closed it again: a watch set up before the
// process starts sees the close.
class TFileReadWatch {
public:
    explicit TFileReadWatch(const std::filesystem::path& path) : inotify_(inotify_init1(IN_CLOEXEC)) {
        if (inotify_ < 0 || inotify_add_watch(inotify_, path.c_str(), IN_CLOSE_NOWRITE) < 0)
            throw std::runtime_error("inotify failed");
    }
    ~TFileReadWatch() { close(inotify_); }

    bool Wait(std::chrono::milliseconds limit) const {
        pollfd fd{inotify_, POLLIN, 0};
        return poll(&fd, 1, static_cast<int>(limit.count())) == 1;
    }

private:
    int inotify_;
};

class PipsterBinary : public testing::Test {
protected:
    void SetUp() override {
        StartWinsock();
        user = testing::UnitTest::GetInstance()->current_test_info()->name();
        servers.CreateAccount(user, "heslo");
        servers.ClearReceived();
        settings = ValidSettings(MailServers::kHost, user, "heslo", true);
        settings.QuietFrom = settings.QuietTo = 1; // never quiet: the program reads the real clock
        ASSERT_TRUE(SaveSettings(dir.SettingsFile().string(), settings));
    }

    // The SMS text a first cycle gives for the mailbox as it is now.
    std::string ExpectedText() {
        T_Pop3 pop(nullptr);
        pop.Hostname = MailServers::kHost;
        pop.UserName = user;
        pop.Password = "heslo";
        pop.Login();
        pop.ScanHeaders();
        pop.Logout();
        return ComposeSmsText(settings, pop.Summaries.size(), SummaryLines(pop.Summaries));
    }

    MailServers servers;
    std::string user;
    TSettings settings;
    TWorkingDir dir;
};

TEST_F(PipsterBinary, AutoStartSendsTheNoticeToTheGateway) {
    servers.Deliver(user, Message("Dotaz na cenu", 1, EvaNovakova));
    servers.Deliver(user, Message("Schuzka", 1, EvaNovakova));
    const std::string expected = ExpectedText();

    TPipsterProcess pipster(dir.Path());
    const auto received = servers.WaitForReceived(1, std::chrono::seconds(30));
    ASSERT_EQ(received.size(), 1u);
    EXPECT_EQ(received[0].rcptTo, (std::vector<std::string>{"603123@sms.eurotel.cz"}));
    EXPECT_NE(received[0].data.find("\r\nSubject: " + expected + "\r\n"), std::string::npos)
        << received[0].data;

    pipster.Terminate();
    EXPECT_EQ(pipster.WaitForExit(std::chrono::seconds(10)), 0);
}

// Another gateway, of each kind, through a submission server that takes mail only from the login's own
// address: the program sends from the account's address to the address the user gave.
TEST_F(PipsterBinary, AnotherGatewayGetsItsNoticeThroughASenderCheckingServer) {
    servers.StartSubmissionServer();
    const std::string gateway = "420777123456@sms.example.net";
    const struct {
        TOperator Kind;
        std::string SmtpServer;
    } cases[] = {
        {opOtherSubject, "smtps://localhost:" + std::to_string(MailServers::kSenderCheckedTlsPort)},
        {opOtherBody, "smtp://localhost:" + std::to_string(MailServers::kSenderCheckedPort)},
    };
    std::filesystem::copy_file(servers.CertificateAuthority(), dir.Path() / "certifikaty.pem");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.SmtpServer);
        servers.ClearReceived();
        user = "jana.e2e." + std::string(OperatorLine(c.Kind)) + "@pipster.test";
        servers.CreateAccount(user, "heslo");
        servers.Deliver(user, Message("Dotaz na cenu", 1, EvaNovakova));
        settings = ValidSettings(MailServers::kHost, user, "heslo", true);
        settings.QuietFrom = settings.QuietTo = 1;
        settings.SmtpServer = c.SmtpServer;
        settings.Operator = c.Kind;
        settings.PhoneNumber = gateway;
        ASSERT_TRUE(SaveSettings(dir.SettingsFile().string(), settings));
        const std::string before = FileBytes(dir.SettingsFile());
        const std::string expected = ExpectedText();

        TPipsterProcess pipster(dir.Path());
        const auto received = servers.WaitForReceived(1, std::chrono::seconds(30));
        ASSERT_EQ(received.size(), 1u);
        EXPECT_EQ(received[0].mailFrom, user);
        EXPECT_EQ(received[0].rcptTo, (std::vector<std::string>{gateway}));
        const std::string& data = received[0].data;
        EXPECT_NE(data.find("\r\nFrom: Pipster <" + user + ">\r\n"), std::string::npos) << data;
        EXPECT_NE(data.find("\r\nTo: " + gateway + "\r\n"), std::string::npos) << data;
        if (c.Kind == opOtherSubject) {
            EXPECT_NE(data.find("\r\nSubject: " + expected + "\r\n"), std::string::npos) << data;
            EXPECT_TRUE(data.ends_with("\r\n\r\n")) << data;
        } else {
            EXPECT_NE(data.find("\r\nSubject: \r\n"), std::string::npos) << data;
            EXPECT_TRUE(data.ends_with("\r\n\r\n" + expected + "\r\n")) << data;
        }
        EXPECT_NE(data.find("with ESMTPSA"), std::string::npos) << "encrypted and authenticated";

        pipster.Terminate();
        EXPECT_EQ(pipster.WaitForExit(std::chrono::seconds(10)), 0);
        EXPECT_EQ(FileBytes(dir.SettingsFile()), before) << "an unchanged start writes nothing";
    }
}

TEST_F(PipsterBinary, TerminatedWhileWaitingOnASilentServerEndsPromptly) {
    TSilentPop3Port silent(servers);
    TPipsterProcess pipster(dir.Path());
    silent.AcceptClient(); // the first cycle now waits for a greeting that never comes

    pipster.Terminate();
    // Well inside the connection's own time limit: the wait was cancelled, not run out.
    EXPECT_EQ(pipster.WaitForExit(T_TcpIp::DefaultTimeLimit / 4), 0);
    EXPECT_EQ(servers.Received().size(), 0u);
}

TEST_F(PipsterBinary, ListensNowhereAndKeepsThePasswordToDataDat) {
    {
        const TOwnListeners own;
        EXPECT_EQ(ListeningSockets(getpid(), SocketInodes(getpid())).size(), 3u)
            << "the search finds listeners";
    }
    // 0xE9 is "é" in Windows-1250; its UTF-8 form would show a conversion on the way out.
    const std::string password = "Kx7-tajn\xE9-heslo-Qz";
    const std::vector<std::string> leaks = {password, "Kx7-tajn\xC3\xA9-heslo-Qz", "-heslo-Qz",
                                            ScramblePassword(password)};
    const auto leakIn = [&](const std::string& text) {
        for (const std::string& leak : leaks)
            if (text.find(leak) != std::string::npos)
                return leak;
        return std::string();
    };
    const std::string account = user + "Secret";
    servers.CreateAccount(account, password);
    settings = ValidSettings(MailServers::kHost, account, password, true);
    settings.QuietFrom = settings.QuietTo = 1;
    ASSERT_TRUE(SaveSettings(dir.SettingsFile().string(), settings));
    servers.Deliver(account, Message("Tajne", 1, EvaNovakova));

    std::string outputDir = (std::filesystem::temp_directory_path() / "pipster-output-XXXXXX").string();
    ASSERT_NE(mkdtemp(outputDir.data()), nullptr);
    const std::filesystem::path output = std::filesystem::path(outputDir) / "output.txt";
    {
        TPipsterProcess pipster(dir.Path(), output);
        const auto received = servers.WaitForReceived(1, std::chrono::seconds(30));
        ASSERT_EQ(received.size(), 1u);
        EXPECT_EQ(leakIn(received[0].data), "");

        EXPECT_EQ(ListeningSockets(pipster.Pid(), SocketInodes(pipster.Pid())), std::vector<std::string>{});

        pipster.Terminate();
        EXPECT_EQ(pipster.WaitForExit(std::chrono::seconds(10)), 0);
    }

    ASSERT_TRUE(std::filesystem::exists(output));
    EXPECT_EQ(leakIn(FileBytes(output)), "") << FileBytes(output);
    std::filesystem::remove_all(outputDir);

    for (const auto& entry : std::filesystem::recursive_directory_iterator(dir.Path())) {
        if (!entry.is_regular_file() || entry.path() == dir.SettingsFile())
            continue;
        EXPECT_EQ(leakIn(FileBytes(entry.path())), "") << entry.path();
    }
    const std::string dataDat = FileBytes(dir.SettingsFile());
    EXPECT_EQ(dataDat.find(password), std::string::npos);
    EXPECT_NE(dataDat.find("\r\n" + ScramblePassword(password) + "\r\n"), std::string::npos);
    EXPECT_EQ(std::filesystem::status(dir.SettingsFile()).permissions(), std::filesystem::perms(0600));
}

// A closed terminal (SIGHUP) ends the program as SIGTERM does, here while the first cycle waits for a name
// server that never answers; a broken pipe (SIGPIPE) ends nothing.
TEST_F(PipsterBinary, HangUpWhileLookingUpTheServerEndsPromptlyAndABrokenPipeEndsNothing) {
    settings.Pop3Server = TSilentNameServer::kUnknownHost;
    ASSERT_TRUE(SaveSettings(dir.SettingsFile().string(), settings));
    TSilentNameServer names;
    TPipsterProcess pipster(dir.Path());
    ASSERT_TRUE(names.WaitForQuery(std::chrono::seconds(30))) << "the first cycle looks up the server";

    kill(pipster.Pid(), SIGPIPE);
    // Uncaught, SIGPIPE would have ended it at once.
    EXPECT_EQ(pipster.WaitForExit(std::chrono::milliseconds(500)), -1) << "still running";

    const auto hungUp = std::chrono::steady_clock::now();
    kill(pipster.Pid(), SIGHUP);
    EXPECT_EQ(pipster.WaitForExit(std::chrono::seconds(10)), 0);
    // Well before the resolver itself gives up (two tries of 5 s): the lookup's wait was cancelled.
    EXPECT_LT(std::chrono::steady_clock::now() - hungUp, std::chrono::seconds(2));
}

TEST_F(PipsterBinary, TraceHoldsTheDialogueWithThePasswordMasked) {
    const std::string password = "Kx7-trace-heslo";
    const std::string account = user + "Traced";
    servers.CreateAccount(account, password);
    settings = ValidSettings(MailServers::kHost, account, password, true);
    settings.QuietFrom = settings.QuietTo = 1;
    ASSERT_TRUE(SaveSettings(dir.SettingsFile().string(), settings));
    servers.Deliver(account, Message("Sledovano", 1, EvaNovakova));

    {
        TPipsterProcess pipster(dir.Path(), {}, {"--trace", "trace.log"});
        ASSERT_EQ(servers.WaitForReceived(1, std::chrono::seconds(30)).size(), 1u);
        pipster.Terminate();
        EXPECT_EQ(pipster.WaitForExit(std::chrono::seconds(10)), 0);
    }

    const std::filesystem::path trace = dir.Path() / "trace.log";
    const std::string text = FileBytes(trace);
    EXPECT_EQ(std::filesystem::status(trace).permissions(), std::filesystem::perms(0600));
    EXPECT_EQ(text.find(password), std::string::npos) << text;
    for (const std::string& line :
         {"> USER " + account + "\n", std::string("> PASS *****\n"), std::string("> LIST\n"),
          std::string("> TOP 1 1\n"), std::string("> QUIT\n"), std::string("> HELO "),
          std::string("> RCPT TO: <603123@sms.eurotel.cz>\n"), std::string("> DATA\n"), std::string("< +OK"),
          std::string("< 250"), std::string("* Opened output socket 110 to host 127.0.0.1"),
          std::string("* Opened output socket 25 to host 127.0.0.1")})
        EXPECT_NE(text.find(line), std::string::npos) << line << " in\n" << text;
}

// An IMAP mailbox with IDLE: the program's SMS follows the message at once, and SIGTERM ends it at once
// in the middle of its IDLE. The trace shows the IMAP dialogue with the password masked.
TEST_F(PipsterBinary, ImapMailboxGetsItsSmsAtOnceAndTermEndsTheIdleAtOnce) {
    const std::string password = "Kx7-imap-heslo";
    const std::string account = user + "Imap";
    servers.CreateAccount(account, password);
    settings = ValidSettings(MailServers::kHost, account, password, true);
    settings.Pop3Server = "imaps://localhost";
    settings.QuietFrom = settings.QuietTo = 1;
    ASSERT_TRUE(SaveSettings(dir.SettingsFile().string(), settings));
    std::filesystem::copy_file(servers.CertificateAuthority(), dir.Path() / "certifikaty.pem");
    servers.Deliver(account, Message("Prvni", 1, EvaNovakova));
    {
        TPipsterProcess pipster(dir.Path(), {}, {"--trace", "trace.log"});
        ASSERT_EQ(servers.WaitForReceived(1, std::chrono::seconds(30)).size(), 1u);
        // The next message reaches the phone long before the interval's next check (5 minutes).
        const auto delivered = std::chrono::steady_clock::now();
        servers.Deliver(account, Message("Druha", 2, EvaNovakova));
        const auto received = servers.WaitForReceived(2, std::chrono::seconds(30));
        ASSERT_EQ(received.size(), 2u);
        EXPECT_LT(std::chrono::steady_clock::now() - delivered, std::chrono::seconds(10));
        EXPECT_NE(received[1].data.find("Druha"), std::string::npos) << received[1].data;
        EXPECT_EQ(received[1].data.find("Prvni"), std::string::npos) << received[1].data;

        const auto terminated = std::chrono::steady_clock::now();
        pipster.Terminate();
        EXPECT_EQ(pipster.WaitForExit(std::chrono::seconds(10)), 0);
        EXPECT_LT(std::chrono::steady_clock::now() - terminated, std::chrono::seconds(2));
    }
    const std::string text = FileBytes(dir.Path() / "trace.log");
    EXPECT_EQ(text.find(password), std::string::npos) << text;
    for (const std::string& line :
         {" LOGIN " + account + " *****\n", std::string(" EXAMINE INBOX\n"), std::string(" IDLE\n"),
          std::string("< + idling"), std::string("> DONE\n"), std::string("UID FETCH 1:* (RFC822.SIZE")})
        EXPECT_NE(text.find(line), std::string::npos) << line << " in\n" << text;
}

TEST_F(PipsterBinary, TraceRefusesToFollowALinkAndThenDoesNotStart) {
    const std::filesystem::path target = dir.Path() / "elsewhere";
    std::ofstream(target) << "";
    std::filesystem::create_symlink(target, dir.Path() / "trace.log");

    TPipsterProcess pipster(dir.Path(), {}, {"--trace", "trace.log"});
    EXPECT_EQ(pipster.WaitForExit(std::chrono::seconds(10)), 1);
    EXPECT_EQ(std::filesystem::file_size(target), 0u);
    EXPECT_EQ(servers.Received().size(), 0u);
}

TEST_F(PipsterBinary, ASecondPipsterInTheSameFolderSaysSoAndEndsLeavingTheFirstAlone) {
    // The first one watches a port where no server listens: it never reaches a server and runs on.
    settings.Pop3Server = "127.0.0.1:9";
    ASSERT_TRUE(SaveSettings(dir.SettingsFile().string(), settings));
    const TFileState before(dir.SettingsFile());
    const TFileReadWatch loaded(dir.SettingsFile());
    TPipsterProcess first(dir.Path());
    // The first takes the folder before it loads data.dat.
    ASSERT_TRUE(loaded.Wait(std::chrono::seconds(30)));

    const TOutputDir output;
    TPipsterProcess second(dir.Path(), output.File());
    EXPECT_EQ(second.WaitForExit(std::chrono::seconds(30)), 1);
    const std::string printed = FileBytes(output.File());
    EXPECT_NE(printed.find(std::string(AlreadyWatchingCaption)), std::string::npos) << printed;
    EXPECT_NE(printed.find("V této složce už Pipster běží a hlídá poštu !!!\n\nDruhá kopie aplikace se nyní "
                           "ukončí."),
              std::string::npos)
        << printed;

    EXPECT_EQ(first.WaitForExit(std::chrono::milliseconds(0)), -1) << "the first one still runs";
    EXPECT_TRUE(TFileState(dir.SettingsFile()) == before) << "data.dat neither written nor replaced";
    first.Terminate();
    EXPECT_EQ(first.WaitForExit(std::chrono::seconds(10)), 0);

    // The first one's lock went with it: the next Pipster there gets as far as loading data.dat.
    const TFileReadWatch loadedAgain(dir.SettingsFile());
    TPipsterProcess after(dir.Path());
    EXPECT_TRUE(loadedAgain.Wait(std::chrono::seconds(30)));
}

TEST_F(PipsterBinary, AFailedWriteOfDataDatWithoutADisplayIsPrintedAndEndsTheProgram) {
    // A header text that the format check cleans at Start: the automatic Start then has a change to save.
    settings.HeaderText = "Pipster=";
    ASSERT_TRUE(SaveSettings(dir.SettingsFile().string(), settings));
    const TFileState before(dir.SettingsFile());
    const TOutputDir output;
    {
        const TReadOnlyFolder readOnly(dir.Path());
        TPipsterProcess pipster(dir.Path(), output.File());
        EXPECT_EQ(pipster.WaitForExit(std::chrono::seconds(30)), 1);
    }
    const std::string printed = FileBytes(output.File());
    EXPECT_NE(printed.find("Chyba při zápisu do konfiguračního souboru !!!\n\nAplikace se nyní ukončí."),
              std::string::npos)
        << printed;
    EXPECT_TRUE(TFileState(dir.SettingsFile()) == before);
    EXPECT_EQ(servers.Received().size(), 0u) << "watching did not start";
}

} // namespace
