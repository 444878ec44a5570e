/*
 * Passes TCP connections on to a target address and breaks them with a reset, on demand or after a
 * set number of bytes. One thread, in Run, does all the accepting, copying and closing. The public
 * methods only leave requests or read counters under the mutex, and a byte in a pipe wakes the
 * thread's poll when a cut or the end cannot wait. Only that thread changes the list of links,
 * always under the mutex, so it may read the list without locking.
 */
#include "support/tcp_relay.h"

#include <arpa/inet.h>
#include <cerrno>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <stdexcept>
#include <utility>

namespace {

sockaddr_in Address(const std::string& dotted, uint16_t port) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    // inet_aton takes numeric addresses only and returns 0 for anything else; names are not looked
    // up.
    if (::inet_aton(dotted.c_str(), &address.sin_addr) == 0)
        throw std::runtime_error("tcp relay: not an address: " + dotted);
    return address;
}

// Closes with a reset, as a failing network does, instead of an orderly end.
void Reset(int fd) {
    // Lingering switched on with zero seconds makes close() drop unsent data and send RST instead
    // of FIN.
    const linger abort{1, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_LINGER, &abort, sizeof abort);
    ::close(fd);
}

// send() may take only part of the data, hence the loop. MSG_NOSIGNAL turns a vanished peer into
// an error instead of a SIGPIPE that would end the process. A size of 0 succeeds without a call.
bool SendAll(int fd, const char* data, std::size_t size) {
    while (size > 0) {
        const ssize_t n = ::send(fd, data, size, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        data += n;
        size -= static_cast<std::size_t>(n);
    }
    return true;
}

} // namespace

TcpRelay::TcpRelay(const std::string& listenAddress, uint16_t port, const std::string& targetAddress,
                   uint16_t targetPort)
    : targetPort_(targetPort) {
    const sockaddr_in here = Address(listenAddress, port);
    target_ = Address(targetAddress, targetPort).sin_addr.s_addr;
    listen_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const int reuse = 1;
    ::setsockopt(listen_, SOL_SOCKET, SO_REUSEADDR, &reuse, sizeof reuse);
    if (listen_ < 0 || ::bind(listen_, reinterpret_cast<const sockaddr*>(&here), sizeof here) != 0 ||
        ::listen(listen_, 16) != 0 || ::pipe2(wake_, O_CLOEXEC | O_NONBLOCK) != 0)
        throw std::runtime_error(std::string("tcp relay: ") + std::strerror(errno));
    // Started last, because Run uses the listening socket and the pipe at once.
    thread_ = std::thread([this] { Run(); });
}

TcpRelay::~TcpRelay() {
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    Wake();
    // The descriptors may be closed only after the join, as the thread polls them until then.
    thread_.join();
    for (const Link& link : links_) {
        ::close(link.client);
        ::close(link.server);
    }
    ::close(listen_);
    ::close(wake_[0]);
    ::close(wake_[1]);
}

// Only asks for the cut; the relay's thread makes it, possibly after this returns.
void TcpRelay::CutAll() {
    {
        std::lock_guard lock(mutex_);
        cutNow_ = true;
    }
    Wake();
}

// The budget covers both directions of all links together. With 10 set, a chunk of 16 bytes passes
// 10, loses 6 and cuts every link.
void TcpRelay::CutAfter(std::size_t bytes) {
    std::lock_guard lock(mutex_);
    budget_ = bytes;
}

void TcpRelay::Disarm() {
    std::lock_guard lock(mutex_);
    budget_.reset();
}

// Also true at once when no client has connected yet.
bool TcpRelay::WaitIdle(std::chrono::milliseconds timeout) {
    std::unique_lock lock(mutex_);
    return idle_.wait_for(lock, timeout, [this] { return links_.empty(); });
}

std::size_t TcpRelay::Cuts() const {
    std::lock_guard lock(mutex_);
    return cuts_;
}

std::size_t TcpRelay::Accepted() const {
    std::lock_guard lock(mutex_);
    return accepted_;
}

void TcpRelay::Wake() {
    // The result can be ignored: if the pipe is full, the bytes in it wake the poll anyway.
    [[maybe_unused]] const ssize_t n = ::write(wake_[1], "x", 1);
}

