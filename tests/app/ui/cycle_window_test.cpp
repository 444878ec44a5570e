// The window while a cycle runs, against the real servers: the user's edit and Start land in every network
// stage, and the status panel tells why a cycle failed.
#include "app/ui/main_window.h"
#include "mailbox/imap.h"
#include "mailbox/pop3.h"
#include "net/tcpip.h"
#include "submission/smtp.h"
#include "support/mail_servers.h"
#include "support/sample_message.h"
#include "window_test_support.h"

#include <QEventLoop>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QSystemTrayIcon>
#include <QTimer>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <functional>
#include <memory>
#include <mutex>
#include <unistd.h>

using namespace std::chrono_literals;

namespace {

using Lines = std::vector<std::string>;

// Holds a stage on the worker thread at the first trace of one text, the way a slow server would hold it
// there, until the test lets it go.
class TTraceHold {
public:
    TTraceHold(TForm1& form, bool smtp, std::string text)
        : component_(smtp ? static_cast<T_TcpIp&>(form.Watch().smtp()) : form.Watch().pop()),
          text_(std::move(text)) {
        component_.OnTrace = [this](const std::string& line, TTraceLevel level) {
            if (level == tlCommand && line == text_)
                Hold();
        };
    }
    // Lets a held stage go; the window must close after it, so that no stage runs any more.
    ~TTraceHold() {
        Release();
        component_.OnTrace = nullptr;
    }

    // Runs the event loop, which hands each stage on to the next, until the stage is held (at most 10 s).
    bool WaitHeld() {
        QEventLoop loop;
        {
            std::lock_guard lock(mutex_);
            if (held_)
                return true;
            loop_ = &loop;
        }
        QTimer::singleShot(10s, &loop, &QEventLoop::quit);
        loop.exec();
        std::lock_guard lock(mutex_);
        loop_ = nullptr;
        return held_;
    }
    void Release() {
        std::lock_guard lock(mutex_);
        released_ = true;
        changed_.notify_all();
    }

private:
    void Hold() {
        std::unique_lock lock(mutex_);
        if (held_)
            return;
        held_ = true;
        if (loop_)
            QMetaObject::invokeMethod(loop_, &QEventLoop::quit, Qt::QueuedConnection);
        changed_.wait(lock, [this] { return released_; });
    }

    T_TcpIp& component_;
    const std::string text_;
    std::mutex mutex_;
    std::condition_variable changed_;
    QEventLoop* loop_ = nullptr;
    bool held_ = false;
    bool released_ = false;
};

class CycleWindow : public testing::Test {
protected:
    void SetUp() override {
        StartWinsock(); // each window's close stops the socket layer
        user = testing::UnitTest::GetInstance()->current_test_info()->name();
        servers.ClearReceived();
    }

    MailServers servers;
    std::string user;
    TWorkingDir dir;
};

// Edit, a changed operator and Start while the cycle waits in each stage: the mailbox's message reaches the
// phone in exactly one notice, as it does when the clicks come after the cycle. Only a notice the SMTP
// server confirmed before the edit goes with the old settings.
TEST_F(CycleWindow, EditAndStartInEachStageEndWithExactlyOneNotice) {
    const struct {
        const char* stage;
        bool smtp;
        std::string command; // the stage is held just after sending it
        bool confirmed;
    } cases[] = {
        {"connect", false, "USER ", false},
        {"scan", false, "TOP 1 1", false},
        {"disconnect", false, "QUIT", false},
        {"send, before the answer", true, "DATA", false},
        {"send, after the answer", true, "QUIT", true},
    };
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.stage);
        const std::string account = user + std::to_string(++n);
        servers.CreateAccount(account, "heslo");
        servers.ClearReceived();
        servers.Deliver(account, Message("Dotaz", 1));
        ASSERT_TRUE(
            SaveSettings(dir.SettingsFile().string(), ValidSettings(MailServers::kHost, account, "heslo")));
        auto form = Launch();
        auto hold =
            std::make_unique<TTraceHold>(*form, c.smtp, c.command == "USER " ? "USER " + account : c.command);

        form->Button1Click(); // Start
        ASSERT_TRUE(hold->WaitHeld()) << form->ControlsForTests().Panels[1]->text().toStdString();
        const auto edited = std::chrono::steady_clock::now();
        form->Button1Click(); // edit
        EXPECT_EQ(form->ControlsForTests().Button1->text(), "&Start");
        EXPECT_EQ(form->ControlsForTests().Panels[1]->text(), "")
            << "the ended cycle's stage is no longer shown";
        form->ControlsForTests().RadioButton2->setChecked(true); // Paegas
        form->Button1Click();                                    // Start
        EXPECT_EQ(form->ControlsForTests().Button1->text(), Utf8("&Upravit údaje"));
        EXPECT_TRUE(form->Watch().StageRunning());
        EXPECT_FALSE(form->Watch().CycleRunning()) << "the first cycle waits for the ended one's stage";
        hold->Release();
        WaitForCycle(*form);
        EXPECT_LT(std::chrono::steady_clock::now() - edited, 5s)
            << "the new cycle ran at once, not after an interval or a time limit";

