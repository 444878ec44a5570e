// The real pipster binary, started the way a user starts it: in a working directory that holds data.dat,
// on the offscreen platform, inside the private network with the real POP3 and SMTP servers.
#include "sms/compose.h"
#include "support/mail_servers.h"
#include "tcpip/pop3.h"
#include "tcpip/tcpip.h"
#include "window_test_support.h"

#include <gtest/gtest.h>

#include <csignal>
#include <poll.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace {

// The running program; its end is awaited through a process descriptor, so no polling.
class TPipsterProcess {
public:
    explicit TPipsterProcess(const std::filesystem::path& workingDir) {
        pid_ = fork();
        if (pid_ == 0) {
            if (chdir(workingDir.c_str()) != 0)
                _exit(126);
            setenv("QT_QPA_PLATFORM", "offscreen", 1);
            execl(PIPSTER_BINARY, PIPSTER_BINARY, static_cast<char*>(nullptr));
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

std::string Message(const std::string& subject) {
    return "From: Eva Novakova <eva@example.cz>\r\nTo: novak@example.cz\r\nDate: Tue, 1 Dec 2026 10:15:00 "
           "+0100\r\n"
           "Message-ID: <" +
           subject + "@example.cz>\r\nSubject: " + subject + "\r\n\r\nAhoj.\r\n";
}

class PipsterBinary : public testing::Test {
protected:
    void SetUp() override {
        StartWinsock();
        user = testing::UnitTest::GetInstance()->current_test_info()->name();
        servers.CreateAccount(user, "heslo");
        servers.ClearReceived();
        settings = ValidSettings(MailServers::kHost, user, "heslo", true);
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
        return ComposeSmsText(settings, pop.Summaries.size(), pop.Summaries);
    }

    MailServers servers;
    std::string user;
    TSettings settings;
    TWorkingDir dir;
};

TEST_F(PipsterBinary, AutoStartSendsTheNoticeToTheGateway) {
    servers.Deliver(user, Message("Dotaz na cenu"));
    servers.Deliver(user, Message("Schuzka"));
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

TEST_F(PipsterBinary, TerminatedWhileWaitingOnASilentServerEndsPromptly) {
    TSilentPop3Port silent(servers);
    TPipsterProcess pipster(dir.Path());
    silent.AcceptClient(); // the first cycle now waits for a greeting that never comes

    pipster.Terminate();
    // Well inside the connection's own time limit: the wait was cancelled, not run out.
    EXPECT_EQ(pipster.WaitForExit(T_TcpIp::DefaultTimeLimit / 4), 0);
    EXPECT_EQ(servers.Received().size(), 0u);
}

} // namespace
