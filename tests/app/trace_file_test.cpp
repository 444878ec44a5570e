/*
 * Checks the trace file that records mail dialogues: its permissions, the kinds of path it
 * refuses, masking, whole lines from several threads and the folding of repeated lines. The
 * fixture gives each test its own temporary folder, and the helpers read the file back and strip
 * the time stamps. Tests that read the written lines first close the TTraceFile by leaving an
 * inner block, because counts of repeated lines may be written only then. The last test connects
 * real POP3 and SMTP components to the trace through TraceDialogue and runs them against scripted
 * servers.
 */
#include "app/trace_file.h"

#include "mailbox/imap.h"
#include "mailbox/pop3.h"
#include "submission/smtp.h"
#include "support/scripted_server.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <system_error>
#include <thread>
#include <vector>

using namespace scripted;
using namespace std::chrono_literals;

namespace {

namespace fs = std::filesystem;

// A fresh folder for the trace files of one test.
class TraceFolder : public testing::Test {
protected:
    // mkdtemp replaces the six X characters in place, so it needs a writable buffer, and name
    // holds the real path only afterwards. The trace file itself is not created here, which lets a
    // test observe its creation.
    TraceFolder() {
        std::string name = (fs::temp_directory_path() / "pipster-trace-XXXXXX").string();
        EXPECT_NE(mkdtemp(name.data()), nullptr);
        folder = name;
        file = folder / "trace.log";
    }
    ~TraceFolder() override { fs::remove_all(folder); }

    fs::path folder;
    fs::path file;
};

// Binary mode splits at \n alone, so a stray \r would stay in the line and fail a comparison. A
// file that cannot be opened gives an empty list.
std::vector<std::string> Lines(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    return lines;
}

// The lines with their time stamps checked and cut off.
std::vector<std::string> Texts(const fs::path& path) {
    static const std::regex stamp(R"(^\d{4}-\d\d-\d\d \d\d:\d\d:\d\d\.\d{3} )");
    std::vector<std::string> texts;
    for (const std::string& line : Lines(path)) {
        EXPECT_TRUE(std::regex_search(line, stamp)) << line;
        // The stamp is 10 characters of date, a space, 12 of time and a space: 24 in all. A
        // shorter line makes substr throw.
        texts.push_back(line.substr(24));
    }
    return texts;
}

// symlink_status does not follow a link, so the mode is that of the path itself.
fs::perms Mode(const fs::path& path) {
    return fs::symlink_status(path).permissions();
}

TEST_F(TraceFolder, IsCreatedForItsOwnerOnlyWhateverTheUmask) {
    // With a mask of 0 the system removes no permission bits, so 0600 can come only from the trace
    // file's own code. The mask belongs to the whole process and is therefore put back before the
    // checks.
    const mode_t previous = umask(0);
    {
        TTraceFile trace(file.string());
        trace.Write("USER eva", tlCommand, "");
    }
    umask(previous);
    EXPECT_EQ(Mode(file), fs::perms(0600));
    EXPECT_EQ(Texts(file), std::vector<std::string>{"> USER eva"});
}

TEST_F(TraceFolder, AnExistingFileIsAppendedToAndMadePrivate) {
    // The temporary stream closes at the end of the statement, so the line is in the file before
    // the trace opens it.
    std::ofstream(file) << "earlier\n";
    fs::permissions(file, fs::perms(0644));
    {
        TTraceFile trace(file.string());
        trace.Write("+OK", tlReply, "");
    }
    // Lines is used instead of Texts because "earlier" carries no time stamp.
    const std::vector<std::string> lines = Lines(file);
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0], "earlier");
    EXPECT_TRUE(lines[1].ends_with(" < +OK")) << lines[1];
    EXPECT_EQ(Mode(file), fs::perms(0600));
}

TEST_F(TraceFolder, RefusesALinkAFolderAndAPipe) {
    const fs::path target = folder / "target";
    // Left empty and readable by others, so that a write or a change of mode through the link
    // would show in the checks at the end.
    std::ofstream(target) << "";
    fs::permissions(target, fs::perms(0644));
    fs::create_symlink(target, folder / "link");
    fs::create_directory(folder / "folder");
    // An ordinary open of a pipe for writing waits for a reader, and there is none here.
    ASSERT_EQ(mkfifo((folder / "pipe").c_str(), 0600), 0);
    for (const char* name : {"link", "folder", "pipe"}) {
        EXPECT_THROW(TTraceFile((folder / name).string()), std::system_error) << name;
    }
    EXPECT_EQ(fs::file_size(target), 0u);
    EXPECT_EQ(Mode(target), fs::perms(0644)) << "the link's target is left alone";
}

