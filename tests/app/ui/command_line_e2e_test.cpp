// The real pipster binary from a terminal of a machine without a display: no DISPLAY, no WAYLAND_DISPLAY,
// no QT_QPA_PLATFORM, inside the private network with the real servers. What --set writes is compared
// with what the real window (offscreen, in this process) saves for the same settings.
#include "app/command_line.h"
#include "app/gateway.h"
#include "app/settings.h"
#include "app/summary_line.h"
#include "app/watch.h"
#include "mailbox/imap.h"
#include "mailbox/pop3.h"
#include "net/server_address.h"
#include "net/tcpip.h"
#include "sms/compose.h"
#include "sms/format.h"
#include "support/mail_servers.h"
#include "support/sample_message.h"
#include "window_test_support.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <functional>
#include <iterator>
#include <sstream>
#include <stdexcept>

namespace {

// Reads in binary, so CR LF and single-byte letters are compared as they lie on disk. A file that
// can't be opened gives an empty string, the same as an empty file, so callers first check that
// the run which should have written it succeeded.
std::string FileBytes(const std::filesystem::path& path) {
    std::ifstream file(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
}

// A temporary folder of its own, not the working directory.
class TFolder {
public:
    TFolder() {
        // mkdtemp overwrites the six X in the buffer it is given, so it needs a writable string.
        // The finished name is then in the same variable.
        std::string name = (std::filesystem::temp_directory_path() / "pipster-cli-XXXXXX").string();
        if (mkdtemp(name.data()) == nullptr)
            throw std::runtime_error("mkdtemp failed");
        path_ = name;
    }
    // Takes the folder away with whatever the program left in it. A program still working in the
    // folder has to be gone before this runs, so tests declare the folder ahead of the TPipster
    // that uses it.
    ~TFolder() { std::filesystem::remove_all(path_); }
    const std::filesystem::path& Path() const { return path_; }
    // Only builds the path; the file exists once a test or the program writes it. The program
    // finds the same file because it is started with this folder as its working directory.
    std::filesystem::path SettingsFile() const { return path_ / "data.dat"; }

private:
    std::filesystem::path path_;
};

// Status is the exit code, or 128 plus the signal number when a signal ended the program. It stays
// at -1 while no end has been seen, so a comparison with 0, 1 or 2 also fails for a program that
// hangs.
struct TRun {
    int Status = -1;
    std::string Out;
    std::string Err;
};

// The program started in `dir` with `arguments`, `input` on its standard input, and an environment
// that holds no display at all (PATH, HOME and the sanitizers' options only; `offscreen` adds
// QT_QPA_PLATFORM=offscreen). Its
// output goes to files, so no pipe can fill up; its end is awaited through a process descriptor.
class TPipster {
public:
    // Returns as soon as the child is forked, without waiting for it to do anything. Both the
    // argument list and the environment are built completely before the fork, because the child
    // may do very little between fork and execve.
    TPipster(const std::filesystem::path& dir, std::vector<std::string> arguments,
             const std::string& input = "", bool offscreen = false) {
        // The temporary stream is closed at the end of this statement, so the whole input is on
        // disk before the child opens it. A named stream could still hold it in its buffer at the
        // fork.
        std::ofstream(io_.Path() / "in", std::ios::binary) << input;
        // By convention argv[0] is the program itself. The vector was taken by value, so the
        // caller's list isn't changed.
        arguments.insert(arguments.begin(), PIPSTER_BINARY);
        std::vector<char*> argv;
        for (std::string& argument : arguments)
            argv.push_back(argument.data());
        // execve finds the end of the list by this null pointer; the same goes for envp below.
        argv.push_back(nullptr);
        // Built from nothing instead of copied and trimmed, so a display variable of the machine
        // running the tests can't slip through.
        std::vector<std::string> environment{"PATH=/usr/bin:/bin", "HOME=" + dir.string()};
        // The sanitizers' suppressions of the test run go along: they are no display.
        for (const char* sanitizer : {"ASAN_OPTIONS", "LSAN_OPTIONS", "TSAN_OPTIONS", "UBSAN_OPTIONS"})
            if (const char* options = std::getenv(sanitizer))
                environment.push_back(std::string(sanitizer) + "=" + options);
        if (offscreen)
            environment.emplace_back("QT_QPA_PLATFORM=offscreen");
        // The pointers lead into the strings of `environment`, so that vector must be complete
        // here. A later push_back could move the strings and leave the pointers dangling;
        // `arguments` and argv follow the same rule.
        std::vector<char*> envp;
        for (std::string& variable : environment)
            envp.push_back(variable.data());
        envp.push_back(nullptr);
        // Made before the fork on purpose. If the test process has other threads, only the forking
        // one exists in the child, and allocating memory there could wait forever for a lock that
        // another thread held.
        const std::string in = (io_.Path() / "in").string();
        const std::string out = (io_.Path() / "out").string();
        const std::string err = (io_.Path() / "err").string();
        pid_ = fork();
        if (pid_ == 0) {
            // The results of the three open calls aren't checked here: a failed one gives -1, dup2
            // then fails on it, and the child ends with 126.
            const int i = open(in.c_str(), O_RDONLY);
            const int o = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
            const int e = open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
            // The working directory is changed only after the files are open. From here on the
            // program reads and writes data.dat in `dir`, while its three standard streams lie in
            // the separate folder io_.
            if (chdir(dir.c_str()) != 0 || dup2(i, 0) < 0 || dup2(o, 1) < 0 || dup2(e, 2) < 0)
                _exit(126);
            // Runs after chdir, so a relative program path would be looked up in `dir`. On success
            // it doesn't return.
            execve(PIPSTER_BINARY, argv.data(), envp.data());
            // Reached only when execve failed. _exit skips the exit handlers and stream buffers
            // copied from the test process, which would otherwise run or be written a second time.
            // 127 for a failed start and 126 for a failed preparation keep apart from the 0, 1 and
            // 2 that the tests expect of the program.
            _exit(127);
        }
        // The descriptor becomes readable when the child ends, which lets Wait use poll with a
        // time limit; waitpid alone has none.
        pidfd_ = static_cast<int>(syscall(SYS_pidfd_open, pid_, 0));
    }
    // A test that stops early, or a Wait that ran out of time, leaves the program running; it is
    // killed and reaped here. After a successful Wait the process number may already belong to
    // another process, hence the check of ended_. io_ is removed only after this body, when
    // nothing writes there any more.
    ~TPipster() {
        if (!ended_) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
        close(pidfd_);
    }

    // Only sends the request and returns at once; call Wait afterwards for the status. A program
    // that handles the signal reports its own exit code, one that is simply killed by it shows up
    // as 128 + 15 = 143.
    void Terminate() const { kill(pid_, SIGTERM); }

    // Once it has ended within `limit`; Status -1 when it still runs.
    TRun Wait(std::chrono::milliseconds limit = std::chrono::seconds(60)) {
        TRun run;
        pollfd fd{pidfd_, POLLIN, 0};
        // poll gives 1 when the child has ended, 0 when the time is up and -1 on an error. The
        // last two return with Status -1 and leave ended_ false, so Wait can be called again and
        // the destructor still knows to kill the program.
        if (poll(&fd, 1, static_cast<int>(limit.count())) != 1)
            return run;
        int status = 0;
        // Doesn't block, as the descriptor has already told of the end. It reaps the child, so a
        // second call after a finished run has nothing left to collect: keep the first result.
        waitpid(pid_, &status, 0);
        ended_ = true;
        // An exit with 2 gives 2; an end by SIGKILL, signal 9, gives 137.
        run.Status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        // Read only after the end, so the output is complete.
        run.Out = FileBytes(io_.Path() / "out");
        run.Err = FileBytes(io_.Path() / "err");
        return run;
    }

private:
    // Kept apart from the folder the program works in. Tests that expect that folder to stay empty
    // would otherwise find the in, out and err files there.
    TFolder io_;
    pid_t pid_ = -1;
    int pidfd_ = -1;
    bool ended_ = false;
};

// Runs the program to its end, for at most the 60 seconds that Wait allows by default. The
// temporary TPipster lives until the result is returned, then its destructor kills a program that
// is still running.
TRun Pipster(const std::filesystem::path& dir, std::vector<std::string> arguments,
             const std::string& input = "") {
    return TPipster(dir, std::move(arguments), input).Wait();
}

// A line end at the very end of the text adds no empty line: "a\nb\n" gives two lines, and so does
// "a\nb". A CR would stay part of its line.
std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    return lines;
}

// Compares bytes, so accented letters match only in the same encoding. An empty `part` is found in
// any text.
bool Contains(const std::string& text, std::string_view part) {
    return text.find(part) != std::string::npos;
}

class CommandLine : public testing::Test {
protected:
    void SetUp() override {
        StartWinsock();
        // The tests count the mails that reached the SMTP server, expecting none or exactly one,
        // so the list has to be empty before the test body starts.
        servers.ClearReceived();
    }

