#include "net/socket_posix.h"

#include <arpa/inet.h>
#include <cerrno>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <climits>
#include <cstring>
#include <memory>
#include <mutex>
#include <optional>
#include <system_error>
#include <thread>

namespace sockets {
namespace {

using Clock = std::chrono::steady_clock;

// Raised by CancelBlockingCalls; every wait watches it beside its socket.
CancelSignal& ProgramCancel() {
    static CancelSignal signal;
    return signal;
}

// Beside poll's own bits in what WaitFor returns: the wait's wake signal was raised.
constexpr short WokenUp = 0x4000;

// Waits until the socket is ready for `events`, the deadline passes or `wake` (optional) is raised: what
// it is ready for (its poll revents) or WokenUp, or 0 with errno set otherwise.
short WaitFor(Handle socket, short events, Clock::time_point deadline, const CancelSignal* cancel,
              const CancelSignal* wake = nullptr) {
    if (socket == NoHandle) { // poll would ignore it and wait the whole time
        errno = EBADF;
        return 0;
    }
    for (;;) {
        // Rounded up: a wait never ends before its deadline.
        const auto left = std::chrono::ceil<Duration>(deadline - Clock::now()).count();
        // poll passes over a negative descriptor: no signal of the work's own, no entry.
        pollfd entries[4] = {{socket, events, 0},
                             {ProgramCancel().WaitHandle(), POLLIN, 0},
                             {cancel ? cancel->WaitHandle() : -1, POLLIN, 0},
                             {wake ? wake->WaitHandle() : -1, POLLIN, 0}};
        const int ready =
            ::poll(entries, 4, left > 0 ? static_cast<int>(std::min<long long>(left, INT_MAX)) : 0);
        if (ready > 0 && (entries[1].revents || entries[2].revents)) {
            errno = ECANCELED;
            return 0;
        }
        if (ready > 0 && entries[3].revents)
            return WokenUp;
        if (ready > 0)
            return entries[0].revents;
        if (ready == 0) {
            errno = ETIMEDOUT;
            return 0;
        }
        if (errno != EINTR)
            return 0;
    }
}

sockaddr_in IPv4(uint16_t port, uint32_t address) {
    sockaddr_in peer{};
    peer.sin_family = AF_INET;
    peer.sin_port = htons(port);
    peer.sin_addr.s_addr = address;
    return peer;
}

void SetOption(Handle socket, int level, int option) {
    const int on = 1;
    ::setsockopt(socket, level, option, &on, sizeof on);
}

bool SetBlocking(Handle socket, bool blocking) {
    const int flags = ::fcntl(socket, F_GETFL);
    return flags >= 0 && ::fcntl(socket, F_SETFL, blocking ? flags & ~O_NONBLOCK : flags | O_NONBLOCK) == 0;
}

bool Cancelled(const CancelSignal* cancel) {
    return ProgramCancel().Raised() || (cancel && cancel->Raised());
}

// What a lookup found: the first IPv4 address and, when asked for, the official name.
struct Found {
    uint32_t address = NoAddress;
    std::string officialName;
};

// Runs on the resolver thread: the system's lookup, which may take as long as the name servers like.
std::optional<Found> SystemLookUp(const std::string& name, int flags) {
    addrinfo hints{};
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = flags;
    addrinfo* list = nullptr;
    if (::getaddrinfo(name.c_str(), nullptr, &hints, &list) != 0 || !list)
        return std::nullopt;
    Found found;
    found.address = reinterpret_cast<const sockaddr_in*>(list->ai_addr)->sin_addr.s_addr;
    if (flags & AI_CANONNAME)
        found.officialName = list->ai_canonname ? list->ai_canonname : name;
    ::freeaddrinfo(list);
    return found;
}

std::atomic<int> lookupsRunning{0};

// One lookup, shared by the thread that runs it and the caller that waits for it; whichever lets go last
// frees it. The done signal is raised once the result is in place.
struct PendingLookup {
    std::mutex mutex;
    std::optional<Found> result;
    CancelSignal done;
};

std::optional<Found> LookUp(const std::string& name, int flags, Duration limit, const CancelSignal* cancel) {
    const auto deadline = Clock::now() + limit;
    if (Cancelled(cancel)) {
        errno = ECANCELED;
        return std::nullopt;
    }
    if (lookupsRunning.fetch_add(1) >= MaxLookupsAtOnce) {
        --lookupsRunning;
        errno = EAGAIN;
        return std::nullopt;
    }
    auto lookup = std::make_shared<PendingLookup>();
    try {
        std::thread([lookup, name, flags] {
            std::optional<Found> found = SystemLookUp(name, flags);
            {
                const std::lock_guard lock(lookup->mutex);
                lookup->result = std::move(found);
            }
            lookup->done.Raise();
            --lookupsRunning;
        }).detach();
    } catch (const std::system_error&) { // no thread to be had: as good as no answer
        --lookupsRunning;
        errno = EAGAIN;
        return std::nullopt;
    }
    if (!WaitFor(lookup->done.WaitHandle(), POLLIN, deadline, cancel))
        return std::nullopt;
    const std::lock_guard lock(lookup->mutex);
    return lookup->result;
}

} // namespace

CancelSignal::CancelSignal() {
    if (::pipe2(pipe_, O_CLOEXEC | O_NONBLOCK) != 0)
        pipe_[0] = pipe_[1] = -1;
}

CancelSignal::~CancelSignal() {
    for (const int end : pipe_)
        if (end >= 0)
            ::close(end);
}

void CancelSignal::Raise() {
    raised_.store(true, std::memory_order_release);
    [[maybe_unused]] const ssize_t n = ::write(pipe_[1], "x", 1);
}

void CancelSignal::Reset() {
    char drained[64];
    while (::read(pipe_[0], drained, sizeof drained) > 0) {
    }
    raised_.store(false, std::memory_order_release);
}

int LastSocketError() {
    return errno;
}

bool IsWouldBlock(int error) {
    return error == EWOULDBLOCK || error == EAGAIN;
}

uint32_t ParseDottedAddress(const std::string& text) {
    in_addr address{};
    return ::inet_aton(text.c_str(), &address) ? address.s_addr : NoAddress;
}

uint32_t LookUpHost(const std::string& name, Duration limit, const CancelSignal* cancel) {
    const std::optional<Found> found = LookUp(name, 0, limit, cancel);
    return found ? found->address : NoAddress;
}

std::string LocalName() {
    char name[256] = {};
    if (::gethostname(name, sizeof name - 1) != 0)
        return {};
    return name;
}

std::string OfficialName(const std::string& name, Duration limit, const CancelSignal* cancel) {
    const std::optional<Found> found = LookUp(name, AI_CANONNAME, limit, cancel);
    return found ? found->officialName : std::string();
}

Handle CreateStreamSocket() {
    const Handle socket = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    // A command is written whole, in one send: holding it back for an acknowledgement only delays the reply.
    if (socket != NoHandle)
        SetOption(socket, IPPROTO_TCP, TCP_NODELAY);
    return socket;
}

int Connect(Handle socket, uint16_t port, uint32_t address, Duration limit, const CancelSignal* cancel) {
    // Connect without blocking so the time limit applies; the socket is blocking again afterwards.
    if (socket == NoHandle) {
        errno = EBADF;
        return -1;
    }
    if (Cancelled(cancel)) { // a loopback connect may not wait at all
        errno = ECANCELED;
        return -1;
    }
    if (!SetBlocking(socket, false))
        return -1;
    const sockaddr_in peer = IPv4(port, address);
    if (::connect(socket, reinterpret_cast<const sockaddr*>(&peer), sizeof peer) != 0) {
        if (errno != EINPROGRESS)
            return -1;
        if (!WaitFor(socket, POLLOUT, Clock::now() + limit, cancel))
            return -1;
        int error = 0;
        socklen_t length = sizeof error;
        if (::getsockopt(socket, SOL_SOCKET, SO_ERROR, &error, &length) != 0)
            return -1;
        if (error != 0) {
            errno = error;
            return -1;
        }
    }
    return SetBlocking(socket, true) ? 0 : -1;
}

long Send(Handle socket, const char* data, std::size_t count, Duration limit, const CancelSignal* cancel) {
    const auto deadline = Clock::now() + limit;
    std::size_t sent = 0;
    // A command almost always fits the socket's buffer at once: wait only when it does not.
    while (sent < count) {
        const long n = SendSome(socket, data + sent, count - sent, cancel);
        if (n < 0)
            return -1;
        sent += static_cast<std::size_t>(n);
        if (n == 0 && !WaitFor(socket, POLLOUT, deadline, cancel))
            return -1;
    }
    return static_cast<long>(sent);
}

long SendSome(Handle socket, const char* data, std::size_t count, const CancelSignal* cancel) {
    // Cancelled work sends nothing more, even what would go without a wait: the rest of a message would
    // let the server take a message whose answer is no longer read.
    if (Cancelled(cancel)) {
        errno = ECANCELED;
        return -1;
    }
    for (;;) {
        const ssize_t n = ::send(socket, data, count, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n >= 0)
            return n;
        if (IsWouldBlock(errno))
            return 0;
        if (errno != EINTR)
            return -1;
    }
}

int WaitReadableOrWritable(Handle socket, Duration limit, const CancelSignal* cancel) {
    const short ready = WaitFor(socket, POLLIN | POLLOUT, Clock::now() + limit, cancel);
    if (ready == 0)
        return -1;
    return ((ready & (POLLIN | POLLHUP | POLLERR | POLLNVAL)) ? Readable : 0) |
           ((ready & POLLOUT) ? Writable : 0);
}

Waited WaitReadable(Handle socket, Duration limit, const CancelSignal* cancel, const CancelSignal& wake) {
    const short ready = WaitFor(socket, POLLIN, Clock::now() + limit, cancel, &wake);
    if (ready == WokenUp)
        return Waited::Woken;
    if (ready != 0)
        return Waited::Readable;
    return errno == ETIMEDOUT ? Waited::TimedOut : Waited::Failed;
}

Waited WaitSignal(Duration limit, const CancelSignal* cancel, const CancelSignal& wake) {
    if (WaitFor(wake.WaitHandle(), POLLIN, Clock::now() + limit, cancel) != 0)
        return Waited::Woken;
    return errno == ETIMEDOUT ? Waited::TimedOut : Waited::Failed;
}

long Receive(Handle socket, char* buffer, std::size_t size, Duration limit, const CancelSignal* cancel) {
    const auto deadline = Clock::now() + limit;
    for (;;) {
        if (!WaitFor(socket, POLLIN, deadline, cancel))
            return -1;
        const ssize_t n = ::recv(socket, buffer, size, MSG_DONTWAIT);
#ifdef TCP_QUICKACK
        // A server that writes a reply in pieces with Nagle on sends the rest only once the first piece is
        // acknowledged; a delayed acknowledgement would cost some 40 ms per reply. The kernel clears the
        // option again, so it is set after every receive.
        if (n > 0)
            SetOption(socket, IPPROTO_TCP, TCP_QUICKACK);
#endif
        if (n >= 0 || (errno != EINTR && !IsWouldBlock(errno)))
            return n;
    }
}

PeerState QueryPeer(Handle socket) {
    sockaddr_in peer{};
    socklen_t length = sizeof peer;
    if (::getpeername(socket, reinterpret_cast<sockaddr*>(&peer), &length) == 0)
        return PeerState::Connected;
    return errno == ENOTCONN ? PeerState::NotConnected : PeerState::Error;
}

void Close(Handle socket) {
    ::close(socket);
}

void CancelBlockingCalls() {
    ProgramCancel().Raise();
}

void ResetCancel() {
    ProgramCancel().Reset();
}

} // namespace sockets
