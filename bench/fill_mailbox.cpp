// pipster_fill_mailbox [--indexed] USER PASSWORD COUNT: inside scripts/mail-servers, creates the account
// and puts the first COUNT generated messages into its mailbox, in order, so that message n of POP3 is
// SampleMessage(n - 1); then an IMAP login examines INBOX, so that Dovecot indexes the mailbox and no
// measurement later pays for that. The mailbox is a Maildir, or with --indexed Dovecot's own mdbox
// (MailServers::Store::Indexed, as servers with large mailboxes keep mail).
//
// A million messages have to go in within a minute or two, far faster than one delivery each: the files
// are written straight into a Maildir's cur/ by a few threads, named as a delivery names them but with
// times of their own that rise with the message number (Dovecot numbers new files by the time in their
// names), and with their size in the name (",S=...,W=..."), so that Dovecot need not open each file to
// learn it. For an mdbox that Maildir lies beside it, Dovecot copies it all in at once (doveadm import),
// and then it goes.
#include "loopback_tls.h"
#include "sample_mail.h"

#include "support/mail_servers.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <filesystem>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace {

constexpr unsigned Writers = 4;

[[noreturn]] void Fail(const std::string& what) {
    throw std::runtime_error(what + ": " + std::strerror(errno));
}

void WriteMessage(const std::filesystem::path& cur, long long microseconds, std::size_t index,
                  const struct stat& owner) {
    const std::string message = SampleMessage(index);
    char name[128];
    std::snprintf(name, sizeof name, "%lld.M%06lldP%dQ%zu.pipster,S=%zu,W=%zu:2,", microseconds / 1000000,
                  microseconds % 1000000, static_cast<int>(::getpid()), index, message.size(),
                  message.size());
    const std::filesystem::path path = cur / name;
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0)
        Fail("cannot create " + path.string());
    if (::write(fd, message.data(), message.size()) != static_cast<ssize_t>(message.size()) ||
        ::fchown(fd, owner.st_uid, owner.st_gid) != 0 || ::close(fd) != 0)
        Fail("cannot write " + path.string());
}

// Runs doveadm with these arguments against this run's Dovecot; throws unless it succeeds.
void Doveadm(const MailServers& servers, std::vector<std::string> arguments) {
    const std::string configuration = (servers.ControlFolder() / "pop3" / "dovecot.conf").string();
    arguments.insert(arguments.begin(), {"doveadm", "-c", configuration});
    std::vector<char*> argv;
    for (std::string& argument : arguments)
        argv.push_back(argument.data());
    argv.push_back(nullptr);
    pid_t pid = 0;
    if (const int error = ::posix_spawnp(&pid, "doveadm", nullptr, nullptr, argv.data(), environ); error != 0)
        throw std::runtime_error(std::string("cannot run doveadm: ") + std::strerror(error));
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0)
        if (errno != EINTR)
            Fail("cannot wait for doveadm");
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
        throw std::runtime_error("doveadm " + arguments[3] + " failed");
}

void MakeFolder(const std::filesystem::path& path, const struct stat& owner) {
    if (::mkdir(path.c_str(), 0700) != 0 || ::chown(path.c_str(), owner.st_uid, owner.st_gid) != 0)
        Fail("cannot make " + path.string());
}

// An IMAP login on 143 that examines INBOX.
void IndexOnce(const std::string& user, const std::string& password) {
    const int socket = ConnectToLoopback(MailServers::kImapPort);
    const timeval limit{600, 0};
    ::setsockopt(socket, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    const std::string dialogue =
        "a LOGIN \"" + user + "\" \"" + password + "\"\r\nb EXAMINE INBOX\r\nc LOGOUT\r\n";
    if (::send(socket, dialogue.data(), dialogue.size(), MSG_NOSIGNAL) !=
        static_cast<ssize_t>(dialogue.size()))
        Fail("cannot send to IMAP");
    std::string received;
    char buffer[4096];
    for (ssize_t n; (n = ::recv(socket, buffer, sizeof buffer, 0)) > 0;)
        received.append(buffer, static_cast<std::size_t>(n));
    ::close(socket);
    if (received.find("\r\nb OK") == std::string::npos) {
        const std::size_t reply = received.find("\r\nb ");
        throw std::runtime_error("IMAP did not examine INBOX of " + user + ": " +
                                 (reply == std::string::npos ? "no reply" : received.substr(reply + 2, 300)));
    }
}

} // namespace

int main(int argc, char** argv) {
    const bool indexed = argc == 5 && std::strcmp(argv[1], "--indexed") == 0;
    if (argc != (indexed ? 5 : 4)) {
        std::fprintf(stderr, "usage: %s [--indexed] USER PASSWORD COUNT\n", argv[0]);
        return 2;
    }
    try {
        MailServers servers;
        const std::string user = argv[indexed ? 2 : 1];
        const std::string password = argv[indexed ? 3 : 2];
        const std::size_t count = std::strtoul(argv[indexed ? 4 : 3], nullptr, 10);
        servers.CreateAccount(user, password,
                              indexed ? MailServers::Store::Indexed : MailServers::Store::Maildir);
        const std::filesystem::path home =
            servers.ControlFolder() / "pop3" / "accounts" / MailServers::Md5Hex(user);
        struct stat owner {};
        if (::stat(home.c_str(), &owner) != 0)
            Fail("no account folder at " + home.string());
        // Owned by the account's user, who reads it, as every Maildir is.
        const std::filesystem::path maildir = home / (indexed ? "filling" : "Maildir");
        if (indexed) {
            MakeFolder(maildir, owner);
            for (const char* sub : {"cur", "new", "tmp"})
                MakeFolder(maildir / sub, owner);
        }
        const std::filesystem::path cur = maildir / "cur";
        // One microsecond per message, all in the past: a later delivery's real time comes after them.
        const long long first = std::chrono::duration_cast<std::chrono::microseconds>(
                                    std::chrono::system_clock::now().time_since_epoch())
                                    .count() -
                                static_cast<long long>(count) - 1000000;
        std::atomic<std::size_t> next{0};
        std::mutex failed;
        std::exception_ptr failure;
        std::vector<std::thread> writers;
        for (unsigned writer = 0; writer < Writers; ++writer)
            writers.emplace_back([&] {
                try {
                    for (std::size_t index; (index = next++) < count;)
                        WriteMessage(cur, first + static_cast<long long>(index), index, owner);
                } catch (...) {
                    const std::lock_guard lock(failed);
                    failure = std::current_exception();
                    next = count;
                }
            });
        for (std::thread& writer : writers)
            writer.join();
        if (failure)
            std::rethrow_exception(failure);
        if (indexed) {
            Doveadm(servers, {"import", "-u", user, "maildir:" + maildir.string(), "", "all"});
            std::filesystem::remove_all(maildir);
        }
        IndexOnce(user, password);
        std::printf("%s: %zu messages\n", user.c_str(), count);
    } catch (const std::exception& failure) {
        std::fprintf(stderr, "pipster_fill_mailbox: %s\n", failure.what());
        return 1;
    }
    return 0;
}