TEST_F(TraceFolder, LinesShowTheDirectionAndMaskTheSecret) {
    struct Case {
        std::string text;
        TTraceLevel level;
        std::string secret;
        std::string expected;
    };
    // Each occurrence of the secret becomes five asterisks, so "tajnetajne" gives ten. Control
    // bytes and 0x7F are written as \x with two capital hex digits, while 0xE9 passes unchanged.
    // An empty secret masks nothing, and an empty text still makes a line.
    const std::vector<Case> cases = {
        {"USER eva", tlCommand, "tajne", "> USER eva"},
        {"-ERR tajne is wrong, tajne!", tlReply, "tajne", "< -ERR ***** is wrong, *****!"},
        {"tajnetajne", tlReply, "tajne", "< **********"},
        {"Closed socket ID 7", tlSocket, "", "* Closed socket ID 7"},
        {"+OK \x1b[2J\x07\x7f ready\xE9", tlReply, "", "< +OK \\x1B[2J\\x07\\x7F ready\xE9"},
        {"", tlReply, "tajne", "< "},
    };
    {
        TTraceFile trace(file.string());
        for (const Case& c : cases)
            trace.Write(c.text, c.level, c.secret);
    }
    std::vector<std::string> expected;
    for (const Case& c : cases)
        expected.push_back(c.expected);
    EXPECT_EQ(Texts(file), expected);
}

TEST_F(TraceFolder, WritersOnSeveralThreadsLeaveWholeLines) {
    constexpr int Threads = 4;
    constexpr int LinesEach = 500;
    {
        TTraceFile trace(file.string());
        // Declared after trace and so destroyed before it: the jthreads are joined while the file
        // is still open.
        std::vector<std::jthread> writers;
        for (int t = 0; t < Threads; ++t)
            writers.emplace_back([&trace, t] {
                // The running number makes each line different, so none is folded into a count of
                // repetitions.
                for (int n = 0; n < LinesEach; ++n)
                    trace.Write("thread " + std::to_string(t) + " line " + std::to_string(n), tlSocket, "");
            });
    }
    // next[t] is the number expected next from thread t. Threads may interleave, but the lines of
    // one thread must count from 0 to 499.
    std::vector<int> next(Threads, 0);
    const std::vector<std::string> texts = Texts(file);
    ASSERT_EQ(texts.size(), static_cast<std::size_t>(Threads * LinesEach));
    for (const std::string& text : texts) {
        int t = -1, n = -1;
        ASSERT_EQ(std::sscanf(text.c_str(), "* thread %d line %d", &t, &n), 2) << text;
        // Checked before t is used as an index into next.
        ASSERT_TRUE(t >= 0 && t < Threads) << text;
        EXPECT_EQ(n, next[static_cast<std::size_t>(t)]++) << "each thread's lines in its order";
    }
}

// A flood of one reply, with the reads that bring it between: each kind's repeated line once, then its
// count, in the order of the last repetitions; and a count still open when the file closes.
TEST_F(TraceFolder, RepeatedLinesAreWrittenOnceWithTheirCount) {
    const std::string keepAlive = "* OK Still here";
    const std::string received = "Received 16384 bytes on socket ID 5";
    {
        TTraceFile trace(file.string());
        trace.Write("P5 IDLE", tlCommand, "");
        trace.Write("+ idling", tlReply, "");
        // The reply comes 240,000 times: one line is written and 239,999 are counted. The socket
        // line comes 240 times, which leaves 239. Neither kind interrupts the other's run.
        for (int n = 1; n <= 240000; ++n) {
            trace.Write(keepAlive, tlReply, "");
            if (n % 1000 == 0)
                trace.Write(received, tlSocket, "");
        }
        // A different reply closes both runs, so their two counts go before it. The reply's count
        // is first because the last repetition in the loop was a socket line.
        trace.Write("* 3 EXISTS", tlReply, "");
        trace.Write(received, tlSocket, ""); // after a line of the dialogue: written anew
        trace.Write("DONE", tlCommand, "");
        trace.Write("DONE", tlCommand, "");
        // A new socket line does not close the run of DONE, whose count stays open until the file
        // closes.
        trace.Write("Closed socket ID 5", tlSocket, "");
        trace.Write("Closed socket ID 5", tlSocket, "");
        trace.Write("Closed socket ID 5", tlSocket, "");
    }
    // The count of the last DONE goes before the count of the socket events that came after it.
    EXPECT_EQ(Texts(file), (std::vector<std::string>{
                               "> P5 IDLE", "< + idling", "< " + keepAlive, "* " + received,
                               "< \u2026 239,999 more", "* \u2026 239 more", "< * 3 EXISTS", "* " + received,
                               "> DONE", "* Closed socket ID 5", "> \u2026 1 more", "* \u2026 2 more"}));
}

