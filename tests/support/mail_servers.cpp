/*
 * Drives the real mail servers of a test run through one control folder: it writes accounts and
 * messages as files, reads spools and logs back, and runs the folder's control script. An account
 * is a folder named by the MD5 of its user name. Methods that touch message files first go through
 * Maildir(), which throws for an account without one, so indexed accounts take mail through the
 * LMTP socket alone. Files that a server may be reading are written under a temporary name and
 * then renamed into place. The servers work at the same time as these methods, so several of them
 * tolerate a file that moves or vanishes between listing and use.
 */
#include "support/mail_servers.h"

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/inotify.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <limits>
#include <sstream>
#include <stdexcept>
#include <system_error>

namespace fs = std::filesystem;

extern char** environ;

namespace {

[[noreturn]] void Fail(const std::string& what) {
    throw std::runtime_error("MailServers: " + what);
}

// Reads errno, so call it straight after the failing call: any other library call in between may
// change the reason it reports.
[[noreturn]] void FailErrno(const std::string& what, const fs::path& path) {
    Fail(what + " " + path.string() + ": " + std::strerror(errno));
}

std::string Hex(std::string_view bytes) {
    static constexpr char digits[] = "0123456789abcdef";
    std::string text;
    text.reserve(bytes.size() * 2);
    for (const char byte : bytes) {
        // Where char is signed, a byte such as 0xe9 is negative and would index before the table.
        // As unsigned it gives 14 and 9, hence "e9".
        const auto c = static_cast<unsigned char>(byte);
        text += digits[c >> 4];
        text += digits[c & 15];
    }
    return text;
}

std::string ReadFile(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in)
        FailErrno("cannot read", path);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Writes a new file with exactly these bytes, owned by `owner` (the Maildir user).
void WriteNewFile(const fs::path& path, std::string_view bytes, const struct stat& owner,
                  mode_t mode = 0600) {
    // O_EXCL makes an existing file an error instead of overwriting it; RewriteMessage relies on
    // this when it creates Dovecot's lock file. The umask may still clear bits of the mode.
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
    if (fd < 0)
        FailErrno("cannot create", path);
    std::size_t done = 0;
    while (done < bytes.size()) {
        // write may take fewer bytes than asked, so the loop goes on from `done`. An interrupted
        // call wrote nothing and is simply repeated.
        const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0) {
            // close may set errno itself, so the reason for the failed write is kept across it.
            const int error = errno;
            ::close(fd);
            errno = error;
            FailErrno("cannot write", path);
        }
        done += static_cast<std::size_t>(n);
    }
    if (::fchown(fd, owner.st_uid, owner.st_gid) != 0 || ::close(fd) != 0)
        FailErrno("cannot finish", path);
}

// Fails when the folder exists already, since mkdir then returns EEXIST. Parents are not created,
// so callers make folders from the outside in.
void MakeOwnedFolder(const fs::path& path, const struct stat& owner, mode_t mode = 0700) {
    if (::mkdir(path.c_str(), mode) != 0)
        FailErrno("cannot create folder", path);
    if (::chown(path.c_str(), owner.st_uid, owner.st_gid) != 0)
        FailErrno("cannot hand over", path);
}

// Replaces an existing target in one step, so a reader finds either the old file or the new one,
// never half of one. Both paths must be on the same file system.
void Rename(const fs::path& from, const fs::path& to) {
    if (::rename(from.c_str(), to.c_str()) != 0)
        FailErrno("cannot rename to " + to.string() + ":", from);
}

// A Maildir file name is the message's identifier followed by ":2,FLAGS" once Dovecot has seen it.
std::string IdOfFileName(const std::string& name) {
    // A name without ':' (a message still in new/) comes back whole: find gives npos, which substr
    // takes as "to the end". "5.M000008P1Q1.pipster:2,S" gives "5.M000008P1Q1.pipster".
    return name.substr(0, name.find(':'));
}

