#pragma once

#include "mailbox/message_summary.h"
#include "net/tcpip.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

// How a wait for mail ended.
enum class TMailWait {
    NewMail, // the server announced a message since the last scan
    Woken,   // the wake signal was raised; the connection stays ready
    Ended,   // the server ended the session or the connection broke (or was cancelled): closed now
};

// One mailbox as the watch reads it, whatever its protocol: Login (the account on Hostname, the server
// field), ScanHeaders (the messages in mailbox order), Logout, and, where the server can push, a wait for
// mail on the connection kept after the scan. It never changes the mailbox. A failed Login or ScanHeaders
// closes the connection at once; a failed ScanHeaders leaves Summaries and Places empty.
// A scan reads every message, or, where the caller holds the messages of this component's last scan and
// the server tells which messages are still the same (unique ids), it continues that scan: it reads only
// the messages that scan lacks, and names every other one by its place in it. A caller that takes every
// scan thus holds one key per message, and no scan reads a message twice.
class TMailbox : public T_TcpIp {
public:
    // The most messages a mailbox may hold: a scan that reads them all holds at most about 5 KiB for each
    // while it runs, and what is kept of them between scans a few dozen bytes.
    static constexpr std::size_t MaxMessages = 1000000;
    // In Places: the message is the next of Summaries.
    static constexpr uint32_t ReadNow = UINT32_MAX;

    explicit TMailbox(TComponent* owner) : T_TcpIp(owner) {}

    std::string UserName;
    std::string Password;
    // Set before a scan: the number of the scan whose messages the caller holds, 0 for none. Only a scan
    // that follows that one on this component, with nothing it cannot account for, continues it.
    uint64_t ContinueFrom = 0;
    // The messages the last scan read, in mailbox order: every message, unless it continued an earlier one.
    std::vector<TMessageSummary> Summaries;
    // Of a scan that continued an earlier one: every message in mailbox order, as its place among that
    // scan's messages (0 for the first) or ReadNow. Empty after a scan that read every message.
    std::vector<uint32_t> Places;

    // The number of the last scan that succeeded, unique in the program run; 0 before the first.
    uint64_t ScanNumber() const { return scanNumber_; }
    // The last scan continued scan ContinueFrom.
    bool Continued() const { return continued_; }
    // The messages of the mailbox at the last scan.
    std::size_t MessageCount() const { return continued_ ? Places.size() : Summaries.size(); }

    virtual void ScanHeaders() = 0;
    // Closes the connection without waiting for the server's answer to a goodbye, if one is open: for a
    // connection whose work was abandoned.
    virtual void Leave() = 0;
    // A scan now reads the mailbox as it stands, on the connection kept since the last one.
    virtual bool Ready() const = 0;
    // The server pushes news of new mail after the login: WaitForMail waits for it on the kept connection.
    virtual bool CanWaitForMail() const = 0;
    // Waits on the connection until new mail is announced or `wake` is raised; raises nothing.
    virtual TMailWait WaitForMail(const sockets::CancelSignal& wake) = 0;
    // How many messages more the server counted at the end of the last scan than the scan delivered.
    virtual std::size_t Missed() const = 0;

protected:
    // Each protocol's scan, when it begins and when it has succeeded.
    void ScanBegins();
    void ScanSucceeded(bool continued);

    // Runs one stage of the dialogue; when it fails, the connection is given up before the failure goes on.
    template <typename Stage> void Guarded(Stage stage) {
        try {
            stage();
        } catch (ETcpIpError& failure) {
            ClassifyEnd(failure);
            Abandon();
            throw;
        } catch (...) {
            Abandon();
            throw;
        }
    }
    // Gives up the connection of a failed stage and what it had read.
    virtual void Abandon() = 0;

private:
    uint64_t scanNumber_ = 0;
    bool continued_ = false;
};
