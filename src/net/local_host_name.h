#pragma once

#include "net/socket_posix.h"

#include <chrono>
#include <string>

// How long LocalHostName waits for a name server unless told otherwise. The name is nearly always in the
// hosts file, found at once; one that must be asked for is not worth a longer wait.
inline constexpr std::chrono::seconds LocalNameLookupLimit{10};

// The local host's official name, as mail states it in greetings and message identifiers, or "127.0.0.1"
// when it has none or cannot be looked up within `limit` (or before the program's stop or `cancel` ends
// the wait). Raises nothing.
std::string LocalHostName(std::chrono::milliseconds limit = LocalNameLookupLimit,
                          const sockets::CancelSignal* cancel = nullptr);
