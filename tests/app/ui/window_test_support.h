#pragma once

#include "app/settings.h"
#include "app/ui/main_window.h"
#include "support/valid_settings.h"

#include <QMessageBox>
#include <QString>

#include <filesystem>
#include <memory>
#include <string>
#include <sys/stat.h>

// What a test needs around the real window: a working directory of its own (AppDir is the working
// directory), a data.dat in it, the window launched there, and the message boxes it shows.

// A fresh temporary directory that is the working directory while the object lives.
class TWorkingDir {
public:
    TWorkingDir();
    ~TWorkingDir();
    TWorkingDir(const TWorkingDir&) = delete;
    TWorkingDir& operator=(const TWorkingDir&) = delete;

    const std::filesystem::path& Path() const { return path_; }
    std::filesystem::path SettingsFile() const { return path_ / "data.dat"; }

private:
    std::filesystem::path path_;
    std::filesystem::path previous_;
};

// What shows that a file was neither written nor replaced: its bytes, its inode and its modification time.
struct TFileState {
    std::string Bytes;
    ino_t Inode = 0;
    timespec Modified{};

    explicit TFileState(const std::filesystem::path& path);
    bool operator==(const TFileState& other) const;
};

// Creates the window in the working directory with the clock at noon (outside the quiet hours) and
// returns once its start-up timer has run and the first cycle, if any, has ended.
std::unique_ptr<TForm1> Launch(bool startMinimized = false);

// Runs the event loop until no network stage of the window's cycle is left.
void WaitForCycle(TForm1& form);

// What a message box showed. AnswerNextMessageBox arms a check that, as soon as the event loop runs
// inside the next modal message box, records it and closes it.
struct TSeenMessageBox {
    bool Seen = false;
    QString Caption;
    QString Text;
    QMessageBox::Icon Icon = QMessageBox::NoIcon;
};
std::shared_ptr<TSeenMessageBox> AnswerNextMessageBox();

QString Utf8(std::string_view text);

// Types `text` into `widget` character by character as key presses, letters with diacritics included.
void Type(QWidget* widget, const QString& text);

class MailServers;

// The POP3 port of the private network taken over from Dovecot by a listener that takes a connection
// and never says a word: a cycle against it waits for a greeting until it is cancelled.
class TSilentPop3Port {
public:
    explicit TSilentPop3Port(MailServers& servers);
    ~TSilentPop3Port(); // gives the port back to Dovecot
    TSilentPop3Port(const TSilentPop3Port&) = delete;
    TSilentPop3Port& operator=(const TSilentPop3Port&) = delete;

    // Waits for the client's connection and keeps it open: the client now waits for the greeting.
    void AcceptClient();

private:
    MailServers& servers_;
    int listener_ = -1;
    int client_ = -1;
};
