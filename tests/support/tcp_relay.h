#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

// A TCP relay on this machine that stands between a client and a server and cuts their connections when
// told: the network failing under a dialogue. It listens on listenAddress:port and joins every connection
// it accepts to a new connection to targetAddress:targetPort; when the target refuses, the client's
// connection is reset at once. A cut resets both sides of every connection open at that moment.
class TcpRelay {
public:
    TcpRelay(const std::string& listenAddress, uint16_t port, const std::string& targetAddress,
             uint16_t targetPort);
    ~TcpRelay();
    TcpRelay(const TcpRelay&) = delete;
    TcpRelay& operator=(const TcpRelay&) = delete;

    // Cuts every open connection now.
    void CutAll();
    // Cuts every open connection once `bytes` more bytes have passed the relay, in either direction and
    // over all connections; the bytes beyond are not passed on. 0 cuts the next connection as it is
    // accepted. One cut, then the relay passes everything again.
    void CutAfter(std::size_t bytes);
    // Forgets a cut that CutAfter armed and that has not happened yet.
    void Disarm();
    // Waits until no connection is open any more, at most `timeout`; false when some still are.
    bool WaitIdle(std::chrono::milliseconds timeout);

    std::size_t Cuts() const;
    std::size_t Accepted() const;

private:
    struct Link {
        int client;
        int server;
    };

    void Run();
    void Accept();
    // Passes what `from` has to `to`; false when the link is finished.
    bool Pass(int from, int to);
    void CutLinks();
    void Wake();

    int listen_ = -1;
    int wake_[2] = {-1, -1};
    uint32_t target_ = 0;
    uint16_t targetPort_ = 0;

    mutable std::mutex mutex_;
    std::condition_variable idle_;
    std::vector<Link> links_; // written by the relay's thread only, under the mutex
    std::optional<std::size_t> budget_;
    bool cutNow_ = false;
    bool stopping_ = false;
    std::size_t cuts_ = 0;
    std::size_t accepted_ = 0;

    std::thread thread_;
};
