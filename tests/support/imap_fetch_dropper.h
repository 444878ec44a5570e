#pragma once

#include "support/scripted_server.h"

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>

// A server that cannot always read its messages, made of a real one: a TLS front on 127.0.0.1 (an
// ephemeral port, the scripted server's certificate) for the plain IMAP port of Dovecot, which passes
// everything through both ways but leaves out, at random, the FETCH responses that carry a message's
// header fields, and then ends that command with "NO [SERVERBUG]" instead of its OK, as a server does that
// fails to read a damaged message. The client thus hears of every message (EXISTS) and is not given all of
// them. One connection to Dovecot per connection taken, on a thread of its own; when either side closes,
// the other is closed.
class ImapFetchDropper {
public:
    ImapFetchDropper(const scripted::TlsFiles& tls, uint16_t upstreamPort, unsigned seed);
    ~ImapFetchDropper();
    ImapFetchDropper(const ImapFetchDropper&) = delete;
    ImapFetchDropper& operator=(const ImapFetchDropper&) = delete;

    uint16_t Port() const;
    // The chance that a header's FETCH response is left out, from the next response on; 0 leaves none out.
    void SetDropChance(double chance);
    // The FETCH responses left out so far.
    std::size_t Dropped() const;

private:
    struct State;
    std::unique_ptr<State> state_;
};
