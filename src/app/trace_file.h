#pragma once

#include "net/tcpip.h"

#include <cstdint>
#include <mutex>
#include <string>
#include <string_view>

class T_Imap;
class T_Pop3;
class T_SMTP;

// The dialogue trace that `pipster --trace FILE` writes: one line per trace point of the mail components,
// appended to a file that only its owner may read. The file is opened without following a symbolic link and
// created with mode 0600; an existing file must be a regular file of this user, and is made 0600 as well.
// The components trace on the worker thread: any thread may write, and each line lands whole.
class TTraceFile {
public:
    // Raises std::system_error when the file cannot be opened or is not one to append to.
    explicit TTraceFile(const std::string& path);
    ~TTraceFile();
    TTraceFile(const TTraceFile&) = delete;
    TTraceFile& operator=(const TTraceFile&) = delete;

    // Appends "2026-12-25 08:10:00.123 > USER novak": the local time, the direction (">" a command sent,
    // "<" a reply line received, "*" a socket event), the text. Every occurrence of `secret` in the text
    // becomes "*****", and control bytes are written as \xHH, so that a server's reply cannot drive the
    // terminal the trace is read in. A failed write is dropped: tracing never fails the dialogue.
    // A line that comes again and again is written once: the dialogue (commands and replies) and the socket
    // events each count the repetitions of their last line, and once another line of that kind comes (or
    // the file closes) write "… 239,999 more" with the direction and the time of the last repetition. A
    // socket event does not end the dialogue's run, so a flood of one reply between the reads that bring
    // it takes a few lines, not one per reply; a command or reply written ends the socket events' run.
    void Write(std::string_view text, TTraceLevel level, std::string_view secret);

private:
    // The last line of one kind written, and how often it came again since, unwritten.
    struct TRun {
        std::string Line; // without its time stamp
        uint64_t Repeats = 0;
        std::string LastStamp;  // of the last repetition
        uint64_t LastIndex = 0; // of the last repetition among all lines
    };

    void Append(const std::string& line);
    void EndRun(TRun& run);
    void EndRuns();

    std::mutex mutex_;
    int file_ = -1;
    uint64_t lines_ = 0; // handed to Write
    TRun dialogue_;
    TRun events_;
};

// Hooks the components to `file`. The clients already trace "PASS *****" (and the like) instead of the
// password; as a second guard, the password each holds is masked wherever else it might appear in its
// dialogue, in the servers' replies included.
void TraceDialogue(T_Pop3& pop, T_Imap& imap, T_SMTP& smtp, TTraceFile& file);
