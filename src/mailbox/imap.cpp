#include "mailbox/imap.h"

#include "mailtext/mail_text.h"

#include <algorithm>
#include <charconv>
#include <exception>
#include <utility>

namespace {

constexpr std::string_view HeaderFields = "BODY[HEADER.FIELDS";
// The fields the summary line is made of; the server sends each with its own lines, folding and bytes.
constexpr std::string_view ScanItems =
    "(RFC822.SIZE BODY.PEEK[HEADER.FIELDS (FROM DATE MESSAGE-ID SUBJECT)])";

char Upper(char c) {
    return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
}

std::string UpperCased(std::string_view text) {
    std::string upper(text);
    std::transform(upper.begin(), upper.end(), upper.begin(), Upper);
    return upper;
}

bool StartsBlind(std::string_view text, std::string_view prefix) {
    return text.size() >= prefix.size() && UpperCased(text.substr(0, prefix.size())) == prefix;
}

// A status as the server said it, for a failure's text: "NO [AUTHENTICATIONFAILED] Authentication failed."
std::string Described(const imap::TResponse& response) {
    std::string text = response.Name;
    if (!response.Code.empty())
        text += " [" + response.Code + (response.CodeText.empty() ? "" : " " + response.CodeText) + "]";
    if (!response.Text.empty())
        text += " " + response.Text;
    return text;
}

// What the server said of a refusal: its code and text, without the NO or BYE.
std::string ServerWords(const imap::TResponse& response) {
    const std::string described = Described(response);
    return described.substr(std::min(described.size(), response.Name.size() + 1));
}

// What the trace shows of a response: its lead, number, name, code and text, without its data.
std::string Traced(const imap::TResponse& response) {
    switch (response.Type) {
    case imap::TResponse::Kind::Continuation:
        return "+ " + response.Text;
    case imap::TResponse::Kind::Tagged:
        return response.Tag + " " + Described(response);
    case imap::TResponse::Kind::Untagged:
        break;
    }
    return "* " + (response.Number ? std::to_string(*response.Number) + " " : "") + Described(response);
}

// The failure an answer stands for: NO and BYE refuse, anything else (BAD, a stray response) is unreadable.
EProtocolError Refusal(const imap::TResponse& response) {
    const bool refused = response.Is("NO") || response.Is("BYE");
    return EProtocolError("IMAP", Described(response),
                          refused ? T_Imap::RefusedReply : T_Imap::UnreadableReply,
                          refused ? TFailureKind::CommandRefused : TFailureKind::ReplyBroken,
                          refused ? ServerWords(response) : Described(response));
}

// A quoted string holds any 7-bit byte but NUL, CR and LF; anything else must go as a literal.
bool Quotable(std::string_view text) {
    return std::none_of(text.begin(), text.end(), [](char c) {
        const auto byte = static_cast<unsigned char>(c);
        return byte == 0 || byte == '\r' || byte == '\n' || byte >= 0x80;
    });
}

std::string Quoted(std::string_view text) {
    std::string quoted = "\"";
    for (const char c : text) {
        if (c == '"' || c == '\\')
            quoted += '\\';
        quoted += c;
    }
    return quoted + '"';
}

// The values of the header fields as the server sent them: line by line, every CR dropped and each line
// cut as the POP3 reader cuts it, so that both protocols give one message the same summary line.
TMessageHeader HeaderValues(std::string_view header) {
    TMessageHeader fields;
    std::string line;
    while (!header.empty()) {
        const std::size_t lf = header.find('\n');
        const std::string_view raw = header.substr(0, lf);
        header = lf == std::string_view::npos ? std::string_view() : header.substr(lf + 1);
        line.clear();
        for (const char c : raw)
            if (c != '\r' && line.size() < T_TcpIp::MaxLineLength)
                line += c;
        ExamineHeaderLine(line, fields);
    }
    return fields;
}

// The UID a FETCH response gives, 0 where it gives none.
uint32_t UidOf(const std::vector<imap::TValue>& items) {
    for (std::size_t i = 0; i + 1 < items.size(); i += 2)
        if (items[i].Type == imap::TValue::Kind::Atom && items[i].Text.size() == 3 &&
            StartsBlind(items[i].Text, "UID") && items[i + 1].Type == imap::TValue::Kind::Number &&
            items[i + 1].Number <= UINT32_MAX)
            return static_cast<uint32_t>(items[i + 1].Number);
    return 0;
}

// For a wait that no wake may end.
const sockets::CancelSignal& NeverRaised() {
    static const sockets::CancelSignal never;
    return never;
}

} // namespace

