#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <thread>
#include <vector>

// A TCP relay on 127.0.0.1 that counts the bytes of each connection, both ways: what a client and a
// server put on the wire between them, headers of the protocol included, TCP's own left out. It relays one
// connection at a time, in a thread of its own, to 127.0.0.1:target.
class TCountingRelay {
public:
    explicit TCountingRelay(std::uint16_t target);
    ~TCountingRelay();
    TCountingRelay(const TCountingRelay&) = delete;
    TCountingRelay& operator=(const TCountingRelay&) = delete;

    std::uint16_t Port() const { return port_; }

    // Waits until the relay has closed its `number`th connection (from 1), at most 60 s, and returns the
    // bytes it carried.
    std::size_t BytesOf(std::size_t number);

private:
    void Serve();
    std::size_t Relay(int client);

    std::uint16_t target_;
    int listener_;
    int stop_[2];
    std::uint16_t port_ = 0;
    std::mutex mutex_;
    std::condition_variable closed_;
    std::vector<std::size_t> bytes_;
    std::thread thread_;
};
