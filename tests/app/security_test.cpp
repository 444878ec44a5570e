// The password stays secret and no server data reaches the notice as a header line of its own: the
// watch controller against the real Dovecot and SMTP servers, every trace, view and failure text watched.
#include "app/dispatch.h"
#include "app/settings.h"
#include "app/watch.h"
#include "mailbox/pop3.h"
#include "recording_view.h"
#include "sms/compose.h"
#include "sms/format.h"
#include "submission/smtp.h"
#include "support/base64.h"
#include "support/mail_servers.h"
#include "support/sample_message.h"
#include "support/valid_settings.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>

namespace {

namespace fs = std::filesystem;
using Lines = std::vector<std::string>;

// Distinctive enough that no other text holds a piece of it; 0xE9 is "é" in Windows-1250.
const std::string kPassword = "Kx7-tajn\xE9-heslo-Qz";
const std::string kPasswordUtf8 = "Kx7-tajn\xC3\xA9-heslo-Qz";
const std::string kWrongPassword = "Wr0ng-\x9Alapka-Zq9";
const std::string kWrongPasswordUtf8 = "Wr0ng-\xC5\xA1lapka-Zq9";

std::string Hex(const std::string& bytes, const char* digits) {
    std::string hex;
    for (const char byte : bytes) {
        const auto c = static_cast<unsigned char>(byte);
        hex += digits[c >> 4];
        hex += digits[c & 15];
    }
    return hex;
}

// The forms in which a text would still give the password away: the bytes themselves and their UTF-8
// form, also any six of them in a row (a cut or partly masked password); reversed, as hex, as base64 (also
// as a SASL PLAIN response) and the scrambled line of data.dat, which is as good as the password.
struct TSecret {
    std::string Password;
    std::string Utf8;
    std::string User;
    bool ScrambledAllowed = false;

    // The first form `text` holds, or "" when it holds none.
    std::string FoundIn(const std::string& text) const {
        Lines whole = {std::string(Password.rbegin(), Password.rend()), Hex(Password, "0123456789abcdef"),
                       Hex(Password, "0123456789ABCDEF"), Base64(Password),
                       Base64(std::string(1, '\0') + User + '\0' + Password)};
        if (!ScrambledAllowed)
            whole.push_back(ScramblePassword(Password));
        for (const std::string* clear : {&Password, &Utf8})
            for (std::size_t i = 0; i + 6 <= clear->size(); ++i)
                whole.push_back(clear->substr(i, 6));
        for (const std::string& form : whole)
            if (text.find(form) != std::string::npos)
                return form;
        return "";
    }
};

std::string WhatOf(const std::exception_ptr& failure) {
    try {
        std::rethrow_exception(failure);
    } catch (const std::exception& e) {
        return e.what();
    } catch (...) {
        return "(not a std::exception)";
    }
}

// The inline runner that also keeps the text of every exception a stage raised.
class TFailureRecordingRunner : public TStageRunner {
public:
    void Run(std::function<void()> stage, std::function<void(std::exception_ptr)> done) override {
        inline_.Run(std::move(stage), [this, done = std::move(done)](std::exception_ptr failure) {
            if (failure)
                failures.push_back(WhatOf(failure));
            done(failure);
        });
    }
    Lines failures;

private:
    TInlineStageRunner inline_;
};

struct TTrace {
    std::string component;
    TTraceLevel level;
    std::string text;
};

// A watch with settings for the real servers and a hook on every trace of both protocol components.
class TWatchRig {
public:
    TWatchRig(const std::string& user, const std::string& password) {
        watch.Settings = ValidSettings(MailServers::kHost, user, password);
        watch.Settings.SubjectMaxChars = "60"; // long enough that an injected "Bcc:" reaches the notice
        watch.CurrentHour = [] { return 12; };
        watch.pop().OnTrace = [this](const std::string& s, TTraceLevel level) {
            traces.push_back({"pop", level, s});
        };
        watch.smtp().OnTrace = [this](const std::string& s, TTraceLevel level) {
            traces.push_back({"smtp", level, s});
        };
    }

    void Forget() {
        traces.clear();
        view.events.clear();
        runner.failures.clear();
    }

    // Every text anybody outside the components could see, each with where it came from.
    std::vector<std::pair<std::string, std::string>> Texts() const {
        std::vector<std::pair<std::string, std::string>> texts;
        for (const TTrace& t : traces)
            texts.emplace_back(t.component + " trace " + std::to_string(t.level), t.text);
        for (const auto& [kind, text] : view.events)
            texts.emplace_back("view " + kind, text);
        texts.emplace_back("view hint", view.hint);
        texts.emplace_back("view stage", view.stage);
        for (const std::string& failure : runner.failures)
            texts.emplace_back("exception", failure);
        return texts;
    }