// Unique Maildir names, strictly increasing within this process: Dovecot numbers the messages it finds in
// new/ by the time their names carry, so the order of delivery is the order of the POP3 message numbers.
std::string NextMessageId() {
    static std::atomic<long long> last{0};
    static std::atomic<unsigned> counter{0};
    const long long now = std::chrono::duration_cast<std::chrono::microseconds>(
                              std::chrono::system_clock::now().time_since_epoch())
                              .count();
    long long previous = last.load();
    long long next;
    do {
        // Takes the clock, or one microsecond past the last name when the clock stands still or
        // has gone back: with last 5000007 and now 5000003, next is 5000008. When another thread
        // got in first, the failed exchange reloads `previous` and the step is repeated.
        next = std::max(now, previous + 1);
    } while (!last.compare_exchange_weak(previous, next));
    char name[96];
    // The microseconds are padded to six digits, so 5000008 becomes "5.M000008P...". The process
    // id and the counter keep names apart between processes that hit the same microsecond.
    std::snprintf(name, sizeof name, "%lld.M%06lldP%ldQ%u.pipster", next / 1000000, next % 1000000,
                  static_cast<long>(::getpid()), ++counter);
    return name;
}

// Returns a copy of the names in byte order, so callers may delete or rename files while they go
// through it. Names that begin with a dot are left out, and a folder that cannot be opened throws.
std::vector<std::string> SortedEntries(const fs::path& folder) {
    std::vector<std::string> names;
    std::error_code error;
    for (const auto& entry : fs::directory_iterator(folder, error))
        if (const std::string name = entry.path().filename().string(); !name.starts_with("."))
            names.push_back(name);
    if (error)
        Fail("cannot list " + folder.string() + ": " + error.message());
    std::sort(names.begin(), names.end());
    return names;
}

// The digits of a Maildir name's time ("SECONDS.MMICROS..."), for ordering; names from elsewhere sort last.
std::pair<long long, long long> NameTime(const std::string& name) {
    char* end = nullptr;
    const long long seconds = std::strtoll(name.c_str(), &end, 10);
    // The tests run left to right, so end[1] is read only when end[0] is a dot and the string's
    // terminator is never passed.
    if (end == name.c_str() || end[0] != '.' || end[1] != 'M')
        return {std::numeric_limits<long long>::max(), 0};
    // Parsing stops at the first character that is no digit: "5.M000008P1Q1.pipster" gives {5, 8}.
    return {seconds, std::strtoll(end + 2, nullptr, 10)};
}

} // namespace

MailServers::MailServers() {
    const char* folder = std::getenv("PIPSTER_MAIL_SERVERS");
    if (folder == nullptr || *folder == '\0')
        Fail("PIPSTER_MAIL_SERVERS is not set: run the test inside scripts/mail-servers");
    folder_ = folder;
}

// Takes the folder as given, without looking whether it exists; a wrong path shows up at the first
// method that uses it.
MailServers::MailServers(fs::path controlFolder) : folder_(std::move(controlFolder)) {}

fs::path MailServers::AccountFolder(const std::string& user) const {
    // The digest is 32 hex digits whatever bytes the name holds, so a '/' or an 8-bit letter in a
    // user name cannot change the path.
    return folder_ / "pop3" / "accounts" / Md5Hex(user);
}

// Tells a missing account from an indexed one by the folders on disk alone; no list of accounts is
// kept in memory.
fs::path MailServers::Maildir(const std::string& user) const {
    const fs::path maildir = AccountFolder(user) / "Maildir";
    if (!fs::is_directory(maildir))
        Fail(fs::is_directory(AccountFolder(user))
                 ? "account \"" + user + "\" keeps no Maildir (Store::Indexed)"
                 : "no account \"" + user + "\"");
    return maildir;
}

