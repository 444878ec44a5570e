#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>

// The thin layer between the mail components and the system's sockets. Every call that waits on the
// network waits at most `limit`; a wait that runs out fails with ETIMEDOUT, never with "would block", so
// that the caller sees a finished connection. Errors are errno values, read with LastSocketError.
namespace sockets {

using Handle = int;
constexpr Handle NoHandle = -1;
constexpr uint32_t NoAddress = 0xFFFFFFFF; // also what 255.255.255.255 reads as
using Duration = std::chrono::milliseconds;

enum class PeerState { Connected, NotConnected, Error };

// Ends waits on the network from any thread: once raised, every wait that watches it fails at once with
// ECANCELED until it is reset. One signal serves the connections of one piece of work (a watch cycle), so
// that work can be abandoned without stopping the program.
class CancelSignal {
public:
    CancelSignal();
    ~CancelSignal();
    CancelSignal(const CancelSignal&) = delete;
    CancelSignal& operator=(const CancelSignal&) = delete;

    void Raise();
    // Only while no wait watches it: a wait that has begun may otherwise miss the raise before it.
    void Reset();
    // Costs no system call: every send asks it.
    bool Raised() const { return raised_.load(std::memory_order_acquire); }
    // Readable while raised.
    int WaitHandle() const { return pipe_[0]; }

private:
    int pipe_[2];
    std::atomic<bool> raised_{false};
};

int LastSocketError();
bool IsWouldBlock(int error);

// A dotted IPv4 address in network byte order, or NoAddress.
uint32_t ParseDottedAddress(const std::string& text);

// Name lookups cannot be interrupted, and a name server that never answers holds one for as long as the
// resolver's own retries last. So each lookup runs on a thread of its own, and the caller waits for it as
// for the network: at most `limit`, and no longer than until the program or `cancel` cancels. A lookup
// given up goes on alone and its result is dropped. At most MaxLookupsAtOnce run at a time, given up ones
// included; past that a lookup fails at once (EAGAIN), so that a dead name server cannot pile up threads.
constexpr int MaxLookupsAtOnce = 8;
// The first IPv4 address of a host name in network byte order, or NoAddress.
uint32_t LookUpHost(const std::string& name, Duration limit, const CancelSignal* cancel = nullptr);
// The local host name, empty when the system has none.
std::string LocalName();
// The official (canonical) name of a host, empty when it cannot be looked up.
std::string OfficialName(const std::string& name, Duration limit, const CancelSignal* cancel = nullptr);

// A blocking IPv4 stream socket that sends small writes at once (TCP_NODELAY), or NoHandle.
Handle CreateStreamSocket();
// The waits below also end when `cancel` (optional) is raised, as they do when the program cancels them all.
// 0 when connected, -1 otherwise (LastSocketError tells why).
int Connect(Handle socket, uint16_t port, uint32_t address, Duration limit,
            const CancelSignal* cancel = nullptr);
// Sends all bytes; returns their count, or -1 when the peer, an error or the time limit stopped it.
long Send(Handle socket, const char* data, std::size_t count, Duration limit,
          const CancelSignal* cancel = nullptr);
// Sends what the socket takes now, without waiting: the count sent, 0 when its buffer is full, -1 on an
// error or once `cancel` (or the program's cancel) is raised.
long SendSome(Handle socket, const char* data, std::size_t count, const CancelSignal* cancel = nullptr);
// What WaitReadableOrWritable found; an error or the end of the connection counts as Readable, for Receive
// to report.
enum Readiness : int { Readable = 1, Writable = 2 };
// Waits until the socket has bytes to read or takes more bytes to send: the Readiness bits, or -1 when the
// time limit or `cancel` ended the wait (LastSocketError tells which).
int WaitReadableOrWritable(Handle socket, Duration limit, const CancelSignal* cancel = nullptr);
enum class Waited { Readable, Woken, TimedOut, Failed };
// Waits until the socket has bytes to read (or has ended), `wake` is raised or `limit` has passed: for a
// connection that waits long for a peer to speak unasked. Failed: cancelled (LastSocketError tells why).
Waited WaitReadable(Handle socket, Duration limit, const CancelSignal* cancel, const CancelSignal& wake);
// Waits until `wake` is raised or `limit` has passed: Woken, TimedOut, or Failed when cancelled.
Waited WaitSignal(Duration limit, const CancelSignal* cancel, const CancelSignal& wake);
// Receives what is there, at most `size` bytes: > 0 bytes, 0 at an orderly close, -1 on an error. After
// bytes came it asks for their acknowledgement at once (TCP_QUICKACK, where the system has it).
long Receive(Handle socket, char* buffer, std::size_t size, Duration limit,
             const CancelSignal* cancel = nullptr);
PeerState QueryPeer(Handle socket);
void Close(Handle socket);

// Makes every wait on the network, now and later, fail at once with ECANCELED, from any thread: the
// program's way to end promptly while another thread waits on a silent server. Reset undoes it.
void CancelBlockingCalls();
void ResetCancel();

} // namespace sockets
