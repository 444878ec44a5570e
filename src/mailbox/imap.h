#pragma once

#include "mailbox/imap_response.h"
#include "mailbox/kept_places.h"
#include "mailbox/mailbox.h"
#include "mailtext/header_line.h"

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// Reads the state of an IMAP INBOX and waits for it to change. Login: the greeting, STARTTLS where the
// field asks for it, LOGIN (AUTHENTICATE PLAIN where the server disables LOGIN), EXAMINE INBOX (read-only:
// nothing the program does changes the mailbox, not even a flag). ScanHeaders: one UID FETCH of every
// message's size and four header fields, one summary each, as the POP3 scan makes it from the same header,
// with the mailbox's UIDVALIDITY and the message's UID. A scan that continues the last one, on its
// connection, where that one accounted for every message, fetches only the UIDs above the highest it read,
// and names the earlier messages less those the server has expunged since by their places; whatever it
// cannot account for (a new UIDVALIDITY, a count other than the kept and the new ones, a UID out of place, a
// refusal) makes it scan all. Between scans it keeps 4 bytes per message (a UID). Idle (the wait for mail):
// IDLE until the mailbox grows. Logout: LOGOUT.
// The login only ever goes over TLS: the field's imaps:// and host:993 forms start TLS at once, imap:// and
// host:port upgrade with STARTTLS, and a server that does not offer it gets no name and no password.
// Raises ETcpIpError and ESocketError (connection, TLS, a response that breaks the grammar or its bounds,
// the server's BYE) and EProtocolError (a command the server refused: RefusedReply for NO, UnreadableReply
// for BAD). Every response within the time limit of the line connection, counted from the one before it;
// a failed Login or ScanHeaders closes the connection at once.
class T_Imap : public TMailbox {
public:
    static constexpr uint16_t RefusedReply = 500;
    static constexpr uint16_t UnreadableReply = 999;
    // The most untagged responses one command may bring: a FETCH, an EXPUNGE and an EXISTS for every
    // message. A server that goes on past them never ends the command.
    static constexpr std::size_t MaxUntaggedPerCommand = 3 * MaxMessages;
    // RFC 2177: a client renews its IDLE at least every 29 minutes, or the server may take it for gone.
    static constexpr std::chrono::minutes DefaultIdleRenewal{28};
    // The least time from the start of one scan to the start of the next on one connection, whatever the
    // server says: Idle does not come back sooner.
    static constexpr std::chrono::seconds ScanFloor{1};

    explicit T_Imap(TComponent* owner);
    ~T_Imap() override;

    int32_t NumberOfMails() const { return numberOfMails_; }
    // How many messages more the server counted at the end of the last scan than the scan delivered: a
    // message it cannot read, one it announces and never sends, one gone before it could be fetched.
    std::size_t Missed() const override { return missed_; }
    // The mailbox is open for scanning: logged in, INBOX examined, the connection not ended since.
    bool Ready() const override { return selected_ && Connected() && !ReadEnded(Socket); }
    // The server listed IDLE after the login.
    bool CanIdle() const { return Has("IDLE"); }
    bool CanWaitForMail() const override { return CanIdle(); }

    void Login() override;
    void ScanHeaders() override;

    // NewMail: the server announced a message since the last scan's FETCH went out.
    using TIdleEnd = TMailWait;
    // Always enters IDLE (after a NOOP), renewed every IdleRenewal, and waits until a message is announced
    // or `wake` is raised; between arrivals it waits on the socket alone. New mail is an EXISTS that raises
    // the count above what the server said when the last scan's FETCH went out, less what was expunged since:
    // a message the server announces and then does not deliver is no new mail again and again, and waits
    // for the next announcement or wake. Whatever ends it, Idle comes back no sooner than ScanFloor
    // after the last scan began, reading what the server says meanwhile. Cancelled through the cancel
    // signal, it says DONE and LOGOUT without waiting for the answer and closes. Raises nothing: a failure
    // is Ended, and IdleEndReason says why.
    TIdleEnd Idle(const sockets::CancelSignal& wake);
    TMailWait WaitForMail(const sockets::CancelSignal& wake) override { return Idle(wake); }
    const std::string& IdleEndReason() const { return idleEndReason_; }
    void SetIdleRenewal(std::chrono::milliseconds every) { idleRenewal_ = every; }