        EXPECT_EQ(form->ControlsForTests().Panels[1]->text(), "");
        EXPECT_EQ(form->ControlsForTests().Label10->text(), "1");
        EXPECT_TRUE(form->ControlsForTests().Timer2->isActive());
        EXPECT_TRUE(form->Watch().PendingList.empty());
        EXPECT_EQ(form->Watch().PreviousList.size(), 1u);
        const auto received = servers.WaitForReceived(1);
        ASSERT_EQ(received.size(), 1u);
        EXPECT_EQ(servers.Received().size(), 1u);
        EXPECT_EQ(received[0].rcptTo, Lines{c.confirmed ? "603123@sms.eurotel.cz" : "603123@sms.paegas.cz"});
        form->close();
        hold.reset();
        form.reset();
        std::filesystem::remove(dir.SettingsFile());
        StartWinsock(); // the window's end stopped the socket layer
    }
}

TEST_F(CycleWindow, ThePanelsTooltipSaysWhyTheCycleFailed) {
    servers.CreateAccount(user, "heslo");
    ASSERT_TRUE(SaveSettings(dir.SettingsFile().string(), ValidSettings(MailServers::kHost, user, "spatne")));
    auto form = Launch();
    form->Button1Click();
    WaitForCycle(*form);
    EXPECT_EQ(form->ControlsForTests().Panels[1]->text(),
              Utf8("Nepodařilo se připojit k poštovnímu serveru !!!"));
    const QString sentence =
        Utf8("Server 127.0.0.1 odmítl přihlášení. Odpověď serveru: [AUTH] Authentication failed.");
    EXPECT_TRUE(form->ControlsForTests().Panels[1]->toolTip().contains(sentence))
        << form->ControlsForTests().Panels[1]->toolTip().toStdString();
    EXPECT_FALSE(form->ControlsForTests().Panels[1]->toolTip().contains("spatne"));
    EXPECT_EQ(form->ControlsForTests().TrayIcon1->toolTip(),
              sentence + Utf8("\nPipster (Počet nových e-mailů...0)"))
        << "the failure above the count line while it lasts";

    form->Button1Click(); // edit: the failure stays in view while the user corrects it
    EXPECT_FALSE(form->ControlsForTests().Panels[1]->toolTip().isEmpty());
    form->ControlsForTests().Edit3->setText("heslo");
    form->Button1Click();
    WaitForCycle(*form);
    EXPECT_EQ(form->ControlsForTests().Panels[1]->text(), "");
    EXPECT_EQ(form->ControlsForTests().Panels[1]->toolTip(), "");
    EXPECT_EQ(form->ControlsForTests().TrayIcon1->toolTip(), Utf8("Pipster (Počet nových e-mailů...0)"));
}

// What the program writes to standard error while the object lives.
class TStandardErrorCapture {
public:
    TStandardErrorCapture() : file_(std::tmpfile()), saved_(dup(STDERR_FILENO)) {
        std::fflush(stderr);
        dup2(fileno(file_), STDERR_FILENO);
    }
    ~TStandardErrorCapture() {
        Restore();
        std::fclose(file_);
    }
    // Its lines that begin with `prefix`, the rest (Qt's own warnings) left out.
    Lines LinesBeginning(const std::string& prefix) {
        Restore();
        std::rewind(file_);
        Lines lines;
        char buffer[4096];
        while (std::fgets(buffer, sizeof buffer, file_)) {
            std::string line(buffer);
            if (line.ends_with('\n'))
                line.pop_back();
            if (line.starts_with(prefix))
                lines.push_back(line);
        }
        return lines;
    }

private:
    void Restore() {
        if (saved_ < 0)
            return;
        std::fflush(stderr);
        dup2(saved_, STDERR_FILENO);
        close(saved_);
        saved_ = -1;
    }
    std::FILE* file_;
    int saved_;
};

