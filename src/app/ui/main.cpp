// Pipster: reads the command line, then either runs one of the commands that need no display (see
// command_line.h and `pipster --help`) or starts the socket layer, opens the window and runs the event
// loop until the window closes. The command line is read before any Qt object exists, since Qt ends a
// program that asks for a display where there is none.
//
// The window: --minimized starts watching in the tray when data.dat asks for an automatic start (the
// counterpart of a shortcut set to run minimised); --trace FILE appends the dialogue with the servers to
// FILE, the password masked (see TTraceFile). On the offscreen platform, where nobody can press Start, a
// data.dat that will not start watching by itself is reported on standard error and the program ends
// with status 1. SIGTERM, SIGINT and SIGHUP close the window as the user would, so that the program ends
// cleanly at logout, when stopped from a terminal or when its terminal closes; SIGPIPE is ignored: a peer
// that went away is a failed send, never the end of the program. A second Pipster started in the folder
// of a running one says so and ends with status 1, as does one that cannot write data.dat.
#include "app/command_line.h"
#include "app/folder_lock.h"
#include "app/memory_policy.h"
#include "app/trace_file.h"
#include "app/ui/error_box.h"
#include "app/ui/main_window.h"
#include "app/ui/version.h"
#include "net/tcpip.h"

#include <QApplication>
#include <QSocketNotifier>
#include <QStyleFactory>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <iostream>
#include <memory>
#include <string>
#include <sys/socket.h>
#include <sys/stat.h>
#include <system_error>
#include <unistd.h>
#include <variant>
#include <vector>

namespace {

// The signal handler writes one byte here; the event loop reads it on the GUI thread.
int signalPipe[2] = {-1, -1};

void OnStopSignal(int) {
    const char byte = 1;
    [[maybe_unused]] const auto written = write(signalPipe[1], &byte, 1);
}

void CatchStopSignals() {
    struct sigaction action {};
    action.sa_handler = OnStopSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    for (const int stop : {SIGTERM, SIGINT, SIGHUP})
        sigaction(stop, &action, nullptr);
    std::signal(SIGPIPE, SIG_IGN);
}

std::unique_ptr<TTraceFile> OpenTrace(const TCommandLine& line) {
    if (!line.TraceFile)
        return nullptr;
    return std::make_unique<TTraceFile>(*line.TraceFile);
}

int Print(const TCommandResult& result) {
    std::fwrite(result.Output.data(), 1, result.Output.size(), stdout);
    std::fwrite(result.Errors.data(), 1, result.Errors.size(), stderr);
    return result.Status;
}

// The commands that need no display.
int RunCommand(const TCommandLine& line) {
    switch (line.Command) {
    case TCommand::Set: {
        std::optional<std::string> password;
        if (line.PasswordStdin) {
            // Up to the first line end, so that a password typed at a terminal needs no end of input, and no
            // more than the longest line taken with its end: a longer one is refused all the same.
            std::string input;
            for (char c = 0; input.size() < MaxPasswordLength + 2 && c != '\n' && std::cin.get(c);)
                input += c;
            password = ReadPasswordLine(input);
            if (!password) {
                std::fprintf(
                    stderr,
                    "pipster: Password: na standardním vstupu není heslo (jeden řádek, nejvýše %zu bajtů)\n",
                    MaxPasswordLength);
                return 1;
            }
        }
        return Print(SetSettings(CurrentAppDir(), line.Assignments, password));
    }
    case TCommand::Show:
        return Print(ShowSettings(CurrentAppDir()));
    case TCommand::Check: {
        StartWinsock();
        const std::unique_ptr<TTraceFile> trace = OpenTrace(line);
        const int status = Print(CheckCommand(CurrentAppDir(), trace.get()));
        StopWinsock();
        return status;
    }
    default:
        return 0;
    }
}

} // namespace

int main(int argc, char** argv) {
    const auto parsed = ParseCommandLine(std::vector<std::string_view>(argv + 1, argv + argc));
    if (const auto* usage = std::get_if<TUsageError>(&parsed)) {
        std::fprintf(stderr, "pipster: %s\n%s", usage->Text.c_str(), UsageText().c_str());
        return 2;
    }
    const TCommandLine& line = std::get<TCommandLine>(parsed);
    if (line.Command == TCommand::Help) {
        std::fputs(HelpText(PIPSTER_VERSION).c_str(), stdout);
        return 0;
    }
    if (line.Command == TCommand::Version) {
        std::fputs(VersionText(PIPSTER_VERSION).c_str(), stdout);
        return 0;
    }
    if (line.Command == TCommand::Set && !line.Dir.empty()) {
        // The settings folder of a first set-up, for its owner alone as data.dat is.
        const mode_t previous = umask(077);
        std::error_code ignored; // chdir says what is wrong
        std::filesystem::create_directories(line.Dir, ignored);
        umask(previous);
    }
    if (!line.Dir.empty() && chdir(line.Dir.c_str()) != 0) {
        std::fprintf(stderr, "pipster: --dir %s: %s\n", line.Dir.c_str(), std::strerror(errno));
        return 1;
    }
    std::signal(SIGPIPE, SIG_IGN);
    if (line.Command != TCommand::Window) {
        try {
            return RunCommand(line);
        } catch (const std::system_error& error) {
            std::fprintf(stderr, "pipster: %s\n", error.what());
            return 1;
        }
    }

    ReturnLargeBlocksToTheSystem();
    StartWinsock();
    QApplication app(argc, argv);
    QApplication::setApplicationName("Pipster");
    QApplication::setApplicationVersion(PIPSTER_VERSION);
    // The window places its controls at fixed pixels; Fusion draws them alike on every desktop.
    QApplication::setStyle(QStyleFactory::create("Fusion"));
    QApplication::setQuitOnLastWindowClosed(false); // the window may close while hidden in the tray

    const TFolderLock folderLock(CurrentAppDir()); // held until the program ends
    if (folderLock.HeldElsewhere()) {
        ReportEndingFailure(nullptr, AlreadyWatchingCaption, AlreadyWatchingText);
        return 1;
    }
    if (QGuiApplication::platformName() == "offscreen") {
        if (const std::optional<std::string> problem = HeadlessStartProblem(CurrentAppDir())) {
            std::fputs(problem->c_str(), stderr);
            return 1;
        }
    }

    const bool minimized = line.Minimized;
    // Before the window, so that it outlives the components that write to it.
    std::unique_ptr<TTraceFile> trace;
    try {
        trace = OpenTrace(line);
    } catch (const std::system_error& error) {
        std::fprintf(stderr, "pipster: %s\n", error.what());
        return 1;
    }
    TForm1 form(minimized);
    if (trace)
        TraceDialogue(form.Watch().pop(), form.Watch().imap(), form.Watch().smtp(), *trace);
    QObject::connect(&form, &TForm1::Closed, &app, [&form] { QApplication::exit(form.ExitStatus()); });

    if (socketpair(AF_UNIX, SOCK_STREAM, 0, signalPipe) != 0) {
        std::perror("pipster: socketpair");
        return 1;
    }
    QSocketNotifier stopSignal(signalPipe[0], QSocketNotifier::Read);
    QObject::connect(&stopSignal, &QSocketNotifier::activated, &form, [&form] {
        char byte;
        [[maybe_unused]] const auto got = read(signalPipe[0], &byte, 1);
        form.close();
    });
    CatchStopSignals();

    if (!minimized)
        form.show();
    const int status = QApplication::exec();
    StopWinsock();
    return status;
}
