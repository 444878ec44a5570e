/*
 * Passes bytes between a client and a loopback server and keeps a total for each connection. A
 * thread started by the constructor runs Serve, which accepts a client, hands it to Relay and,
 * once that has returned or thrown, appends the total to bytes_ and wakes BytesOf. The mutex
 * guards bytes_; a byte in the stop_ pipe, written by the destructor, ends the thread.
 */
#include "counting_relay.h"

#include "loopback_tls.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <stdexcept>
#include <string>

namespace {

[[noreturn]] void FailErrno(const std::string& what) {
    throw std::runtime_error("counting relay: " + what + ": " + std::strerror(errno));
}

// A blocking send of a large Pending could hold up the thread until the peer reads, and with it
// the other direction.
void SetNonBlocking(int socket) {
    ::fcntl(socket, F_SETFL, ::fcntl(socket, F_GETFL) | O_NONBLOCK);
}

// One direction of a relayed connection: what was read from `from` and not yet written to `to`.
struct TDirection {
    int From;
    int To;
    std::string Pending;
    bool Ended = false; // `from` has closed its side, and `to` was told once Pending went out
    std::size_t Carried = 0;
};

} // namespace

TCountingRelay::TCountingRelay(std::uint16_t target)
    : target_(target), listener_(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (listener_ < 0 ||
        ::bind(listener_, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(listener_, 4) != 0 ||
        ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length) != 0 || ::pipe(stop_) != 0)
        FailErrno("listen");
    // sin_port was left 0, so the kernel chose a free port at bind, and getsockname has put it
    // into address.
    port_ = ntohs(address.sin_port);
    thread_ = std::thread([this] { Serve(); });
}

TCountingRelay::~TCountingRelay() {
    [[maybe_unused]] const ssize_t written = ::write(stop_[1], "x", 1);
    // Serve polls the pipe and the listener, so they are closed only after the join. A connection
    // being relayed runs to its end first, as Relay does not watch the pipe.
    thread_.join();
    ::close(stop_[0]);
    ::close(stop_[1]);
    ::close(listener_);
}

std::size_t TCountingRelay::BytesOf(std::size_t number) {
    std::unique_lock lock(mutex_);
    // The condition also holds for a connection that ended before the call, so no wake-up is
    // missed.
    if (!closed_.wait_for(lock, std::chrono::seconds(60), [&] { return bytes_.size() >= number; }))
        throw std::runtime_error("counting relay: connection " + std::to_string(number) + " did not end");
    return bytes_[number - 1];
}

void TCountingRelay::Serve() {
    for (;;) {
        pollfd entries[2]{{listener_, POLLIN, 0}, {stop_[0], POLLIN, 0}};
        if (::poll(entries, 2, -1) < 0 && errno != EINTR)
            return;
        // Looked at before the listener, so a client already waiting cannot delay the stop. After
        // EINTR both revents are still 0, and the loop goes round again.
        if (entries[1].revents)
            return;
        if (!(entries[0].revents & POLLIN))
            continue;
        const int client = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
        if (client < 0)
            continue;
        std::size_t carried = 0;
        try {
            carried = Relay(client);
        } catch (const std::exception&) {
            carried = 0; // BytesOf's caller sees a connection that carried nothing
        }
        ::close(client);
        std::lock_guard lock(mutex_);
        bytes_.push_back(carried);
        closed_.notify_all();
    }
}

std::size_t TCountingRelay::Relay(int client) {
    const int server = ConnectToLoopback(target_);
    SetNonBlocking(client);
    SetNonBlocking(server);
    TDirection directions[2]{{client, server, {}}, {server, client, {}}};
    char buffer[1 << 16];
    while (!(directions[0].Ended && directions[1].Ended)) {
        pollfd entries[2]{};
        for (int side = 0; side < 2; ++side) {
            // entries[side] watches socket `side` (client, server): readable for the direction from it,
            // writable for the direction into it.
            TDirection& out = directions[side];
            TDirection& in = directions[1 - side];
            entries[side].fd = out.From;
            entries[side].events = static_cast<short>((out.Ended || !out.Pending.empty() ? 0 : POLLIN) |
                                                      (in.Pending.empty() ? 0 : POLLOUT));
            if (entries[side].events == 0)
                entries[side].fd = -1; // nothing to do there: not even a hang-up may wake the poll
        }
        // A minute without any event ends the connection as a failure: poll returns 0, FailErrno
        // throws, and Serve records 0 bytes.
        if (::poll(entries, 2, 60000) <= 0) {
            ::close(server);
            FailErrno("poll");
        }
        for (int side = 0; side < 2; ++side) {
            TDirection& out = directions[side];
            // Reads only when the last bytes have gone out, so at most one buffer waits per
            // direction, assign overwrites nothing unsent, and at the end of input To can be shut
            // down for writing at once.
            if (entries[side].revents & (POLLIN | POLLHUP | POLLERR) && !out.Ended && out.Pending.empty()) {
                const ssize_t n = ::recv(out.From, buffer, sizeof buffer, 0);
                if (n > 0) {
                    out.Pending.assign(buffer, static_cast<std::size_t>(n));
                    out.Carried += static_cast<std::size_t>(n);
                } else if (n == 0 || errno != EAGAIN) {
                    out.Ended = true;
                    ::shutdown(out.To, SHUT_WR);
                }
            }
            TDirection& in = directions[1 - side];
            if (entries[side].revents & POLLOUT && !in.Pending.empty()) {
                // send may take only a part, say 10000 of 65536 bytes; the other 55536 stay in
                // Pending until the next POLLOUT.
                const ssize_t n = ::send(in.To, in.Pending.data(), in.Pending.size(), MSG_NOSIGNAL);
                if (n > 0)
                    in.Pending.erase(0, static_cast<std::size_t>(n));
                else if (errno != EAGAIN) {
                    ::close(server);
                    FailErrno("send");
                }
            }
        }
    }
    ::close(server);
    return directions[0].Carried + directions[1].Carried;
}