    MailServers servers;
};

TEST_F(CommandLine, HelpAndVersionWithoutADisplay) {
    const TFolder dir;
    for (const char* option : {"--help", "-h"}) {
        const TRun help = Pipster(dir.Path(), {option});
        EXPECT_EQ(help.Status, 0) << option << help.Err;
        EXPECT_EQ(help.Err, "");
        // The version is joined to its neighbours by the preprocessor, so PIPSTER_VERSION has to
        // be a string literal.
        EXPECT_TRUE(help.Out.starts_with("Pipster " PIPSTER_VERSION " hlídá poštovní schránku")) << help.Out;
        // Holds the 24 setting names that --show prints, beside the options and the forms of a
        // server address. A new setting belongs here too, or the help could lack it unnoticed.
        for (const char* named : {"--set",
                                  "--show",
                                  "--check",
                                  "--password-stdin",
                                  "--dir",
                                  "--minimized",
                                  "--trace",
                                  "--version",
                                  "Pop3Server=",
                                  "SmtpServer=",
                                  "AccountName=",
                                  "PhoneNumber=",
                                  "IntervalMinutes=",
                                  "QuietFrom=",
                                  "QuietTo=",
                                  "Operator=",
                                  "AutoStart=",
                                  "IncludeHeader=",
                                  "HeaderText=",
                                  "IncludeUnreadCount=",
                                  "UnreadLabel=",
                                  "IncludeNewMailInfo=",
                                  "NewMailLabel=",
                                  "IncludeSender=",
                                  "IncludeDate=",
                                  "IncludeHours=",
                                  "IncludeMinutes=",
                                  "IncludeSeconds=",
                                  "IncludeSize=",
                                  "IncludeSubject=",
                                  "SubjectMaxChars=",
                                  "Password=*****",
                                  "pop3s://pop.example.cz[:port]",
                                  "imaps://imap.example.cz[:port]",
                                  "smtps://[účet@]smtp.example.cz[:port]",
                                  "smtp.example.cz:587"})
            EXPECT_TRUE(Contains(help.Out, named)) << named;
    }
    for (const char* option : {"--version", "-V"}) {
        const TRun version = Pipster(dir.Path(), {option});
        EXPECT_EQ(version.Status, 0);
        // Compared whole, so an extra line or a missing line end fails as well.
        EXPECT_EQ(version.Out, "Pipster " PIPSTER_VERSION "\n");
    }
    EXPECT_TRUE(std::filesystem::is_empty(dir.Path())) << "neither writes anything";
}

// Status 2 stands for a command line that can't be understood: an unknown option or setting, a
// stray word, two modes at once, a missing value. A setting that is known but has a refused value
// ends with 1 instead.
TEST_F(CommandLine, AWrongCommandLinePrintsTheHelpsFirstLinesAndEndsWithTwo) {
    const TFolder dir;
    const std::string usage = UsageText();
    for (const std::vector<std::string>& arguments :
         std::vector<std::vector<std::string>>{{"--bogus"},
                                               {"extra"},
                                               {"--show", "--check"},
                                               {"--set"},
                                               {"--set", "Colour=blue"},
                                               {"--set", "Pop3Server"},
                                               {"--dir"}}) {
        const TRun run = Pipster(dir.Path(), arguments);
        EXPECT_EQ(run.Status, 2) << arguments[0] << run.Err;
        EXPECT_TRUE(run.Err.starts_with("pipster: ")) << run.Err;
        EXPECT_TRUE(run.Err.ends_with(usage)) << run.Err;
        // Only the usage text before the word "Nápověda" has to appear in the help. If the word
        // weren't there, find would give npos and substr would take the whole text.
        EXPECT_TRUE(HelpText(PIPSTER_VERSION).find(usage.substr(0, usage.find("Nápověda"))) !=
                    std::string::npos);
        EXPECT_EQ(run.Out, "");
    }
    EXPECT_TRUE(std::filesystem::is_empty(dir.Path()));
}

// The settings after `assignments`, as the window holds them: `start` is data.dat before (none when empty).
struct TSetCase {
    // Shown with a failure through SCOPED_TRACE, to tell the cases of the loop apart.
    const char* Name;
    std::string Start;
    // The arguments behind --set, one setting each; the test puts --set itself in front.
    std::vector<std::string> Assignments;
    std::string Password; // for --password-stdin; none when empty
    // Makes in the window's controls the same changes that Assignments and Password make on the
    // command line. The two descriptions must be kept in step by hand, as the test compares
    // nothing but the files that result.
    std::function<void(TShownSettings&)> Edit;
};

// Each case runs twice from the same start, once through the program with --set and once through
// the window, and the two data.dat files must agree byte for byte. No expected file is written
// down, so the window sets the standard.
TEST_F(CommandLine, SetWritesWhatTheWindowSavesForTheSameSettings) {
    TSettings existing = ValidSettings("pop3s://127.0.0.1", "novak", "tajné heslo");
    existing.SmtpServer = "127.0.0.1";
    std::string existingFile;
    {
        // A folder just to get the bytes that SaveSettings writes; the block ends its life once
        // they are read.
        const TFolder scratch;
        ASSERT_TRUE(SaveSettings(scratch.SettingsFile().string(), existing));
        existingFile = FileBytes(scratch.SettingsFile());
    }
    // Line 6 out of range (shown as 1) and lines behind the 24th.
    std::string oddFile = existingFile;
    // Swaps the first line that consists of 5 for one with 0. The pattern and its replacement are
    // both five bytes long. If the pattern were missing, replace would throw and the test would
    // fail rather than run with an unchanged file.
    oddFile.replace(oddFile.find("\r\n5\r\n"), 5, "\r\n0\r\n");
    oddFile += "more\r\n";
    const std::vector<TSetCase> cases{
        {"fresh folder, everything given",
         "",
         {"Pop3Server=imaps://127.0.0.1", "SmtpServer=smtp://novak@127.0.0.1:587", "AccountName=nov\xe1k",
          "PhoneNumber=603123", "IntervalMinutes=12", "QuietFrom=23", "QuietTo=6", "Operator=0",
          "AutoStart=1"},
         "heslo s \xe8\xe1rkou",
         [](TShownSettings& c) {
             c.Pop3Server = "imaps://127.0.0.1";
             c.SmtpServer = "smtp://novak@127.0.0.1:587";
             // The letter is a single byte, not UTF-8. A hex escape runs on as long as hex digits
             // follow, and the k ends it here; a letter from a to f behind it would be swallowed.
             c.AccountName = "nov\xe1k";
             c.Password = "heslo s \xe8\xe1rkou";
             c.PhoneNumber = "603123";
             c.IntervalMinutes = 12;
             c.QuietFrom = 23;
             c.QuietTo = 6;
             // Operator=0 is the choice of Paegas, which the controls express as Eurotel not being
             // chosen.
             c.EurotelChosen = false;
             c.AutoStart = true;
         }},
        {"fresh folder, the SMS format",
         "",
         {"Pop3Server=127.0.0.1", "SmtpServer=127.0.0.1", "AccountName=a", "PhoneNumber=000000",
          "HeaderText=Ahoj!", "IncludeSeconds=1", "SubjectMaxChars=5", "IncludeSize=0",
          "NewMailLabel=Od:", "UnreadLabel=", "IncludeUnreadCount=1"},
         "x",
         [](TShownSettings& c) {
             c.Pop3Server = c.SmtpServer = "127.0.0.1";
             c.AccountName = "a";
             c.Password = "x";
             c.PhoneNumber = "000000";
             c.Format.HeaderText = "Ahoj!";
             c.Format.IncludeSeconds = true;
             // A string, as the control holds text, unlike the interval and the hours, which are
             // numbers here.
             c.Format.SubjectMaxChars = "5";
             c.Format.IncludeSize = false;
             c.Format.NewMailLabel = "Od:";
             c.Format.UnreadLabel = ""; // the format check switches the count off
             // Asked for on both sides although the empty label makes it pointless, so that the
             // comparison shows whether both sides switch it off.
             c.Format.IncludeUnreadCount = true;
         }},
        {"a valid file, one change, the password kept",
         existingFile,
         {"SmtpServer=smtps://127.0.0.1", "Password=*****"},
         "",
         [](TShownSettings& c) { c.SmtpServer = "smtps://127.0.0.1"; }},
        {"a valid file, a new password",
         existingFile,
         {},
         "nové",
         [](TShownSettings& c) { c.Password = "nové"; }},
        {"another gateway, the phone number given before the operator",
         existingFile,
         {"PhoneNumber=420777123456@sms.example.net", "Operator=3"},
         "",
         [](TShownSettings& c) {
             // Operator=3 takes three controls: not Eurotel, another gateway, and the text in the
             // body of the mail. The PhoneNumber value then goes into the gateway's address. The
             // assignments name it before the operator, so it must be judged against the final
             // operator and not the one in the file.
             c.EurotelChosen = false;
             c.OtherGatewayChosen = true;
             c.OtherGatewayTextPlace = tpBody;
             c.OtherGatewayAddress = "420777123456@sms.example.net";
         }},
        {"a file with an interval out of range and a line too many",
         oddFile,
         {"IncludeDate=0"},
         "",
         [](TShownSettings& c) { c.Format.IncludeDate = false; }},
    };
    for (const TSetCase& c : cases) {
        SCOPED_TRACE(c.Name);
        const TFolder cli;
        // With an empty Start no file is made at all, which is a different start from a file of
        // zero bytes.
        if (!c.Start.empty())
            std::ofstream(cli.SettingsFile(), std::ios::binary) << c.Start;
        std::vector<std::string> arguments{"--set"};
        arguments.insert(arguments.end(), c.Assignments.begin(), c.Assignments.end());
        if (!c.Password.empty())
            arguments.emplace_back("--password-stdin");
        // The line end makes the password a complete line. Cases without a password get the bare
        // line end too, but no --password-stdin that would ask for it.
        const TRun run = Pipster(cli.Path(), arguments, c.Password + "\n");
        ASSERT_EQ(run.Status, 0) << run.Err;
        EXPECT_EQ(run.Out + run.Err, "");

        // The window in a folder of the same start: the same changes in its controls, then Start.
        const TWorkingDir window;
        if (!c.Start.empty())
            std::ofstream(window.SettingsFile(), std::ios::binary) << c.Start;
        std::unique_ptr<TForm1> form = Launch();
        if (form->Watch().Watching())
            form->Button1Click(); // an automatic start: back to editing
        // The changes start from what the window shows after loading, so settings that a case
        // doesn't name keep their loaded or default value, as they do with --set.
        TShownSettings controls = form->Controls();
        c.Edit(controls);
        form->ShowControls(controls);
        form->Button1Click();
        WaitForCycle(*form);
        // Without this, a Start refused by the window would leave the old file in place, and the
        // comparison would measure the wrong thing.
        ASSERT_TRUE(form->Watch().Watching()) << "the window's Start went through";
        EXPECT_EQ(FileBytes(cli.SettingsFile()), FileBytes(window.SettingsFile()));
        form.reset();
    }
}

TEST_F(CommandLine, ARefusedValueNamesItsSettingSaysWhyAndLeavesTheFileAlone) {
    const TFolder dir;
    ASSERT_TRUE(SaveSettings(dir.SettingsFile().string(), ValidSettings("127.0.0.1", "novak", "heslo")));
    const struct {
        std::string Assignment; // one or more, apart by spaces
        // The setting the message must blame, which need not be the one assigned: Operator=2 alone
        // is reported under PhoneNumber, because the other gateway then has no address.
        std::string Name;
        // A part of the message, enough to tell the reason apart from others for the same setting.
        std::string Why;
    } cases[] = {
        {"PhoneNumber=60312", "PhoneNumber", "Položka \"Tel. číslo\" je chybně vyplněná !!!"},
        {"PhoneNumber=60312a", "PhoneNumber", "jen číslice"},
        {"PhoneNumber=6031234", "PhoneNumber", "nejvýše 6 znaků"},
        {"IntervalMinutes=0", "IntervalMinutes", "od 1 do 60"},
        {"IntervalMinutes=61", "IntervalMinutes", "od 1 do 60"},
        {"QuietFrom=25", "QuietFrom", "od 1 do 24"},
        {"QuietTo=x", "QuietTo", "od 1 do 24"},
        {"Operator=eurotel", "Operator", "1 (Eurotel), 0 (Paegas), 2 (jiná brána"},
        {"Operator=4", "Operator", "1 (Eurotel), 0 (Paegas), 2 (jiná brána"},
        {"Operator=", "Operator", "1 (Eurotel), 0 (Paegas), 2 (jiná brána"},
        {"Operator=2", "PhoneNumber", "Položka \"Adresa brány\" nesmí být prázdná !!!"},
        {"PhoneNumber=a@b.cz", "PhoneNumber", "jen číslice"},
        {"Operator=3 PhoneNumber=603123", "PhoneNumber", "Položka \"Adresa brány\" je chybně vyplněná !!!"},
        {"Operator=2 PhoneNumber=a@" + std::string(MaxMailAddressLength, 'b'), "PhoneNumber",
         "nejvýše 254 znaků"},
        {"AutoStart=yes", "AutoStart", "1 (ano) nebo 0 (ne)"},
        {"IncludeSize=", "IncludeSize", "1 (ano) nebo 0 (ne)"},
        {"HeaderText=Čau", "HeaderText", "znaky, které SMS přenese"},
        {"HeaderText=" + std::string(31, 'a'), "HeaderText", "nejvýše 30 znaků"},
        {"NewMailLabel=" + std::string(21, 'a'), "NewMailLabel", "nejvýše 20 znaků"},
        {"SubjectMaxChars=1000", "SubjectMaxChars", "nejvýše 3 znaků"},
        {"SubjectMaxChars=2x", "SubjectMaxChars", "jen číslice"},
        {"Pop3Server=", "Pop3Server", "Položka \"Server POP3\" nesmí být prázdná !!!"},
        {"Pop3Server=ftp://127.0.0.1", "Pop3Server", "Položka \"Server POP3\" je chybně vyplněná !!!"},
        {"Pop3Server=smtps://127.0.0.1", "Pop3Server", "Položka \"Server POP3\" je chybně vyplněná !!!"},
        {"SmtpServer=imaps://127.0.0.1", "SmtpServer", "Položka \"Server SMTP\" je chybně vyplněná !!!"},
        {"SmtpServer=", "SmtpServer", "Položka \"Server SMTP\" nesmí být prázdná !!!"},
        {"AccountName=", "AccountName", "Položka \"Název účtu\" nesmí být prázdná !!!"},
        {"AccountName=a\rb", "AccountName", "konec řádku"},
        {"Password=heslo", "Password", "--password-stdin"},
        {"Password=", "Password", "--password-stdin"},
    };
    // Taken once, before the loop. None of the refused runs may change the file, so the same state
    // serves for the checks after the loop too.
    const TFileState before(dir.SettingsFile());
    for (const auto& c : cases) {
        // A valid change comes first in each run. If settings were saved one by one instead of
        // after the check of them all, IncludeDate=0 would reach the file and show up in the
        // comparison.
        std::vector<std::string> arguments{"--set", "IncludeDate=0"};
        std::istringstream words(c.Assignment);
        // Splits at spaces only. "Operator=3 PhoneNumber=603123" becomes two arguments, while the
        // CR in "AccountName=a\rb" stays inside its value; reading with >> would break it there. A
        // value in this table therefore can't contain a space.
        for (std::string word; std::getline(words, word, ' ');)
            arguments.push_back(word);
        const TRun run = Pipster(dir.Path(), arguments);
        EXPECT_EQ(run.Status, 1) << c.Assignment;
        EXPECT_TRUE(run.Err.starts_with("pipster: " + c.Name + ": ")) << c.Assignment << ": " << run.Err;
        EXPECT_TRUE(Contains(run.Err, c.Why)) << c.Assignment << ": " << run.Err;
        EXPECT_TRUE(TFileState(dir.SettingsFile()) == before) << c.Assignment;
    }
    // A format without any part, and an empty password from standard input.
    TRun run =
        Pipster(dir.Path(), {"--set", "IncludeHeader=0", "IncludeUnreadCount=0", "IncludeNewMailInfo=0"});
    EXPECT_EQ(run.Status, 1);
    EXPECT_TRUE(Contains(run.Err, "IncludeNewMailInfo: Takto nastavený formát SMS nedává smysl")) << run.Err;
    // An empty line is an empty password; no input at all, as in the next run, is a missing one.
    // The two have different messages.
    run = Pipster(dir.Path(), {"--password-stdin"}, "\n");
    EXPECT_EQ(run.Status, 1);
    EXPECT_TRUE(Contains(run.Err, "pipster: Password: Položka \"Heslo\" nesmí být prázdná !!!")) << run.Err;
    run = Pipster(dir.Path(), {"--password-stdin"}, "");
    EXPECT_EQ(run.Status, 1);
    EXPECT_TRUE(Contains(run.Err, "pipster: Password: na standardním vstupu není heslo")) << run.Err;
    EXPECT_TRUE(TFileState(dir.SettingsFile()) == before);

    // In an empty folder the window's defaults lack the account: nothing is written.
    const TFolder empty;
    run = Pipster(empty.Path(), {"--set", "AutoStart=1"});
    EXPECT_EQ(run.Status, 1);
    EXPECT_TRUE(run.Err.starts_with("pipster: Pop3Server: ")) << run.Err;
    EXPECT_TRUE(std::filesystem::is_empty(empty.Path()));
}

TEST_F(CommandLine, PasswordFromStandardInputIsOneLineWithoutItsEnd) {
    // The three inputs end the password with CR LF, with LF followed by a second line, and with
    // the end of the input. The result must be the same.
    for (const std::string& input : {std::string("tajné \xe8\r\n"), std::string("tajné \xe8\ndruhý řádek\n"),
                                     std::string("tajné \xe8")}) {
        const TFolder dir;
        const TRun run =
            Pipster(dir.Path(),
                    {"--dir", dir.Path().string(), "--password-stdin", "--set", "Pop3Server=127.0.0.1",
                     "SmtpServer=127.0.0.1", "AccountName=novak", "PhoneNumber=603123"},
                    input);
        ASSERT_EQ(run.Status, 0) << run.Err;
        TSettings loaded;
        TShownSettings shown;
        ASSERT_EQ(LoadSettings(dir.SettingsFile().string(), loaded, shown), TSettingsLoad::Valid);
        EXPECT_EQ(loaded.Password, "tajné \xe8");
        // The password must not stand readable in the file; the lines above show that loading
        // still brings it back.
        EXPECT_FALSE(Contains(FileBytes(dir.SettingsFile()), "tajné"));
    }
}

TEST_F(CommandLine, ShowPrintsWhatSetTakesBack) {
    const TFolder first;
    TSettings settings = ValidSettings("imap://127.0.0.1", "novak", "heslo", true);
    settings.SmtpServer = "smtp://127.0.0.1";
    settings.HeaderText = "Nova posta";
    // An empty label goes with its part switched off in the next line, so that the format remains
    // one that --set accepts when it is given back.
    settings.NewMailLabel = "";
    settings.IncludeNewMailInfo = false;
    settings.Operator = opPaegas;
    ASSERT_TRUE(SaveSettings(first.SettingsFile().string(), settings));
    const std::string original = FileBytes(first.SettingsFile());

    const TRun shown = Pipster(first.Path(), {"--show"});
    ASSERT_EQ(shown.Status, 0) << shown.Err;
    const std::vector<std::string> lines = Lines(shown.Out);
    ASSERT_EQ(lines.size(), 24u);
    EXPECT_EQ(lines[0], "Pop3Server=imap://127.0.0.1");
    EXPECT_EQ(lines[3], "Password=*****");
    EXPECT_EQ(lines[8], "Operator=0");
    EXPECT_EQ(lines[11], "HeaderText=Nova posta");
    EXPECT_EQ(lines[15], "NewMailLabel=");
    EXPECT_FALSE(Contains(shown.Out, "heslo"));

    // Taken back in the same folder, the password kept: the same file.
    std::vector<std::string> arguments{"--set"};
    // The printed lines go back unchanged, one argument each. No shell is involved, so the space
    // in "HeaderText=Nova posta" needs no quotes. The five stars mean that the password in the
    // file is kept.
    arguments.insert(arguments.end(), lines.begin(), lines.end());
    TRun run = Pipster(first.Path(), arguments);
    ASSERT_EQ(run.Status, 0) << run.Err;
    EXPECT_EQ(FileBytes(first.SettingsFile()), original);

    // In another folder, with the password given again: the same file as well.
    const TFolder second;
    // Password=***** is still among the arguments, but this folder has no password to keep, so the
    // one from standard input has to count.
    arguments.emplace_back("--password-stdin");
    run = Pipster(second.Path(), arguments, "heslo\n");
    ASSERT_EQ(run.Status, 0) << run.Err;
    EXPECT_EQ(FileBytes(second.SettingsFile()), original);

    // Without a file: the window's defaults, and why they are shown.
    const TFolder empty;
    run = Pipster(empty.Path(), {"--show"});
    // The defaults are printed in full and the status is 1 all the same, so a script can tell them
    // from stored settings.
    EXPECT_EQ(run.Status, 1);
    EXPECT_TRUE(Contains(run.Out, "IntervalMinutes=5\nQuietFrom=22\nQuietTo=7\nOperator=1\n")) << run.Out;
    // No stars here: they would claim a password where there is none.
    EXPECT_TRUE(Contains(run.Out, "Password=\n"));
    EXPECT_TRUE(Contains(run.Err, "data.dat: soubor neexistuje")) << run.Err;
}

// The summary lines of the mailbox as the program's own clients read them.
std::vector<std::string> Summaries(const std::string& server, const std::string& user,
                                   const std::string& password) {
    // Gives the certificate file the clients need for the TLS addresses. The result serves as the
    // expected text for --check, built from a real reading of the mailbox rather than from lines
    // typed into the test.
    const MailServers servers;
    if (MailboxService(server) == TMailService::Imap) {
        T_Imap imap(nullptr);
        imap.Hostname = server;
        imap.UserName = user;
        imap.Password = password;
        // Set before Login, since the certificate is checked while the connection is being made.
        imap.TrustFile = servers.CertificateAuthority().string();
        imap.Login();
        imap.ScanHeaders();
        imap.Logout();
        return SummaryLines(imap.Summaries);
    }
    T_Pop3 pop(nullptr);
    pop.Hostname = server;
    pop.UserName = user;
    pop.Password = password;
    pop.TrustFile = servers.CertificateAuthority().string();
    pop.Login();
    pop.ScanHeaders();
    pop.Logout();
    return SummaryLines(pop.Summaries);
}

// Quiet hours that hold the hour now.
void QuietNow(TSettings& settings) {
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    const int hour = local.tm_hour;
    // The hours run from 1 to 24, so the hour before 0 is written 23 and the hour before 1 is
    // written 24. At 0 the quiet time is 23 to 1, at 1 it is 24 to 2, at 14 it is 13 to 15 and at
    // 23 it is 22 to 24.
    settings.QuietFrom = hour == 0 ? 23 : hour == 1 ? 24 : hour - 1;
    settings.QuietTo = hour + 1;
    // A fatal check only leaves the function it stands in, which must return void; the calling
    // test would go on, though marked as failed.
    ASSERT_FALSE(IsActiveHour(hour, settings.QuietFrom, settings.QuietTo));
}

TEST_F(CommandLine, CheckLogsInAndScansNowAndSendsNothing) {
    const std::string user = "check-good";
    servers.CreateAccount(user, "heslo");
    servers.Deliver(user, Message("Dotaz na cenu", 1));
    servers.Deliver(user, Message("Faktura", 2, "Jan Novak <jan@example.cz>"));
    // Kept to compare at the end: after three checks, and the test's own reading through
    // Summaries, the mailbox must hold the same messages.
    const std::vector<std::string> before = servers.Messages(user);

    for (const std::string& server :
         {std::string("127.0.0.1"), std::string("pop3s://localhost"), std::string("imaps://localhost")}) {
        SCOPED_TRACE(server);
        const TFolder dir;
        // The program looks for further trusted certificates in its folder; without this file the
        // two TLS servers would be refused.
        std::filesystem::copy_file(servers.CertificateAuthority(), dir.Path() / "certifikaty.pem");
        TSettings settings = ValidSettings(server, user, "heslo");
        // Quiet hours around the present hour show that --check does its work regardless of them.
        QuietNow(settings);
        ASSERT_TRUE(SaveSettings(dir.SettingsFile().string(), settings));
        const TFileState file(dir.SettingsFile());

        const TRun run = Pipster(dir.Path(), {"--check"});
        ASSERT_EQ(run.Status, 0) << run.Err;
        EXPECT_EQ(run.Err, "");
        // The 2 is the number of messages delivered above. The text is composed from the same
        // settings that the program loads from the file.
        const std::string sms = ComposeSmsText(settings, 2, Summaries(server, user, "heslo"));
        // None of the addresses names a port, so these are the defaults for their schemes. The
        // output also says whether the connection is encrypted.
        const std::string port = server.starts_with("imaps")   ? "993, IMAP, TLS"
                                 : server.starts_with("pop3s") ? "995, POP3, TLS"
                                                               : "110, POP3, bez šifrování";
        EXPECT_EQ(run.Out, "Server: " + std::string(server == "127.0.0.1" ? "127.0.0.1" : "localhost") +
                               ", port " + port + "\nZpráv ve schránce: 2\nSMS: " + sms + "\n");
        EXPECT_TRUE(TFileState(dir.SettingsFile()) == file) << "data.dat neither written nor replaced";
    }
    // An empty mailbox: no SMS.
    const std::string empty = "check-empty";
    servers.CreateAccount(empty, "heslo");
    const TFolder dir;
    ASSERT_TRUE(SaveSettings(dir.SettingsFile().string(), ValidSettings("127.0.0.1", empty, "heslo")));
    const TRun run = Pipster(dir.Path(), {"--check"});
    EXPECT_EQ(run.Status, 0) << run.Err;
    EXPECT_TRUE(Contains(run.Out, "Zpráv ve schránce: 0\nSMS: žádná, schránka je prázdná\n")) << run.Out;

    EXPECT_EQ(servers.Messages(user), before) << "the mailbox is left as it was";
    EXPECT_EQ(servers.Received().size(), 0u) << "nothing reaches the SMTP server";
}

TEST_F(CommandLine, CheckTellsWhyItFailed) {
    const std::string user = "check-bad";
    servers.CreateAccount(user, "heslo");
    servers.Deliver(user, Message("Dotaz", 1));
    // The account and its mail are good, so each case has just one reason to fail.
    const struct {
        const char* Name;
        std::string Server;
        std::string Password;
    } cases[] = {
        {"a wrong password", "127.0.0.1", "spatne-heslo-123"},
        {"a self-signed certificate", "pop3s://" + std::string(MailServers::kSelfSignedHost), "heslo"},
        {"a certificate of another host", "imaps://" + std::string(MailServers::kWrongNameHost), "heslo"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        const TFolder dir;
        // The trusted certificate is supplied here too, so the refusals come from the servers' own
        // certificates and not from a missing file.
        std::filesystem::copy_file(servers.CertificateAuthority(), dir.Path() / "certifikaty.pem");
        ASSERT_TRUE(SaveSettings(dir.SettingsFile().string(), ValidSettings(c.Server, user, c.Password)));
        const TRun run = Pipster(dir.Path(), {"--check"});
        EXPECT_EQ(run.Status, 1);
        EXPECT_EQ(run.Out, "");
        EXPECT_TRUE(run.Err.starts_with("Server: ")) << run.Err;
        EXPECT_TRUE(Contains(run.Err, watch_text::ConnectFailed)) << run.Err;
        // Holds for the wrong password as well as the right one: neither may turn up in an error
        // message.
        EXPECT_FALSE(Contains(run.Err, c.Password)) << run.Err;
    }
    // A data.dat that is not valid is no check at all.
    const TFolder dir;
    std::ofstream(dir.SettingsFile()) << "127.0.0.1\n127.0.0.1\nnovak\n12\n603123\n5\n22\n7\n";
    const TRun run = Pipster(dir.Path(), {"--check"});
    EXPECT_EQ(run.Status, 1);
    EXPECT_TRUE(Contains(run.Err, "data.dat, řádek 4: heslo není zapsané")) << run.Err;
    EXPECT_EQ(servers.Received().size(), 0u);
}

TEST_F(CommandLine, OffscreenADataDatThatWillNotStartIsReportedAndTheProgramEnds) {
    const struct {
        const char* Name;
        // The word "valid" is a marker and not the content: the loop then has SaveSettings write a
        // proper file.
        std::string File; // none when empty
        std::vector<std::string> Said;
    } cases[] = {
        {"no file", "", {"data.dat: soubor neexistuje"}},
        {"a short phone number and a letter in the interval",
         "127.0.0.1\r\n127.0.0.1\r\nnovak\r\n\r\n60312\r\nx\r\n",
         {"data.dat, řádek 5: PhoneNumber neodpovídá bráně z řádku 9 (Operator)",
          "data.dat, řádek 6: není celé číslo"}},
        {"a valid file without AutoStart", "valid", {"data.dat: AutoStart=0\n"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        const TFolder dir;
        if (c.File == "valid")
            ASSERT_TRUE(
                SaveSettings(dir.SettingsFile().string(), ValidSettings("127.0.0.1", "novak", "heslo")));
        else if (!c.File.empty())
            std::ofstream(dir.SettingsFile(), std::ios::binary) << c.File;
        // Pipster has no parameter for the offscreen display, so TPipster is used directly.
        // Nothing ends the program from outside; if it stayed in its window, Wait would give -1
        // after 60 seconds.
        const TRun run = TPipster(dir.Path(), {}, "", true).Wait();
        EXPECT_EQ(run.Status, 1);
        for (const std::string& said : c.Said)
            EXPECT_TRUE(Contains(run.Err, said)) << said << " in " << run.Err;
        EXPECT_TRUE(Contains(run.Err, "nic se tedy nehlídá")) << run.Err;
    }
}

TEST_F(CommandLine, SetUpFromTheCommandLineAloneThenOffscreenTheSmsReachesTheGateway) {
    const std::string user = "cli-setup";
    servers.CreateAccount(user, "heslo");
    servers.Deliver(user, Message("Dotaz na cenu", 1));
    const TFolder dir;
    // Goes from an empty folder to a complete data.dat in one call. QuietFrom and QuietTo are
    // equal so that no hour of the day holds the SMS back, whenever the test runs.
    const TRun set =
        Pipster(dir.Path(),
                {"--password-stdin", "--set", "Pop3Server=127.0.0.1", "SmtpServer=127.0.0.1",
                 "AccountName=" + user, "PhoneNumber=603123", "QuietFrom=1", "QuietTo=1", "AutoStart=1"},
                "heslo\n");
    ASSERT_EQ(set.Status, 0) << set.Err;

    // Runs beside the test while it waits for the mail. Declared after `dir`, it is destroyed
    // first, so a failed assertion below ends the program before its folder is removed.
    TPipster watch(dir.Path(), {}, "", true);
    const std::vector<MailServers::ReceivedMail> received =
        servers.WaitForReceived(1, std::chrono::seconds(30));
    // Fatal, because the lines below read the first element.
    ASSERT_EQ(received.size(), 1u);
    // No operator was given, so the default, Eurotel, supplies the domain behind the phone number.
    EXPECT_EQ(received[0].rcptTo, std::vector<std::string>{"603123@sms.eurotel.cz"});
    EXPECT_TRUE(Contains(received[0].data, "Dotaz na cenu")) << received[0].data;
    watch.Terminate();
    const TRun ended = watch.Wait();
    // 0 means that the program took the signal and ended by itself; an end by the signal would
    // give 143, and -1 would mean it was still running.
    EXPECT_EQ(ended.Status, 0) << ended.Err;
}

} // namespace
