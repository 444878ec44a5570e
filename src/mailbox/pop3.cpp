#include "mailbox/pop3.h"

#include "mailtext/header_line.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <exception>
#include <string_view>

namespace {

// A decimal integer with an optional sign and leading blanks; false for anything else, overflow included.
template <typename Integer> bool ParseInteger(const std::string& text, Integer& value) {
    std::size_t start = text.find_first_not_of(" \t");
    if (start == std::string::npos)
        return false;
    if (text[start] == '+')
        ++start;
    const char* end = text.data() + text.size();
    const auto [stop, error] = std::from_chars(text.data() + start, end, value);
    return error == std::errc() && stop == end;
}

ETcpIpError ConnectionEnded(const char* what) {
    return ETcpIpError(std::string("Connection ended in the middle of the ") + what + " reply",
                       TFailureKind::ConnectionLost);
}

std::string TooManyLines(const char* what) {
    return std::string(what) + " reply longer than " + std::to_string(T_Pop3::MaxReplyLines) + " lines";
}

bool NamesCapability(const std::string& line, std::string_view capability) {
    const std::string name = line.substr(0, line.find(' '));
    return std::equal(name.begin(), name.end(), capability.begin(), capability.end(),
                      [](char a, char b) { return std::toupper(static_cast<unsigned char>(a)) == b; });
}

bool IsUniqueId(std::string_view id) {
    return !id.empty() && id.size() <= T_Pop3::MaxUidlLength &&
           std::all_of(id.begin(), id.end(), [](char c) { return c >= 0x21 && c <= 0x7E; });
}

} // namespace

T_Pop3::T_Pop3(TComponent* owner) : TMailbox(owner) {
    Port = 110;
}

T_Pop3::~T_Pop3() {
    OnTrace = nullptr;
    if (Socket != sockets::NoHandle) {
        try {
            Logout();
        } catch (const ETcpIpError&) {
            // Going away regardless: a server that refuses QUIT changes nothing now.
        }
    }
}

void T_Pop3::CheckReply(TFailureKind refused) {
    std::string line;
    ReadLine(Socket, line);
    Trace(line, tlReply);
    if (line.starts_with("+OK"))
        return;
    if (!line.starts_with("-ERR"))
        throw EProtocolError("POP3", line, UnreadableReply,
                             line.empty() && ReadEnded(Socket) ? TFailureKind::ConnectionLost
                                                               : TFailureKind::ReplyBroken,
                             line);
    const std::size_t words = line.find_first_not_of(' ', 4);
    throw EProtocolError("POP3", line, RefusedReply, refused,
                         words == std::string::npos ? std::string() : line.substr(words));
}

template <typename Take>
void T_Pop3::ReadMultiLine(const char* what, std::size_t maxLines, const std::string& tooLong, Take take,
                           TFailureKind tooLongKind) {
    for (std::size_t lines = 0;; ++lines) {
        std::string line;
        ReadLine(Socket, line);
        if (line.empty() && ReadEnded(Socket))
            throw ConnectionEnded(what);
        if (line == ".")
            return;
        if (lines == maxLines)
            throw ETcpIpError(tooLong, tooLongKind);
        // A reply still coming when its time is up ends there, however fast its lines come: a server that
        // streams without end is held to the limit as one that trickles is. Looked at now and then: the
        // lines of a reply on time are read at once.
        if (lines % 4096 == 4095 && ReplyTimeLeft() == std::chrono::milliseconds::zero())
            throw ETcpIpError(std::string("The ") + what + " reply took longer than the time limit",
                              TFailureKind::TimedOut);
        take(line);
    }
}

bool T_Pop3::Accepted(const char* what) {
    try {
        CheckReply();
        return true;
    } catch (const EProtocolError&) {
        if (ReadEnded(Socket))
            throw ConnectionEnded(what);
        return false;
    }
}

// A failed stage leaves the dialogue where it cannot go on, so the connection goes at once instead of
// waiting for the next Login. A server that has not ended the connection, nor run out of time, hears QUIT;
// whatever it answers changes nothing.
// What the session learnt about pipelining goes with it: a server that failed while commands went ahead
// gets its next session one command at a time.
void T_Pop3::Abandon() {
    Forget();
    if (Connected() && !ReadEnded(Socket)) {
        if (!quitSent_)
            SendCommand("QUIT");
        std::string reply;
        ReadLine(Socket, reply);
        Trace(reply, tlReply);
    }
    T_TcpIp::Logout();
    FreeMessages();
}