T_Imap::T_Imap(TComponent* owner) : TMailbox(owner) {
    Port = ImapPort;
}

T_Imap::~T_Imap() {
    OnTrace = nullptr;
    Leave(); // going away: no answer is waited for
}

std::string T_Imap::NextTag() {
    return "P" + std::to_string(++tagNumber_);
}

bool T_Imap::Has(std::string_view capability) const {
    return std::find(capabilities_.begin(), capabilities_.end(), capability) != capabilities_.end();
}

void T_Imap::TakeCapabilities(std::string_view list) {
    capabilities_.clear();
    while (!list.empty()) {
        const std::size_t space = list.find(' ');
        if (space != 0)
            capabilities_.push_back(UpperCased(list.substr(0, space)));
        list = space == std::string_view::npos ? std::string_view() : list.substr(space + 1);
    }
}

imap::TResponse T_Imap::ReadResponse() {
    for (;;) {
        std::optional<imap::TResponse> response;
        try {
            response = reader_.Next();
        } catch (const imap::ESyntaxError& e) {
            throw EProtocolError("IMAP", std::string("Unreadable IMAP response: ") + e.what(),
                                 UnreadableReply);
        }
        if (response) {
            StartReplyClock(); // the next response has the whole time limit, however many come
            if (OnTrace)
                Trace(Traced(*response), tlReply);
            return std::move(*response);
        }
        const std::string_view bytes = ReadSome(Socket);
        if (bytes.empty())
            throw byeText_.empty() ? ETcpIpError("Connection ended in the middle of an IMAP response",
                                                 TFailureKind::ConnectionLost)
                                   : ETcpIpError("The IMAP server ended the session: " + byeText_,
                                                 TFailureKind::SessionEnded, byeText_);
        try {
            reader_.Feed(bytes);
        } catch (const imap::ESyntaxError& e) {
            throw EProtocolError("IMAP", std::string("Unreadable IMAP response: ") + e.what(),
                                 UnreadableReply);
        }
    }
}

void T_Imap::Note(const imap::TResponse& response) {
    if (response.Code == "CAPABILITY" && (response.Is("OK") || response.Is("PREAUTH")))
        TakeCapabilities(response.CodeText);
    if (response.Type != imap::TResponse::Kind::Untagged)
        return;
    if (response.Is("CAPABILITY")) {
        capabilities_.clear();
        for (const imap::TValue& value : response.Data)
            capabilities_.push_back(UpperCased(imap::TextOf(value)));
    } else if (response.Is("EXISTS") && response.Number) {
        exists_ = *response.Number;
        // A count that falls without its EXPUNGE is believed too, so that the next message is new again.
        announced_ = std::min(announced_, exists_);
    } else if (response.Is("EXPUNGE") && response.Number) {
        exists_ -= std::min<uint64_t>(exists_, 1);
        if (*response.Number <= announced_)
            --announced_;
    } else if (response.Is("BYE")) {
        byeText_ = Described(response);
    }
    if (response.Code == "UIDVALIDITY") {
        const std::string_view digits = response.CodeText;
        uint32_t validity = 0;
        const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), validity);
        uidValidity_ = error == std::errc() && end == digits.data() + digits.size() ? validity : 0;
    }
}

