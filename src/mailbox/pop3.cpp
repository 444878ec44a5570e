#include "mailbox/pop3.h"

#include "mailtext/header_line.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <exception>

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
    pipelining_.reset();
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
// client do only when CAPA lists PIPELINING. A server that knows no CAPA refuses it, and its messages are
// asked for one at a time.
bool T_Pop3::ReadPipelining() {
    if (!Accepted("CAPA"))
        return false;
    bool pipelines = false;
    const std::string tooLong = "CAPA reply longer than " + std::to_string(MaxCapabilityLines) + " lines";
    ReadMultiLine("CAPA", MaxCapabilityLines, tooLong, [&pipelines](const std::string& line) {
        const std::string name = line.substr(0, line.find(' '));
        pipelines |=
            std::equal(name.begin(), name.end(), PipeliningCapability.begin(), PipeliningCapability.end(),
                       [](char a, char b) { return std::toupper(static_cast<unsigned char>(a)) == b; });
    });
    return pipelines;
}

// Queues the TOP commands for [first, last); they go out while replies are read.
void T_Pop3::RequestHeaders(std::vector<t_reply>::reverse_iterator first,
                            std::vector<t_reply>::reverse_iterator last) {
    std::string commands;
    for (auto message = first; message != last; ++message)
        commands += TopCommand(*message) + "\r\n";
    QueueSend(commands);
    if (OnTrace)
        for (auto message = first; message != last; ++message)
            Trace(TopCommand(*message), tlCommand);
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
    std::vector<TMessageSummary>().swap(Summaries); // a failed scan keeps neither summaries nor their room
    Guarded([this] {
        if (quitSent_)
            throw ETcpIpError("The POP3 session has ended: its last scan said QUIT");
        std::vector<TMessageSummary> summaries;
        summaries.reserve(Messages.size());
        // The TOP commands go out from the last message to the first; the lines end in mailbox order. A
        // server that does not pipeline is asked for the next message once the reply before has been read.
        // One that does gets them a batch at a time, the next batch queued while half of the last still
        // waits for the socket; they go out while the replies are read. QUIT follows the last of them when
        // Logout comes next. The summaries end in mailbox order.
        // What this session's own CAPA said, once it has said it, or else what an earlier one said.
        bool pipelines = KnownToPipeline();
        std::size_t batchBytes = 0;
        auto requested = Messages.rbegin();
        const auto request = [&] {
            const auto last =
                requested + std::min(pipelines ? PipelineBatch : 1, Messages.rend() - requested);
            const std::size_t before = QueuedBytes();
            RequestHeaders(requested, last);
            requested = last;
            if (pipelines && QuitAfterScan && requested == Messages.rend()) {
                QueueSend("QUIT\r\n");
                Trace("QUIT", tlCommand);
                quitSent_ = true;
            }
            batchBytes = QueuedBytes() - before;
        };
        if (Messages.size() > 1) {
            if (pipelines) { // known from an earlier session: the first batch goes with CAPA
                QueueSend("CAPA\r\n");
                Trace("CAPA", tlCommand);
                request();
                StartReplyClock();
            } else {
                SendCommand("CAPA");
            }
            pipelines = ReadPipelining();
            RememberPipelining(pipelines);
        }
        for (auto message = Messages.rbegin(); message != Messages.rend(); ++message) {
            if (requested == message ||
                (pipelines && requested != Messages.rend() && QueuedBytes() < batchBytes / 2))
                request();
            summaries.push_back(ReadHeader(*message));
        }
        std::reverse(summaries.begin(), summaries.end());
        Summaries = std::move(summaries);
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
            pipelining_.reset();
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