void T_Pop3::Forget() {
    pipelining_.reset();
    uidl_.reset();
    ForgetKept();
}

void T_Pop3::ForgetKept() {
    kept_ = {};
    keptValid_ = false;
}

// Frees the entries and the room they took: an emptied list keeps its capacity, which after a huge LIST
// would stay with the program for good.
void T_Pop3::FreeMessages() {
    std::vector<t_reply>().swap(Messages);
}

void T_Pop3::Login() {
    if (Connected()) {
        try {
            Logout();
        } catch (const ETcpIpError&) {
            // A connection that an earlier Login left open may be dead by now; its goodbye failing must not
            // fail the login that replaces it.
        }
    }
    const TServerAddress server = ServerAddress(TMailService::Pop3);
    quitSent_ = false;
    const bool ahead = KnownToPipeline();
    LoginTo(server);
    Guarded([this, &server, ahead] {
        CheckReply();
        if (server.Security == TSecurity::StartTls)
            UpgradeToTls();
        // The password goes out with SendString, so that the trace shows the mask in its place.
        const std::string user = "USER " + UserName + "\r\n";
        const std::string password = "PASS " + Password + "\r\n";
        if (ahead) {
            SendString(Socket, user + password + "LIST\r\n");
            Trace("USER " + UserName, tlCommand);
            Trace("PASS *****", tlCommand);
            Trace("LIST", tlCommand);
            CheckReply(TFailureKind::LoginRefused);
            StartReplyClock();
            CheckReply(TFailureKind::LoginRefused);
            StartReplyClock();
            CheckReply();
        } else {
            SendString(Socket, user);
            Trace("USER " + UserName, tlCommand);
            CheckReply(TFailureKind::LoginRefused);
            SendString(Socket, password);
            Trace("PASS *****", tlCommand);
            CheckReply(TFailureKind::LoginRefused);
            SendCommand("LIST");
            CheckReply();
        }
        ReadList();
    });
}

T_Pop3::TSessionKey T_Pop3::SessionKey() const {
    return {Hostname, Port, UserName};
}

bool T_Pop3::KnownToPipeline() const {
    return pipelining_ == SessionKey();
}

void T_Pop3::RememberPipelining(bool pipelines) {
    if (pipelines)
        pipelining_ = SessionKey();
    else
        pipelining_.reset();
}

// STLS and the handshake before anything secret is said; a server that refuses STLS, or never offered
// it, gets no login in plain text.
void T_Pop3::UpgradeToTls() {
    SendCommand("STLS");
    try {
        CheckReply();
    } catch (const EProtocolError& refusal) {
        T_TcpIp::Logout();
        throw ETcpIpError("The POP3 server refused STLS: " + std::string(refusal.what()),
                          TFailureKind::SecurityRefused, refusal.ServerWords);
    }
    StartTls();
}

void T_Pop3::ReadList() {
    numberOfMails_ = 0;
    const std::string tooMany = "The mailbox holds more than " + std::to_string(MaxMessages) + " messages";
    ReadMultiLine(
        "LIST", MaxMessages, tooMany,
        [this](const std::string& line) {
            const std::size_t space = line.find(' ');
            t_reply message;
            if (space == std::string::npos || !ParseInteger(line.substr(0, space), message.Number) ||
                !ParseInteger(line.substr(space + 1), message.Size) || message.Number < 1 || message.Size < 0)
                throw EProtocolError("POP3", "Malformed LIST line: " + line, UnreadableReply,
                                     TFailureKind::ReplyBroken, line);
            Messages.push_back(std::move(message));
            ++numberOfMails_;
        },
        TFailureKind::MailboxTooLarge);
}

// The reply to CAPA: whether the server takes commands ahead of their replies, which RFC 2449 lets a
// client do only when CAPA lists PIPELINING, and whether it lists UIDL. A server that knows no CAPA refuses
// it: its messages are asked for one at a time, every header each scan.
T_Pop3::TCapabilities T_Pop3::ReadCapabilities() {
    TCapabilities capabilities;
    if (!Accepted("CAPA"))
        return capabilities;
    const std::string tooLong = "CAPA reply longer than " + std::to_string(MaxCapabilityLines) + " lines";
    ReadMultiLine("CAPA", MaxCapabilityLines, tooLong, [&capabilities](const std::string& line) {
        capabilities.Pipelining |= NamesCapability(line, PipeliningCapability);
        capabilities.Uidl |= NamesCapability(line, UidlCapability);
    });
    return capabilities;
}