imap::TResponse T_Imap::Complete(const std::string& tag,
                                 const std::function<void(const imap::TResponse&)>& untagged) {
    for (std::size_t responses = 0;; ++responses) {
        imap::TResponse response = ReadResponse();
        switch (response.Type) {
        case imap::TResponse::Kind::Untagged:
            if (responses == MaxUntaggedPerCommand)
                throw ETcpIpError("The IMAP server sent more than " + std::to_string(MaxUntaggedPerCommand) +
                                  " responses to one command");
            Note(response);
            if (untagged)
                untagged(response);
            else
                Follow(response);
            continue;
        case imap::TResponse::Kind::Continuation:
            throw EProtocolError("IMAP", "Unexpected continuation: " + response.Text, UnreadableReply);
        case imap::TResponse::Kind::Tagged:
            break;
        }
        if (response.Tag != tag)
            throw EProtocolError("IMAP", "Response to a command never sent: " + response.Tag,
                                 UnreadableReply);
        if (response.Is("OK")) {
            Note(response);
            return response;
        }
        throw Refusal(response);
    }
}

imap::TResponse T_Imap::Command(const std::string& command,
                                const std::function<void(const imap::TResponse&)>& untagged) {
    const std::string tag = NextTag();
    SendString(Socket, tag + " " + command + "\r\n");
    Trace(tag + " " + command, tlCommand);
    return Complete(tag, untagged);
}

void T_Imap::AskCapabilities() {
    Command("CAPABILITY", nullptr);
}

void T_Imap::Abandon() {
    Leave();
    Forget();
    ScanBegins();
}

void T_Imap::Forget() {
    keptValid_ = false;
    std::vector<uint32_t>().swap(keptUids_);
    keptPlaces_.Clear();
}

void T_Imap::Follow(const imap::TResponse& response) {
    if (!keptValid_ || response.Type != imap::TResponse::Kind::Untagged || !response.Number)
        return;
    const uint64_t number = *response.Number;
    if (response.Is("EXPUNGE")) {
        if (number == 0)
            Forget();
        else
            keptPlaces_.Remove(number); // false: a message announced since the scan and never read
    } else if (response.Is("EXISTS") && number < keptPlaces_.Size()) {
        Forget();
    }
}

void T_Imap::Login() {
    if (Connected())
        Leave();
    const TServerAddress server = ServerAddress(TMailService::Imap);
    reader_ = {};
    capabilities_.clear();
    byeText_.clear();
    selected_ = false;
    Forget(); // a new connection knows nothing of the last one's messages
    uidValidity_ = 0;
    exists_ = announced_ = 0;
    tagNumber_ = 0;
    LoginTo(server);
    Guarded([this, &server] {
        const imap::TResponse greeting = ReadResponse();
        if (greeting.Type != imap::TResponse::Kind::Untagged ||
            !(greeting.Is("OK") || greeting.Is("PREAUTH")))
            throw Refusal(greeting);
        Note(greeting);
        const bool authenticated = greeting.Is("PREAUTH");
        if (server.Security != TSecurity::Tls) {
            // A session logged in before TLS can never start it; a plain login is no option.
            if (authenticated)
                throw ETcpIpError("The IMAP server logged in before STARTTLS, so no TLS is possible");
            UpgradeToTls();
        }
        if (!authenticated) {
            try {
                Authenticate();
            } catch (EProtocolError& refusal) {
                if (refusal.ReplyNumber == RefusedReply)
                    refusal.Kind = TFailureKind::LoginRefused;
                throw;
            }
        }
        if (capabilities_.empty())
            AskCapabilities();
        Command("EXAMINE INBOX", nullptr);
        selected_ = true;
        freshlyOpened_ = true;
        announced_ = exists_;
    });
}

// STARTTLS before anything secret is said; a server that does not offer it gets neither name nor password.
void T_Imap::UpgradeToTls() {
    if (capabilities_.empty())
        AskCapabilities();
    if (!Has("STARTTLS"))
        throw ETcpIpError("The IMAP server offers no STARTTLS, so the login was not sent",
                          TFailureKind::SecurityNotOffered);
    try {
        Command("STARTTLS", nullptr);
    } catch (const EProtocolError& refusal) {
        throw ETcpIpError("The IMAP server refused STARTTLS: " + std::string(refusal.what()),
                          TFailureKind::SecurityRefused, refusal.ServerWords);
    }
    StartTls();
    reader_ = {};
    capabilities_.clear(); // what was said in plain text counts no more
    AskCapabilities();
}

