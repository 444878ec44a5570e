#pragma once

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

int LastSocketError();
bool IsWouldBlock(int error);

// A dotted IPv4 address in network byte order, or NoAddress.
uint32_t ParseDottedAddress(const std::string& text);
// The first IPv4 address of a host name in network byte order, or NoAddress.
uint32_t LookUpHost(const std::string& name);
// The local host name, empty when the system has none.
std::string LocalName();
// The official (canonical) name of a host, empty when it cannot be looked up.
std::string OfficialName(const std::string& name);

// A blocking IPv4 stream socket, or NoHandle.
Handle CreateStreamSocket();
// 0 when connected, -1 otherwise (LastSocketError tells why).
int Connect(Handle socket, uint16_t port, uint32_t address, Duration limit);
// Sends all bytes; returns their count, or -1 when the peer, an error or the time limit stopped it.
long Send(Handle socket, const char* data, std::size_t count, Duration limit);
// Receives what is there, at most `size` bytes: > 0 bytes, 0 at an orderly close, -1 on an error.
long Receive(Handle socket, char* buffer, std::size_t size, Duration limit);
PeerState QueryPeer(Handle socket);
void Close(Handle socket);

// Makes every wait on the network, now and later, fail at once with ECANCELED, from any thread: the
// program's way to end promptly while another thread waits on a silent server. Reset undoes it.
void CancelBlockingCalls();
void ResetCancel();

} // namespace sockets
