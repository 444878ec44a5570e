// The harness itself, through plain sockets: the real servers of scripts/mail-servers answer as the mail
// components will see them, and MailServers controls what they hold.
#include "support/mail_servers.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <initializer_list>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

// One TCP connection to 127.0.0.1 that talks in CR LF lines; every wait is bounded by the socket's time
// limits, so a silent server fails the test instead of hanging it.
class LineClient {
public:
    // Connects, or leaves the client closed with Error() telling why.
    explicit LineClient(std::uint16_t port) {
        fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (fd_ < 0)
            throw std::runtime_error(std::string("socket: ") + std::strerror(errno));
        const timeval limit{10, 0};
        ::setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
        ::setsockopt(fd_, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(port);
        ::inet_pton(AF_INET, MailServers::kHost, &address.sin_addr);
        if (::connect(fd_, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
            error_ = errno;
            ::close(fd_);
            fd_ = -1;
        }
    }
    ~LineClient() {
        if (fd_ >= 0)
            ::close(fd_);
    }
    LineClient(const LineClient&) = delete;
    LineClient& operator=(const LineClient&) = delete;

    bool Connected() const { return fd_ >= 0; }
    int Error() const { return error_; }

    void Send(const std::string& bytes) {
        std::size_t done = 0;
        while (done < bytes.size()) {
            const ssize_t n = ::send(fd_, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
            if (n <= 0)
                throw std::runtime_error(std::string("send: ") + std::strerror(errno));
            done += static_cast<std::size_t>(n);
        }
    }

    // The next line without its CR LF.
    std::string ReadLine() {
        for (;;) {
            if (const auto end = buffer_.find("\r\n"); end != std::string::npos) {
                std::string line = buffer_.substr(0, end);
                buffer_.erase(0, end + 2);
                return line;
            }
            char chunk[4096];
            const ssize_t n = ::recv(fd_, chunk, sizeof chunk, 0);
            if (n <= 0)
                throw std::runtime_error("connection closed or silent; so far: " + buffer_);
            buffer_.append(chunk, static_cast<std::size_t>(n));
        }
    }

    // Sends one command line and returns the reply's first line.
    std::string Command(const std::string& line) {
        Send(line + "\r\n");
        return ReadLine();
    }

    // The lines of a POP3 multi-line answer, up to the lone dot, dot-unstuffed.
    std::vector<std::string> ReadMultiLine() {
        std::vector<std::string> lines;
        for (std::string line = ReadLine(); line != "."; line = ReadLine())
            lines.push_back(line.starts_with(".") ? line.substr(1) : line);
        return lines;
    }

private:
    int fd_ = -1;
    int error_ = 0;
    std::string buffer_;
};

std::vector<std::string> Lines(std::initializer_list<std::string> lines) {
    return lines;
}

// "Žluťoučký kůň úpěl: ódy" in Windows-1250, a colon included.
const std::string kCzechPassword = "\x8e"
                                   "lu\x9dou\xe8k\xfd k\xf9\xf2 \xfap\xecl: \xf3"
                                   "dy";

TEST(MailServersTest, Pop3ServesTheMessagesDeliveredToAnAccount) {
    MailServers servers;
    const std::string user = "jan.novak";
    servers.CreateAccount(user, kCzechPassword);
    // LF line ends: Dovecot counts each as CR LF, 3 more bytes than the file's 29.
    const std::string first = "From: alarm@example.cz\n\nAhoj\n";
    const std::string second = "Subject: two\r\n\r\n.dot\r\n";
    const std::string firstId = servers.Deliver(user, first);
    const std::string secondId = servers.Deliver(user, second);
    EXPECT_EQ(servers.Messages(user), Lines({firstId, secondId}));

    {
        LineClient pop3(MailServers::kPop3Port);
        ASSERT_TRUE(pop3.Connected()) << std::strerror(pop3.Error());
        EXPECT_TRUE(pop3.ReadLine().starts_with("+OK"));
        EXPECT_TRUE(pop3.Command("USER " + user).starts_with("+OK"));
        EXPECT_TRUE(pop3.Command("PASS " + kCzechPassword.substr(0, 5)).starts_with("-ERR"));
        EXPECT_TRUE(pop3.Command("USER " + user).starts_with("+OK"));
        ASSERT_TRUE(pop3.Command("PASS " + kCzechPassword).starts_with("+OK"));
        ASSERT_TRUE(pop3.Command("LIST").starts_with("+OK"));
        EXPECT_EQ(pop3.ReadMultiLine(), Lines({"1 32", "2 22"}));
        ASSERT_TRUE(pop3.Command("RETR 1").starts_with("+OK"));
        EXPECT_EQ(pop3.ReadMultiLine(), Lines({"From: alarm@example.cz", "", "Ahoj"}));
        ASSERT_TRUE(pop3.Command("RETR 2").starts_with("+OK"));
        EXPECT_EQ(pop3.ReadMultiLine(), Lines({"Subject: two", "", ".dot"}));
        EXPECT_TRUE(pop3.Command("QUIT").starts_with("+OK"));
    }

    servers.DeleteMessage(user, firstId);
    EXPECT_EQ(servers.Messages(user), Lines({secondId}));
    EXPECT_THROW(servers.DeleteMessage(user, firstId), std::runtime_error);
    {
        LineClient pop3(MailServers::kPop3Port);
        ASSERT_TRUE(pop3.Connected()) << std::strerror(pop3.Error());
        pop3.ReadLine();
        pop3.Command("USER " + user);
        ASSERT_TRUE(pop3.Command("PASS " + kCzechPassword).starts_with("+OK"));
        ASSERT_TRUE(pop3.Command("LIST").starts_with("+OK"));
        EXPECT_EQ(pop3.ReadMultiLine(), Lines({"1 22"}));
        pop3.Command("QUIT");
    }

    servers.RemoveAllMessages(user);
    EXPECT_TRUE(servers.Messages(user).empty());
    LineClient pop3(MailServers::kPop3Port);
    ASSERT_TRUE(pop3.Connected()) << std::strerror(pop3.Error());
    pop3.ReadLine();
    pop3.Command("USER " + user);
    ASSERT_TRUE(pop3.Command("PASS " + kCzechPassword).starts_with("+OK"));
    EXPECT_EQ(pop3.Command("STAT"), "+OK 0 0");
}

// Sends one message through the SMTP server and expects every reply to be positive.
void SendMail(const std::string& from, const std::vector<std::string>& recipients, const std::string& body) {
    LineClient smtp(MailServers::kSmtpPort);
    ASSERT_TRUE(smtp.Connected()) << std::strerror(smtp.Error());
    EXPECT_TRUE(smtp.ReadLine().starts_with("220"));
    EXPECT_TRUE(smtp.Command("HELO pipster.test").starts_with("250"));
    EXPECT_TRUE(smtp.Command("MAIL FROM:<" + from + ">").starts_with("250"));
    for (const std::string& recipient : recipients)
        EXPECT_TRUE(smtp.Command("RCPT TO:<" + recipient + ">").starts_with("250"));
    EXPECT_TRUE(smtp.Command("DATA").starts_with("354"));
    EXPECT_TRUE(smtp.Command(body + ".").starts_with("250"));
    EXPECT_TRUE(smtp.Command("QUIT").starts_with("221"));
}

TEST(MailServersTest, SmtpServerStoresEnvelopeAndExactData) {
    MailServers servers;
    servers.ClearReceived();
    // A dot-stuffed line, a bare LF inside a line and a Windows-1250 byte: kept as sent, the stuffing
    // undone.
    SendMail("alarm@example.cz", {"420777123456@sms.example.cz", "second@example.cz"},
             "Subject: Nov\xe1 zpr\xe1va\r\n\r\n..starts with a dot\r\nbare\nLF\r\n");

    const auto mails = servers.WaitForReceived(1);
    ASSERT_EQ(mails.size(), 1u);
    EXPECT_EQ(mails[0].mailFrom, "alarm@example.cz");
    EXPECT_EQ(mails[0].rcptTo, Lines({"420777123456@sms.example.cz", "second@example.cz"}));
    EXPECT_EQ(mails[0].data, "Subject: Nov\xe1 zpr\xe1va\r\n\r\n.starts with a dot\r\nbare\nLF\r\n");

    servers.ClearReceived();
    EXPECT_TRUE(servers.Received().empty());
}

TEST(MailServersTest, ServersRefuseConnectionsWhileStoppedAndServeAgainWhenStarted) {
    MailServers servers;
    servers.ClearReceived();
    servers.StopSmtpServer();
    {
        LineClient smtp(MailServers::kSmtpPort);
        EXPECT_FALSE(smtp.Connected());
        EXPECT_EQ(smtp.Error(), ECONNREFUSED);
    }
    servers.StartSmtpServer();
    SendMail("a@example.cz", {"b@example.cz"}, "after the restart\r\n");
    const auto mails = servers.WaitForReceived(1);
    ASSERT_EQ(mails.size(), 1u);
    EXPECT_EQ(mails[0].data, "after the restart\r\n");

    const std::string user = "Restart";
    servers.CreateAccount(user, "secret");
    servers.StopPop3Server();
    {
        LineClient pop3(MailServers::kPop3Port);
        EXPECT_FALSE(pop3.Connected());
        EXPECT_EQ(pop3.Error(), ECONNREFUSED);
    }
    servers.StartPop3Server();
    servers.Deliver(user, "x\r\n");
    LineClient pop3(MailServers::kPop3Port);
    ASSERT_TRUE(pop3.Connected()) << std::strerror(pop3.Error());
    EXPECT_TRUE(pop3.ReadLine().starts_with("+OK"));
    pop3.Command("USER " + user);
    ASSERT_TRUE(pop3.Command("PASS secret").starts_with("+OK"));
    EXPECT_EQ(pop3.Command("STAT"), "+OK 1 3");
}

} // namespace