    // Says LOGOUT and reads the answer when connected, then closes; a refusal is raised after the close.
    void Logout() override;
    // LOGOUT without waiting for the answer, then the close: for a connection whose work was abandoned.
    void Leave() override;

private:
    // One message of a scan: what its FETCH responses gave so far, its header values already cut as the
    // summary line cuts them, so that a scan holds no more per message than the POP3 scan does.
    struct TFetched {
        bool Seen = false;
        int64_t Size = 0;
        uint32_t Uid = 0;
        TMessageHeader Header;
    };
    // The messages a FETCH brings, by their number as the server counts them while it runs: a number past
    // the last adds messages up to it, and an EXPUNGE takes its message out wherever it stands, in a few
    // steps whatever the count.
    class TFetchedList {
    public:
        // The `number`-th message (1 for the first, at most MaxMessages).
        TFetched& At(std::size_t number);
        // False where there is no `number`-th message.
        bool Remove(std::size_t number);
        std::size_t Size() const { return live_.Size(); }
        // The messages still there, in their order.
        std::vector<TFetched> Take();

    private:
        std::vector<TFetched> slots_; // by the order they were first counted in
        TKeptPlaces live_;
    };

    std::string NextTag();
    // Sends a command and reads up to its tagged response, handing every untagged one to `untagged` after
    // the common handling; returns the tagged one.
    imap::TResponse Command(const std::string& command,
                            const std::function<void(const imap::TResponse&)>& untagged);
    // Reads up to the tagged response of `tag`; a refusal raises EProtocolError.
    imap::TResponse Complete(const std::string& tag,
                             const std::function<void(const imap::TResponse&)>& untagged);
    imap::TResponse ReadResponse();
    // What every untagged response may say whenever it comes: the message count, the capabilities, BYE.
    void Note(const imap::TResponse& response);
    bool Has(std::string_view capability) const;
    void TakeCapabilities(std::string_view list);
    void AskCapabilities();
    void UpgradeToTls();
    void Authenticate();
    void Abandon() override;
    // Takes a FETCH response into `messages`, which hold the messages after the first `before` of the box.
    void TakeFetch(const imap::TResponse& response, TFetchedList& messages, std::size_t before = 0) const;
    TMessageSummary Summary(TFetched&& message) const;
    // UID FETCH first:* of the scan's items, each untagged response handed to `take`; false when the
    // server refused it with NO.
    bool FetchUids(uint64_t first, const std::function<void(const imap::TResponse&)>& take);
    // The UID FETCH of every message; keeps the summaries when they account for the whole mailbox.
    void ScanAll();
    // The UID FETCH of the messages above the kept ones; false when the result cannot be trusted.
    bool ScanNew();
    // Keeps the kept summaries in step with what the server says between scans: each EXPUNGE drops its
    // message, and a count below them without one leaves nothing to trust.
    void Follow(const imap::TResponse& response);
    // Drops the kept summaries: the next scan fetches every message.
    void Forget();
    // IDLE under a new tag, up to the server's go-ahead.
    void BeginIdle(std::string& tag);
    // DONE, up to the IDLE's tagged end.
    void EndIdle(const std::string& tag);

    imap::TResponseReader reader_;
    std::vector<std::string> capabilities_; // upper-cased
    uint32_t tagNumber_ = 0;
    bool selected_ = false;
    bool freshlyOpened_ = false; // no scan since INBOX was examined
    uint64_t exists_ = 0;        // the count the server said last, less what was expunged since
    // The count as it stood when the last scan's FETCH went out (or INBOX was examined), less what was
    // expunged since: an EXISTS above it is new mail.
    uint64_t announced_ = 0;
    uint32_t uidValidity_ = 0; // of the INBOX examined
    int32_t numberOfMails_ = 0;
    // Of the last scan, where it accounted for every message: the UID of each message by its place in that
    // scan, which of them the server has not expunged since, their UIDVALIDITY and the highest UID among
    // them. Valid only on the connection that read them.
    std::vector<uint32_t> keptUids_;
    TKeptPlaces keptPlaces_;
    bool keptValid_ = false;
    uint32_t keptValidity_ = 0;
    uint32_t highestUid_ = 0;
    std::size_t missed_ = 0;
    std::chrono::milliseconds idleRenewal_ = DefaultIdleRenewal;
    std::chrono::steady_clock::time_point scanBegan_; // of the last scan
    std::chrono::steady_clock::time_point renewAt_;
    std::string byeText_; // what the server said when it ended the session
    std::string idleEndReason_;
};
