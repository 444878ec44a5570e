#include "submission/smtp.h"

#include "ascii/ascii.h"
#include "mailtext/mail_text.h"
#include "net/local_host_name.h"

#include <algorithm>

namespace {

bool IsLineBreak(char c) {
    return c == '\r' || c == '\n';
}

// The first line of the only kind of reply that moves the dialogue on.
bool IsPositive(int32_t code) {
    return code >= 200 && code < 300;
}

bool HasCode(const std::string& line) {
    return line.size() >= 3 && std::all_of(line.begin(), line.begin() + 3, IsDigit);
}

bool IsContinued(const std::string& line) {
    return line.size() > 3 && line[3] == '-';
}

bool HasAnyAddress(const std::vector<std::string>& lines) {
    return std::any_of(lines.begin(), lines.end(),
                       [](const std::string& line) { return !ExtractAddress(line, 1).empty(); });
}

// The bytes that carry one message line: a CR, LF or CR LF inside it ends a line of its own, so that no
// text can put a bare line end on the wire or end the message early; a line that begins with "." gets one
// more "." in front, which the server takes away again.
std::string DataLines(const std::string& line) {
    std::string bytes;
    std::size_t start = 0;
    for (;;) {
        const std::size_t end = line.find_first_of("\r\n", start);
        const std::string piece = line.substr(start, end - start);
        if (!piece.empty() && piece.front() == '.')
            bytes += '.';
        bytes += piece + "\r\n";
        if (end == std::string::npos)
            return bytes;
        start = end + (line.compare(end, 2, "\r\n") == 0 ? 2 : 1);
    }
}

char Upper(char c) {
    return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
}

// The words of a line, upper-cased: EHLO keywords and their parameters are case-blind.
std::vector<std::string> Words(const std::string& line) {
    std::vector<std::string> words;
    for (std::size_t start = 0; (start = line.find_first_not_of(' ', start)) != std::string::npos;) {
        const std::size_t end = std::min(line.find(' ', start), line.size());
        std::string word = line.substr(start, end - start);
        std::transform(word.begin(), word.end(), word.begin(), Upper);
        words.push_back(std::move(word));
        start = end;
    }
    return words;
}

} // namespace

std::string WithinOneLine(std::string text) {
    std::replace_if(text.begin(), text.end(), IsLineBreak, ' ');
    return text;
}

T_SMTP::T_SMTP(TComponent* owner) : T_TcpIp(owner) {
    Port = 25;
}

void T_SMTP::Action() {
    if (MailTo.empty() || MailText.empty() || MailFrom.empty())
        return;
    if (!HasAnyAddress(MailTo))
        throw EProtocolError("SMTP", "No recipient address", UnreadableReply);
    const TServerAddress server = ServerAddress(TMailService::Smtp);
    LoginTo(server);
    localHost_ = LookUpLocalHost();
    bool delivered;
    try {
        delivered = Converse(server);
    } catch (ETcpIpError& failure) {
        ClassifyEnd(failure);
        Logout();
        throw;
    } catch (...) {
        Logout(); // the dialogue is out of step: a QUIT would only meet more of what broke it
        throw;
    }
    Quit();
    if (!delivered)
        throw EProtocolError("SMTP", replyText_, static_cast<uint16_t>(replyCode_), refused_, Reply());
}

std::string T_SMTP::LookUpLocalHost() const {
    return LocalHostName(TimeLimit, Canceller);
}

// Runs the dialogue up to the server's answer to the message or up to the first reply that does not let it
// go on; ReplyCode then holds that reply. True when the server took the message. Raises only for a reply
// that cannot be read, and when TLS or the login cannot be had.
bool T_SMTP::Converse(const TServerAddress& server) {
    refused_ = TFailureKind::CommandRefused;
    ReadReply();
    if (!IsPositive(replyCode_))
        return false;
    const bool greeted =
        server.Security == TSecurity::Plain ? Accepted("HELO " + localHost_) : GreetSecurely(server);
    if (!greeted)
        return false;
    refused_ = TFailureKind::SenderRefused;
    if (!Accepted("MAIL FROM: <" + WithinOneLine(ExtractAddress(MailFrom, 1)) + ">"))
        return false;
    refused_ = TFailureKind::RecipientRefused;
    if (!AnyRecipientAccepted())
        return false;
    refused_ = TFailureKind::MessageRefused;
    SendCommand("DATA");
    ReadReply();
    // Any other answer, even a positive one, means the message was never sent: that is no success.
    if (replyCode_ != 354)
        return false;
    SendMessageText();
    ReadReply();
    return IsPositive(replyCode_);
}

// EHLO, STARTTLS where the field asks for it and EHLO again inside TLS, then AUTH. True when the server
// greeted; raises when TLS or the login cannot be had, so that nothing secret goes out in plain text.
bool T_SMTP::GreetSecurely(const TServerAddress& server) {
    if (!Accepted("EHLO " + localHost_))
        return false;
    if (server.Security == TSecurity::StartTls) {
        if (!Offers("STARTTLS"))
            throw ETcpIpError("The SMTP server does not offer STARTTLS", TFailureKind::SecurityNotOffered);
        SendCommand("STARTTLS");
        ReadReply();
        if (replyCode_ != 220)
            throw ETcpIpError("The SMTP server refused STARTTLS: " + Reply(), TFailureKind::SecurityRefused,
                              Reply());
        StartTls();
        // What the server said before TLS may have been forged: only this answer counts.
        if (!Accepted("EHLO " + localHost_))
            return false;
    }
    Authenticate(server.UserName.empty() ? UserName : server.UserName);
    return true;
}

