#pragma once

#include "net/tcpip.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

// The text with every CR and LF byte replaced by a space, so that it cannot start a line of its own in a
// command or a header.
std::string WithinOneLine(std::string text);

// Hands one finished message to an SMTP server: Action runs greeting, HELO, MAIL FROM, one RCPT TO per
// address of MailTo, DATA, the lines of MailText and ".", then QUIT, over a connection of its own that it
// closes again. It knows nothing of headers. Only a 2xx reply moves the dialogue on (and 354 to DATA);
// a refused recipient is passed over, but when no recipient is accepted the dialogue ends before DATA.
// Raises ETcpIpError or ESocketError when it cannot connect, and EProtocolError ("SMTP", the reply's code
// and text) for any other reply to the greeting, HELO, MAIL FROM, DATA or the message, or for the last
// refusal when every RCPT TO was refused. A reply that is no reply (its first three characters are not a
// number, its lines carry different codes, the connection ended before its last line, or it never ends)
// raises EProtocolError with UnreadableReply and the line; so does a MailTo without any address.
// Hostname is the server field (server_address.h): a bare host gets exactly that dialogue; TLS or STARTTLS
// get EHLO instead of HELO, STARTTLS and EHLO again where asked, and AUTH where offered (PLAIN, else
// LOGIN) with UserName or the field's own name and Password, inside TLS only. A malformed field, a missing
// or refused STARTTLS, a failed TLS handshake or no AUTH mechanism it knows raise ETcpIpError, a refused
// login EProtocolError, all before MAIL FROM. Every failure says its kind (errors.h): a refusal of MAIL FROM
// is SenderRefused, of every RCPT TO RecipientRefused, of DATA or the message MessageRefused, with the
// server's code and text as its words.
class T_SMTP : public T_TcpIp {
public:
    static constexpr uint16_t UnreadableReply = 999;
    // A reply may continue over several lines; past this many it is taken as broken.
    static constexpr std::size_t MaxReplyLines = 1000;

    explicit T_SMTP(TComponent* owner);

    // The account for AUTH, when the server field names none; used only over TLS.
    std::string UserName;
    std::string Password;

    // The envelope sender as an address text; the first address in it goes with MAIL FROM.
    std::string MailFrom;
    // Recipient address texts, any number of addresses per line; every address gets its own RCPT TO.
    std::vector<std::string> MailTo;
    // The message as lines without line ends. A line that is exactly "." is changed to "," here as it is
    // sent; every other line keeps its text.
    std::vector<std::string> MailText;

    // Delivers MailText from MailFrom to every address of MailTo through Hostname; does nothing when any of
    // the three is empty.
    void Action() override;

    // The name sent with HELO or EHLO, taken at the start of every Action.
    const std::string& LocalHost() const { return localHost_; }
    // The local host's name as this connection looks it up: within its time limit and its cancel signal.
    std::string LookUpLocalHost() const;
    // The code and the text of the first line of the last reply. After Action they hold the server's
    // answer to the message, or the refusal that ended the dialogue.
    int32_t ReplyCode() const { return replyCode_; }
    const std::string& ReplyText() const { return replyText_; }

protected:
    // Reads one reply, with its continuation lines, into ReplyCode and ReplyText.
    void ReadReply();

private:
    bool Converse(const TServerAddress& server);
    bool GreetSecurely(const TServerAddress& server);
    bool Offers(const std::string& keyword) const;
    std::vector<std::string> AuthMechanisms() const;
    void Authenticate(const std::string& name);
    void SendSecret(const std::string& line, const std::string& traced);
    bool Accepted(const std::string& command);
    bool AnyRecipientAccepted();
    void SendMessageText();
    void Quit();
    EProtocolError LoginRefusal(const std::string& name) const;
    // "554 5.7.1 text": the last reply's code and first line, as the user reads it.
    std::string Reply() const;

    std::string localHost_;
    // What a refusal of the dialogue's present step stands for: the sender, the recipients, the message.
    TFailureKind refused_ = TFailureKind::CommandRefused;
    int32_t replyCode_ = 0;
    std::string replyText_;
    std::vector<std::string> replyLines_; // the last reply, each line without its code
};