void TcpRelay::Run() {
    for (;;) {
        // Entry 0 is the pipe and entry 1 the listener; link i has entries 2 + 2i and 3 + 2i, so
        // link 1 has 4 and 5.
        std::vector<pollfd> entries = {{wake_[0], POLLIN, 0}, {listen_, POLLIN, 0}};
        for (const Link& link : links_) {
            entries.push_back({link.client, POLLIN, 0});
            entries.push_back({link.server, POLLIN, 0});
        }
        if (::poll(entries.data(), entries.size(), -1) < 0) {
            if (errno == EINTR)
                continue;
            return;
        }
        if (entries[0].revents) {
            char drained[64];
            // The pipe is non-blocking, so this ends when it is empty. Several wakes may merge
            // into one, since the flags carry the requests.
            while (::read(wake_[0], drained, sizeof drained) > 0) {
            }
            std::unique_lock lock(mutex_);
            if (stopping_)
                return;
            if (std::exchange(cutNow_, false)) {
                // CutLinks takes the same mutex, so it must be free by then.
                lock.unlock();
                CutLinks();
            }
        }
        // The links of this round, as polled; a cut or a finished link takes its entries out of play.
        std::vector<Link> polled(links_);
        for (std::size_t i = 0; i < polled.size(); ++i) {
            const short fromClient = entries[2 + 2 * i].revents;
            const short fromServer = entries[3 + 2 * i].revents;
            const Link link = polled[i];
            const auto open = [this, &link] {
                return std::any_of(links_.begin(), links_.end(),
                                   [&link](const Link& l) { return l.client == link.client; });
            };
            if (fromClient && open() && !Pass(link.client, link.server))
                continue;
            if (fromServer && open())
                Pass(link.server, link.client);
        }
        // Comes after the links, so that a new connection cannot reuse a descriptor closed in this
        // round and pass for the link that had it.
        if (entries[1].revents)
            Accept();
    }
}

void TcpRelay::Accept() {
    const int client = ::accept4(listen_, nullptr, nullptr, SOCK_CLOEXEC);
    if (client < 0)
        return;
    const sockaddr_in target = [this] {
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(targetPort_);
        address.sin_addr.s_addr = target_;
        return address;
    }();
    const int server = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (server < 0 || ::connect(server, reinterpret_cast<const sockaddr*>(&target), sizeof target) != 0) {
        if (server >= 0)
            ::close(server);
        Reset(client); // the server is not there: the client learns it at once
        std::lock_guard lock(mutex_);
        ++accepted_;
        return;
    }
    bool cut = false;
    {
        std::lock_guard lock(mutex_);
        ++accepted_;
        links_.push_back({client, server});
        // True only after CutAfter(0): the new connection is cut before a byte passes.
        cut = budget_ == std::size_t{0};
    }
    if (cut)
        CutLinks();
}

// Moves one chunk; false means that the link is gone.
bool TcpRelay::Pass(int from, int to) {
    char buffer[16384];
    const ssize_t n = ::recv(from, buffer, sizeof buffer, 0);
    auto count = n > 0 ? static_cast<std::size_t>(n) : 0;
    bool cut = false;
    {
        std::lock_guard lock(mutex_);
        if (budget_) {
            count = std::min(count, *budget_);
            *budget_ -= count;
            cut = n > 0 && *budget_ == 0;
        }
    }
    // Sends without the lock, so a slow receiver does not block the public methods.
    const bool passed = n > 0 && SendAll(to, buffer, count);
    if (cut) {
        CutLinks();
        return false;
    }
    if (passed)
        return true;
    // One side ended or failed: end the other side in order too.
    std::lock_guard lock(mutex_);
    const auto link = std::find_if(links_.begin(), links_.end(),
                                   [from](const Link& l) { return l.client == from || l.server == from; });
    if (link != links_.end()) {
        ::close(link->client);
        ::close(link->server);
        links_.erase(link);
    }
    if (links_.empty())
        idle_.notify_all();
    return false;
}

void TcpRelay::CutLinks() {
    std::lock_guard lock(mutex_);
    for (const Link& link : links_) {
        Reset(link.client);
        Reset(link.server);
    }
    links_.clear();
    // Clearing the budget makes one CutAfter cause one cut, which counts once however many links
    // it breaks.
    budget_.reset();
    ++cuts_;
    idle_.notify_all();
}
