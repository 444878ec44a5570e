#pragma once

#include "mailbox/mailbox.h"
#include "mailbox/unique_ids.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// One line of the latest LIST reply, with the header values the scan found for it.
struct t_reply {
    int32_t Number = 0; // 1 or more
    int64_t Size = 0;   // a message may be larger than 2 GiB
    std::string FromHeader;
    std::string SubjectHeader;
};

// Reads the state of one POP3 mailbox: Login (USER, PASS, LIST), ScanHeaders (TOP n 1 per message, one
// summary each) and Logout (QUIT). It never changes the mailbox. Hostname is the server field
// (server_address.h): with TLS the same dialogue runs inside it, after STLS where the field asks for it.
// Raises ETcpIpError and ESocketError (connection), EProtocolError (a reply that is not "+OK": RefusedReply
// for "-ERR", UnreadableReply for anything else and for a LIST line that is not a message number of 1 or more
// and a size of 0 or more), and ETcpIpError when the connection ends in the middle of a reply or a reply runs
// past its bounds (a LIST of more than MaxMessages included): a half-read list or header is never taken
// as complete.
// When Login, ScanHeaders or Retrieve fails, the connection is closed at once (with QUIT first when the
// server can still hear it) and Messages is freed; a failed scan leaves Summaries empty.
// POP3 has no push: the session shows the mailbox as it stood at Login, and no wait for mail is offered.
// Bounds: every reply within the time limit of the line connection; CAPA at most MaxCapabilityLines lines,
// LIST at most MaxMessages, TOP and RETR at most MaxReplyLines; a header value MaxHeaderValueLength bytes.
// A malformed field, a refused STLS or a failed TLS handshake raise ETcpIpError before USER.
// Pipelining is learnt, never assumed: a server is sent commands ahead of their replies only once its CAPA
// has listed PIPELINING, in this scan or, for the same server field, port and account, in the scan of an
// earlier session that ended well. Such a server then gets USER, PASS and LIST together, and CAPA with the
// first TOP commands; the order of the commands is the same either way. A session that fails forgets it.
// Unique ids are learnt the same way: a server whose CAPA lists UIDL is asked for the list (with CAPA, on a
// server known to pipeline and to list UIDL). A scan that continues the last one, for the same server field,
// port and account, then reads the header only of the messages whose id that scan lacked or whose LIST
// size changed since, and names the others by their place in it. A refused UIDL, a repeated or malformed
// id, or a list that does not match LIST's makes the scan read every header; a session that fails forgets
// the kept ids. Between scans it keeps each message's id and size, a few dozen bytes.
class T_Pop3 : public TMailbox {
public:
    // The reply numbers of EProtocolError: POP3 replies carry none of their own.
    static constexpr uint16_t RefusedReply = 500;
    static constexpr uint16_t UnreadableReply = 999;
    static constexpr std::string_view PipeliningCapability = "PIPELINING";
    static constexpr std::string_view UidlCapability = "UIDL";
    // RFC 1939: a unique id is 1 to 70 characters from 0x21 to 0x7E.
    static constexpr std::size_t MaxUidlLength = 70;
    // On a server that pipelines, TOP commands are queued this many at a time, and the next batch as soon as
    // less than half a batch's bytes still wait to go out: the socket always has commands to take, while
    // the queue holds a bounded part of a large mailbox's commands.
    static constexpr std::ptrdiff_t PipelineBatch = 1024;
    // A capability list is a few lines; one that goes on is no list.
    static constexpr std::size_t MaxCapabilityLines = 1000;
    // Far more lines than any mail server lets into a header (their limits lie between 100 KB and 1 MB).
    static constexpr std::size_t MaxReplyLines = 1000000;

    explicit T_Pop3(TComponent* owner);
    ~T_Pop3() override;