// Headless, each change of the checks' state is one line on standard error, as the window would show it.
TEST_F(CycleWindow, HeadlessEachChangeIsOneLineOnStandardError) {
    servers.CreateAccount(user, "heslo");
    ASSERT_TRUE(SaveSettings(dir.SettingsFile().string(), ValidSettings("127.0.0.1:2110", user, "heslo")));
    TStandardErrorCapture standardError;
    auto form = Launch();
    form->Button1Click();
    WaitForCycle(*form);
    for (int tick = 0; tick < 2; ++tick) {
        form->Watch().Timer2Timer();
        WaitForCycle(*form);
    }
    form->Button1Click();
    form->ControlsForTests().Edit1->setText(MailServers::kHost);
    form->Button1Click();
    WaitForCycle(*form);
    EXPECT_EQ(form->ControlsForTests().Panels[1]->text(), "");
    EXPECT_EQ(standardError.LinesBeginning("pipster: "),
              (Lines{"pipster: Server 127.0.0.1 odmítl spojení: na zadaném portu nic nenaslouchá.",
                     "pipster: Kontrola pošty opět funguje."}));
}

// Runs the event loop until `done` holds, checking it every few milliseconds, for at most 20 s.
bool RunUntil(const std::function<bool()>& done) {
    QEventLoop loop;
    QTimer check;
    QObject::connect(&check, &QTimer::timeout, &loop, [&] {
        if (done())
            loop.quit();
    });
    QTimer::singleShot(20s, &loop, &QEventLoop::quit);
    check.start(5);
    if (!done())
        loop.exec();
    return done();
}

// An IMAP mailbox in the real window: between cycles the program waits in IDLE on the worker thread, a new
// message gets its SMS at once, and the edit command ends the session at once.
TEST_F(CycleWindow, ImapMailboxIsWatchedInIdleAndTheEditEndsItAtOnce) {
    servers.CreateAccount(user, "heslo");
    TSettings settings = ValidSettings(MailServers::kHost, user, "heslo");
    settings.Pop3Server = "imaps://localhost";
    ASSERT_TRUE(SaveSettings(dir.SettingsFile().string(), settings));
    auto form = Launch();
    form->Watch().imap().TrustFile = servers.CertificateAuthority().string();
    std::atomic<int> goAheads = 0; // the server's "+ idling": from then on it reports new mail
    form->Watch().imap().OnTrace = [&goAheads](const std::string& text, TTraceLevel level) {
        if (level == tlReply && text.starts_with("+ "))
            ++goAheads;
    };

    form->Button1Click(); // Start
    ASSERT_TRUE(RunUntil([&] { return goAheads == 1; }));
    EXPECT_TRUE(form->Watch().Idling());
    EXPECT_EQ(form->ControlsForTests().Panels[1]->text(), "");
    EXPECT_EQ(form->ControlsForTests().Label10->text(), "0");

    const auto delivered = std::chrono::steady_clock::now();
    servers.Deliver(user, Message("Specha", 2));
    ASSERT_TRUE(RunUntil([&] { return servers.Received().size() == 1 && goAheads == 2; }));
    EXPECT_LT(std::chrono::steady_clock::now() - delivered, 5s);
    EXPECT_NE(servers.Received()[0].data.find("Specha"), std::string::npos);
    EXPECT_EQ(form->ControlsForTests().Label10->text(), "1");
    EXPECT_EQ(form->ControlsForTests().Panels[1]->text(), "");

    const auto edited = std::chrono::steady_clock::now();
    form->Button1Click(); // edit
    WaitForCycle(*form);
    EXPECT_LT(std::chrono::steady_clock::now() - edited, 2s);
    EXPECT_FALSE(form->Watch().imap().Connected());
    EXPECT_FALSE(form->Watch().StageRunning());
    form->close();
    form->Watch().imap().OnTrace = nullptr;
}

// A server's reply is shown as text, whatever it looks like, and in the code page it came in.
TEST_F(CycleWindow, TheReasonIsPlainTextInUtf8OrWindows1250) {
    auto form = Launch();
    form->ShowStageReason("-ERR <b>bold</b> \xe8"
                          "ern\xfd"); // "černý" in Windows-1250: no UTF-8
    EXPECT_TRUE(form->ControlsForTests().Panels[1]->toolTip().contains("&lt;b&gt;bold&lt;/b&gt;"))
        << form->ControlsForTests().Panels[1]->toolTip().toStdString();
    EXPECT_TRUE(form->ControlsForTests().Panels[1]->toolTip().contains(Utf8("černý")));
    form->ShowStageReason("-ERR \xc4\x8d"
                          "ern\xc3\xbd"); // the same in UTF-8
    EXPECT_TRUE(form->ControlsForTests().Panels[1]->toolTip().contains(Utf8("černý")));
    form->ShowStageReason("");
    EXPECT_EQ(form->ControlsForTests().Panels[1]->toolTip(), "");
}

} // namespace
