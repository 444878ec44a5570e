#pragma once

#include "mailbox/message_summary.h"
#include "net/tcpip.h"

#include <cstddef>
#include <string>
#include <vector>

// How a wait for mail ended.
enum class TMailWait {
    NewMail, // the server announced a message since the last scan
    Woken,   // the wake signal was raised; the connection stays ready
    Ended,   // the server ended the session or the connection broke (or was cancelled): closed now
};

// One mailbox as the watch reads it, whatever its protocol: Login (the account on Hostname, the server
// field), ScanHeaders (one summary per message, in mailbox order), Logout, and, where the server can push,
// a wait for mail on the connection kept after the scan. It never changes the mailbox. A failed Login or
// ScanHeaders closes the connection at once; a failed ScanHeaders leaves Summaries empty.
class TMailbox : public T_TcpIp {
public:
    // The most messages a mailbox may hold: one scan then holds at most about 5 KiB for each.
    static constexpr std::size_t MaxMessages = 100000;

    explicit TMailbox(TComponent* owner) : T_TcpIp(owner) {}

    std::string UserName;
    std::string Password;
    std::vector<TMessageSummary> Summaries; // of the last scan, in mailbox order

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
};