    // Whether Logout follows ScanHeaders at once, as it does in the watch cycle: on a pipelining server the
    // scan then sends QUIT behind its last TOP command, and Logout only reads the reply. The session has
    // ended with that scan: another ScanHeaders on it raises ETcpIpError.
    bool QuitAfterScan = false;
    std::vector<t_reply> Messages;  // empty whenever the component is closed
    std::vector<std::string> Lines; // of the last Retrieve
    int32_t NumberOfMails() const { return numberOfMails_; }

    void Action() override;
    void Login() override;
    // Says QUIT when connected, then closes and frees Messages even when QUIT was refused; the refusal is
    // raised afterwards, so that the next Login starts clean.
    void Logout() override;
    // One summary per entry of Messages, in their order; a message whose TOP is refused gets a refused
    // summary and the scan goes on. With more than one message it asks CAPA first, and a server that
    // lists PIPELINING gets its TOP commands ahead of the replies, sent while the replies are read and as
    // fast as the connection takes them, so the scan waits a few round trips whatever the mailbox holds.
    // A server known to pipeline gets the first TOP commands with CAPA, whose reply still decides the rest.
    void ScanHeaders() override;
    // QUIT without minding the answer's refusal, then the close, when connected.
    void Leave() override;
    bool Ready() const override { return false; }
    bool CanWaitForMail() const override { return false; }
    // Nothing to wait on: there is no push, and the session ended with its scan.
    TMailWait WaitForMail(const sockets::CancelSignal&) override { return TMailWait::Ended; }
    std::size_t Missed() const override { return 0; }
    // The lines of message `number` into Lines, as they came (dots doubled by the server stay so).
    void Retrieve(int32_t number);
    // Reads a status line; anything but "+OK" raises EProtocolError, a "-ERR" as `refused`.
    void CheckReply(TFailureKind refused = TFailureKind::CommandRefused);

private:
    // Reads the lines of a multi-line reply up to the closing "." and hands each to `take`; more than
    // `maxLines` lines raise ETcpIpError with `tooLong`, of the kind `tooLongKind`.
    template <typename Take>
    void ReadMultiLine(const char* what, std::size_t maxLines, const std::string& tooLong, Take take,
                       TFailureKind tooLongKind = TFailureKind::ReplyBroken);
    // Reads the first line of a reply that the server may refuse: true for "+OK", false for a refusal. A
    // connection that ended instead is no refusal: it raises ETcpIpError for the `what` reply.
    bool Accepted(const char* what);
    void Abandon() override;
    void FreeMessages();
    void UpgradeToTls();
    void ReadList();
    struct TCapabilities {
        bool Pipelining = false;
        bool Uidl = false;
    };
    TCapabilities ReadCapabilities();
    void RememberPipelining(bool pipelines);
    bool KnownToPipeline() const;
    // The ids of the UIDL reply in mailbox order, or nothing when it was refused or does not add up.
    std::optional<TUniqueIds> ReadUniqueIds();
    void Forget();
    // Queues the TOP commands for the messages of these indexes into Messages.
    void RequestHeaders(const uint32_t* first, const uint32_t* last);
    static std::string TopCommand(const t_reply& message);
    TMessageSummary ReadHeader(t_reply& message);

    // The server field, port and account of the last session that learnt that its server pipelines.
    struct TSessionKey {
        std::string Hostname;
        uint16_t Port = 0;
        std::string UserName;
        bool operator==(const TSessionKey&) const = default;
    };
    TSessionKey SessionKey() const;

    void ForgetKept();

    int32_t numberOfMails_ = 0;
    std::optional<TSessionKey> pipelining_;
    // The server field, port and account of the last session that ended well whose CAPA listed UIDL, and
    // the ids of its scan's messages (valid when that scan is the last one).
    std::optional<TSessionKey> uidl_;
    TUniqueIds kept_; // by place in that scan; a size of -1 for a refused header, asked for again
    bool keptValid_ = false;
    bool quitSent_ = false; // the scan has said QUIT for Logout
};