// The components pointed at a scripted server.
class Pop3 : public T_Pop3 {
public:
    explicit Pop3(uint16_t port) : T_Pop3(nullptr) {
        Port = port;
        TimeLimit = 5s;
        Hostname = "127.0.0.1";
        UserName = "eva";
        // The space matters: the password must be masked as a whole, so "PASS tajne heslo" becomes
        // "PASS *****".
        Password = "tajne heslo";
    }
};

// Is given no password of its own, so masking in its lines has to use the one held by the POP3
// component.
class Smtp : public T_SMTP {
public:
    explicit Smtp(uint16_t port) : T_SMTP(nullptr) {
        Port = port;
        TimeLimit = 5s;
        Hostname = "127.0.0.1";
        MailFrom = "eva@example.cz";
        MailTo = {"603123@sms.eurotel.cz"};
        MailText = {"Subject: x", "", "text"};
    }
};

// Ends each text with \n, so a search for a line with its \n also checks where that line ends.
std::string Joined(const std::vector<std::string>& texts) {
    std::string all;
    for (const std::string& text : texts)
        all += text + "\n";
    return all;
}

// A server that repeats the password back is the case the second guard is for.
TEST_F(TraceFolder, TheDialogueNeverShowsThePasswordNotEvenWhenAServerRepeatsIt) {
    ScriptedServer pop3Server(
        {{Say("+OK ready\r\n"), Expect("USER eva"), Say("+OK\r\n"), Expect("PASS tajne heslo"),
          Say("-ERR tajne heslo is not the password\r\n"), Expect("QUIT"), Say("+OK bye\r\n")}});
    ScriptedServer smtpServer({{Say("220 tajne heslo ready\r\n"), ExpectPrefix("HELO "), Say("554 no\r\n"),
                                Expect("QUIT"), Say("221 bye\r\n")}});
    {
        // Declared before the components, so it outlives them and can still take lines written
        // while they are destroyed.
        TTraceFile trace(file.string());
        Pop3 pop(pop3Server.Port());
        Smtp smtp(smtpServer.Port());
        // Never connected; TraceDialogue takes all three components.
        T_Imap imap(nullptr);
        // Must come before Login, or the opening of the socket would be missing from the trace.
        TraceDialogue(pop, imap, smtp, trace);
        EXPECT_THROW(pop.Login(), EProtocolError);
        // The script expects QUIT even after the refused password, so Logout has to work after a
        // failed Login.
        pop.Logout();
        // The 554 reply to HELO makes Action throw, yet the script still expects QUIT, which
        // Action must send itself. The message is never transmitted.
        EXPECT_THROW(smtp.Action(), EProtocolError);
    }
    EXPECT_EQ(pop3Server.Finish(), "");
    EXPECT_EQ(smtpServer.Finish(), "");

    const std::string all = Joined(Texts(file));
    // Searching for the first word alone also catches a password that was masked only in part.
    EXPECT_EQ(all.find("tajne"), std::string::npos) << all;
    for (const char* line : {"> USER eva\n", "> PASS *****\n", "< -ERR ***** is not the password\n",
                             "> QUIT\n", "< 220 ***** ready\n", "< 554 no\n"})
        EXPECT_NE(all.find(line), std::string::npos) << line << " in\n" << all;
    EXPECT_NE(all.find("* Opened output socket "), std::string::npos) << all;
}

} // namespace