    TRecordingView view;
    TFailureRecordingRunner runner;
    TWatchController watch{view, runner};
    std::vector<TTrace> traces;
};

std::string Message(const std::string& from, const std::string& subject, int n) {
    return MessageText({.From = from,
                        .To = "eva@example.cz",
                        .Date = "Mon, " + std::to_string(n) + " Dec 2026 10:15:00 +0100",
                        .MessageId = "inject." + std::to_string(n) + "@example.cz",
                        .Subject = subject,
                        .Body = "Hello."});
}

class Security : public testing::Test {
protected:
    void SetUp() override {
        user = testing::UnitTest::GetInstance()->current_test_info()->name();
        servers.ClearReceived();
    }

    MailServers servers;
    std::string user;
};

TEST_F(Security, PasswordAppearsInNoTraceViewFailureOrMail) {
    servers.CreateAccount(user, kPassword);
    TWatchRig rig(user, kPassword);
    const TSecret secrets[] = {{kPassword, kPasswordUtf8, user}, {kWrongPassword, kWrongPasswordUtf8, user}};

    const struct {
        const char* Name;
        std::function<void()> Prepare;
        std::function<void()> Restore;
        std::string_view Stage;
        std::size_t Received;
    } cases[] = {
        {"a notice sent", [&] { servers.Deliver(user, Message("eva@example.cz", "Prvni", 1)); }, [] {}, "",
         1},
        {"the password refused", [&] { rig.watch.Settings.Password = kWrongPassword; },
         [&] { rig.watch.Settings.Password = kPassword; }, watch_text::ConnectFailed, 1},
        {"the SMTP server stopped",
         [&] {
             servers.Deliver(user, Message("petr@example.cz", "Druhy", 2));
             servers.StopSmtpServer();
         },
         [&] { servers.StartSmtpServer(); }, watch_text::SendFailed, 1},
    };
    bool started = false;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        rig.Forget();
        c.Prepare();
        if (started) {
            rig.watch.Timer2Timer();
        } else {
            rig.watch.StartWatching();
            started = true;
        }
        c.Restore();
        EXPECT_EQ(rig.view.stage, c.Stage);
        const auto received = servers.WaitForReceived(c.Received);
        ASSERT_EQ(received.size(), c.Received);
        EXPECT_EQ(!rig.runner.failures.empty(), !c.Stage.empty())
            << "a failing cycle leaves its exception text";

        // The hooks see every level, so a password in any of them would show.
        for (const TTraceLevel level : {tlCommand, tlReply, tlSocket})
            EXPECT_TRUE(std::ranges::any_of(rig.traces, [&](const TTrace& t) { return t.level == level; }))
                << "level " << level;
        Lines passCommands;
        for (const TTrace& t : rig.traces)
            if (t.text.find("PASS") != std::string::npos)
                passCommands.push_back(t.component + " " + std::to_string(t.level) + " " + t.text);
        EXPECT_EQ(passCommands, Lines{"pop 0 PASS *****"});

        auto texts = rig.Texts();
        for (const auto& mail : received)
            texts.emplace_back("received mail", mail.mailFrom + "\n" + mail.data);
        for (const auto& [where, text] : texts)
            for (const TSecret& secret : secrets)
                EXPECT_EQ(secret.FoundIn(text), "") << where << ": " << text;
    }
}

