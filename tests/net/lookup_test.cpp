// Name lookups against a name server that never answers (inside scripts/mail-servers): each ends within
// the time limit of the connection that needs it, and at once when the program stops or the connection's
// cancel signal is raised.
#include "net/local_host_name.h"
#include "net/tcpip.h"
#include "submission/mail.h"
#include "submission/smtp.h"
#include "support/scripted_server.h"
#include "support/silent_name_server.h"

#include <gtest/gtest.h>

#include <sched.h>
#include <unistd.h>

#include <cstring>
#include <future>
#include <thread>

using namespace scripted;
using namespace std::chrono_literals;

namespace {

using Clock = std::chrono::steady_clock;

// Much shorter than the resolver's own retries (two of 5 s) and than the default limit.
constexpr auto kLimit = 500ms;
// What the wait may take beyond its limit on a busy machine (the sanitizer builds run beside other suites),
// still far below the resolver's own 10 s.
constexpr auto kSlack = 2s;

class Connection : public T_TcpIp {
public:
    explicit Connection(std::chrono::milliseconds limit) : T_TcpIp(nullptr) {
        Port = 110;
        TimeLimit = limit;
        Hostname = TSilentNameServer::kUnknownHost;
    }
};

class Smtp : public T_SMTP {
public:
    Smtp(uint16_t port, std::chrono::milliseconds limit) : T_SMTP(nullptr) {
        Port = port;
        TimeLimit = limit;
        Hostname = "127.0.0.1";
    }
};

// Runs `login` on a thread of its own, waits until its lookup reached the name server, ends the wait with
// `stop` and returns how long the thread then took to finish.
Clock::duration TimeToEndAfter(TSilentNameServer& names, const std::function<void()>& login,
                               const std::function<void()>& stop) {
    auto done = std::async(std::launch::async, login);
    EXPECT_TRUE(names.WaitForQuery(5s)) << "the lookup asked the name server";
    const auto stopped = Clock::now();
    stop();
    EXPECT_EQ(done.wait_for(T_TcpIp::DefaultTimeLimit), std::future_status::ready);
    return Clock::now() - stopped;
}

class Lookup : public testing::Test {
protected:
    void SetUp() override { StartWinsock(); }
    TSilentNameServer names;
};

TEST_F(Lookup, ASilentNameServerHoldsLoginNoLongerThanTheTimeLimit) {
    Connection connection(kLimit);
    const auto start = Clock::now();
    try {
        connection.Login();
        ADD_FAILURE() << "no exception";
    } catch (const ESocketError&) {
        ADD_FAILURE() << "the name was never resolved";
    } catch (const ETcpIpError& error) {
        EXPECT_EQ(error.what(), std::string("Couldn't resolve hostname ") + TSilentNameServer::kUnknownHost);
    }
    const auto elapsed = Clock::now() - start;
    EXPECT_GE(elapsed, kLimit - 10ms);
    EXPECT_LT(elapsed, kLimit + kSlack);
    EXPECT_TRUE(names.WaitForQuery(0ms)) << "the name server was asked";
    EXPECT_FALSE(connection.Connected());
}

TEST_F(Lookup, StopWinsockEndsALookupAtOnce) {
    Connection connection(T_TcpIp::DefaultTimeLimit);
    const auto took = TimeToEndAfter(
        names, [&connection] { EXPECT_THROW(connection.Login(), ETcpIpError); }, StopWinsock);
    EXPECT_LT(took, kSlack);
    EXPECT_FALSE(connection.Connected());
}

TEST_F(Lookup, TheConnectionsCancelSignalEndsItsLookupAtOnce) {
    sockets::CancelSignal cancel;
    Connection connection(T_TcpIp::DefaultTimeLimit);
    connection.SetCancelSignal(&cancel);
    const auto took = TimeToEndAfter(
        names, [&connection] { EXPECT_THROW(connection.Login(), ETcpIpError); },
        [&cancel] { cancel.Raise(); });
    EXPECT_LT(took, kSlack);
}

// The SMTP dialogue looks up the local host's name twice, for the Message-ID and for HELO; a host name
// that only a name server could know must cost each lookup no more than the SMTP's time limit. The thread
// gets a host name of its own in a namespace of its own, so nothing else sees it.
TEST_F(Lookup, TheLocalHostNameOfTheSendCostsNoMoreThanTheSmtpTimeLimit) {
    ScriptedServer server({{Say("220 ready\r\n"),
                            Expect("HELO 127.0.0.1"),
                            Say("250 hello\r\n"),
                            Expect("MAIL FROM: <pipster@example.org>"),
                            Say("250 ok\r\n"),
                            Expect("RCPT TO: <phone@example.org>"),
                            Say("250 ok\r\n"),
                            Expect("DATA"),
                            Say("354 go ahead\r\n"),
                            ExpectPrefix("From: "),
                            ExpectPrefix("Message-ID: <"),
                            ExpectPrefix("Date: "),
                            Expect("Subject: hello"),
                            Expect("To: phone@example.org"),
                            Expect(""),
                            Expect("text"),
                            Expect("."),
                            Say("250 queued\r\n"),
                            Expect("QUIT"),
                            Say("221 bye\r\n")}});
    std::thread([&] {
        const std::string name = TSilentNameServer::kUnknownHost;
        ASSERT_EQ(unshare(CLONE_NEWUTS), 0) << std::strerror(errno);
        ASSERT_EQ(sethostname(name.data(), name.size()), 0) << std::strerror(errno);
        ASSERT_EQ(sockets::LocalName(), name);

        Smtp smtp(server.Port(), kLimit);
        T_Mail mail(nullptr);
        mail.SetSMTP(&smtp);
        mail.From = "pipster@example.org";
        mail.Recipients = {"phone@example.org"};
        mail.Subject = "hello";
        mail.Body = {"text"};
        const auto start = Clock::now();
        EXPECT_NO_THROW(mail.Action());
        const auto elapsed = Clock::now() - start;
        EXPECT_LT(elapsed, 2 * kLimit + kSlack) << "two lookups, each within the limit";
        EXPECT_GE(elapsed, 2 * kLimit - 20ms) << "both lookups waited for the name server";
        EXPECT_EQ(smtp.LocalHost(), "127.0.0.1") << "the stand-in for a name not found";
    }).join();
    EXPECT_EQ(server.Finish(), "");
}

// Lookups given up go on until the resolver gives up too; past MaxLookupsAtOnce of them, a new lookup
// fails at once instead of adding a thread. Lookups that earlier tests gave up may still count.
TEST_F(Lookup, LookupsGivenUpAreBoundedInNumber) {
    int admitted = 0;
    for (; admitted <= sockets::MaxLookupsAtOnce; ++admitted) {
        const uint32_t address = sockets::LookUpHost(TSilentNameServer::kUnknownHost, 50ms);
        const int error = errno;
        EXPECT_EQ(address, sockets::NoAddress);
        if (error == EAGAIN)
            break; // refused, not timed out
        EXPECT_EQ(error, ETIMEDOUT);
    }
    EXPECT_LE(admitted, sockets::MaxLookupsAtOnce);
    const auto start = Clock::now();
    EXPECT_EQ(sockets::LookUpHost(TSilentNameServer::kUnknownHost, 5s), sockets::NoAddress);
    EXPECT_EQ(errno, EAGAIN);
    EXPECT_LT(Clock::now() - start, kSlack) << "still full: refused at once, long before its 5 s";
}

} // namespace
