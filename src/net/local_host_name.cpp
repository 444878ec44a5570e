/*
 * Looks up the official form of the local name, falling back to the loopback address when either
 * step gives nothing.
 */
#include "net/local_host_name.h"

std::string LocalHostName(std::chrono::milliseconds limit, const sockets::CancelSignal* cancel) {
    const std::string name = sockets::LocalName();
    if (name.empty())
        return "127.0.0.1";
    const std::string official = sockets::OfficialName(name, limit, cancel);
    return official.empty() ? "127.0.0.1" : official;
}
