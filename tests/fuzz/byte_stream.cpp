/*
 * Fills a socket pair in advance and ends its sending side, so that a reader gets the bytes and
 * then end of stream.
 */
#include "fuzz/byte_stream.h"

#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>

namespace {

[[noreturn]] void Broken() {
    // Not a finding of the target: the harness itself cannot work.
    std::abort();
}

} // namespace

ByteStream::ByteStream(std::string_view bytes) {
    int pair[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0)
        Broken();
    near_ = pair[0];
    far_ = pair[1];
    const int buffer = static_cast<int>(2 * MaxBytes);
    ::setsockopt(far_, SOL_SOCKET, SO_SNDBUF, &buffer, sizeof buffer);
    ::setsockopt(near_, SOL_SOCKET, SO_RCVBUF, &buffer, sizeof buffer);
    // Nobody reads yet, so a full buffer must abort instead of block; after a partial send the
    // loop goes on with the rest.
    while (!bytes.empty()) {
        const ssize_t n = ::send(far_, bytes.data(), bytes.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n <= 0)
            Broken();
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    ::shutdown(far_, SHUT_WR);
}

ByteStream::~ByteStream() {
    ::close(far_);
}