void MailServers::CreateAccount(const std::string& user, const std::string& password, Store store) {
    // The explicit length keeps the NUL in the set, as a plain literal would end before it. ':'
    // separates the passwd-file's fields and a line end its records, so either one in a name would
    // break the entry.
    if (user.empty() || user.find_first_of(std::string_view(":\r\n\0", 4)) != std::string::npos)
        Fail("an account name must not be empty nor hold ':', CR, LF or NUL");
    if (password.find_first_of(std::string_view("\r\n\0", 3)) != std::string::npos)
        Fail("a password must not hold CR, LF or NUL");
    const fs::path accounts = folder_ / "pop3" / "accounts";
    // The owner of the accounts folder becomes the owner of all that is created below, and its ids
    // go into the passwd line as the account's user and group.
    struct stat owner {};
    if (::stat(accounts.c_str(), &owner) != 0)
        FailErrno("no accounts folder", accounts);
    const fs::path home = AccountFolder(user);
    // The home path is written unescaped as one field of the passwd line, where a ':' would shift
    // the fields after it.
    if (home.string().find(':') != std::string::npos)
        Fail("the control folder's path must not hold ':': " + home.string());
    if (fs::exists(home))
        Fail("account \"" + user + "\" exists already");

    // Dovecot's auth process reads the passwd-file as its own user, the mail process the Maildir as the
    // account's.
    MakeOwnedFolder(home, owner, 0755);
    // An indexed account gets no Maildir folder, and that absence is what Maildir() later
    // recognizes it by.
    if (store == Store::Maildir) {
        MakeOwnedFolder(home / "Maildir", owner);
        for (const char* sub : {"tmp", "new", "cur"})
            MakeOwnedFolder(home / "Maildir" / sub, owner);
    }
    // Hex keeps any byte of the password (':' included) out of the file's syntax. The passwd-file comes
    // last and whole: Dovecot knows the account only once its folders are there. Its last field, the
    // userdb's extra fields, moves an indexed account's mail (Dovecot makes the mdbox at the first use).
    std::ostringstream line;
    // For user "bob" with password "a:b" and ids 1000 and 1000 the line reads
    // "bob:{PLAIN.hex}613a62:1000:1000::HOME::". The two fields around the home folder stay empty.
    line << user << ":{PLAIN.hex}" << Hex(password) << ':' << owner.st_uid << ':' << owner.st_gid
         << "::" << home.string() << "::" << (store == Store::Indexed ? "userdb_mail=mdbox:~/mdbox" : "")
         << "\n";
    WriteNewFile(home / "passwd.new", line.str(), owner, 0644);
    Rename(home / "passwd.new", home / "passwd");
}

std::string MailServers::Deliver(const std::string& user, std::string_view message) {
    const fs::path maildir = Maildir(user);
    struct stat owner {};
    if (::stat(maildir.c_str(), &owner) != 0)
        FailErrno("cannot read the owner of", maildir);
    const std::string id = NextMessageId();
    // The message is written whole in tmp/, where Maildir readers do not look for mail, and
    // appears in new/ by the rename. Writing straight into new/ could let Dovecot list a message
    // cut short.
    WriteNewFile(maildir / "tmp" / id, message, owner);
    Rename(maildir / "tmp" / id, maildir / "new" / id);
    return id;
}