void T_Imap::Authenticate() {
    if (capabilities_.empty())
        AskCapabilities();
    // The capabilities after the login are the ones that count (IDLE among them); a server that does not
    // say them with its answer is asked.
    if (!Has("LOGINDISABLED")) {
        const std::string tag = NextTag();
        // Each argument quoted, or as a literal sent on the server's go-ahead (at once with LITERAL+).
        std::string pending = tag + " LOGIN";
        for (const std::string* argument : {&UserName, &Password}) {
            pending += ' ';
            if (Quotable(*argument)) {
                pending += Quoted(*argument);
                continue;
            }
            const bool nonSynchronizing = Has("LITERAL+");
            pending += "{" + std::to_string(argument->size()) + (nonSynchronizing ? "+" : "") + "}\r\n";
            if (!nonSynchronizing) {
                SendString(Socket, pending);
                const imap::TResponse goAhead = ReadResponse();
                if (goAhead.Type != imap::TResponse::Kind::Continuation)
                    throw Refusal(goAhead);
                pending.clear();
            }
            pending += *argument;
        }
        SendString(Socket, pending + "\r\n");
        Trace(tag + " LOGIN " + UserName + " *****", tlCommand);
        capabilities_.clear();
        Complete(tag, nullptr);
        return;
    }
    if (!Has("AUTH=PLAIN"))
        throw ETcpIpError("The IMAP server disables LOGIN and offers no AUTHENTICATE PLAIN",
                          TFailureKind::LoginNotOffered);
    const std::string credentials = Base64(std::string(1, '\0') + UserName + '\0' + Password);
    const std::string tag = NextTag();
    if (Has("SASL-IR")) {
        SendString(Socket, tag + " AUTHENTICATE PLAIN " + credentials + "\r\n");
    } else {
        SendString(Socket, tag + " AUTHENTICATE PLAIN\r\n");
        const imap::TResponse goAhead = ReadResponse();
        if (goAhead.Type != imap::TResponse::Kind::Continuation)
            throw Refusal(goAhead);
        SendString(Socket, credentials + "\r\n");
    }
    Trace(tag + " AUTHENTICATE PLAIN *****", tlCommand);
    capabilities_.clear();
    Complete(tag, nullptr);
}

T_Imap::TFetched& T_Imap::TFetchedList::At(std::size_t number) {
    if (number > live_.Size()) {
        const std::size_t more = number - live_.Size();
        slots_.resize(slots_.size() + more);
        live_.Append(more);
    }
    return slots_[live_.PlaceOf(number)];
}

bool T_Imap::TFetchedList::Remove(std::size_t number) {
    if (number == 0 || number > live_.Size())
        return false;
    slots_[live_.PlaceOf(number)] = {}; // what it held goes now
    return live_.Remove(number);
}

std::vector<T_Imap::TFetched> T_Imap::TFetchedList::Take() {
    std::vector<TFetched> messages;
    if (live_.Size() == slots_.size()) {
        messages = std::move(slots_);
    } else {
        std::vector<uint32_t> places;
        live_.Places(places);
        messages.reserve(places.size());
        for (const uint32_t place : places)
            messages.push_back(std::move(slots_[place]));
    }
    std::vector<TFetched>().swap(slots_);
    live_.Clear();
    return messages;
}

