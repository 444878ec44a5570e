// Pipster: starts the socket layer, opens the window and runs the event loop until the window closes.
//
// Command line: --minimized starts watching in the tray when data.dat asks for an automatic start (the
// counterpart of a shortcut set to run minimised); --trace FILE appends the dialogue with the servers to
// FILE, the password masked (see TTraceFile). SIGTERM, SIGINT and SIGHUP close the window as the user
// would, so that the program ends cleanly at logout, when stopped from a terminal or when its terminal
// closes; SIGPIPE is ignored: a peer that went away is a failed send, never the end of the program. A
// second Pipster started in the folder of a running one says so and ends with status 1, as does one that
// cannot write data.dat.
#include "app/folder_lock.h"
#include "app/memory_policy.h"
#include "app/trace_file.h"
#include "app/ui/error_box.h"
#include "app/ui/main_window.h"
#include "app/ui/version.h"
#include "net/tcpip.h"

#include <QApplication>
#include <QFile>
#include <QSocketNotifier>
#include <QStringList>
#include <QStyleFactory>

#include <csignal>
#include <cstdio>
#include <memory>
#include <sys/socket.h>
#include <system_error>
#include <unistd.h>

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

} // namespace

int main(int argc, char** argv) {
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

    const QStringList arguments = QApplication::arguments();
    const bool minimized = arguments.contains("--minimized");
    // Before the window, so that it outlives the components that write to it.
    std::unique_ptr<TTraceFile> trace;
    if (const qsizetype at = arguments.indexOf("--trace"); at >= 0) {
        if (at + 1 >= arguments.size()) {
            std::fputs("pipster: --trace needs the name of a file\n", stderr);
            return 2;
        }
        try {
            trace = std::make_unique<TTraceFile>(QFile::encodeName(arguments[at + 1]).toStdString());
        } catch (const std::system_error& error) {
            std::fprintf(stderr, "pipster: %s\n", error.what());
            return 1;
        }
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
