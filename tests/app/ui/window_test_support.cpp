#include "window_test_support.h"

#include "sms/format.h"
#include "support/mail_servers.h"

#include <QApplication>
#include <QEventLoop>
#include <QKeyEvent>
#include <QSignalSpy>
#include <QTimer>

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <stdexcept>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

TWorkingDir::TWorkingDir() : previous_(std::filesystem::current_path()) {
    std::string name = (std::filesystem::temp_directory_path() / "pipster-window-XXXXXX").string();
    // mkdtemp overwrites the six X characters in place, so it needs the string's own writable
    // buffer, and name holds the real path afterwards.
    if (mkdtemp(name.data()) == nullptr)
        throw std::runtime_error("mkdtemp failed");
    path_ = name;
    std::filesystem::current_path(path_);
}

TWorkingDir::~TWorkingDir() {
    // Steps out first, so that the process is not left in a deleted directory.
    std::filesystem::current_path(previous_);
    std::filesystem::remove_all(path_);
}

TFileState::TFileState(const std::filesystem::path& path) {
    std::ifstream file(path, std::ios::binary);
    Bytes.assign(std::istreambuf_iterator<char>(file), {});
    // Zeroed because a failed stat leaves it unfilled: two snapshots of an absent file then
    // compare equal, with no bytes and inode 0.
    struct stat status {};
    stat(path.c_str(), &status);
    Inode = status.st_ino;
    Modified = status.st_mtim;
}

bool TFileState::operator==(const TFileState& other) const {
    return Bytes == other.Bytes && Inode == other.Inode && Modified.tv_sec == other.Modified.tv_sec &&
           Modified.tv_nsec == other.Modified.tv_nsec;
}

std::unique_ptr<TForm1> Launch(bool startMinimized) {
    auto form = std::make_unique<TForm1>(startMinimized);
    form->Watch().CurrentHour = [] { return 12; };
    // Connected before the event loop runs, so the timeout cannot slip by unseen.
    QSignalSpy started(form->Timer1, &QTimer::timeout);
    EXPECT_TRUE(started.wait());
    WaitForCycle(*form);
    return form;
}

void WaitForCycle(TForm1& form) {
    // Without this check an idle runner would leave the loop waiting for a signal that has already
    // passed.
    if (!form.Runner().Busy())
        return;
    QEventLoop loop;
    QObject::connect(&form.Runner(), &TThreadStageRunner::Idle, &loop, &QEventLoop::quit);
    loop.exec();
}

std::shared_ptr<TSeenMessageBox> AnswerNextMessageBox() {
    auto seen = std::make_shared<TSeenMessageBox>();
    // Fires once, so arm it right before the action that opens the box; if no message box is
    // active then, Seen stays false.
    QTimer::singleShot(0, [seen] {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        if (box == nullptr)
            return;
        seen->Seen = true;
        seen->Caption = box->windowTitle();
        seen->Text = box->text();
        seen->Icon = box->icon();
        box->done(QMessageBox::Ok);
    });
    return seen;
}

QString Utf8(std::string_view text) {
    return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

TSilentPop3Port::TSilentPop3Port(MailServers& servers) : servers_(servers) {
    servers_.StopPop3Server();
    listener_ = socket(AF_INET, SOCK_STREAM, 0);
    const int one = 1;
    setsockopt(listener_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(MailServers::kPop3Port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (listener_ < 0 || bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        listen(listener_, 1) != 0)
        throw std::runtime_error("cannot listen on the POP3 port");
}

TSilentPop3Port::~TSilentPop3Port() {
    if (client_ >= 0)
        close(client_);
    // The listener must release the port before the real server can bind it again.
    close(listener_);
    servers_.StartPop3Server();
}

void TSilentPop3Port::AcceptClient() {
    client_ = accept(listener_, nullptr, nullptr);
    if (client_ < 0)
        throw std::runtime_error("no client came to the POP3 port");
}

void Type(QWidget* widget, const QString& text) {
    for (QChar c : text) {
        QKeyEvent press(QEvent::KeyPress, Qt::Key_unknown, Qt::NoModifier, QString(c));
        QApplication::sendEvent(widget, &press);
        QKeyEvent release(QEvent::KeyRelease, Qt::Key_unknown, Qt::NoModifier, QString(c));
        QApplication::sendEvent(widget, &release);
    }
}
