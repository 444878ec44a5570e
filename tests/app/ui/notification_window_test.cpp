// The window's desktop notifications, seen by a real notification service on a private session bus
// (dbus-run-session), with the real servers: one when checks begin to fail, none while the failure lasts,
// one when they work again, one per SMS sent, none while the user has switched them off.
#include "app/notification_switch.h"
#include "app/ui/main_window.h"
#include "net/tcpip.h"
#include "support/mail_servers.h"
#include "support/sample_message.h"
#include "window_test_support.h"

#include <QAction>
#include <QEventLoop>
#include <QLabel>
#include <QSocketNotifier>
#include <QSystemTrayIcon>
#include <QTimer>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <sys/wait.h>
#include <unistd.h>

using namespace std::chrono_literals;

namespace {

// The notification service as a process of its own, as a desktop runs it; each notification it received
// is one line "application <tab> summary <tab> body". Started with fork and exec, which ThreadSanitizer
// follows (QProcess's way of starting a process hides the program's later locks from it).
class TNotificationReceiver {
public:
    TNotificationReceiver() {
        int output[2], input[2];
        if (pipe2(output, O_CLOEXEC) != 0 || pipe2(input, O_CLOEXEC) != 0)
            throw std::runtime_error("pipe failed");
        pid_ = fork();
        if (pid_ == 0) {
            dup2(input[0], STDIN_FILENO);
            dup2(output[1], STDOUT_FILENO);
            execl(NOTIFICATION_RECEIVER, NOTIFICATION_RECEIVER, static_cast<char*>(nullptr));
            _exit(127);
        }
        close(output[1]);
        close(input[0]);
        output_ = output[0];
        input_ = input[1];
        EXPECT_EQ(Next(), "ready");
    }
    ~TNotificationReceiver() {
        close(input_); // it ends when its input does
        waitpid(pid_, nullptr, 0);
        close(output_);
    }

    // The next line, once it has come: the event loop runs meanwhile, so the window's calls go out and
    // their answers come back. Empty when none came within 10 s.
    std::string Next() {
        QEventLoop loop;
        QSocketNotifier readable(output_, QSocketNotifier::Read);
        QObject::connect(&readable, &QSocketNotifier::activated, &loop, [&] {
            char chunk[4096];
            const ssize_t got = read(output_, chunk, sizeof chunk);
            if (got <= 0) {
                loop.quit();
                return;
            }
            received_.append(chunk, static_cast<std::size_t>(got));
            if (received_.find('\n') != std::string::npos)
                loop.quit();
        });
        QTimer::singleShot(10s, &loop, &QEventLoop::quit);
        if (received_.find('\n') == std::string::npos)
            loop.exec();
        const std::size_t end = received_.find('\n');
        if (end == std::string::npos)
            return {};
        std::string line = received_.substr(0, end);
        received_.erase(0, end + 1);
        return line;
    }

private:
    pid_t pid_ = -1;
    int output_ = -1;
    int input_ = -1;
    std::string received_;
};

class NotificationWindow : public testing::Test {
protected:
    void SetUp() override {
        StartWinsock(); // each window's close stops the socket layer
        user = testing::UnitTest::GetInstance()->current_test_info()->name();
        servers.ClearReceived();
    }

    // Edit, a new POP3 server field, Start; returns once the first cycle has ended.
    static void Restart(TForm1& form, const char* pop3Server) {
        form.Button1Click();
        form.ControlsForTests().Edit1->setText(pop3Server);
        form.Button1Click();
        WaitForCycle(form);
    }

    MailServers servers;
    std::string user;
    TWorkingDir dir;
};

TEST_F(NotificationWindow, OnePerChangeOnePerSmsNoneWhenSwitchedOff) {
    TNotificationReceiver receiver;
    servers.CreateAccount(user, "heslo");
    servers.Deliver(user, Message("Dotaz"));
    TSettings settings = ValidSettings(MailServers::kHost, user, "heslo");
    settings.Pop3Server = "127.0.0.1:2110"; // nothing listens there
    ASSERT_TRUE(SaveSettings(dir.SettingsFile().string(), settings));
    auto form = Launch();
    ASSERT_TRUE(form->ControlsForTests().UpozorneniNaPlose1->isChecked()) << "on by default";
    form->Button1Click();
    WaitForCycle(*form);
    const std::string refused = "Server 127.0.0.1 odmítl spojení: na zadaném portu nic nenaslouchá.";
    EXPECT_EQ(receiver.Next(), "Pipster\tKontrola pošty selhala\t" + refused);
    EXPECT_TRUE(form->ControlsForTests().Panels[1]->toolTip().contains(Utf8(refused)));
    EXPECT_EQ(form->ControlsForTests().TrayIcon1->toolTip(),
              Utf8(refused + "\nPipster (Počet nových e-mailů...0)"));

    form->Watch().Timer2Timer(); // the failure persists
    WaitForCycle(*form);
    Restart(*form, MailServers::kHost);
    const auto received = servers.WaitForReceived(1);
    ASSERT_EQ(received.size(), 1u);
    const std::string sms = receiver.Next();
    ASSERT_TRUE(sms.starts_with("Pipster\tOdeslána SMS\t")) << sms << " (none while the failure persisted)";
    const std::string text = sms.substr(sms.rfind('\t') + 1);
    EXPECT_FALSE(text.empty());
    EXPECT_NE(received[0].data.find("\r\nSubject: " + text + "\r\n"), std::string::npos)
        << "what the phone got: " << received[0].data;
    EXPECT_EQ(receiver.Next(), "Pipster\tKontrola pošty opět funguje\tPoslední kontrola proběhla bez chyby.");
    EXPECT_EQ(form->ControlsForTests().TrayIcon1->toolTip(), Utf8("Pipster (Počet nových e-mailů...1)"));

    // Switched off: the choice is kept beside data.dat, and a failure tells no one.
    form->ControlsForTests().UpozorneniNaPlose1->trigger();
    std::ifstream file(dir.Path() / std::string(NotificationSwitchFileName), std::ios::binary);
    std::stringstream kept;
    kept << file.rdbuf();
    EXPECT_EQ(kept.str(), "0\r\n");
    EXPECT_FALSE(LoadNotificationSwitch(NotificationSwitchPath(dir.Path().string())));
    Restart(*form, "127.0.0.1:2110");
    EXPECT_EQ(form->ControlsForTests().TrayIcon1->toolTip(),
              Utf8(refused + "\nPipster (Počet nových e-mailů...0)"))
        << "the tray hint still says why (Start set the count to 0)";

    // On again: the recovery is the next notification, so none went out while they were off.
    form->ControlsForTests().UpozorneniNaPlose1->trigger();
    Restart(*form, MailServers::kHost);
    EXPECT_EQ(receiver.Next(), "Pipster\tKontrola pošty opět funguje\tPoslední kontrola proběhla bez chyby.");
    form->close();
}

} // namespace
