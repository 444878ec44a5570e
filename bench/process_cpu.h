#pragma once

#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>

// CPU time and memory of processes, read from /proc: the time their threads ran by the scheduler's own
// count (nanoseconds, where utime and stime move in 10 ms ticks), and the resident set.

// Nanoseconds the threads of `pid` have run; 0 once it has gone. A thread that has already ended no
// longer counts.
inline std::uint64_t RunNanoseconds(pid_t pid) {
    std::uint64_t total = 0;
    std::error_code error;
    const std::filesystem::path tasks = "/proc/" + std::to_string(pid) + "/task";
    for (const auto& task : std::filesystem::directory_iterator(tasks, error)) {
        std::ifstream schedstat(task.path() / "schedstat");
        std::uint64_t ran = 0;
        if (schedstat >> ran)
            total += ran;
    }
    return total;
}

// Nanoseconds that every Dovecot process in sight has run (the master, its logins, auth, LMTP and each
// session), found by their executable: in the PID namespace of scripts/mail-servers these are the one
// Dovecot's. With `only`, the processes of that executable alone (DovecotLmtp: its deliveries). A process
// that has ended in between takes its time with it: the long-lived sessions of a benchmark do not end, and
// the LMTP process stays for the next delivery.
inline constexpr std::string_view DovecotLmtp = "/usr/lib/dovecot/lmtp";
inline std::uint64_t DovecotRunNanoseconds(std::string_view only = {}) {
    std::uint64_t total = 0;
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator("/proc", error)) {
        const std::string name = entry.path().filename().string();
        if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos)
            continue;
        std::error_code gone;
        const std::string exe = std::filesystem::read_symlink(entry.path() / "exe", gone).string();
        if (only.empty() ? exe == "/usr/sbin/dovecot" || exe.starts_with("/usr/lib/dovecot/") : exe == only)
            total += RunNanoseconds(static_cast<pid_t>(std::stol(name)));
    }
    return total;
}

// A field of /proc/PID/status in kB (VmRSS, VmHWM); 0 when missing.
inline long StatusKb(pid_t pid, const std::string& field) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    for (std::string line; std::getline(status, line);)
        if (line.starts_with(field + ":"))
            return std::stol(line.substr(field.size() + 1));
    return 0;
}