void T_Imap::TakeFetch(const imap::TResponse& response, TFetchedList& messages, std::size_t before) const {
    if (!response.Is("FETCH") || !response.Number || response.Data.empty() ||
        response.Data.front().Type != imap::TValue::Kind::List)
        return;
    const uint64_t number = *response.Number;
    if (number == 0 || number > MaxMessages)
        throw ETcpIpError("The mailbox holds more than " + std::to_string(MaxMessages) + " messages",
                          TFailureKind::MailboxTooLarge);
    if (number <= before)
        return;
    TFetched& message = messages.At(static_cast<std::size_t>(number - before));
    const std::vector<imap::TValue>& items = response.Data.front().Items;
    if (const uint32_t uid = UidOf(items))
        message.Uid = uid;
    for (std::size_t i = 0; i + 1 < items.size(); i += 2) {
        const imap::TValue& name = items[i];
        const imap::TValue& value = items[i + 1];
        if (name.Type != imap::TValue::Kind::Atom)
            continue;
        if (StartsBlind(name.Text, "RFC822.SIZE") && name.Text.size() == 11 &&
            value.Type == imap::TValue::Kind::Number) {
            message.Size = static_cast<int64_t>(value.Number);
            message.Seen = true;
        } else if (StartsBlind(name.Text, HeaderFields)) {
            message.Header = HeaderValues(imap::TextOf(value));
            message.Seen = true;
        }
    }
}

TMessageSummary T_Imap::Summary(TFetched&& message) const {
    TMessageSummary summary = Summarized(std::move(message.Header), message.Size);
    summary.UidValidity = uidValidity_;
    summary.Uid = message.Uid;
    return summary;
}

void T_Imap::ScanHeaders() {
    ScanBegins();
    missed_ = 0;
    Guarded([this] {
        if (!Ready())
            throw ETcpIpError("The IMAP mailbox is not open");
        // A connection kept since an earlier scan may not have heard of every change: NOOP lets the server
        // catch up first (its EXPUNGEs leave the kept summaries). Not in the same round trip: a server may
        // take the FETCH's "*" as it stood before the NOOP.
        scanBegan_ = std::chrono::steady_clock::now();
        if (!std::exchange(freshlyOpened_, false))
            Command("NOOP", nullptr);
        if (keptValid_ && ContinueFrom == ScanNumber() && uidValidity_ == keptValidity_ &&
            exists_ >= keptPlaces_.Size() && ScanNew())
            return;
        Forget();
        ScanAll();
    });
}

bool T_Imap::FetchUids(uint64_t first, const std::function<void(const imap::TResponse&)>& take) {
    // What the FETCH brings is what the server delivers; an EXISTS after this point is what it announces
    // beyond, and only that ends the next IDLE. A count the FETCH then does not fill is no new mail.
    announced_ = exists_;
    const std::string fetchTag = NextTag();
    const std::string fetch = "UID FETCH " + std::to_string(first) + ":* " + std::string(ScanItems);
    SendString(Socket, fetchTag + " " + fetch + "\r\n");
    Trace(fetchTag + " " + fetch, tlCommand);
    try {
        Complete(fetchTag, take);
    } catch (const EProtocolError& refusal) {
        if (refusal.ReplyNumber != RefusedReply)
            throw;
        return false;
    }
    return true;
}

void T_Imap::ScanAll() {
    TFetchedList fetched;
    const auto take = [this, &fetched](const imap::TResponse& response) {
        if (response.Is("EXPUNGE") && response.Number)
            fetched.Remove(static_cast<std::size_t>(std::min<uint64_t>(*response.Number, MaxMessages + 1)));
        else
            TakeFetch(response, fetched);
    };
    // UID FETCH 1:* asks for every message and, unlike FETCH, is no error in an empty mailbox. NO: some
    // messages went before they could be fetched; the others came whole.
    FetchUids(1, take);
    std::vector<TFetched> messages = fetched.Take();
    // Only a scan that read every message the server counts, each with its UID in ascending order, can
    // stand for the mailbox in the next scan.
    bool accounted = uidValidity_ != 0 && exists_ == messages.size();
    uint32_t highest = 0;
    for (const TFetched& message : messages) {
        accounted = accounted && message.Seen && message.Uid > highest;
        highest = std::max(highest, message.Uid);
    }
    std::vector<TMessageSummary> summaries;
    summaries.reserve(messages.size());
    for (TFetched& message : messages)
        if (message.Seen)
            summaries.push_back(Summary(std::move(message)));
    numberOfMails_ = static_cast<int32_t>(summaries.size());
    missed_ = exists_ > summaries.size()
                  ? static_cast<std::size_t>(std::min<uint64_t>(exists_ - summaries.size(), MaxMessages))
                  : 0;
    if (accounted && highest < UINT32_MAX) {
        keptUids_.reserve(summaries.size());
        for (const TMessageSummary& summary : summaries)
            keptUids_.push_back(summary.Uid);
        keptPlaces_.Reset(keptUids_.size());
        keptValid_ = true;
        keptValidity_ = uidValidity_;
        highestUid_ = highest;
    }
    Summaries = std::move(summaries);
    ScanSucceeded(false);
}