// What settings_save_test already shows is not repeated here: the mode 0600 whatever file and mode were
// there before, and the exact bytes of the password line. Here: a real password in its file, a umask that
// would let everybody read, and a data.dat that is a link to a file readable by all.
TEST_F(Security, SettingsFileKeepsThePasswordScrambledAndToItsOwner) {
    std::string name = (fs::temp_directory_path() / "pipster-security-XXXXXX").string();
    ASSERT_NE(mkdtemp(name.data()), nullptr);
    const fs::path dir = name;
    const std::string path = SettingsFilePath(dir.string());
    const fs::path elsewhere = dir / "elsewhere.txt";
    const auto read = [](const fs::path& file) {
        std::ifstream in(file, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    };

    const TSettings settings = ValidSettings("pop.example.cz", "eva", kPassword);

    const struct {
        const char* Name;
        mode_t Umask;
        bool LinkToElsewhere;
    } cases[] = {
        {"umask 077", 077, false},
        {"umask 0", 0, false},
        {"data.dat a link to a file readable by all", 022, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        fs::remove(path);
        fs::remove(elsewhere);
        if (c.LinkToElsewhere) {
            std::ofstream(elsewhere) << "not the settings";
            fs::permissions(elsewhere, fs::perms(0644));
            fs::create_symlink(elsewhere, path);
        }
        const mode_t previous = umask(c.Umask);
        const bool saved = SaveSettings(path, settings);
        umask(previous);
        ASSERT_TRUE(saved);

        struct stat status {};
        ASSERT_EQ(lstat(path.c_str(), &status), 0);
        EXPECT_TRUE(S_ISREG(status.st_mode)) << "the link is replaced, not followed";
        EXPECT_EQ(status.st_mode & 07777, 0600u);
        if (c.LinkToElsewhere) {
            EXPECT_EQ(read(elsewhere), "not the settings");
        }

        const std::string text = read(path);
        const TSecret secret{kPassword, kPasswordUtf8, "eva", true};
        EXPECT_EQ(secret.FoundIn(text), "") << text;
        EXPECT_NE(text.find("\r\n" + ScramblePassword(kPassword) + "\r\n"), std::string::npos) << text;
        TSettings loaded;
        TShownSettings shown;
        EXPECT_EQ(LoadSettings(path, loaded, shown), TSettingsLoad::Valid);
        EXPECT_EQ(loaded.Password, kPassword);
    }
    fs::remove_all(dir);
}

// Header values that try to add a header line: CR and LF in encoded words (Q and B), a bare CR inside the
// line, a folded continuation. Whatever of them reaches the SMS text must stay inside its one line.
TEST_F(Security, ServerDataAddsNoHeaderLineToTheNotice) {
    const struct {
        std::string From;
        std::string Subject;
    } messages[] = {
        {"=?iso-8859-2?Q?a=0D=0ABcc:_victim@example.org?= <eva@example.cz>",
         "=?iso-8859-2?Q?a=0D=0ABcc:_victim@example.org?="},
        {"=?windows-1250?B?QWhvag0KQmNjOiB2aWN0aW1AZXhhbXBsZS5vcmc=?= <petr@example.cz>",
         "=?windows-1250?B?QWhvag0KQmNjOiB2aWN0aW1AZXhhbXBsZS5vcmc=?="},
        {"=?iso-8859-1?Q?=0A?=jana@example.cz",
         "=?iso-8859-1?B?DQpUbzogdmljdGltQGV4YW1wbGUub3JnDQo=?= konec"},
        {"karel@example.cz\rBcc: victim@example.org",
         "Ahoj\rBcc: victim@example.org\r\rTo: victim@example.org"},
        {"iva@example.cz\r\n\tBcc: victim@example.org", "Ahoj\r\n Bcc: victim@example.org"},
    };
    for (const TOperator op : {opEurotel, opPaegas}) {
        const std::string account = user + (op == opEurotel ? "Eurotel" : "Paegas");
        SCOPED_TRACE(account);
        servers.ClearReceived();
        servers.CreateAccount(account, kPassword);
        int n = 0;
        for (const auto& m : messages)
            servers.Deliver(account, Message(m.From, m.Subject, ++n));
        TWatchRig rig(account, kPassword);
        rig.watch.Settings.Operator = op;
        rig.watch.StartWatching();
        EXPECT_EQ(rig.view.stage, "");
        ASSERT_EQ(rig.watch.CurrentList.size(), std::size(messages));
        for (const std::string& line : rig.watch.CurrentList)
            EXPECT_EQ(line.find_first_of("\r\n"), std::string::npos) << line;

        const auto received = servers.WaitForReceived(1);
        ASSERT_EQ(received.size(), 1u);
        const std::string gateway = GatewayAddress(rig.watch.Settings);
        EXPECT_EQ(received[0].mailFrom, gateway);
        EXPECT_EQ(received[0].rcptTo, Lines{gateway});

        const std::string& data = received[0].data;
        const std::size_t end = data.find("\r\n\r\n");
        ASSERT_NE(end, std::string::npos) << data;
        Lines names, values;
        for (std::size_t start = 0; start < end + 2;) {
            const std::size_t stop = data.find("\r\n", start);
            const std::string line = data.substr(start, stop - start);
            EXPECT_EQ(line.find_first_of("\r\n"), std::string::npos) << "a CR or LF of its own: " << line;
            const std::size_t colon = line.find(": ");
            names.push_back(line.substr(0, colon));
            values.push_back(colon == std::string::npos ? "" : line.substr(colon + 2));
            start = stop + 2;
        }
        EXPECT_EQ(names, (Lines{"From", "Message-ID", "Date", "Subject", "To"})) << data;

        const std::string text =
            ComposeSmsText(rig.watch.Settings, rig.watch.MailCount, rig.watch.CurrentList);
        // Every attempt reaches the text, inside its one line: once each from the Q, the B and the CR LF B
        // subject and from the folded one, unfolded, twice from the subject with bare CRs.
        std::size_t attempts = 0;
        for (std::size_t at = text.find("victim@example.org"); at != std::string::npos;
             at = text.find("victim@example.org", at + 1))
            ++attempts;
        EXPECT_EQ(attempts, 6u) << text;
        const std::string body = data.substr(end + 4);
        if (op == opEurotel) {
            ASSERT_EQ(values.size(), 5u);
            EXPECT_EQ(values[3], text);
            EXPECT_EQ(body, "");
        } else {
            EXPECT_EQ(body, text + "\r\n");
            EXPECT_EQ(body.find_first_of("\r\n"), body.size() - 2) << "exactly one body line";
        }
    }
}

} // namespace
