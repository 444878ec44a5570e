/*
 * Drives one IMAP session over a single connection and times how soon it hears of new mail. The
 * constructor brings the session into IDLE; AwaitPush leaves it to fetch and enters it again, so
 * calls can follow one another. ReadLine and the literal loop in ReadUpTo share buffered_, and
 * lastUid_ carries the highest UID from one call to the next.
 */
#include "bare_idle_client.h"

#include <time.h>

#include <cstdlib>
#include <stdexcept>

namespace {

constexpr int ReadLimitSeconds = 30;

// CPU time of the calling thread alone: it stands still while the thread is blocked in a read, so
// a long wait for mail adds next to nothing.
double ThreadCpuSeconds() {
    timespec now{};
    ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e9;
}

double Since(TBareIdleClient::Clock::time_point start) {
    return std::chrono::duration<double>(TBareIdleClient::Clock::now() - start).count();
}

// "* 12 EXISTS"
bool IsExists(const std::string& line) {
    return line.starts_with("* ") && line.ends_with(" EXISTS");
}

} // namespace

TBareIdleClient::TBareIdleClient(const TTlsContext& context, const std::string& user,
                                 const std::string& password)
    : stream_(993, context, "localhost", ReadLimitSeconds) {
    ReadLine(); // the greeting
    const std::string login = NextTag();
    stream_.Write(login + " LOGIN \"" + user + "\" \"" + password + "\"\r\n");
    ReadUpTo(login);
    const std::string examine = NextTag();
    stream_.Write(examine + " EXAMINE INBOX\r\n");
    // "[UIDNEXT 13]" gives lastUid_ 12, so the first fetch asks for 13:*.
    for (std::string line; !(line = ReadLine()).starts_with(examine + " ");)
        if (const std::size_t at = line.find("[UIDNEXT "); at != std::string::npos)
            lastUid_ = std::strtoull(line.c_str() + at + 9, nullptr, 10) - 1;
    StartIdle();
}

TBareIdleClient::TPush TBareIdleClient::AwaitPush(Clock::time_point delivered) {
    const double cpuStart = ThreadCpuSeconds();
    TPush push;
    while (!IsExists(ReadLine())) {
    }
    push.ExistsSeconds = Since(delivered);
    const std::string fetch = NextTag();
    // DONE and the fetch go out in one write, without a round trip between them; the answers are
    // then read in the order of the commands, IDLE's first.
    stream_.Write("DONE\r\n" + fetch + " UID FETCH " + std::to_string(lastUid_ + 1) +
                  ":* (UID RFC822.SIZE BODY.PEEK[HEADER.FIELDS (FROM DATE MESSAGE-ID SUBJECT)])\r\n");
    ReadUpTo(idleTag_);
    push.Fetched = ReadUpTo(fetch);
    push.FetchedSeconds = Since(delivered);
    StartIdle();
    push.CpuSeconds = ThreadCpuSeconds() - cpuStart;
    return push;
}

std::string TBareIdleClient::NextTag() {
    return "b" + std::to_string(++tags_);
}

void TBareIdleClient::StartIdle() {
    idleTag_ = NextTag();
    stream_.Write(idleTag_ + " IDLE\r\n");
    while (!ReadLine().starts_with("+ ")) {
    }
}

std::string TBareIdleClient::ReadLine() {
    for (;;) {
        // One read may bring several lines or part of one: what follows the first line break stays
        // in buffered_ for the next call.
        if (const std::size_t end = buffered_.find("\r\n"); end != std::string::npos) {
            std::string line = buffered_.substr(0, end);
            buffered_.erase(0, end + 2);
            return line;
        }
        const std::size_t n = stream_.Read(buffer_, sizeof buffer_);
        if (n == 0)
            throw std::runtime_error("the IMAP server closed the connection");
        buffered_.append(buffer_, n);
    }
}

std::size_t TBareIdleClient::ReadUpTo(const std::string& tag) {
    std::size_t fetches = 0;
    for (;;) {
        std::string line = ReadLine();
        if (line.starts_with(tag + " ")) {
            if (!line.starts_with(tag + " OK"))
                throw std::runtime_error("IMAP: " + line);
            return fetches;
        }
        if (line.starts_with("* ") && line.find(" FETCH (") != std::string::npos) {
            ++fetches;
            // In IMAP a range such as 13:* names the last message even when its UID is below 13;
            // taking the maximum keeps lastUid_ from falling.
            if (const std::size_t at = line.find("UID "); at != std::string::npos)
                lastUid_ =
                    std::max<std::uint64_t>(lastUid_, std::strtoull(line.c_str() + at + 4, nullptr, 10));
        }
        // A literal {n} at the end of the line: its bytes follow, whatever they hold.
        if (line.ends_with("}")) {
            // For {342}, 342 bytes are dropped by count, so a line break or a tag inside them
            // never reaches ReadLine, which resumes right after them.
            const std::size_t open = line.rfind('{');
            std::size_t size = std::strtoull(line.c_str() + open + 1, nullptr, 10);
            while (buffered_.size() < size) {
                const std::size_t n = stream_.Read(buffer_, sizeof buffer_);
                if (n == 0)
                    throw std::runtime_error("the IMAP server closed the connection in a literal");
                buffered_.append(buffer_, n);
            }
            buffered_.erase(0, size);
        }
    }
}
