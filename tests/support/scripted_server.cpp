#include "support/scripted_server.h"

#include <arpa/inet.h>
#include <cerrno>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <future>
#include <stdexcept>
#include <thread>

namespace scripted {
namespace {

// How long the server waits for the client at any step before it calls the script broken.
constexpr int StepTimeoutMs = 10000;

// Waits for `fd` or the stop pipe; false when stopped or timed out.
bool WaitReadable(int fd, int stopFd, int timeoutMs) {
    pollfd entries[2] = {{fd, POLLIN, 0}, {stopFd, POLLIN, 0}};
    for (;;) {
        const int ready = ::poll(entries, 2, timeoutMs);
        if (ready < 0 && errno == EINTR)
            continue;
        return ready > 0 && !(entries[1].revents & POLLIN);
    }
}

class Connection {
public:
    Connection(int fd, int stopFd, std::atomic<std::size_t>& sent) : fd_(fd), stopFd_(stopFd), sent_(sent) {}
    ~Connection() { ::close(fd_); }

    // Plays one script; returns the deviation or "".
    std::string Play(const Script& script) {
        for (std::size_t index = 0; index < script.size(); ++index) {
            const Step& step = script[index];
            std::string problem = PlayStep(step);
            if (!problem.empty())
                return "step " + std::to_string(index + 1) + ": " + problem;
            if (step.kind == Step::Kind::Hangup || step.kind == Step::Kind::Reset ||
                step.kind == Step::Kind::Stall || step.kind == Step::Kind::SayForever ||
                step.kind == Step::Kind::Trickle)
                return {};
        }
        return AwaitClose();
    }

private:
    std::string PlayStep(const Step& step) {
        switch (step.kind) {
        case Step::Kind::Say:
            return SendAll(step.text.data(), step.text.size()) ? "" : "could not send";
        case Step::Kind::SayBytewise:
            for (char byte : step.text)
                if (!Pause(step.pause) || !SendAll(&byte, 1))
                    return "could not send";
            return {};
        case Step::Kind::SayForever:
            if (step.pause.count() == 0)
                SendUntilClosed(step.text);
            else
                SendPacedUntilClosed(step.text, step.text.size(), step.pause);
            return {};
        case Step::Kind::Trickle:
            SendPacedUntilClosed(step.text, 1, step.pause);
            return {};
        case Step::Kind::Expect:
        case Step::Kind::ExpectPrefix: {
            std::string line;
            if (!ReadLine(line))
                return "expected \"" + step.text + "\", the client sent \"" + pending_ + "\" and stopped";
            const bool matches = step.kind == Step::Kind::Expect
                                     ? line == step.text
                                     : line.compare(0, step.text.size(), step.text) == 0;
            return matches ? "" : "expected \"" + step.text + "\", got \"" + line + "\"";
        }
        case Step::Kind::Hangup:
            return {};
        case Step::Kind::Reset: {
            const linger abort{1, 0}; // closing with unsent or unread data and no linger time sends RST
            ::setsockopt(fd_, SOL_SOCKET, SO_LINGER, &abort, sizeof abort);
            return {};
        }
        case Step::Kind::Stall:
            return AwaitClose(/*tolerateData=*/true);
        }
        return "unknown step";
    }

    bool SendAll(const char* data, std::size_t size) {
        while (size > 0) {
            const ssize_t n = ::send(fd_, data, size, MSG_NOSIGNAL);
            if (n <= 0)
                return false;
            sent_ += static_cast<std::size_t>(n);
            data += n;
            size -= static_cast<std::size_t>(n);
        }
        return true;
    }

    // Sends `bytes` over and over while the client takes them, until it closes or the server is stopped. A
    // client that stops reading without closing leaves the server waiting here for the stop.
    void SendUntilClosed(const std::string& bytes) {
        for (std::size_t at = 0;;) {
            pollfd entries[2] = {{fd_, POLLOUT, 0}, {stopFd_, POLLIN, 0}};
            if (::poll(entries, 2, -1) < 0 && errno != EINTR)
                return;
            if (entries[1].revents || (entries[0].revents & (POLLERR | POLLHUP)))
                return;
            if (!(entries[0].revents & POLLOUT))
                continue;
            const ssize_t n = ::send(fd_, bytes.data() + at, bytes.size() - at, MSG_NOSIGNAL | MSG_DONTWAIT);
            if (n < 0 && errno != EAGAIN && errno != EINTR)
                return;
            if (n > 0) {
                sent_ += static_cast<std::size_t>(n);
                at = (at + static_cast<std::size_t>(n)) % bytes.size();
            }
        }
    }

    // Waits `pause` unless the client closes or the server is stopped first; what the client sends in the
    // meantime is dropped. False when the wait ended early.
    bool Pause(std::chrono::milliseconds pause) {
        const auto end = std::chrono::steady_clock::now() + pause;
        for (auto left = pause; left.count() > 0;
             left = std::chrono::duration_cast<std::chrono::milliseconds>(end -
                                                                          std::chrono::steady_clock::now())) {
            pollfd entries[2] = {{fd_, POLLIN, 0}, {stopFd_, POLLIN, 0}};
            const int ready = ::poll(entries, 2, static_cast<int>(left.count()));
            if (ready < 0 && errno == EINTR)
                continue;
            if (ready < 0 || entries[1].revents)
                return false;
            if (entries[0].revents) {
                char buffer[4096];
                if (::recv(fd_, buffer, sizeof buffer, 0) <= 0)
                    return false;
            }
        }
        return true;
    }

