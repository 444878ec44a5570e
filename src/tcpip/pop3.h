#pragma once

#include "tcpip/tcpip.h"

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

// One line of the latest LIST reply, with the header values the scan found for it.
struct t_reply {
    int32_t Number = 0;
    int32_t Size = 0;
    std::string FromHeader;
    std::string SubjectHeader;
};

// Reads the state of one POP3 mailbox: Login (USER, PASS, LIST), ScanHeaders (TOP n 1 per message, one
// summary line each) and Logout (QUIT). It never changes the mailbox. Hostname is the server field
// (server_address.h): with TLS the same dialogue runs inside it, after STLS where the field asks for it.
// Raises ETcpIpError and ESocketError (connection), EProtocolError (a reply that is not "+OK": 500 for
// "-ERR", 999 for anything else), and ETcpIpError when the connection ends in the middle of a reply or a
// LIST line is not two integers: a half-read list or header is never taken as complete. A malformed field,
// a refused STLS or a failed TLS handshake raise ETcpIpError before USER.
class T_Pop3 : public T_TcpIp {
public:
    static constexpr std::string_view PipeliningCapability = "PIPELINING";
    // How many TOP commands may wait for their replies at once on a server that pipelines: enough to keep a
    // slow link busy, few enough that the replies in flight stay within the socket buffers.
    static constexpr std::ptrdiff_t PipelineDepth = 64;

    explicit T_Pop3(TComponent* owner);
    ~T_Pop3() override;

    std::string UserName;
    std::string Password;
    std::vector<t_reply> Messages; // empty whenever the component is closed
    std::vector<std::string> Summaries;
    int32_t NumberOfMails() const { return numberOfMails_; }

    void Action() override;
    void Login() override;
    // Says QUIT when connected, then closes and frees Messages even when QUIT was refused; the refusal is
    // raised afterwards, so that the next Login starts clean.
    void Logout() override;
    // One summary line per entry of Messages, in their order; a message whose TOP is refused gets the
    // refused line and the scan goes on. With more than one message it asks CAPA first, and a server that
    // lists PIPELINING gets its TOP commands ahead of the replies, so the scan does not wait one round trip
    // per message.
    void ScanHeaders();
    // The lines of message `number` into Summaries, as they came (dots doubled by the server stay so).
    void Retrieve(int32_t number);
    void CheckReply();

private:
    // Reads the lines of a multi-line reply up to the closing "." and hands each to `take`.
    template <typename Take> void ReadMultiLine(const char* what, Take take);
    void UpgradeToTls();
    void ReadList();
    bool ServerPipelines();
    void RequestHeaders(std::vector<t_reply>::reverse_iterator first,
                        std::vector<t_reply>::reverse_iterator last);
    static std::string TopCommand(const t_reply& message);
    std::string ReadHeader(t_reply& message);

    int32_t numberOfMails_ = 0;
};