bool T_Imap::ScanNew() {
    TFetchedList fetched; // the messages after the kept ones
    bool misplaced = false;
    const auto take = [this, &fetched, &misplaced](const imap::TResponse& response) {
        if (!response.Number)
            return;
        const uint64_t number = *response.Number;
        if (response.Is("EXPUNGE")) {
            const std::size_t kept = keptPlaces_.Size();
            if (number == 0)
                misplaced = true;
            else if (number <= kept)
                keptPlaces_.Remove(number);
            else
                fetched.Remove(static_cast<std::size_t>(std::min<uint64_t>(number - kept, MaxMessages + 1)));
        } else if (response.Is("FETCH") && number >= 1 && number <= keptPlaces_.Size()) {
            // "n:*" brings the highest message even when it is no new one, and a kept message may come
            // with news of its flags: either must be the message kept in its place.
            if (!response.Data.empty() && response.Data.front().Type == imap::TValue::Kind::List) {
                const uint32_t uid = UidOf(response.Data.front().Items);
                misplaced = misplaced || (uid != 0 && uid != keptUids_[keptPlaces_.PlaceOf(number)]);
            }
        } else {
            TakeFetch(response, fetched, keptPlaces_.Size());
        }
    };
    if (!FetchUids(highestUid_ + uint64_t{1}, take) || misplaced || uidValidity_ != keptValidity_ ||
        exists_ != keptPlaces_.Size() + fetched.Size())
        return false;
    std::vector<TFetched> fresh = fetched.Take();
    uint32_t highest = highestUid_;
    for (const TFetched& message : fresh) {
        if (!message.Seen || message.Uid <= highest)
            return false;
        highest = message.Uid;
    }
    if (highest == UINT32_MAX)
        return false;
    // The kept messages by their place in the last scan, then the new ones; what is kept for the next scan
    // is this one's messages in the same order.
    std::vector<uint32_t>& places = Places;
    keptPlaces_.Places(places);
    if (places.size() != keptUids_.size()) {
        std::vector<uint32_t> uids;
        uids.reserve(places.size() + fresh.size());
        for (const uint32_t place : places)
            uids.push_back(keptUids_[place]);
        keptUids_ = std::move(uids);
    }
    places.resize(places.size() + fresh.size(), ReadNow);
    std::vector<TMessageSummary> summaries;
    summaries.reserve(fresh.size());
    for (TFetched& message : fresh) {
        keptUids_.push_back(message.Uid);
        summaries.push_back(Summary(std::move(message)));
    }
    keptPlaces_.Reset(keptUids_.size());
    highestUid_ = highest;
    Summaries = std::move(summaries);
    numberOfMails_ = static_cast<int32_t>(Places.size());
    ScanSucceeded(true);
    return true;
}

// NOOP goes first, in the same round trip: a server that learns of a new message only when it looks
// (a Maildir written by another program) then says so before the IDLE begins, however long ago the scan
// was.
void T_Imap::BeginIdle(std::string& tag) {
    const std::string noopTag = NextTag();
    QueueSend(noopTag + " NOOP\r\n");
    Trace(noopTag + " NOOP", tlCommand);
    tag = NextTag();
    SendCommand(tag + " IDLE");
    Complete(noopTag, nullptr);
    for (;;) {
        const imap::TResponse response = ReadResponse();
        if (response.Type == imap::TResponse::Kind::Continuation)
            return;
        if (response.Type == imap::TResponse::Kind::Tagged)
            throw Refusal(response);
        Note(response);
        Follow(response);
        if (response.Is("BYE"))
            throw ETcpIpError("The IMAP server ended the session: " + byeText_);
    }
}

