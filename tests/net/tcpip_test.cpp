#include "net/errors.h"
#include "net/tcpip.h"
#include "support/scripted_server.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <thread>

using namespace scripted;
using namespace std::chrono_literals;

namespace {

// The line connection pointed at a scripted server's port, with a short time limit.
class Connection : public T_TcpIp {
public:
    explicit Connection(uint16_t port, std::chrono::milliseconds limit = 5s) : T_TcpIp(nullptr) {
        Port = port;
        TimeLimit = limit;
        Hostname = "127.0.0.1";
        OnTrace = [this](const std::string& s, TTraceLevel level) { traces.push_back({s, level}); };
    }
    std::string Read(std::string line = {}) {
        ReadLine(Socket, line);
        return line;
    }
    bool AtEnd() { return Eof(Socket); }
    void Send(const std::string& text) { SendString(Socket, text); }
    void Queue(const std::string& text) { QueueSend(text); }
    std::size_t Queued() const { return QueuedBytes(); }
    int SocketId() const { return Socket; }

    std::vector<std::pair<std::string, TTraceLevel>> traces;
};

// A port on which nothing listens.
uint16_t ClosedPort() {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
    ::close(fd);
    return ntohs(address.sin_port);
}

TEST(ReadLine, DropsEveryCrAndEndsAtLf) {
    for (const bool bytewise : {false, true}) {
        const std::string bytes = std::string("abc\rdef\r\nghi\n+OK ready\r\nnul\0byte\r\n", 35);
        ScriptedServer server({{bytewise ? SayBytewise(bytes) : Say(bytes), Hangup()}});
        Connection connection(server.Port());
        connection.Login();
        EXPECT_EQ(connection.Read(), "abcdef");
        EXPECT_EQ(connection.Read(), "ghi");
        EXPECT_EQ(connection.Read(), "+OK ready");
        EXPECT_EQ(connection.Read(), std::string("nul\0byte", 8));
        EXPECT_EQ(connection.Read(), "") << "a fresh variable stays empty at the end";
        EXPECT_TRUE(connection.AtEnd());
        EXPECT_EQ(connection.Read("kept"), "kept");
        connection.Logout();
        EXPECT_EQ(server.Finish(), "");
    }
}

TEST(ReadLine, DropsAnUnfinishedLastLine) {
    ScriptedServer server({{Say("+OK\r\npartial"), Hangup()}});
    Connection connection(server.Port());
    connection.Login();
    EXPECT_EQ(connection.Read(), "+OK");
    EXPECT_EQ(connection.Read("before"), "before");
    EXPECT_TRUE(connection.AtEnd());
}

TEST(ReadLine, SilentPeerEndsInTheTimeLimit) {
    ScriptedServer server({{Say("+OK hello\r\n"), Stall()}});
    Connection connection(server.Port(), 200ms);
    connection.Login();
    EXPECT_EQ(connection.Read(), "+OK hello");
    EXPECT_EQ(connection.Read("unchanged"), "unchanged");
    EXPECT_TRUE(connection.AtEnd());
    connection.Logout();
    EXPECT_EQ(server.Finish(), "");
}

TEST(ReadLine, LineWithoutEndIsCutOffAsAFinishedConnection) {
    // Sent until the client closes: a server still writing when the client gives up is no deviation.
    ScriptedServer server({{SayForever(std::string(T_TcpIp::BufferSize, 'x'))}});
    // The whole limit, so that a busy machine's slow transfer is never taken for the limit running out.
    Connection connection(server.Port(), T_TcpIp::DefaultTimeLimit);
    connection.Login();
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(connection.Read("unchanged"), "unchanged");
    EXPECT_TRUE(connection.AtEnd());
    EXPECT_LT(std::chrono::steady_clock::now() - start, T_TcpIp::DefaultTimeLimit / 2)
        << "given up at the length, not the time limit";
    connection.Logout();
    EXPECT_EQ(server.Finish(), "");
}

// A longer line keeps exactly its first MaxLineLength bytes, CRs not counted; the rest is dropped and the
// lines after it are read as usual.
TEST(ReadLine, KeepsTheFirstMaxLineLengthBytesOfALongerLineAndGoesOn) {
    const std::size_t lengths[] = {T_TcpIp::MaxLineLength - 1, T_TcpIp::MaxLineLength,
                                   T_TcpIp::MaxLineLength + 1, T_TcpIp::MaxLineLength + 32 * 1024,
                                   2 * T_TcpIp::MaxLineLength};
    for (const std::size_t length : lengths) {
        std::string line(length, 'x');
        line[0] = 'a';
        line[1] = '\r';
        line[T_TcpIp::MaxLineLength - 1] = 'z';
        ScriptedServer server({{Say(line + "\r\nnext\r\n"), Hangup()}});
        Connection connection(server.Port());
        connection.Login();
        const std::string read = connection.Read();
        std::erase(line, '\r');
        EXPECT_EQ(read.size(), std::min(line.size(), T_TcpIp::MaxLineLength)) << length;
        EXPECT_EQ(read, line.substr(0, T_TcpIp::MaxLineLength)) << length;
        EXPECT_EQ(connection.Read(), "next") << length;
        connection.Logout();
        EXPECT_EQ(server.Finish(), "") << length;
    }
}

// The time limit counts for the whole reply: bytes that keep coming, each well within the limit, do not
// buy more time.
TEST(ReadLine, ATrickledReplyEndsWithinTheTimeLimit) {
    constexpr auto limit = 500ms;
    ScriptedServer server({{Trickle("+OK ready\r\n", 100ms)}});
    Connection connection(server.Port(), limit);
    connection.Login();
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(connection.Read("unchanged"), "unchanged");
    const auto elapsed = std::chrono::steady_clock::now() - start;
    EXPECT_TRUE(connection.AtEnd());
    EXPECT_GE(elapsed, limit - 50ms);
    EXPECT_LT(elapsed, limit + 1s) << "a busy machine may add some; the line alone takes 1.1 s";
    connection.Logout();
    EXPECT_EQ(server.Finish(), "");
}

TEST(ReadLine, EveryCommandStartsTheClockOfItsReply) {
    constexpr auto limit = 800ms;
    // Each reply takes 500 ms; the two together take longer than the limit.
    ScriptedServer server({{Expect("ONE"), SayBytewise("+OK\r\n", 100ms), Expect("TWO"),
                            SayBytewise("+OK\r\n", 100ms), Expect("THREE"), SayForever("more\r\n", 200ms)}});
    Connection connection(server.Port(), limit);
    connection.Login();
    const auto start = std::chrono::steady_clock::now();
    connection.SendCommand("ONE");
    EXPECT_EQ(connection.Read(), "+OK");
    connection.SendCommand("TWO");
    EXPECT_EQ(connection.Read(), "+OK");
    EXPECT_GT(std::chrono::steady_clock::now() - start, limit);
    // Lines of one reply share its clock: a reply that never ends stops at the limit.
    const auto third = std::chrono::steady_clock::now();
    connection.SendCommand("THREE");
    int lines = 0;
    while (connection.Read("end") == "more")
        ++lines;
    const auto elapsed = std::chrono::steady_clock::now() - third;
    EXPECT_TRUE(connection.AtEnd());
    EXPECT_LE(lines, 4);
    EXPECT_LT(elapsed, limit + 1s);
    connection.Logout();
    EXPECT_EQ(server.Finish(), "");
}

TEST(StopWinsock, EndsAWaitOnAnotherThread) {
    ScriptedServer server({{Stall()}});
    Connection connection(server.Port(), T_TcpIp::DefaultTimeLimit);
    connection.Login();
    StartWinsock();
    std::thread reader([&connection] { EXPECT_EQ(connection.Read("unchanged"), "unchanged"); });
    StopWinsock();
    reader.join();
    EXPECT_TRUE(connection.AtEnd());
    StartWinsock();
    connection.Logout();
    EXPECT_EQ(server.Finish(), "");
}

TEST(CancelSignal, EndsTheWaitsOfTheConnectionsThatWatchItOnly) {
    ScriptedServer silent({{Stall()}});
    ScriptedServer talking({{Say("+OK still here\r\n"), Stall()}});
    sockets::CancelSignal signal;
    Connection watching(silent.Port(), T_TcpIp::DefaultTimeLimit);
    watching.SetCancelSignal(&signal);
    Connection other(talking.Port());
    watching.Login();
    other.Login();
    std::thread reader([&watching] { EXPECT_EQ(watching.Read("unchanged"), "unchanged"); });
    signal.Raise();
    reader.join();
    EXPECT_TRUE(signal.Raised());
    EXPECT_TRUE(watching.AtEnd());
    EXPECT_EQ(other.Read(), "+OK still here") << "a connection without the signal goes on";
    signal.Reset();
    EXPECT_FALSE(signal.Raised());
    watching.Logout();
    other.Logout();
    EXPECT_EQ(silent.Finish(), "");
    EXPECT_EQ(talking.Finish(), "");
}

TEST(CancelSignal, ARaisedSignalRefusesTheConnectItself) {
    ScriptedServer server({{Stall()}});
    sockets::CancelSignal signal;
    signal.Raise();
    Connection connection(server.Port());
    connection.SetCancelSignal(&signal);
    EXPECT_THROW(connection.Login(), ESocketError);
    EXPECT_FALSE(connection.Connected());
    signal.Reset();
    connection.Login();
    EXPECT_TRUE(connection.Connected());
    connection.Logout();
    server.Finish();
}

TEST(CancelSignal, ARaisedSignalSendsNothingMore) {
    ScriptedServer server({{Expect("one")}});
    sockets::CancelSignal signal;
    Connection connection(server.Port());
    connection.SetCancelSignal(&signal);
    connection.Login();
    connection.Send("one\r\n");
    signal.Raise();
    connection.Send("two\r\n"); // the buffer has room: without the check it would go out at once
    connection.Logout();
    EXPECT_EQ(server.Finish(), "") << "\"two\" reached the server";
}

TEST(CancelSignal, ARaisedSignalSendsNothingQueued) {
    ScriptedServer server({{Expect("one"), Say("+OK\r\n")}});
    sockets::CancelSignal signal;
    Connection connection(server.Port());
    connection.SetCancelSignal(&signal);
    connection.Login();
    connection.Queue("one\r\n");
    EXPECT_EQ(connection.Read(), "+OK");
    signal.Raise();
    connection.Queue("two\r\n");
    EXPECT_EQ(connection.Read("unchanged"), "unchanged");
    EXPECT_TRUE(connection.AtEnd());
    connection.Logout();
    EXPECT_EQ(server.Finish(), "") << "\"two\" reached the server";
}

TEST(Login, ConnectRefusedRaisesSocketErrorAndStaysClosed) {
    const uint16_t port = ClosedPort();
    Connection connection(port);
    try {
        connection.Login();
        FAIL() << "no exception";
    } catch (const ESocketError& error) {
        EXPECT_STREQ(error.what(), "Error creating socket");
        EXPECT_EQ(error.ErrorCode, ECONNREFUSED);
    }
    EXPECT_FALSE(connection.Connected());
    EXPECT_EQ(connection.SocketId(), -1);
    ASSERT_FALSE(connection.traces.empty());
    EXPECT_EQ(connection.traces.back().first,
              "Failed to open output socket " + std::to_string(port) + " to host 127.0.0.1");
}

class LoginUnresolvable : public testing::TestWithParam<std::string> {};

TEST_P(LoginUnresolvable, RaisesWithTheHostName) {
    Connection connection(ClosedPort());
    connection.Hostname = GetParam();
    try {
        connection.Login();
        FAIL() << "no exception";
    } catch (const ESocketError&) {
        FAIL() << "resolution should fail before any socket";
    } catch (const ETcpIpError& error) {
        EXPECT_EQ(error.what(), "Couldn't resolve hostname " + GetParam());
    }
    EXPECT_FALSE(connection.Connected());
    EXPECT_EQ(connection.Address(), 0xFFFFFFFFu);
    EXPECT_TRUE(connection.traces.empty());
}

INSTANTIATE_TEST_SUITE_P(Hosts, LoginUnresolvable,
                         testing::Values("", "255.255.255.255", "no-such-host.invalid"));

TEST(SendCommand, PutsTheLineAndCrLfOnTheWireAndTracesIt) {
    ScriptedServer server({{Expect("NOOP"), Say("+OK\r\n"), Expect("raw bytes")}});
    Connection connection(server.Port());
    connection.Login();
    const int id = connection.SocketId();
    connection.traces.clear();
    connection.SendCommand("NOOP");
    EXPECT_EQ(connection.Read(), "+OK");
    connection.Send("raw bytes\r\n");
    const std::vector<std::pair<std::string, TTraceLevel>> expected = {
        {"Sent 6 bytes on socket ID " + std::to_string(id), tlSocket},
        {"NOOP", tlCommand},
        {"Received 5 bytes on socket ID " + std::to_string(id), tlSocket},
        {"Sent 11 bytes on socket ID " + std::to_string(id), tlSocket},
    };
    EXPECT_EQ(connection.traces, expected);
    connection.Logout();
    EXPECT_EQ(server.Finish(), "");
}

int TcpOption(int socket, int option) {
    int value = -1;
    socklen_t length = sizeof value;
    EXPECT_EQ(::getsockopt(socket, IPPROTO_TCP, option, &value, &length), 0);
    return value;
}

// Commands go out at once, and what arrives is acknowledged at once, so that a server writing a reply in
// two pieces with Nagle on does not wait for a delayed acknowledgement. The kernel clears the quick
// acknowledgement as soon as the dialogue looks interactive, so it must be set again after every receive.
TEST(Socket, SendsWithoutNagleAndAcknowledgesEveryReceiveAtOnce) {
    constexpr int Exchanges = 20;
    Script script;
    for (int i = 0; i < Exchanges; ++i) {
        script.push_back(Expect("NOOP"));
        script.push_back(Say("+OK\r\n"));
    }
    ScriptedServer server({script});
    Connection connection(server.Port());
    connection.Login();
    EXPECT_EQ(TcpOption(connection.SocketId(), TCP_NODELAY), 1);
    for (int i = 0; i < Exchanges; ++i) {
        SCOPED_TRACE(i);
        connection.SendCommand("NOOP");
        ASSERT_EQ(connection.Read(), "+OK");
        EXPECT_EQ(TcpOption(connection.SocketId(), TCP_QUICKACK), 1);
    }
    connection.Logout();
    EXPECT_EQ(server.Finish(), "");
}

// Queued bytes go out while a reply is awaited, and before anything sent whole later; closing drops them.
TEST(QueueSend, QueuedBytesGoOutWhileReadingAndBeforeALaterSend) {
    ScriptedServer server({{Expect("NOOP"), Expect("STAT"), Say("+OK\r\n+OK 0 0\r\n"), Expect("LIST"),
                            Expect("QUIT"), Say("+OK\r\n")},
                           {Hangup()}});
    Connection connection(server.Port());
    connection.Login();
    connection.Queue("NOOP\r\n");
    connection.Queue("STAT\r\n");
    EXPECT_EQ(connection.Queued(), 12u);
    EXPECT_EQ(connection.Read(), "+OK");
    EXPECT_EQ(connection.Queued(), 0u);
    EXPECT_EQ(connection.Read(), "+OK 0 0");
    connection.Queue("LIST\r\n");
    connection.SendCommand("QUIT");
    EXPECT_EQ(connection.Read(), "+OK");
    connection.Login();
    connection.Queue("never sent\r\n");
    connection.Logout();
    EXPECT_EQ(connection.Queued(), 0u);
    EXPECT_EQ(server.Finish(), "");
}

TEST(Login, OnAConnectedComponentClosesTheOldSocketFirst) {
    ScriptedServer server({{Hangup()}, {Hangup()}});
    Connection connection(server.Port());
    connection.Login();
    const int first = connection.SocketId();
    connection.traces.clear();
    connection.Login();
    ASSERT_EQ(connection.traces.size(), 2u);
    EXPECT_EQ(connection.traces[0].first, "Closed socket ID " + std::to_string(first));
    EXPECT_EQ(connection.traces[1].first, "Opened output socket " + std::to_string(server.Port()) +
                                              " to host 127.0.0.1 successfully; ID " +
                                              std::to_string(connection.SocketId()));
    connection.Logout();
    EXPECT_EQ(server.Finish(), "");
}

TEST(Lifecycle, DestroyingAnOpenComponentClosesItsSocketWithoutTracing) {
    ScriptedServer server({{Say("+OK\r\n")}});
    std::vector<std::string> traces;
    {
        Connection connection(server.Port());
        connection.Login();
        connection.OnTrace = [&traces](const std::string& s, TTraceLevel) { traces.push_back(s); };
    }
    EXPECT_EQ(server.Finish(), "") << "the server saw the connection close";
    EXPECT_TRUE(traces.empty());
}

TEST(Lifecycle, WorksWithoutATraceHook) {
    ScriptedServer server({{Expect("NOOP"), Say("+OK\r\n")}});
    Connection connection(server.Port());
    connection.OnTrace = nullptr;
    connection.Login();
    connection.SendCommand("NOOP");
    EXPECT_EQ(connection.Read(), "+OK");
    connection.Logout();
    EXPECT_EQ(server.Finish(), "");
}

TEST(Action, ReadsEverythingThePeerSends) {
    std::string big;
    for (int i = 0; i < 20000; ++i)
        big += "line " + std::to_string(i) + "\r\n";
    ScriptedServer server({{Say(big), Hangup()}});
    Connection connection(server.Port());
    connection.Action();
    EXPECT_EQ(connection.Stream(), big);
    EXPECT_TRUE(connection.Connected()) << "the base Action leaves the connection to the caller";
}

TEST(Addresses, ResolveAndPrint) {
    EXPECT_EQ(AddressToText(ResolveHost("10.0.0.1")), "10.0.0.1");
    EXPECT_EQ(AddressToText(ResolveHost("192.168.200.7")), "192.168.200.7");
    EXPECT_EQ(ResolveHost("localhost"), htonl(INADDR_LOOPBACK));
    EXPECT_EQ(ResolveHost(""), 0xFFFFFFFFu);
}

} // namespace
