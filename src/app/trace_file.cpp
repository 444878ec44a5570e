#include "app/trace_file.h"

#include "app/settings.h"
#include "mailbox/imap.h"
#include "mailbox/pop3.h"
#include "submission/smtp.h"

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <system_error>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

std::system_error FileError(int error, const std::string& path) {
    return std::system_error(error, std::generic_category(), "trace file " + path);
}

char DirectionOf(TTraceLevel level) {
    switch (level) {
    case tlCommand:
        return '>';
    case tlReply:
        return '<';
    default:
        return '*';
    }
}

void AppendVisible(std::string& line, std::string_view text) {
    for (const char c : text) {
        // Without the cast, bytes from 0x80 up would be negative where char is signed and be
        // escaped like control bytes; this way accented letters pass unchanged.
        const auto byte = static_cast<unsigned char>(c);
        if (byte < 0x20 || byte == 0x7f) {
            char escaped[5];
            std::snprintf(escaped, sizeof escaped, "\\x%02X", byte);
            line += escaped;
        } else {
            line += c;
        }
    }
}

// "2026-12-25 08:10:00.123 ", local time.
std::string TimeStamp() {
    const auto now = std::chrono::system_clock::now();
    const std::time_t seconds = std::chrono::system_clock::to_time_t(now);
    const auto millis =
        std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count() % 1000;
    std::tm local{};
    localtime_r(&seconds, &local);
    char stamp[32];
    const std::size_t length = std::strftime(stamp, sizeof stamp, "%Y-%m-%d %H:%M:%S", &local);
    std::snprintf(stamp + length, sizeof stamp - length, ".%03d ", static_cast<int>(millis));
    return stamp;
}

// The line without the time stamp and the line end.
std::string TraceLineText(std::string_view text, TTraceLevel level, std::string_view secret) {
    std::string line{DirectionOf(level), ' '};
    std::size_t start = 0;
    while (!secret.empty()) {
        const std::size_t found = text.find(secret, start);
        if (found == std::string_view::npos)
            break;
        AppendVisible(line, text.substr(start, found - start));
        line += PasswordMask;
        start = found + secret.size();
    }
    AppendVisible(line, text.substr(start));
    return line;
}

// 239999 as "239,999".
std::string Grouped(uint64_t number) {
    std::string digits = std::to_string(number);
    for (std::size_t at = digits.size(); at > 3;) {
        at -= 3;
        digits.insert(at, 1, ',');
    }
    return digits;
}

} // namespace

TTraceFile::TTraceFile(const std::string& path) {
    // Non-blocking only for the open itself: a FIFO without a reader fails at once instead of hanging.
    file_ = open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK, 0600);
    if (file_ < 0)
        throw FileError(errno, path);
    struct stat status {};
    int error = 0;
    // These checks use the descriptor, not the path, so they concern the very file that was
    // opened. The last step, F_SETFL with O_APPEND alone, also clears O_NONBLOCK for the later
    // writes.
    if (fstat(file_, &status) != 0)
        error = errno;
    else if (!S_ISREG(status.st_mode))
        error = EINVAL;
    else if (status.st_uid != geteuid())
        error = EPERM;
    else if ((status.st_mode & 07777) != 0600 && fchmod(file_, 0600) != 0)
        error = errno;
    else if (fcntl(file_, F_SETFL, O_APPEND) != 0)
        error = errno;
    // A constructor that throws gets no destructor call, so the descriptor is closed here.
    if (error != 0) {
        close(file_);
        throw FileError(error, path);
    }
}

TTraceFile::~TTraceFile() {
    EndRuns();
    close(file_);
}

void TTraceFile::Write(std::string_view text, TTraceLevel level, std::string_view secret) {
    std::string stamp = TimeStamp();
    std::string line = TraceLineText(text, level, secret);
    const std::lock_guard lock(mutex_);
    TRun& run = level == tlSocket ? events_ : dialogue_;
    ++lines_;
    if (line == run.Line) {
        ++run.Repeats;
        run.LastStamp = std::move(stamp);
        run.LastIndex = lines_;
        return;
    }
    if (&run == &dialogue_) {
        EndRuns();
        events_.Line.clear();
    } else {
        EndRun(run);
    }
    Append(stamp + line + '\n');
    run.Line = std::move(line);
}

// The counts in the order of their last repetitions.
void TTraceFile::EndRuns() {
    const bool eventsFirst = events_.Repeats > 0 && events_.LastIndex < dialogue_.LastIndex;
    EndRun(eventsFirst ? events_ : dialogue_);
    EndRun(eventsFirst ? dialogue_ : events_);
}

void TTraceFile::EndRun(TRun& run) {
    if (run.Repeats == 0)
        return;
    Append(run.LastStamp + run.Line.substr(0, 2) + "\xE2\x80\xA6 " + Grouped(run.Repeats) + " more\n");
    run.Repeats = 0;
}

void TTraceFile::Append(const std::string& line) {
    for (std::size_t written = 0; written < line.size();) {
        const ssize_t count = write(file_, line.data() + written, line.size() - written);
        if (count < 0 && errno == EINTR)
            continue;
        if (count <= 0)
            return;
        written += static_cast<std::size_t>(count);
    }
}

void TraceDialogue(T_Pop3& pop, T_Imap& imap, T_SMTP& smtp, TTraceFile& file) {
    // The hooks run on the thread that runs the components, the one that gives the mailbox client its
    // password before each login; the SMTP stage follows on that thread, with the same password.
    const auto hook = [&pop, &imap, &file](const std::string& s, TTraceLevel level) {
        // The passwords are read at each call, not when the hook is installed; the captured
        // objects must outlive the hooks.
        file.Write(s, level, pop.Password.empty() ? imap.Password : pop.Password);
    };
    pop.OnTrace = hook;
    imap.OnTrace = hook;
    smtp.OnTrace = hook;
}
