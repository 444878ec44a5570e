// The harness itself, through plain sockets: the real servers of scripts/mail-servers answer as the mail
// components will see them, and MailServers controls what they hold.
#include "support/mail_servers.h"

#include "net/errors.h"
#include "net/tls.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <initializer_list>
#include <iterator>
#include <memory>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

// Tests the mail servers from the client's side: a test drives accounts, messages and server state
// through MailServers, then checks the effect over real POP3, SMTP and IMAP connections.
// LineClient moves bytes, cuts them into lines and can switch to TLS in mid-connection; ImapClient
// puts tagged commands on top of it, and the POP3 and SMTP dialogues use LineClient directly.
// Replies must be read in the order the server sends them, because one unread line shifts the
// answers that follow. Transport trouble after the connection is made surfaces as an exception,
// which fails the running test.
constexpr std::chrono::seconds kLimit{10};

// One TCP connection that talks in CR LF lines, in plain text or inside TLS; every wait is bounded by
// kLimit, so a silent server fails the test instead of hanging it.
class LineClient {
public:
    // Connects, or leaves the client closed with Error() telling why.
    explicit LineClient(std::uint16_t port, const char* host = MailServers::kHost) {
        fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        // Throwing here leaks nothing: the destructor does not run for a half-built object, but no
        // descriptor exists yet.
        if (fd_ < 0)
            throw std::runtime_error(std::string("socket: ") + std::strerror(errno));
        // Ten seconds and no microseconds. The limits are set before connect because on Linux the
        // send timeout bounds connect as well.
        const timeval limit{kLimit.count(), 0};
        ::setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
        ::setsockopt(fd_, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        // The port goes on the wire in network byte order, so it is converted from the host's.
        address.sin_port = htons(port);
        ::inet_pton(AF_INET, host, &address.sin_addr);
        if (::connect(fd_, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
            // Saved before close, which may itself change errno.
            error_ = errno;
            ::close(fd_);
            // Marks the client as closed, so that Connected() answers false and the destructor
            // does not close the descriptor a second time.
            fd_ = -1;
        }
    }
    // Members are destroyed only after the destructor's body, so without the explicit reset the
    // TLS session would still be alive when its socket is closed.
    ~LineClient() {
        tls_.reset(); // its goodbye goes out on the socket
        if (fd_ >= 0)
            ::close(fd_);
    }
    // A copy would close the same descriptor twice. Declaring these also leaves the class without
    // a move, so a client, and an ImapClient holding one, is passed around by reference or
    // pointer.
    LineClient(const LineClient&) = delete;
    LineClient& operator=(const LineClient&) = delete;

    bool Connected() const { return fd_ >= 0; }
    int Error() const { return error_; }

    // From here on everything goes inside TLS; the certificate must chain to the test authority and name
    // `name`.
    void StartTls(const std::string& name) {
        // The temporary MailServers is there just to ask for the path of the authority's
        // certificate. Once tls_ is set, Send and ReadLineOrEnd go through it, so the plain part
        // of the dialogue must be finished by then.
        tls_ = std::make_unique<tls::TSession>(fd_, name, MailServers().CertificateAuthority().string(),
                                               kLimit, nullptr);
    }

    void Send(const std::string& bytes) {
        if (tls_) {
            if (tls_->Send(bytes.data(), bytes.size(), kLimit, nullptr) < 0)
                throw std::runtime_error(std::string("TLS send: ") + std::strerror(errno));
            return;
        }
        // The kernel may take only part of the bytes: if 4 of 10 are accepted, the next round
        // sends from offset 4. An empty string sends nothing.
        std::size_t done = 0;
        while (done < bytes.size()) {
            // Without MSG_NOSIGNAL, writing to a connection the server has closed would raise
            // SIGPIPE and end the whole test program instead of returning an error.
            const ssize_t n = ::send(fd_, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
            if (n <= 0)
                throw std::runtime_error(std::string("send: ") + std::strerror(errno));
            done += static_cast<std::size_t>(n);
        }
    }

    // The next line without its CR LF, or nothing once the server has closed the connection.
    std::optional<std::string> ReadLineOrEnd() {
        // The buffer is searched before the socket is read, since one receive may bring several
        // lines. Reading first could wait for data the server has no reason to send.
        for (;;) {
            if (const auto end = buffer_.find("\r\n"); end != std::string::npos) {
                std::string line = buffer_.substr(0, end);
                // With "+OK\r\n1 32\r\n" in the buffer, end is 3: the line is "+OK", 5 bytes are
                // removed, and "1 32\r\n" stays for the next call. A bare LF does not end a line.
                buffer_.erase(0, end + 2);
                return line;
            }
            char chunk[4096];
            const long n = tls_ ? tls_->Receive(chunk, sizeof chunk, kLimit, nullptr)
                                : ::recv(fd_, chunk, sizeof chunk, 0);
            // Only a close between two lines counts as an orderly end. A close with half a line in
            // the buffer falls through to the exception below, as does a timeout, which makes recv
            // return -1.
            if (n == 0 && buffer_.empty())
                return std::nullopt;
            if (n <= 0)
                throw std::runtime_error("connection cut or silent; so far: " + buffer_);
            buffer_.append(chunk, static_cast<std::size_t>(n));
        }
    }

    // For dialogues where a line is due: here a closed connection is an error, while ReadLineOrEnd
    // reports it as a normal outcome.
    std::string ReadLine() {
        if (auto line = ReadLineOrEnd())
            return *line;
        throw std::runtime_error("connection closed");
    }

    // Sends one command line and returns the reply's first line.
    std::string Command(const std::string& line) {
        // The line is passed without its CR LF. If the answer has several lines, the caller must
        // read the rest before sending the next command.
        Send(line + "\r\n");
        return ReadLine();
    }

    // The lines of a POP3 multi-line answer, up to the lone dot, dot-unstuffed.
    std::vector<std::string> ReadMultiLine() {
        std::vector<std::string> lines;
        // The end is recognised before the stuffing is undone, so a content line consisting of one
        // dot, sent as "..", is kept as "." and does not end the list. Call this only after a
        // positive reply: after -ERR no list follows, and the read would wait until the limit.
        for (std::string line = ReadLine(); line != "."; line = ReadLine())
            lines.push_back(line.starts_with(".") ? line.substr(1) : line);
        return lines;
    }

private:
    // -1 while there is no connection.
    int fd_ = -1;
    // The errno of a failed connect; 0 otherwise.
    int error_ = 0;
    // Null while the connection is in plain text. It works on fd_ and so must go before the
    // descriptor does.
    std::unique_ptr<tls::TSession> tls_;
    // Bytes received but not yet returned as lines. It may hold the start of a later line.
    std::string buffer_;
};

// Gives a braced list a type, so that it can stand as an argument of EXPECT_EQ, which cannot
// deduce one from bare braces.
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
    // The order matters too: messages are listed as they were delivered.
    EXPECT_EQ(servers.Messages(user), Lines({firstId, secondId}));

    {
        LineClient pop3(MailServers::kPop3Port);
        ASSERT_TRUE(pop3.Connected()) << std::strerror(pop3.Error());
        EXPECT_TRUE(pop3.ReadLine().starts_with("+OK"));
        EXPECT_TRUE(pop3.Command("USER " + user).starts_with("+OK"));
        // The first five bytes of the password must not be enough. The refusal leaves the
        // connection open, and the next attempt begins again with USER.
        EXPECT_TRUE(pop3.Command("PASS " + kCzechPassword.substr(0, 5)).starts_with("-ERR"));
        EXPECT_TRUE(pop3.Command("USER " + user).starts_with("+OK"));
        ASSERT_TRUE(pop3.Command("PASS " + kCzechPassword).starts_with("+OK"));
        ASSERT_TRUE(pop3.Command("LIST").starts_with("+OK"));
        // The second message counts 12 + 2 + 2 + 4 + 2 = 22 bytes: its lines already end in CR LF,
        // and the dot that is doubled on the wire is counted once.
        EXPECT_EQ(pop3.ReadMultiLine(), Lines({"1 32", "2 22"}));
        ASSERT_TRUE(pop3.Command("RETR 1").starts_with("+OK"));
        EXPECT_EQ(pop3.ReadMultiLine(), Lines({"From: alarm@example.cz", "", "Ahoj"}));
        ASSERT_TRUE(pop3.Command("RETR 2").starts_with("+OK"));
        // The server sends "..dot"; ReadMultiLine takes the extra dot away.
        EXPECT_EQ(pop3.ReadMultiLine(), Lines({"Subject: two", "", ".dot"}));
        EXPECT_TRUE(pop3.Command("QUIT").starts_with("+OK"));
    }

    // The POP3 session above has been closed with QUIT and by leaving its block, so the message is
    // removed between sessions.
    servers.DeleteMessage(user, firstId);
    EXPECT_EQ(servers.Messages(user), Lines({secondId}));
    // An id that is already gone is an error, not a silent success.
    EXPECT_THROW(servers.DeleteMessage(user, firstId), std::runtime_error);
    {
        LineClient pop3(MailServers::kPop3Port);
        ASSERT_TRUE(pop3.Connected()) << std::strerror(pop3.Error());
        pop3.ReadLine();
        pop3.Command("USER " + user);
        ASSERT_TRUE(pop3.Command("PASS " + kCzechPassword).starts_with("+OK"));
        ASSERT_TRUE(pop3.Command("LIST").starts_with("+OK"));
        // Message numbers belong to a session and start at 1 without gaps, so the remaining
        // message, formerly number 2, is now number 1.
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

// A rewritten message keeps its UIDL and is listed with its new size, again and again; the others stay
// as they were.
TEST(MailServersTest, RewrittenMessageKeepsItsUidlAndShowsItsNewSize) {
    MailServers servers;
    const std::string user = "rewritten";
    servers.CreateAccount(user, kCzechPassword);
    const std::string firstId = servers.Deliver(user, "Subject: one\r\n\r\nbody\r\n");
    servers.Deliver(user, "Subject: two\r\n\r\nbody\r\n");
    // Opens a new session on each call, because a POP3 session works with the mailbox as it was at
    // login. The result for two messages is six lines: 0 and 1 from LIST, 2 and 3 from UIDL, 4 and
    // 5 the first message's header and the empty line after it. The checks are EXPECT because
    // ASSERT needs a function that returns void.
    const auto listing = [&] {
        LineClient pop3(MailServers::kPop3Port);
        EXPECT_TRUE(pop3.Connected()) << std::strerror(pop3.Error());
        pop3.ReadLine();
        pop3.Command("USER " + user);
        EXPECT_TRUE(pop3.Command("PASS " + kCzechPassword).starts_with("+OK"));
        EXPECT_TRUE(pop3.Command("LIST").starts_with("+OK"));
        std::vector<std::string> lines = pop3.ReadMultiLine();
        EXPECT_TRUE(pop3.Command("UIDL").starts_with("+OK"));
        const std::vector<std::string> ids = pop3.ReadMultiLine();
        lines.insert(lines.end(), ids.begin(), ids.end());
        EXPECT_TRUE(pop3.Command("TOP 1 0").starts_with("+OK"));
        const std::vector<std::string> header = pop3.ReadMultiLine();
        lines.insert(lines.end(), header.begin(), header.end());
        EXPECT_TRUE(pop3.Command("QUIT").starts_with("+OK"));
        return lines;
    };
    const std::vector<std::string> before = listing();
    // Must be fatal: the indexes used below rely on all six lines being there.
    ASSERT_EQ(before.size(), 6u);
    EXPECT_EQ(before[0], "1 22");
    EXPECT_EQ(before[4], "Subject: one");
    // The message first grows from 22 to 34 bytes and then shrinks back to 22, so a size
    // remembered from an earlier listing would show in either direction.
    for (const char* subject : {"one, now longer", "one"}) {
        SCOPED_TRACE(subject);
        const std::string text = "Subject: " + std::string(subject) + "\r\n\r\nbody\r\n";
        servers.RewriteMessage(user, firstId, text);
        const std::vector<std::string> after = listing();
        ASSERT_EQ(after.size(), 6u);
        EXPECT_EQ(after[0], "1 " + std::to_string(text.size()));
        // The second message's size; its UIDL is checked at index 3.
        EXPECT_EQ(after[1], before[1]);
        EXPECT_EQ(after[2], before[2]) << "the same UIDL";
        EXPECT_EQ(after[3], before[3]);
        EXPECT_EQ(after[4], "Subject: " + std::string(subject));
    }
    EXPECT_THROW(servers.RewriteMessage(user, "no-such-message", "x"), std::runtime_error);
}

// Sends one message through the SMTP server and expects every reply to be positive.
void SendMail(const std::string& from, const std::vector<std::string>& recipients, const std::string& body) {
    // The fatal check below leaves only this function: a calling test goes on and fails later for
    // want of the mail.
    LineClient smtp(MailServers::kSmtpPort);
    ASSERT_TRUE(smtp.Connected()) << std::strerror(smtp.Error());
    EXPECT_TRUE(smtp.ReadLine().starts_with("220"));
    EXPECT_TRUE(smtp.Command("HELO pipster.test").starts_with("250"));
    EXPECT_TRUE(smtp.Command("MAIL FROM:<" + from + ">").starts_with("250"));
    for (const std::string& recipient : recipients)
        EXPECT_TRUE(smtp.Command("RCPT TO:<" + recipient + ">").starts_with("250"));
    // 354 is an intermediate reply: the server now takes lines as data until a lone dot.
    EXPECT_TRUE(smtp.Command("DATA").starts_with("354"));
    // Command adds the CR LF after the dot, which makes the terminator. The body must therefore
    // end in CR LF itself, or the dot would not stand alone, and its lines that begin with a dot
    // must come already doubled.
    EXPECT_TRUE(smtp.Command(body + ".").starts_with("250"));
    EXPECT_TRUE(smtp.Command("QUIT").starts_with("221"));
}

TEST(MailServersTest, SmtpServerStoresEnvelopeAndExactData) {
    MailServers servers;
    // The count of exactly one mail below holds only if nothing is left over from before.
    servers.ClearReceived();
    // A dot-stuffed line, a bare LF inside a line and a Windows-1250 byte: kept as sent, the stuffing
    // undone.
    SendMail("alarm@example.cz", {"420777123456@sms.example.cz", "second@example.cz"},
             "Subject: Nov\xe1 zpr\xe1va\r\n\r\n..starts with a dot\r\nbare\nLF\r\n");

    const auto mails = servers.WaitForReceived(1);
    ASSERT_EQ(mails.size(), 1u);
    EXPECT_EQ(mails[0].mailFrom, "alarm@example.cz");
    EXPECT_EQ(mails[0].rcptTo, Lines({"420777123456@sms.example.cz", "second@example.cz"}));
    // Of the two leading dots one remains, while the bare LF and the byte \xe1 come through
    // unchanged.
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
        // The exact error tells a closed port from a server that is merely silent, which would end
        // in a timeout.
        EXPECT_EQ(smtp.Error(), ECONNREFUSED);
    }
    servers.StartSmtpServer();
    SendMail("a@example.cz", {"b@example.cz"}, "after the restart\r\n");
    const auto mails = servers.WaitForReceived(1);
    ASSERT_EQ(mails.size(), 1u);
    EXPECT_EQ(mails[0].data, "after the restart\r\n");

    const std::string user = "Restart";
    // Created before the stop, so the login further down also shows that accounts outlive a
    // restart.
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
    // One message of 3 bytes: "x", CR and LF.
    EXPECT_EQ(pop3.Command("STAT"), "+OK 1 3");
    // The same Dovecot serves IMAP: it stopped and started with POP3.
    servers.StopPop3Server();
    // The POP3 session opened above is still logged in here, so the server is stopped with a
    // client connected, and new connections must be refused all the same.
    for (const std::uint16_t port : {MailServers::kImapPort, MailServers::kImapTlsPort}) {
        LineClient imap(port);
        EXPECT_FALSE(imap.Connected()) << port;
        EXPECT_EQ(imap.Error(), ECONNREFUSED) << port;
    }
    servers.StartPop3Server();
    LineClient imap(MailServers::kImapPort);
    ASSERT_TRUE(imap.Connected()) << std::strerror(imap.Error());
    EXPECT_TRUE(imap.ReadLine().starts_with("* OK"));
}

// An IMAP dialogue: tagged commands, and every line of their replies.
class ImapClient {
public:
    // Connects and reads the greeting; `tlsName` set: inside TLS from the first byte, verified for it.
    ImapClient(std::uint16_t port, const char* host, std::optional<std::string> tlsName = std::nullopt)
        : line_(port, host) {
        // LineClient only records a failed connect; here it becomes an exception, so a constructed
        // ImapClient always had a connection and a greeting.
        if (!line_.Connected())
            throw std::runtime_error(std::string("connect: ") + std::strerror(line_.Error()));
        // The handshake must come before the first read, since on the TLS port the greeting itself
        // is encrypted.
        if (tlsName)
            line_.StartTls(*tlsName);
        greeting_ = line_.ReadLine();
    }

    const std::string& Greeting() const { return greeting_; }
    // For what Command cannot express: switching to TLS, and IDLE, whose tagged reply comes only
    // after DONE.
    LineClient& Line() { return line_; }

    // Sends one command and returns the lines of its reply, the tagged one last.
    std::vector<std::string> Command(const std::string& command) {
        // Tags run a1, a2 and so on. Tests that send IDLE by hand use the tag "i", which cannot
        // collide with them.
        const std::string tag = "a" + std::to_string(++tags_);
        line_.Send(tag + " " + command + "\r\n");
        std::vector<std::string> lines;
        // Untagged lines come first and the tagged one closes the reply. The space after the tag
        // matters: without it "a1" would also match a line tagged "a10".
        do
            lines.push_back(line_.ReadLine());
        while (!lines.back().starts_with(tag + " "));
        // "a1 OK done" becomes "OK done", so callers compare the status without knowing the tag.
        lines.back().erase(0, tag.size() + 1);
        return lines;
    }

    // The tagged reply of LOGIN.
    std::string Login(const std::string& user, const std::string& password) {
        // The quotes allow spaces, as in "tajne heslo". Nothing is escaped, so neither value may
        // contain a quote or a backslash.
        return Command("LOGIN \"" + user + "\" \"" + password + "\"").back();
    }

private:
    LineClient line_;
    std::string greeting_;
    int tags_ = 0;
};

// The capabilities a line lists: "* CAPABILITY ..." or a "[CAPABILITY ...]" response code.
std::vector<std::string> Capabilities(const std::string& line) {
    // Stays empty if the line has neither form. A check that a capability is absent would then
    // pass for nothing, which is why such tests first look for IMAP4rev1.
    std::string list;
    // 13 is the length of "* CAPABILITY " and 12 that of "[CAPABILITY ". For "OK [CAPABILITY IDLE]
    // in", code is 3 and the bracket is at 19, so 19 - 3 - 12 = 4 characters are taken from 15:
    // "IDLE".
    if (line.starts_with("* CAPABILITY "))
        list = line.substr(13);
    else if (const auto code = line.find("[CAPABILITY "); code != std::string::npos)
        list = line.substr(code + 12, line.find(']', code) - code - 12);
    std::istringstream words(list);
    return {std::istream_iterator<std::string>(words), std::istream_iterator<std::string>()};
}

bool Lists(const std::vector<std::string>& capabilities, const std::string& capability) {
    // Whole words are compared, with case, so a longer name that merely contains the capability
    // does not count.
    return std::find(capabilities.begin(), capabilities.end(), capability) != capabilities.end();
}

// The capabilities of a CAPABILITY command's reply.
std::vector<std::string> AskCapabilities(ImapClient& imap) {
    const auto reply = imap.Command("CAPABILITY");
    EXPECT_TRUE(reply.back().starts_with("OK"));
    // The list is taken from the first line of the reply, the untagged one; the tagged line
    // carries just the status.
    return Capabilities(reply.front());
}

TEST(MailServersTest, ImapWithTlsGreetsAndLogsIn) {
    MailServers servers;
    const std::string user = "imap.tls";
    servers.CreateAccount(user, "tajne heslo");
    // Both connections go to the same address; only the name the certificate is verified for
    // differs. It has to cover the DNS name and the IP address alike.
    for (const char* name : {MailServers::kCertifiedName, MailServers::kHost}) {
        ImapClient imap(MailServers::kImapTlsPort, MailServers::kHost, name);
        EXPECT_TRUE(imap.Greeting().starts_with("* OK [CAPABILITY IMAP4rev1 ")) << imap.Greeting();
        EXPECT_TRUE(Lists(Capabilities(imap.Greeting()), "IDLE"));
        // A wrong password earns a tagged NO and leaves the connection usable: the correct login
        // follows on the same one.
        EXPECT_TRUE(imap.Login(user, "tajne").starts_with("NO ")) << name;
        const std::string loggedIn = imap.Login(user, "tajne heslo");
        EXPECT_TRUE(loggedIn.starts_with("OK ")) << loggedIn;
        EXPECT_TRUE(Lists(Capabilities(loggedIn), "IDLE")) << loggedIn;
        EXPECT_TRUE(imap.Command("LOGOUT").back().starts_with("OK"));
    }
}

TEST(MailServersTest, ImapWithTlsShowsTheRefusedCertificatesOnTheirAddresses) {
    // The address serves both as the place to connect to and as the name to verify.
    for (const char* host :
         {MailServers::kWrongNameHost, MailServers::kExpiredHost, MailServers::kSelfSignedHost}) {
        try {
            ImapClient imap(MailServers::kImapTlsPort, host, host);
            // Reached only if the constructor returned, that is, if the handshake went through and
            // a greeting was read.
            ADD_FAILURE() << host << " accepted: " << imap.Greeting();
        } catch (const ETcpIpError& error) {
            EXPECT_TRUE(std::string(error.what())
                            .starts_with(std::string("The certificate of ") + host + " was refused: "))
                << error.what();
        }
    }
}

TEST(MailServersTest, ImapOnThePlainPortOffersStartTls) {
    MailServers servers;
    const std::string user = "imap.starttls";
    servers.CreateAccount(user, "heslo");
    ImapClient imap(MailServers::kImapPort, MailServers::kHost);
    EXPECT_TRUE(Lists(Capabilities(imap.Greeting()), "STARTTLS")) << imap.Greeting();
    EXPECT_TRUE(Lists(AskCapabilities(imap), "STARTTLS"));
    // Command has read the tagged OK by the time it returns, so the next bytes on the socket
    // belong to the handshake. Without that OK the server would not be ready for one, hence the
    // fatal check.
    ASSERT_TRUE(imap.Command("STARTTLS").back().starts_with("OK"));
    imap.Line().StartTls(MailServers::kCertifiedName);
    // Asked anew, because capabilities learned before TLS no longer hold: STARTTLS must be gone,
    // and logging in with a plain password is offered.
    const auto inside = AskCapabilities(imap);
    EXPECT_FALSE(Lists(inside, "STARTTLS"));
    EXPECT_TRUE(Lists(inside, "AUTH=PLAIN"));
    EXPECT_TRUE(imap.Login(user, "heslo").starts_with("OK "));
}

TEST(MailServersTest, NoIdleHostListsNoIdleBeforeOrAfterTheLogin) {
    MailServers servers;
    const std::string user = "imap.noidle";
    servers.CreateAccount(user, "heslo");
    // Tried on the TLS port and on the plain one, since each sends its own greeting.
    for (const bool tls : {true, false}) {
        ImapClient imap(tls ? MailServers::kImapTlsPort : MailServers::kImapPort, MailServers::kNoIdleHost,
                        tls ? std::optional<std::string>(MailServers::kNoIdleHost) : std::nullopt);
        const auto greeting = Capabilities(imap.Greeting());
        // Shows that a capability list was really found, so that the missing IDLE below means
        // something.
        EXPECT_TRUE(Lists(greeting, "IMAP4rev1")) << imap.Greeting();
        EXPECT_FALSE(Lists(greeting, "IDLE")) << imap.Greeting();
        EXPECT_FALSE(Lists(AskCapabilities(imap), "IDLE"));
        const std::string loggedIn = imap.Login(user, "heslo");
        ASSERT_TRUE(loggedIn.starts_with("OK ")) << loggedIn;
        EXPECT_FALSE(Lists(Capabilities(loggedIn), "IDLE")) << loggedIn;
        // A server may announce a different list after login, so the command is repeated and not
        // just the login reply examined.
        const auto after = AskCapabilities(imap);
        EXPECT_TRUE(Lists(after, "IMAP4rev1"));
        EXPECT_FALSE(Lists(after, "IDLE"));
    }
}

TEST(MailServersTest, NoStartTlsHostOffersNoStartTls) {
    ImapClient imap(MailServers::kImapPort, MailServers::kNoStartTlsHost);
    const auto greeting = Capabilities(imap.Greeting());
    EXPECT_TRUE(Lists(greeting, "IMAP4rev1")) << imap.Greeting();
    EXPECT_FALSE(Lists(greeting, "STARTTLS")) << imap.Greeting();
    EXPECT_FALSE(Lists(AskCapabilities(imap), "STARTTLS"));
    // Leaving STARTTLS out of the list is not enough: the command itself must be turned down as
    // well.
    EXPECT_FALSE(imap.Command("STARTTLS").back().starts_with("OK"));
}

// Logged in over TLS with INBOX selected.
std::unique_ptr<ImapClient> OpenInbox(const std::string& user, const std::string& password) {
    // On the heap because an ImapClient can be neither copied nor moved.
    auto imap = std::make_unique<ImapClient>(MailServers::kImapTlsPort, MailServers::kHost,
                                             MailServers::kCertifiedName);
    // Not fatal, since the function returns a value: after a failed login the caller still gets
    // the client, with the failure recorded.
    EXPECT_TRUE(imap->Login(user, password).starts_with("OK "));
    EXPECT_TRUE(imap->Command("SELECT INBOX").back().starts_with("OK"));
    return imap;
}

TEST(MailServersTest, IdleReportsADeliveredMessageLongBeforeDovecotsOwnLook) {
    MailServers servers;
    const std::string user = "imap.idle";
    servers.CreateAccount(user, "heslo");
    const auto imap = OpenInbox(user, "heslo");
    // Sent by hand: Command would wait for the tagged reply, which does not come until DONE.
    imap->Line().Send("i IDLE\r\n");
    ASSERT_TRUE(imap->Line().ReadLine().starts_with("+ ")) << "IDLE not accepted";
    // Taken before the delivery, so the measured time includes storing the message.
    const auto delivered = std::chrono::steady_clock::now();
    servers.Deliver(user, "Subject: push\r\n\r\nText\r\n");
    // Each line read waits at most kLimit. Inotify tells Dovecot at once (a few milliseconds here);
    // without it, Dovecot would look at the Maildir only every 30 s.
    while (imap->Line().ReadLine() != "* 1 EXISTS") {
    }
    const auto latency = std::chrono::steady_clock::now() - delivered;
    // Needed besides kLimit, which bounds each single read at 10 s and not the whole wait.
    EXPECT_LT(latency, std::chrono::seconds(5));
    RecordProperty("latency_us",
                   static_cast<int>(std::chrono::duration_cast<std::chrono::microseconds>(latency).count()));
    // DONE carries no tag; the server answers it with the tag of the IDLE it ends. Untagged lines
    // may still come before that answer and are skipped.
    imap->Line().Send("DONE\r\n");
    std::string done;
    do
        done = imap->Line().ReadLine();
    while (!done.starts_with("i "));
    EXPECT_TRUE(done.starts_with("i OK")) << done;
}

// Dovecot's LMTP delivers into either store; IDLE tells of it as of a Maildir file, and POP3 serves it with
// Dovecot's trace lines first. An indexed account has no Maildir to put files into.
TEST(MailServersTest, LmtpDeliversIntoEitherStoreAndIdleTellsOfIt) {
    MailServers servers;
    for (const auto store : {MailServers::Store::Maildir, MailServers::Store::Indexed}) {
        // A separate account for each store, so that each round starts with an empty mailbox and
        // its message is number 1.
        const std::string user = store == MailServers::Store::Maildir ? "lmtp.maildir" : "lmtp.indexed";
        servers.CreateAccount(user, "heslo", store);
        {
            ImapClient imap(MailServers::kImapTlsPort, MailServers::kHost, MailServers::kCertifiedName);
            ASSERT_TRUE(imap.Login(user, "heslo").starts_with("OK "));
            // Opens the mailbox read-only; IDLE works in it just as after SELECT.
            ASSERT_TRUE(imap.Command("EXAMINE INBOX").back().starts_with("OK"));
            imap.Line().Send("i IDLE\r\n");
            ASSERT_TRUE(imap.Line().ReadLine().starts_with("+ ")) << "IDLE not accepted";
            // LF line ends and a line that begins with a dot arrive as CR LF lines, the dot kept.
            servers.DeliverThroughLmtp(user, "Subject: lmtp\n\n.dot\nend");
            while (imap.Line().ReadLine() != "* 1 EXISTS") {
            }
            imap.Line().Send("DONE\r\n");
        }
        LineClient pop3(MailServers::kPop3Port);
        ASSERT_TRUE(pop3.Connected()) << std::strerror(pop3.Error());
        pop3.ReadLine();
        pop3.Command("USER " + user);
        ASSERT_TRUE(pop3.Command("PASS heslo").starts_with("+OK"));
        // Compares only the message count, because the size depends on the trace lines added on
        // delivery.
        EXPECT_EQ(pop3.Command("STAT").substr(0, 6), "+OK 1 ");
        ASSERT_TRUE(pop3.Command("RETR 1").starts_with("+OK"));
        const std::vector<std::string> lines = pop3.ReadMultiLine();
        // One trace line and the four lines of the message are the least there can be; it also
        // keeps lines.end() - 4 inside the vector.
        ASSERT_GE(lines.size(), 5u);
        EXPECT_EQ(lines.front(), "Return-Path: <>");
        EXPECT_EQ(std::vector<std::string>(lines.end() - 4, lines.end()),
                  Lines({"Subject: lmtp", "", ".dot", "end"}));
        pop3.Command("QUIT");
        if (store == MailServers::Store::Indexed) {
            EXPECT_THROW(servers.Deliver(user, "Subject: file\r\n\r\n"), std::runtime_error);
        }
    }
}

TEST(MailServersTest, KickImapEndsAnIdleSession) {
    MailServers servers;
    const std::string user = "imap.kick", other = "imap.kick.other";
    servers.CreateAccount(user, "heslo");
    servers.CreateAccount(other, "heslo");
    const auto imap = OpenInbox(user, "heslo");
    // A second user's session, to show that the kick reaches only the account it names.
    const auto untouched = OpenInbox(other, "heslo");
    imap->Line().Send("i IDLE\r\n");
    ASSERT_TRUE(imap->Line().ReadLine().starts_with("+ "));
    servers.KickImap(user);
    // A goodbye, then the end of the connection.
    std::optional<std::string> line;
    // Remembers a goodbye seen on any line, as it need not be the last one before the end. If the
    // server kept the connection open in silence, the read would throw after kLimit.
    bool bye = false;
    while ((line = imap->Line().ReadLineOrEnd()))
        bye = bye || line->starts_with("* BYE");
    EXPECT_TRUE(bye);
    EXPECT_TRUE(untouched->Command("NOOP").back().starts_with("OK"));
    // Nothing left to end.
    EXPECT_THROW(servers.KickImap(user), std::runtime_error);
    // The account's next session is served as usual.
    EXPECT_TRUE(OpenInbox(user, "heslo")->Command("LOGOUT").back().starts_with("OK"));
}

TEST(MailServersTest, Pop3AndImapSeeTheSameMailbox) {
    MailServers servers;
    const std::string user = "pop3.imap";
    servers.CreateAccount(user, "heslo");
    servers.Deliver(user, "From: alarm@example.cz\n\nAhoj\n");
    servers.Deliver(user, "Subject: two\r\n\r\n.dot\r\n");
    {
        LineClient pop3(MailServers::kPop3Port);
        ASSERT_TRUE(pop3.Connected()) << std::strerror(pop3.Error());
        pop3.ReadLine();
        pop3.Command("USER " + user);
        ASSERT_TRUE(pop3.Command("PASS heslo").starts_with("+OK"));
        ASSERT_TRUE(pop3.Command("LIST").starts_with("+OK"));
        EXPECT_EQ(pop3.ReadMultiLine(), Lines({"1 32", "2 22"}));
        pop3.Command("QUIT");
    }
    const auto imap = OpenInbox(user, "heslo");
    // OpenInbox has already selected INBOX but drops the reply; opening it again brings the line
    // with the message count.
    const auto selected = imap->Command("EXAMINE INBOX");
    EXPECT_NE(std::find(selected.begin(), selected.end(), "* 2 EXISTS"), selected.end());
    auto sizes = imap->Command("FETCH 1:* RFC822.SIZE");
    // Two FETCH lines and the tagged one, which is checked and removed before the comparison.
    ASSERT_EQ(sizes.size(), 3u);
    EXPECT_TRUE(sizes.back().starts_with("OK"));
    sizes.pop_back();
    // The same 32 and 22 as in the POP3 listing: both protocols count a bare LF as CR LF.
    EXPECT_EQ(sizes, Lines({"* 1 FETCH (RFC822.SIZE 32)", "* 2 FETCH (RFC822.SIZE 22)"}));
}

} // namespace