    // Sends `bytes` in pieces of `piece` bytes, one piece every `pause`, over and over, until the client
    // closes or the server is stopped.
    void SendPacedUntilClosed(const std::string& bytes, std::size_t piece, std::chrono::milliseconds pause) {
        for (std::size_t at = 0; Pause(pause); at = (at + piece) % bytes.size())
            if (!SendAll(bytes.data() + at, std::min(piece, bytes.size() - at)))
                return;
    }

    bool Fill() {
        if (!WaitReadable(fd_, stopFd_, StepTimeoutMs))
            return false;
        char buffer[4096];
        const ssize_t n = ::recv(fd_, buffer, sizeof buffer, 0);
        if (n <= 0)
            return false;
        pending_.append(buffer, static_cast<std::size_t>(n));
        return true;
    }

    // One CR LF ended line from the client, without its CR LF.
    bool ReadLine(std::string& line) {
        for (;;) {
            const std::size_t end = pending_.find("\r\n");
            if (end != std::string::npos) {
                line = pending_.substr(0, end);
                pending_.erase(0, end + 2);
                return true;
            }
            if (!Fill())
                return false;
        }
    }

    std::string AwaitClose(bool tolerateData = false) {
        for (;;) {
            if (!pending_.empty() && !tolerateData)
                return "unexpected data from the client: \"" + pending_ + "\"";
            pending_.clear();
            if (!WaitReadable(fd_, stopFd_, StepTimeoutMs))
                return "the client did not close the connection";
            char buffer[4096];
            const ssize_t n = ::recv(fd_, buffer, sizeof buffer, 0);
            if (n <= 0)
                return {};
            pending_.append(buffer, static_cast<std::size_t>(n));
        }
    }

    int fd_;
    int stopFd_;
    std::atomic<std::size_t>& sent_;
    std::string pending_;
};

} // namespace

struct ScriptedServer::State {
    int listenFd = -1;
    int stopPipe[2] = {-1, -1};
    uint16_t port = 0;
    std::atomic<std::size_t> sent{0};
    std::future<std::string> result;
};

ScriptedServer::ScriptedServer(std::vector<Script> connections) : ScriptedServer(std::move(connections), 0) {}

ScriptedServer::ScriptedServer(std::vector<Script> connections, uint16_t port)
    : ScriptedServer(std::move(connections), "127.0.0.1", port) {}

ScriptedServer::ScriptedServer(std::vector<Script> connections, const std::string& listenAddress,
                               uint16_t port)
    : state_(std::make_unique<State>()) {
    State& s = *state_;
    s.listenFd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const int reuse = 1; // a fixed port must be free again at once when the test before used it
    ::setsockopt(s.listenFd, SOL_SOCKET, SO_REUSEADDR, &reuse, sizeof reuse);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    socklen_t length = sizeof address;
    if (::inet_pton(AF_INET, listenAddress.c_str(), &address.sin_addr) != 1)
        throw std::runtime_error("scripted server: no address " + listenAddress);
    if (s.listenFd < 0 || ::bind(s.listenFd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(s.listenFd, 8) != 0 ||
        ::getsockname(s.listenFd, reinterpret_cast<sockaddr*>(&address), &length) != 0 ||
        ::pipe2(s.stopPipe, O_CLOEXEC) != 0)
        throw std::runtime_error(std::string("scripted server: ") + std::strerror(errno));
    s.port = ntohs(address.sin_port);
    s.result = std::async(std::launch::async,
                          [listenFd = s.listenFd, stopFd = s.stopPipe[0], &sent = s.sent,
                           scripts = std::move(connections)]() -> std::string {
                              for (std::size_t index = 0; index < scripts.size(); ++index) {
                                  const std::string which = "connection " + std::to_string(index + 1) + ", ";
                                  if (!WaitReadable(listenFd, stopFd, StepTimeoutMs))
                                      return which + "the client did not connect";
                                  Connection connection(::accept4(listenFd, nullptr, nullptr, SOCK_CLOEXEC),
                                                        stopFd, sent);
                                  std::string problem = connection.Play(scripts[index]);
                                  if (!problem.empty())
                                      return which + problem;
                              }
                              return {};
                          });
}

ScriptedServer::~ScriptedServer() {
    if (state_->result.valid()) {
        [[maybe_unused]] const ssize_t written = ::write(state_->stopPipe[1], "x", 1);
        state_->result.wait();
    }
    ::close(state_->listenFd);
    ::close(state_->stopPipe[0]);
    ::close(state_->stopPipe[1]);
}

uint16_t ScriptedServer::Port() const {
    return state_->port;
}

std::size_t ScriptedServer::BytesSent() const {
    return state_->sent;
}

std::string ScriptedServer::Finish() {
    return state_->result.get();
}

} // namespace scripted
