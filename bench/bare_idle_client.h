#pragma once

#include "loopback_tls.h"

#include <chrono>
#include <cstdint>
#include <string>

// The least an IMAP client can do to hear of new mail and read it: over TLS to 993, LOGIN, EXAMINE INBOX
// and IDLE; told of a message (`* n EXISTS`), it ends IDLE, fetches the new messages alone
// (`UID FETCH last+1:*`, the fields a summary needs) and goes back to IDLE. It parses no more than that.
class TBareIdleClient {
public:
    using Clock = std::chrono::steady_clock;

    struct TPush {
        double ExistsSeconds = 0;  // from the delivery to the EXISTS read
        double FetchedSeconds = 0; // from the delivery to the new message's header read
        double CpuSeconds = 0;     // this thread's CPU from the delivery to IDLE again
        std::size_t Fetched = 0;   // FETCH responses read
    };

    // Logs in and waits in IDLE on return.
    TBareIdleClient(const TTlsContext& context, const std::string& user, const std::string& password);

    // After a message was delivered at `delivered`: reads up to the EXISTS, fetches and idles again.
    TPush AwaitPush(Clock::time_point delivered);

private:
    std::string ReadLine();
    // Reads responses up to the tagged one of `tag`; counts the FETCH responses and keeps the highest UID.
    std::size_t ReadUpTo(const std::string& tag);
    std::string NextTag();
    void StartIdle();

    TTlsStream stream_;
    std::string buffered_;
    char buffer_[1 << 16];
    std::uint64_t lastUid_ = 0;
    unsigned tags_ = 0;
    std::string idleTag_;
};
