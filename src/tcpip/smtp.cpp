#include "tcpip/smtp.h"

#include "tcpip/mail_text.h"

#include <algorithm>

namespace {

bool IsLineBreak(char c) {
    return c == '\r' || c == '\n';
}

bool IsDigit(char c) {
    return c >= '0' && c <= '9';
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
    Login();
    localHost_ = LookUpLocalHost();
    bool delivered;
    try {
        delivered = Converse();
    } catch (...) {
        Logout(); // the dialogue is out of step: a QUIT would only meet more of what broke it
        throw;
    }
    Quit();
    if (!delivered)
        throw EProtocolError("SMTP", replyText_, static_cast<uint16_t>(replyCode_));
}

std::string T_SMTP::LookUpLocalHost() const {
    return LocalHostName(TimeLimit, Canceller);
}

// Runs the dialogue up to the server's answer to the message or up to the first reply that does not let it
// go on; ReplyCode then holds that reply. True when the server took the message. Raises only for a reply
// that cannot be read.
bool T_SMTP::Converse() {
    ReadReply();
    if (!IsPositive(replyCode_) || !Accepted("HELO " + localHost_) ||
        !Accepted("MAIL FROM: <" + WithinOneLine(ExtractAddress(MailFrom, 1)) + ">") ||
        !AnyRecipientAccepted())
        return false;
    SendCommand("DATA");
    ReadReply();
    // Any other answer, even a positive one, means the message was never sent: that is no success.
    if (replyCode_ != 354)
        return false;
    SendMessageText();
    ReadReply();
    return IsPositive(replyCode_);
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
        throw EProtocolError("SMTP", line, UnreadableReply);
    replyCode_ = std::stoi(line.substr(0, 3));
    replyText_ = line.size() > 4 ? line.substr(4) : std::string();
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
    }
}