void T_Imap::EndIdle(const std::string& tag) {
    SendString(Socket, "DONE\r\n");
    Trace("DONE", tlCommand);
    Complete(tag, nullptr);
}

T_Imap::TIdleEnd T_Imap::Idle(const sockets::CancelSignal& wake) {
    idleEndReason_.clear();
    std::string tag;
    bool idling = false;
    std::optional<TIdleEnd> due; // what ends the IDLE once the scan floor has passed
    try {
        if (!Ready())
            throw ETcpIpError("The IMAP mailbox is not open");
        const auto floor = scanBegan_ + ScanFloor;
        for (;;) {
            if (!due && exists_ > announced_) // also what came between the scan and the IDLE
                due = TIdleEnd::NewMail;
            if (!idling) {
                BeginIdle(tag);
                idling = true;
                renewAt_ = std::chrono::steady_clock::now() + idleRenewal_;
                continue;
            }
            const auto now = std::chrono::steady_clock::now();
            if (due && now >= floor) {
                idling = false;
                EndIdle(tag);
                return *due;
            }
            const auto until = due ? floor : renewAt_; // an IDLE about to end is not renewed
            const auto left = std::max(std::chrono::ceil<std::chrono::milliseconds>(until - now),
                                       std::chrono::milliseconds::zero());
            // Responses already received come first: the socket may have nothing more to say. Once the IDLE
            // is due to end, only the floor is waited for: the wake, raised still, would end every wait.
            switch (reader_.Pending() > 0 ? TUnasked::Bytes : WaitUnasked(left, due ? NeverRaised() : wake)) {
            case TUnasked::Bytes: {
                const imap::TResponse response = ReadResponse();
                if (response.Type != imap::TResponse::Kind::Untagged)
                    throw EProtocolError("IMAP", "Unexpected response in IDLE: " + Described(response),
                                         UnreadableReply);
                Note(response);
                Follow(response);
                if (response.Is("BYE"))
                    throw ETcpIpError("The IMAP server ended the session: " + byeText_);
                break;
            }
            case TUnasked::Woken:
                due = TIdleEnd::Woken;
                break;
            case TUnasked::TimedOut:
                if (!due) {
                    idling = false;
                    EndIdle(tag); // and IDLE again at once
                }
                break;
            case TUnasked::Ended:
                throw ETcpIpError(byeText_.empty() ? "The connection ended while idle"
                                                   : "The IMAP server ended the session: " + byeText_);
            }
        }
    } catch (const std::exception& e) {
        idleEndReason_ = e.what();
        // Cancelled work leaves politely but waits for nothing; a server that has gone hears nothing.
        if (Canceller && Canceller->Raised() && Socket != sockets::NoHandle)
            SendParting(std::string(idling ? "DONE\r\n" : "") + NextTag() + " LOGOUT\r\n");
        T_TcpIp::Logout();
        selected_ = false;
        Forget();
        return TIdleEnd::Ended;
    }
}

void T_Imap::Logout() {
    std::exception_ptr refusal;
    if (Connected() && !ReadEnded(Socket)) {
        try {
            Command("LOGOUT", nullptr);
        } catch (const EProtocolError&) {
            refusal = std::current_exception();
        } catch (const ETcpIpError&) {
            // the server closed after its BYE without the tagged answer: the session is over either way
        }
    }
    T_TcpIp::Logout();
    selected_ = false;
    Forget();
    if (refusal)
        std::rethrow_exception(refusal);
}

void T_Imap::Leave() {
    if (Socket != sockets::NoHandle && !ReadEnded(Socket))
        SendParting(NextTag() + " LOGOUT\r\n");
    T_TcpIp::Logout();
    selected_ = false;
}