// Only a list of one well-formed id per LIST line, in LIST's order, none twice, says which message is
// which: anything else, a refusal included, leaves the scan reading every header. The reply is read to its
// end either way, so that the dialogue goes on; lines past LIST's count are not kept.
std::optional<TUniqueIds> T_Pop3::ReadUniqueIds() {
    if (!Accepted("UIDL"))
        return std::nullopt;
    TUniqueIds ids;
    ids.Ends.reserve(Messages.size());
    ids.Sizes.reserve(Messages.size());
    bool addsUp = true;
    static const std::string tooLong = TooManyLines("UIDL");
    ReadMultiLine("UIDL", MaxReplyLines, tooLong, [this, &ids, &addsUp](const std::string& line) {
        if (!addsUp)
            return;
        const std::size_t space = line.find(' ');
        int32_t number = 0;
        const std::size_t at = ids.Count();
        addsUp = at < Messages.size() && space != std::string::npos &&
                 ParseInteger(line.substr(0, space), number) && number == Messages[at].Number &&
                 IsUniqueId(std::string_view(line).substr(space + 1));
        if (addsUp)
            ids.Add(std::string_view(line).substr(space + 1), Messages[at].Size);
    });
    if (!addsUp || ids.Count() != Messages.size() || TUniqueIdIndex(ids).Repeats())
        return std::nullopt; // a server that repeats ids cannot tell its messages apart
    return ids;
}

// Queues the TOP commands for [first, last); they go out while replies are read.
void T_Pop3::RequestHeaders(const uint32_t* first, const uint32_t* last) {
    std::string commands;
    for (auto index = first; index != last; ++index)
        commands += TopCommand(Messages[*index]) + "\r\n";
    QueueSend(commands);
    if (OnTrace)
        for (auto index = first; index != last; ++index)
            Trace(TopCommand(Messages[*index]), tlCommand);
}

std::string T_Pop3::TopCommand(const t_reply& message) {
    return "TOP " + std::to_string(message.Number) + " 1";
}

TMessageSummary T_Pop3::ReadHeader(t_reply& message) {
    // Its command has been sent or queued, and the replies before it have been read: its time starts now.
    // Commands still queued ahead of it go out within that time.
    StartReplyClock();
    TMessageHeader header;
    header.From = message.FromHeader;
    header.Subject = message.SubjectHeader;
    // A refusal stands for this message alone; a lost connection ends the whole scan.
    if (!Accepted("TOP")) {
        TMessageSummary refused;
        refused.Size = message.Size;
        refused.Refused = true;
        return refused;
    }
    static const std::string tooLong = TooManyLines("TOP");
    ReadMultiLine("TOP", MaxReplyLines, tooLong,
                  [&header](const std::string& line) { ExamineHeaderLine(line, header); });
    message.FromHeader = header.From;
    message.SubjectHeader = header.Subject;
    return Summarized(std::move(header), message.Size);
}