void MailServers::DeliverThroughLmtp(const std::string& user, std::string_view message) {
    // The name goes into the RCPT TO command as it is, so characters that would need quoting, or
    // that would end the address or the line, are refused. CreateAccount is wider: it accepts
    // names that this method does not.
    if (user.empty() ||
        user.find_first_not_of("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789._-") !=
            std::string::npos)
        Fail("LMTP takes only a plain local part as the account's name, not \"" + user + "\"");
    const fs::path socketPath = folder_ / "pop3" / "run" / "lmtp";
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // With >= one byte is left for the terminating NUL, which the strcpy below needs.
    if (socketPath.string().size() >= sizeof address.sun_path)
        Fail("the LMTP socket's path is too long: " + socketPath.string());
    std::strcpy(address.sun_path, socketPath.c_str());
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        FailErrno("cannot make a socket for", socketPath);
    // A delivery takes Dovecot milliseconds, even into a million messages; a minute only bounds a server
    // that hangs.
    const timeval limit{60, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
    // Holds bytes received but not yet consumed. It must outlive each call of `expect`, because
    // one recv may bring the replies to several commands.
    std::string buffered;
    const auto send = [&](const std::string& bytes) {
        for (std::size_t done = 0; done < bytes.size();) {
            // MSG_NOSIGNAL turns a connection closed by the server into an error return; otherwise
            // SIGPIPE would end the test process.
            const ssize_t n = ::send(fd, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
            if (n <= 0)
                FailErrno("cannot send to", socketPath);
            done += static_cast<std::size_t>(n);
        }
    };
    // The last line of the next reply (a reply may span "250-" lines), which must begin with `code`.
    const auto expect = [&](const char* code, const std::string& after) {
        for (;;) {
            const std::size_t end = buffered.find("\r\n");
            if (end == std::string::npos) {
                char chunk[4096];
                const ssize_t n = ::recv(fd, chunk, sizeof chunk, 0);
                if (n <= 0)
                    FailErrno("no reply after " + after + " from", socketPath);
                buffered.append(chunk, static_cast<std::size_t>(n));
                continue;
            }
            const std::string line = buffered.substr(0, end);
            buffered.erase(0, end + 2);
            // "250-PIPELINING" announces more lines and is skipped unchecked; "250 OK" ends the
            // reply. The length test lets a bare "250" count as a last line.
            if (line.size() > 3 && line[3] == '-')
                continue;
            if (!line.starts_with(code))
                Fail("LMTP answered " + after + " for \"" + user + "\" with: " + line);
            return;
        }
    };
    // CR LF line ends, a dot doubled at the start of a line, the lone dot last.
    std::string data;
    // Only an estimate of the room for added CRs and dots; the string grows if there are more.
    data.reserve(message.size() + message.size() / 32 + 8);
    bool lineStart = true;
    for (std::size_t at = 0; at < message.size(); ++at) {
        const char byte = message[at];
        // For ".a\nb" the result is "..a\r\nb\r\n.\r\n". Without the doubled dot, a line of the
        // message holding a lone dot would end the message early.
        if (lineStart && byte == '.')
            data += '.';
        // An LF that already follows a CR is left alone, so CR LF input passes unchanged and mixed
        // line ends come out uniform.
        if (byte == '\n' && (at == 0 || message[at - 1] != '\r'))
            data += '\r';
        data += byte;
        lineStart = byte == '\n';
    }
    // The final dot counts only on a line of its own, so an unfinished last line is closed first.
    // An empty message starts with lineStart true and is sent as the final dot alone.
    if (!lineStart)
        data += "\r\n";
    data += ".\r\n";
    // Any failed step throws out of the dialogue, and the handler closes the socket before passing
    // the error on.
    try {
        if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0)
            FailErrno("cannot connect to", socketPath);
        expect("220", "the connection");
        send("LHLO pipster.test\r\n");
        expect("250", "LHLO");
        // Three commands go out in one send; the replies are then read in the same order. A
        // refused recipient throws at its own reply, before any of the message is sent.
        send("MAIL FROM:<>\r\nRCPT TO:<" + user + ">\r\nDATA\r\n");
        expect("250", "MAIL FROM");
        expect("250", "RCPT TO");
        expect("354", "DATA");
        send(data);
        // LMTP answers the message once for each accepted recipient; there is one here, so one
        // reply is read.
        expect("250", "the message");
        send("QUIT\r\n");
        expect("221", "QUIT");
    } catch (...) {
        ::close(fd);
        throw;
    }
    ::close(fd);
}

void MailServers::DeleteMessage(const std::string& user, const std::string& id) {
    const fs::path maildir = Maildir(user);
    // Dovecot may move the file from new/ to cur/ (and rename it) at any time: look again if it moved.
    for (int attempt = 0; attempt < 3; ++attempt) {
        for (const char* sub : {"new", "cur"}) {
            for (const std::string& name : SortedEntries(maildir / sub)) {
                if (IdOfFileName(name) != id)
                    continue;
                if (::unlink((maildir / sub / name).c_str()) == 0)
                    return;
                if (errno != ENOENT)
                    FailErrno("cannot delete", maildir / sub / name);
            }
        }
    }
    Fail("no message " + id + " for \"" + user + "\"");
}

void MailServers::RewriteMessage(const std::string& user, const std::string& id, std::string_view message) {
    const fs::path maildir = Maildir(user);
    struct stat owner {};
    if (::stat(maildir.c_str(), &owner) != 0)
        FailErrno("cannot read the owner of", maildir);
    fs::path file;
    for (const char* sub : {"new", "cur"})
        for (const std::string& name : SortedEntries(maildir / sub))
            if (IdOfFileName(name) == id)
                file = maildir / sub / name;
    if (file.empty())
        Fail("no message " + id + " for \"" + user + "\"");
    const fs::path written = maildir / "tmp" / (id + ".rewritten");
    WriteNewFile(written, message, owner);
    Rename(written, file);
    // Dovecot keeps each message's sizes in its uidlist ("UID W<size> S<size> :NAME") and in its index,
    // and lists those: both go, so that it measures the message again. The uidlist is rewritten under
    // Dovecot's own lock (dovecot-uidlist.lock, renamed over the list), the index made anew from it.
    const fs::path uidlist = maildir / "dovecot-uidlist";
    // Without a uidlist there are no recorded sizes in it to drop, so this step is skipped.
    if (fs::exists(uidlist)) {
        std::istringstream lines(ReadFile(uidlist));
        std::string kept;
        for (std::string line; std::getline(lines, line);) {
            // Lines without " :", and those of other messages, are copied unchanged.
            const std::size_t name = line.find(" :");
            if (name != std::string::npos && IdOfFileName(line.substr(name + 2)) == id) {
                std::istringstream fields(line.substr(0, name));
                std::string uid;
                fields >> uid;
                std::string rest;
                // "7 W120 S118 :NAME" becomes "7 :NAME". The UID is read before this loop and so
                // always kept, as are fields that begin with other letters; line.substr(name)
                // brings back the " :" and the name.
                for (std::string field; fields >> field;)
                    if (field[0] != 'W' && field[0] != 'S')
                        rest += ' ' + field;
                line = uid + rest + line.substr(name);
            }
            kept += line + '\n';
        }
        const fs::path lock = maildir / "dovecot-uidlist.lock";
        // Creation fails when the lock file exists, so a list that Dovecot has locked is not
        // overwritten: the method throws instead.
        WriteNewFile(lock, kept, owner);
        Rename(lock, uidlist);
    }
    // The prefix matches the index and its companion files but not dovecot-uidlist, which has just
    // been rewritten and must stay, as it holds the UIDs.
    for (const std::string& name : SortedEntries(maildir))
        if (name.starts_with("dovecot.index") && ::unlink((maildir / name).c_str()) != 0 && errno != ENOENT)
            FailErrno("cannot delete", maildir / name);
}

void MailServers::RemoveAllMessages(const std::string& user) {
    const fs::path maildir = Maildir(user);
    // The order matters: a message that Dovecot moves out of new/ before its unlink gives ENOENT
    // here and is caught when cur/ is listed afterwards.
    for (const char* sub : {"tmp", "new", "cur"})
        for (const std::string& name : SortedEntries(maildir / sub))
            if (::unlink((maildir / sub / name).c_str()) != 0 && errno != ENOENT)
                FailErrno("cannot delete", maildir / sub / name);
}

std::vector<std::string> MailServers::Messages(const std::string& user) const {
    const fs::path maildir = Maildir(user);
    std::vector<std::string> ids;
    for (const char* sub : {"cur", "new"})
        for (const std::string& name : SortedEntries(maildir / sub))
            ids.push_back(IdOfFileName(name));
    // Compares times as numbers, since in byte order "10.M..." would come before "9.M...". Equal
    // times, and names without a readable time, are ordered by the identifier itself.
    std::sort(ids.begin(), ids.end(), [](const std::string& a, const std::string& b) {
        return std::pair(NameTime(a), a) < std::pair(NameTime(b), b);
    });
    // Equal identifiers are neighbours after the sort, so one found in both folders is reported
    // once.
    ids.erase(std::unique(ids.begin(), ids.end()), ids.end());
    return ids;
}

std::vector<MailServers::ReceivedMail> MailServers::Received() const {
    const fs::path spool = folder_ / "smtp" / "spool";
    std::vector<ReceivedMail> mails;
    // Each spool entry is a folder holding one message in three files. The order of the result is
    // the byte order of the folder names.
    for (const std::string& name : SortedEntries(spool)) {
        const fs::path message = spool / name;
        ReceivedMail mail;
        mail.mailFrom = ReadFile(message / "mail_from");
        std::istringstream recipients(ReadFile(message / "rcpt_to"));
        // Takes one recipient per line; a last line without a line end counts too.
        for (std::string line; std::getline(recipients, line);)
            mail.rcptTo.push_back(line);
        mail.data = ReadFile(message / "data");
        mails.push_back(std::move(mail));
    }
    return mails;
}

std::vector<MailServers::ReceivedMail> MailServers::WaitForReceived(std::size_t count,
                                                                    std::chrono::milliseconds timeout) const {
    // A steady clock keeps the time limit right when the system's clock is set during the wait.
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    const fs::path spool = folder_ / "smtp" / "spool";
    // The sink renames each finished message into the spool: that rename is the event to wait for. Watch
    // before the first look, so that nothing arrives unseen in between.
    const int watch = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (watch >= 0 && ::inotify_add_watch(watch, spool.c_str(), IN_MOVED_TO | IN_CREATE) < 0)
        FailErrno("cannot watch", spool);
    for (;;) {
        std::vector<ReceivedMail> mails = Received();
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        // The spool is read before the time is checked, so a timeout of zero still returns what is
        // there. The result may hold more or fewer than `count`.
        if (mails.size() >= count || left.count() <= 0) {
            if (watch >= 0)
                ::close(watch);
            return mails;
        }
        if (watch >= 0) {
            pollfd entry{watch, POLLIN, 0};
            if (::poll(&entry, 1, static_cast<int>(left.count())) > 0) {
                std::array<char, 4096> events;
                // Empties the queue until the non-blocking read finds nothing; left unread, the
                // events would make each later poll return at once. Their content is not needed,
                // as the next round reads the spool again.
                while (::read(watch, events.data(), events.size()) > 0) {
                }
            }
        } else {
            // No inotify instance to be had (the per-user limit): look again shortly.
            ::poll(nullptr, 0, static_cast<int>(std::min<long long>(left.count(), 20)));
        }
    }
}

void MailServers::ClearReceived() {
    const fs::path spool = folder_ / "smtp" / "spool";
    for (const std::string& name : SortedEntries(spool)) {
        std::error_code error;
        fs::remove_all(spool / name, error);
        if (error)
            Fail("cannot remove " + (spool / name).string() + ": " + error.message());
    }
}

// `control ACTION SERVER`, or `control kick USER`.
void MailServers::Control(const char* action, const char* argument) const {
    const std::string script = (folder_ / "control").string();
    // argv wants writable strings, hence the copies. No shell is involved, so a user name with
    // spaces or quotes reaches the script as one argument.
    std::string actionArg = action, argumentArg = argument;
    char* argv[] = {const_cast<char*>(script.c_str()), actionArg.data(), argumentArg.data(), nullptr};
    pid_t pid = 0;
    // posix_spawn returns its error number instead of setting errno, which is why FailErrno is not
    // used here.
    if (const int error = ::posix_spawn(&pid, script.c_str(), nullptr, nullptr, argv, environ); error != 0)
        Fail("cannot run " + script + ": " + std::strerror(error));
    int status = 0;
    // Blocks until the script ends, so the callers return only after the script has done its work.
    // A signal that interrupts the wait merely repeats it.
    while (::waitpid(pid, &status, 0) < 0)
        if (errno != EINTR)
            FailErrno("cannot wait for", script);
    // A script killed by a signal has no exit code and counts as failed, like one that exits with
    // anything but 0.
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
        Fail(std::string("control ") + action + " " + argument + " failed");
}

fs::path MailServers::CertificateAuthority() const {
    return folder_ / "tls" / "ca.pem";
}

fs::path MailServers::SelfSignedCertificate() const {
    return folder_ / "tls" / "self-signed.pem";
}

std::string MailServers::Pop3Log() const {
    return ReadFile(folder_ / "pop3" / "log");
}

std::string MailServers::SubmissionLog() const {
    return ReadFile(folder_ / "submission" / "log");
}

void MailServers::StartSubmissionServer() {
    std::error_code error;
    const fs::path pid = folder_ / "submission" / "pid";
    // A pid file that is missing or empty counts as not running. The error_code overloads keep a
    // file that vanishes between the two calls from throwing.
    if (fs::exists(pid, error) && fs::file_size(pid, error) > 0)
        return;
    Control("start", "submission");
}

void MailServers::StopSmtpServer() {
    Control("stop", "smtp");
}

void MailServers::StartSmtpServer() {
    Control("start", "smtp");
}

void MailServers::StopPop3Server() {
    Control("stop", "pop3");
}

void MailServers::StartPop3Server() {
    Control("start", "pop3");
}

void MailServers::KickImap(const std::string& user) {
    Control("kick", user.c_str());
}

// RFC 1321.
std::string MailServers::Md5Hex(std::string_view bytes) {
    // floor(abs(sin(i + 1)) * 2^32)
    static constexpr std::uint32_t k[64] = {
        0xd76aa478, 0xe8c7b756, 0x242070db, 0xc1bdceee, 0xf57c0faf, 0x4787c62a, 0xa8304613, 0xfd469501,
        0x698098d8, 0x8b44f7af, 0xffff5bb1, 0x895cd7be, 0x6b901122, 0xfd987193, 0xa679438e, 0x49b40821,
        0xf61e2562, 0xc040b340, 0x265e5a51, 0xe9b6c7aa, 0xd62f105d, 0x02441453, 0xd8a1e681, 0xe7d3fbc8,
        0x21e1cde6, 0xc33707d6, 0xf4d50d87, 0x455a14ed, 0xa9e3e905, 0xfcefa3f8, 0x676f02d9, 0x8d2a4c8a,
        0xfffa3942, 0x8771f681, 0x6d9d6122, 0xfde5380c, 0xa4beea44, 0x4bdecfa9, 0xf6bb4b60, 0xbebfbc70,
        0x289b7ec6, 0xeaa127fa, 0xd4ef3085, 0x04881d05, 0xd9d4d039, 0xe6db99e5, 0x1fa27cf8, 0xc4ac5665,
        0xf4292244, 0x432aff97, 0xab9423a7, 0xfc93a039, 0x655b59c3, 0x8f0ccc92, 0xffeff47d, 0x85845dd1,
        0x6fa87e4f, 0xfe2ce6e0, 0xa3014314, 0x4e0811a1, 0xf7537e82, 0xbd3af235, 0x2ad7d2bb, 0xeb86d391};
    // The left rotation of each of the 64 steps, one row for each round of 16.
    static constexpr int shifts[64] = {7, 12, 17, 22, 7, 12, 17, 22, 7, 12, 17, 22, 7, 12, 17, 22,
                                       5, 9,  14, 20, 5, 9,  14, 20, 5, 9,  14, 20, 5, 9,  14, 20,
                                       4, 11, 16, 23, 4, 11, 16, 23, 4, 11, 16, 23, 4, 11, 16, 23,
                                       6, 10, 15, 21, 6, 10, 15, 21, 6, 10, 15, 21, 6, 10, 15, 21};

    std::string padded(bytes);
    const std::uint64_t bitLength = static_cast<std::uint64_t>(bytes.size()) * 8;
    padded += '\x80';
    // Leaves 8 bytes free in the last block for the length. "abc" grows from 4 bytes with the
    // marker to 56, then 64; a 56-byte input has no room left and runs to 120, then 128.
    while (padded.size() % 64 != 56)
        padded += '\0';
    // The length in bits goes in with its lowest byte first: for "abc", 24, that is 0x18 and seven
    // zero bytes.
    for (int i = 0; i < 8; ++i)
        padded += static_cast<char>((bitLength >> (8 * i)) & 0xff);

    std::uint32_t h[4] = {0x67452301, 0xefcdab89, 0x98badcfe, 0x10325476};
    // The table's shifts run from 4 to 23, so neither shift reaches 32, which would be undefined
    // for a 32-bit value.
    const auto rotate = [](std::uint32_t x, int n) { return (x << n) | (x >> (32 - n)); };
    for (std::size_t block = 0; block < padded.size(); block += 64) {
        std::uint32_t m[16];
        for (std::size_t i = 0; i < 16; ++i) {
            m[i] = 0;
            // Builds the words byte by byte, lowest first, so the result does not depend on the
            // machine's byte order: 01 02 03 04 gives 0x04030201.
            for (std::size_t b = 0; b < 4; ++b)
                m[i] |= static_cast<std::uint32_t>(static_cast<unsigned char>(padded[block + 4 * i + b]))
                        << (8 * b);
        }
        std::uint32_t a = h[0], b = h[1], c = h[2], d = h[3];
        // Each round of 16 steps mixes b, c and d in its own way and reads the block's words in
        // its own order: g starts 1, 6, 11 in the second round, 5, 8, 11 in the third and 0, 7, 14
        // in the fourth.
        for (int i = 0; i < 64; ++i) {
            std::uint32_t f;
            int g;
            if (i < 16) {
                f = (b & c) | (~b & d);
                g = i;
            } else if (i < 32) {
                f = (d & b) | (~d & c);
                g = (5 * i + 1) % 16;
            } else if (i < 48) {
                f = b ^ c ^ d;
                g = (3 * i + 5) % 16;
            } else {
                f = c ^ (b | ~d);
                g = (7 * i) % 16;
            }
            // The old d must be saved before the values move along by one place, and the sum below
            // must use the old a, which is replaced last.
            const std::uint32_t next = d;
            d = c;
            c = b;
            b = b + rotate(a + f + k[i] + m[g], shifts[i]);
            a = next;
        }
        // Adds the block's result to the state it started from; the unsigned sums wrap at 2^32, as
        // MD5 requires.
        h[0] += a;
        h[1] += b;
        h[2] += c;
        h[3] += d;
    }
    std::string digest;
    // The words are written out lowest byte first, so 0x67452301 would appear as "01234567" in the
    // digest.
    for (const std::uint32_t word : h)
        for (int i = 0; i < 4; ++i)
            digest += static_cast<char>((word >> (8 * i)) & 0xff);
    return Hex(digest);
}