// The mechanisms the last EHLO reply offers with AUTH; empty when it offers no AUTH at all.
std::vector<std::string> T_SMTP::AuthMechanisms() const {
    for (std::size_t i = 1; i < replyLines_.size(); ++i) {
        std::vector<std::string> words = Words(replyLines_[i]);
        if (!words.empty() && (words.front() == "AUTH" || words.front().starts_with("AUTH="))) {
            if (words.front() != "AUTH") // the old form: AUTH=PLAIN LOGIN
                words.front().erase(0, 5);
            else
                words.erase(words.begin());
            return words;
        }
    }
    return {};
}

bool T_SMTP::Offers(const std::string& keyword) const {
    for (std::size_t i = 1; i < replyLines_.size(); ++i) {
        const std::vector<std::string> words = Words(replyLines_[i]);
        if (!words.empty() && words.front() == keyword)
            return true;
    }
    return false;
}

// AUTH PLAIN, or LOGIN where PLAIN is not offered, only ever inside TLS. A server that offers no AUTH
// takes the message without one. The name and the password never reach the trace.
void T_SMTP::Authenticate(const std::string& name) {
    if (!Secured())
        throw ETcpIpError("No authentication without TLS");
    const std::vector<std::string> mechanisms = AuthMechanisms();
    const auto offered = [&](const char* mechanism) {
        return std::find(mechanisms.begin(), mechanisms.end(), mechanism) != mechanisms.end();
    };
    if (mechanisms.empty())
        return;
    if (offered("PLAIN")) {
        SendSecret("AUTH PLAIN " + Base64(std::string(1, '\0') + name + '\0' + Password), "AUTH PLAIN *****");
    } else if (offered("LOGIN")) {
        SendCommand("AUTH LOGIN");
        ReadReply();
        if (replyCode_ == 334) {
            SendSecret(Base64(name), "*****");
            ReadReply();
        }
        if (replyCode_ == 334)
            SendSecret(Base64(Password), "*****");
        else
            throw LoginRefusal(name);
    } else {
        throw ETcpIpError("The SMTP server offers neither AUTH PLAIN nor AUTH LOGIN",
                          TFailureKind::LoginNotOffered);
    }
    ReadReply();
    if (replyCode_ != 235)
        throw LoginRefusal(name);
}

EProtocolError T_SMTP::LoginRefusal(const std::string& name) const {
    return EProtocolError("SMTP", "The SMTP server refused the login of " + name + ": " + replyText_,
                          static_cast<uint16_t>(replyCode_), TFailureKind::LoginRefused, Reply());
}

std::string T_SMTP::Reply() const {
    return std::to_string(replyCode_) + " " + replyText_;
}

void T_SMTP::SendSecret(const std::string& line, const std::string& traced) {
    SendString(Socket, line + "\r\n");
    Trace(traced, tlCommand);
}

bool T_SMTP::Accepted(const std::string& command) {
    SendCommand(command);
    ReadReply();
    return IsPositive(replyCode_);
}

// One RCPT TO per address. A refused recipient is passed over; when none is accepted, ReplyCode holds the
// last refusal and the message must not follow (DATA without a recipient is a protocol error).
bool T_SMTP::AnyRecipientAccepted() {
    bool accepted = false;
    for (const std::string& line : MailTo) {
        std::string address;
        for (int n = 1; !(address = ExtractAddress(line, n)).empty(); ++n)
            accepted |= Accepted("RCPT TO: <" + WithinOneLine(address) + ">");
    }
    return accepted;
}

void T_SMTP::SendMessageText() {
    for (std::string& line : MailText) {
        if (line == ".")
            line = ",";
        SendString(Socket, DataLines(line));
    }
    SendString(Socket, ".\r\n");
}

// Ends the dialogue as a client should. The reply to QUIT cannot change the outcome, so whatever it is, it
// is dropped, and ReplyCode and ReplyText keep the server's answer to the message.
void T_SMTP::Quit() {
    const int32_t code = replyCode_;
    std::string text = std::move(replyText_);
    SendCommand("QUIT");
    try {
        ReadReply();
    } catch (const ETcpIpError&) {
        // a broken goodbye after the answer to the message changes nothing
    }
    replyCode_ = code;
    replyText_ = std::move(text);
    Logout();
}

void T_SMTP::ReadReply() {
    std::string line;
    ReadLine(Socket, line);
    Trace(line, tlReply);
    if (!HasCode(line))
        throw EProtocolError("SMTP", line, UnreadableReply,
                             line.empty() && ReadEnded(Socket) ? TFailureKind::ConnectionLost
                                                               : TFailureKind::ReplyBroken,
                             line);
    replyCode_ = std::stoi(line.substr(0, 3));
    replyText_ = line.size() > 4 ? line.substr(4) : std::string();
    replyLines_.assign(1, replyText_);
    // Continuation lines ("250-text") must carry the first line's code; the text is the first line's.
    const std::string code = line.substr(0, 3);
    for (std::size_t lines = 1; IsContinued(line); ++lines) {
        if (lines == MaxReplyLines)
            throw EProtocolError("SMTP", "Reply longer than " + std::to_string(MaxReplyLines) + " lines",
                                 UnreadableReply);
        line.clear(); // what the end of the connection leaves
        ReadLine(Socket, line);
        Trace(line, tlReply);
        if (!HasCode(line) || line.compare(0, 3, code) != 0)
            throw EProtocolError("SMTP", line, UnreadableReply);
        replyLines_.push_back(line.size() > 4 ? line.substr(4) : std::string());
    }
}