void T_Pop3::ScanHeaders() {
    ScanBegins();
    Guarded([this] {
        if (quitSent_)
            throw ETcpIpError("The POP3 session has ended: its last scan said QUIT");
        // The TOP commands go out from the last message to the first; the summaries end in mailbox order.
        // A server that does not pipeline is asked for the next message once the reply before has been
        // read. One that does gets them a batch at a time, the next batch queued while half of the last
        // still waits for the socket; they go out while the replies are read. QUIT follows the last of
        // them when Logout comes next.
        // What this session's own CAPA said, once it has said it, or else what an earlier one said.
        bool pipelines = KnownToPipeline();
        const bool listsUidl = uidl_ == SessionKey();
        if (!listsUidl)
            ForgetKept(); // of another mailbox
        // The messages whose header is read, last first: all of them unless the unique ids say otherwise.
        std::vector<uint32_t> wanted(Messages.size());
        for (std::size_t i = 0; i < wanted.size(); ++i)
            wanted[i] = static_cast<uint32_t>(wanted.size() - 1 - i);
        std::size_t batchBytes = 0;
        std::size_t requested = 0; // of wanted
        const auto request = [&] {
            const std::size_t last =
                requested + std::min<std::size_t>(pipelines ? PipelineBatch : 1, wanted.size() - requested);
            const std::size_t before = QueuedBytes();
            if (last != requested)
                RequestHeaders(wanted.data() + requested, wanted.data() + last);
            requested = last;
            if (pipelines && QuitAfterScan && requested == wanted.size()) {
                QueueSend("QUIT\r\n");
                Trace("QUIT", tlCommand);
                quitSent_ = true;
            }
            batchBytes = QueuedBytes() - before;
        };
        std::optional<TUniqueIds> ids;
        if (Messages.size() > 1) {
            // Known from an earlier session: UIDL goes with CAPA where the server listed it, or else the
            // first batch of TOP commands. The ids decide which headers are read only for a scan that
            // continues the last one: any other sends its first TOP commands behind them.
            const bool idsAhead = pipelines && listsUidl;
            if (idsAhead) {
                QueueSend("CAPA\r\nUIDL\r\n");
                Trace("CAPA", tlCommand);
                Trace("UIDL", tlCommand);
                if (!(keptValid_ && ContinueFrom == ScanNumber()))
                    request();
                StartReplyClock();
            } else if (pipelines) {
                QueueSend("CAPA\r\n");
                Trace("CAPA", tlCommand);
                request();
                StartReplyClock();
            } else {
                SendCommand("CAPA");
            }
            const TCapabilities capabilities = ReadCapabilities();
            pipelines = capabilities.Pipelining;
            RememberPipelining(pipelines);
            if (capabilities.Uidl)
                uidl_ = SessionKey();
            else
                uidl_.reset();
            if (idsAhead) {
                StartReplyClock();
                ids = ReadUniqueIds();
            } else if (capabilities.Uidl && requested == 0) {
                SendCommand("UIDL");
                ids = ReadUniqueIds();
            }
        }
        const bool continues = ids && keptValid_ && ContinueFrom == ScanNumber();
        std::vector<uint32_t> places;
        if (continues) {
            // A message of the last scan stands for itself while LIST gives the size it was read with (a
            // refused one was kept with none).
            const TUniqueIdIndex keptPlaces(kept_);
            places.assign(Messages.size(), ReadNow);
            for (uint32_t index = 0; index < Messages.size(); ++index) {
                const std::optional<uint32_t> place = keptPlaces.Find(ids->Id(index));
                if (place && kept_.Sizes[*place] == Messages[index].Size)
                    places[index] = *place;
            }
            wanted.erase(std::remove_if(wanted.begin(), wanted.end(),
                                        [&places](uint32_t index) { return places[index] != ReadNow; }),
                         wanted.end());
            if (wanted.empty())
                request(); // QUIT alone, where it goes ahead
        }
        // Read last first; they end in mailbox order.
        std::vector<TMessageSummary> summaries(wanted.size());
        for (std::size_t k = 0; k < wanted.size(); ++k) {
            if (requested == k || (pipelines && requested != wanted.size() && QueuedBytes() < batchBytes / 2))
                request();
            summaries[k] = ReadHeader(Messages[wanted[k]]);
        }
        std::reverse(summaries.begin(), summaries.end());
        std::reverse(wanted.begin(), wanted.end());
        if (ids) {
            // What the next scan may take from this one: every message by its place here.
            for (std::size_t read = 0; read < wanted.size(); ++read) {
                TMessageSummary& summary = summaries[read];
                const uint32_t index = wanted[read];
                if (summary.Refused)
                    ids->Sizes[index] = -1; // asked for again
                summary.Uidl = ids->Id(index);
            }
            kept_ = std::move(*ids);
            keptValid_ = true;
        } else {
            ForgetKept();
        }
        Summaries = std::move(summaries);
        if (continues)
            Places = std::move(places);
        ScanSucceeded(continues);
    });
}

void T_Pop3::Logout() {
    std::exception_ptr refusal;
    if (Connected()) {
        if (quitSent_)
            StartReplyClock(); // its command went out with the scan's last TOP
        else
            SendCommand("QUIT");
        try {
            CheckReply();
        } catch (EProtocolError& failure) {
            ClassifyEnd(failure);
            refusal = std::current_exception();
            Forget();
        }
    }
    quitSent_ = false;
    T_TcpIp::Logout();
    FreeMessages();
    if (refusal)
        std::rethrow_exception(refusal);
}

void T_Pop3::Leave() {
    if (!Connected())
        return;
    try {
        Logout();
    } catch (const ETcpIpError&) {
        // the refusal of a goodbye nobody waits for
    }
}

void T_Pop3::Retrieve(int32_t number) {
    if (!Connected())
        Login();
    Guarded([this, number] {
        SendCommand("RETR " + std::to_string(number));
        CheckReply();
        std::vector<std::string> lines;
        ReadMultiLine("RETR", MaxReplyLines, TooManyLines("RETR"),
                      [&lines](const std::string& line) { lines.push_back(line); });
        Lines = std::move(lines);
    });
}

void T_Pop3::Action() {
    Login();
    if (!Messages.empty())
        Retrieve(1);
    Logout();
}
