/*
 * Saves settings to a file in the test's folder, loads them back and compares values, bytes, modes
 * and inodes. The helpers build controls that differ from the sample in chosen ways, and Snapshot
 * records the folder before and after a save to show what the save touched. Later tests run saves
 * beside each other and a reader, and in a forked child that may not create files in the folder.
 * There a save has to write over the existing data.dat, or fail when that cannot be written.
 */
#include "settings_test_support.h"

#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <thread>
#include <vector>

namespace {

namespace fs = std::filesystem;

// The permission bits without the file type. A failed stat is reported and gives 0, as status
// starts zeroed.
unsigned Mode(const std::string& path) {
    struct stat status {};
    EXPECT_EQ(stat(path.c_str(), &status), 0) << path;
    return status.st_mode & 07777;
}

// Every entry below the directory with its kind, mode and content, to show that nothing changed.
std::map<std::string, std::string> Snapshot(const fs::path& dir) {
    std::map<std::string, std::string> entries;
    for (const fs::directory_entry& entry : fs::recursive_directory_iterator(dir)) {
        // The mode goes in as a decimal number: a file of mode 0600 holding "old" becomes "384
        // old".
        std::string description = std::to_string(Mode(entry.path().string()));
        if (entry.is_regular_file()) {
            // Only regular files are opened. Opening the FIFO of the last test for reading would
            // wait for a writer that never comes.
            std::ifstream file(entry.path(), std::ios::binary);
            description += " " + std::string(std::istreambuf_iterator<char>(file), {});
        } else {
            description += entry.is_directory() ? " directory" : " other";
        }
        // Names relative to the folder make the key of the settings file plain "data.dat", which a
        // test below relies on.
        entries[fs::relative(entry.path(), dir).string()] = description;
    }
    return entries;
}

// SampleShown with every flag and the operator the other way round and a password of every byte.
TShownSettings InvertedShown() {
    TShownSettings c = SampleShown();
    c.Password.clear();
    // All 256 bytes, from 255 down to 0, so the password holds NUL, CR and LF, which would break
    // up a file of lines if written as they are. The counter is an int because an unsigned char
    // would never fall below 0.
    for (int b = 255; b >= 0; --b) {
        c.Password += static_cast<char>(b);
    }
    c.EurotelChosen = !c.EurotelChosen;
    c.AutoStart = !c.AutoStart;
    // With SampleShown, each flag passes through the file once on and once off, so a flag that
    // loading left at a fixed value fails in one of the two.
    for (bool TSmsFormat::*flag :
         {&TSmsFormat::IncludeHeader, &TSmsFormat::IncludeUnreadCount, &TSmsFormat::IncludeNewMailInfo,
          &TSmsFormat::IncludeSender, &TSmsFormat::IncludeDate, &TSmsFormat::IncludeHours,
          &TSmsFormat::IncludeMinutes, &TSmsFormat::IncludeSeconds, &TSmsFormat::IncludeSize,
          &TSmsFormat::IncludeSubject}) {
        c.Format.*flag = !(c.Format.*flag);
    }
    return c;
}

// SampleShown for another gateway that reads the text at `place`; PhoneNumber as loading leaves it.
TShownSettings OtherGatewayShown(TTextPlace place) {
    TShownSettings c = SampleShown();
    c.OtherGatewayChosen = true;
    // The fifth line of the file holds either the phone number or the gateway address, so a number
    // kept here could not come back from a load and the comparison would fail.
    c.PhoneNumber.clear();
    c.OtherGatewayAddress = "420777123456@sms.example.net";
    c.OtherGatewayTextPlace = place;
    return c;
}

} // namespace

TEST_F(SettingsFileTest, SavedSettingsLoadBackUnchanged) {
    for (const TShownSettings& shown :
         {SampleShown(), InvertedShown(), OtherGatewayShown(tpSubject), OtherGatewayShown(tpBody)}) {
        SCOPED_TRACE(OperatorLine(ShownOperator(shown)));
        const TSettings saved = TakeSettings(shown);
        ASSERT_TRUE(SaveSettings(Path, saved));

        TSettings loaded;
        TShownSettings controls;
        EXPECT_EQ(LoadSettings(Path, loaded, controls), TSettingsLoad::Valid);
        // A load fills two objects, the settings and the controls, and both have to match what
        // went in.
        EXPECT_EQ(Fields(loaded), Fields(saved));
        EXPECT_EQ(Fields(controls), Fields(shown));
    }
}

TEST_F(SettingsFileTest, WritesTwentyFourCrLfLinesInTheirOrder) {
    // The round trip above would still pass if saving and loading swapped the same two lines; the
    // literal bytes here catch that.
    const struct {
        const char* Name;
        TShownSettings Shown;
        std::string Bytes;
    } cases[] = {
        {"sample", SampleShown(),
         FileText({"pop.example.cz",
                   "smtp.example.cz",
                   "jan.nov\xE1k",
                   "533444530357838379092372",
                   "602123",
                   "17",
                   "23",
                   "6",
                   "0",
                   "1",
                   "0",
                   "Posta",
                   "1",
                   "Pocet:",
                   "0",
                   "Nove:",
                   "1",
                   "0",
                   "1",
                   "0",
                   "1",
                   "0",
                   "1",
                   "15"})},
        {"another gateway, the text in the Subject", OtherGatewayShown(tpSubject),
         FileText({"pop.example.cz",
                   "smtp.example.cz",
                   "jan.nov\xE1k",
                   "533444530357838379092372",
                   "420777123456@sms.example.net",
                   "17",
                   "23",
                   "6",
                   "2",
                   "1",
                   "0",
                   "Posta",
                   "1",
                   "Pocet:",
                   "0",
                   "Nove:",
                   "1",
                   "0",
                   "1",
                   "0",
                   "1",
                   "0",
                   "1",
                   "15"})},
        {"controls before loading", TShownSettings(),
         FileText({"",  "", "",  "", "",  "5", "22", "7", "1", "0", "0", "",
                   "0", "", "0", "", "0", "0", "0",  "0", "0", "0", "0", ""})},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        // Each case is saved over the file of the one before. The third is shorter than the
        // second, so a tail left from the old content would show.
        ASSERT_TRUE(SaveSettings(Path, TakeSettings(c.Shown)));
        EXPECT_EQ(ReadFile(), c.Bytes);
    }
    // The body kind differs in line 9 alone.
    ASSERT_TRUE(SaveSettings(Path, TakeSettings(OtherGatewayShown(tpBody))));
    // The first line holding just "2" is the ninth, the operator, so the five characters CR LF 2
    // CR LF are found there and nothing else in the file changes.
    std::string body = cases[1].Bytes;
    body.replace(body.find("\r\n2\r\n"), 5, "\r\n3\r\n");
    EXPECT_EQ(ReadFile(), body);
}

TEST_F(SettingsFileTest, FileIsOnlyForItsOwnerWhateverWasThereBefore) {
    // A name a save might pick for a temporary file of its own. The last case puts a foreign file
    // there, whose content and mode must survive.
    const std::string leftOver = Path + ".tmp";
    const struct {
        const char* Name;
        std::function<void()> Prepare;
    } cases[] = {
        {"no file", [] {}},
        {"old file readable by all",
         [&] {
             WriteFile("old\r\n");
             // Set explicitly, because the umask may have taken bits away when the file was
             // created.
             fs::permissions(Path, fs::perms(0644));
         }},
        {"old file and a file of another program beside it, writable by all",
         [&] {
             WriteFile("old\r\n");
             fs::permissions(Path, fs::perms(0666));
             std::ofstream(leftOver) << "left behind";
             fs::permissions(leftOver, fs::perms(0666));
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        fs::remove(Path);
        fs::remove(leftOver);
        c.Prepare();
        // Taken before the save. Its data.dat entry, absent in the first case, is then set to the
        // new one, so the comparison covers everything else in the folder.
        std::map<std::string, std::string> expected = Snapshot(Dir);
        ASSERT_TRUE(SaveSettings(Path, TakeSettings(SampleShown())));
        EXPECT_EQ(Mode(Path), 0600u);
        // Nothing beside data.dat changed, and the save left no file of its own.
        expected["data.dat"] = Snapshot(Dir)["data.dat"];
        EXPECT_EQ(Snapshot(Dir), expected);
        TSettings loaded;
        TShownSettings controls;
        EXPECT_EQ(LoadSettings(Path, loaded, controls), TSettingsLoad::Valid);
        EXPECT_EQ(Fields(controls), Fields(SampleShown()));
    }
}

TEST_F(SettingsFileTest, FailedWriteLeavesEverythingAsItWas) {
    const struct {
        const char* Name;
        std::function<std::string()> Prepare; // gives the path to save to
    } cases[] = {
        {"folder does not exist", [&] { return (Dir / "missing" / "data.dat").string(); }},
        {"folder is a file",
         [&] {
             // The unnamed stream closes at the end of the statement, so the text is in the file
             // before the snapshot is taken.
             std::ofstream(Dir / "file") << "a file";
             return (Dir / "file" / "data.dat").string();
         }},
        {"data.dat is a folder",
         [&] {
             fs::create_directory(Path);
             std::ofstream(Path + "/inside") << "kept";
             return Path;
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        // Each case leaves something different behind, in the last one a folder with a file in it,
        // hence remove_all.
        for (const fs::directory_entry& entry : fs::directory_iterator(Dir)) {
            fs::remove_all(entry.path());
        }
        const std::string path = c.Prepare();
        // Taken after Prepare, so a save that created the missing folder or left a file of its own
        // would show as an extra entry.
        const std::map<std::string, std::string> before = Snapshot(Dir);
        EXPECT_FALSE(SaveSettings(path, TakeSettings(SampleShown())));
        EXPECT_EQ(Snapshot(Dir), before);
    }
}

TEST_F(SettingsFileTest, SavesRunningAtOnceEachSucceedAndLeaveOneCompleteFile) {
    constexpr int Writers = 6;
    constexpr int SavesEach = 150;
    std::vector<TSettings> written;
    for (int i = 0; i < Writers; ++i) {
        TShownSettings shown = SampleShown();
        // The server name marks the writer, "pop0.example.cz" to "pop5.example.cz", so the file
        // left at the end can be matched to one of them.
        shown.Pop3Server = "pop" + std::to_string(i) + ".example.cz";
        written.push_back(TakeSettings(shown));
    }
    // Puts a complete file in place before the reader starts, so its first load already has
    // settings to find.
    ASSERT_TRUE(SaveSettings(Path, written[0]));
    std::atomic<int> failedSaves{0};
    std::atomic<bool> saving{true};
    std::atomic<int> incompleteLoads{0};
    // A reader at the same time must always find the old settings or the new ones, never a part.
    std::thread reader([&] {
        while (saving) {
            TSettings loaded;
            TShownSettings controls;
            // NeedsSave is the result counted as a partly written file.
            if (LoadSettings(Path, loaded, controls) == TSettingsLoad::NeedsSave) {
                ++incompleteLoads;
            }
        }
    });
    std::vector<std::thread> writers;
    for (int i = 0; i < Writers; ++i) {
        // The index is captured by value because the loop moves on while the thread runs. The rest
        // is captured by reference, which holds because every thread is joined before these locals
        // go.
        writers.emplace_back([&, i] {
            for (int n = 0; n < SavesEach; ++n) {
                if (!SaveSettings(Path, written[static_cast<std::size_t>(i)])) {
                    ++failedSaves;
                }
            }
        });
    }
    // No ASSERT may stand between the start of the threads and their joins: it would return from
    // the test, and destroying a joinable thread ends the program.
    for (std::thread& writer : writers) {
        writer.join();
    }
    // Cleared after the writers are done, so the reader keeps loading through all 900 saves.
    saving = false;
    reader.join();

    EXPECT_EQ(failedSaves, 0);
    EXPECT_EQ(incompleteLoads, 0);
    EXPECT_EQ(std::distance(fs::directory_iterator(Dir), fs::directory_iterator()), 1) << "only data.dat";
    TSettings loaded;
    TShownSettings controls;
    ASSERT_EQ(LoadSettings(Path, loaded, controls), TSettingsLoad::Valid);
    // Which writer comes last is left open, but the file must equal the settings of one of them in
    // every field.
    EXPECT_TRUE(
        std::ranges::any_of(written, [&](const TSettings& s) { return Fields(s) == Fields(loaded); }));
}

namespace {

// The result of SaveSettings run by a user who may not create files in `dir` (the permission bits say
// so, and root, who ignores them, becomes nobody for the call).
bool SaveWithoutWriteAccessToTheFolder(const fs::path& dir, const std::string& path,
                                       const TSettings& settings) {
    // Takes the write bit from everybody but keeps reading and searching, so data.dat can still be
    // reached and opened as its own mode allows.
    fs::permissions(dir, fs::perms(0555));
    // A process cannot take root back after setuid, so the rights are given up in a child and the
    // test itself keeps them.
    const pid_t child = fork();
    if (child == 0) {
        if (geteuid() == 0) {
            const passwd* nobody = getpwnam("nobody");
            // The user id goes last: once it has changed, the process may no longer change its
            // groups.
            if (nobody == nullptr || setgroups(0, nullptr) != 0 || setgid(nobody->pw_gid) != 0 ||
                setuid(nobody->pw_uid) != 0) {
                // 2 keeps this apart from a save that worked (0) or failed (1). _exit skips the
                // exit handlers and stream buffers the child has inherited from the test program.
                _exit(2);
            }
        }
        _exit(SaveSettings(path, settings) ? 0 : 1);
    }
    // If waitpid fails, -1 stays here, which WIFEXITED does not take for a normal exit, so the
    // check below reports it.
    int status = -1;
    waitpid(child, &status, 0);
    // Given back before the checks, so that the caller can look into the folder and remove files
    // from it again.
    fs::permissions(dir, fs::perms(0700));
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) != 2) << "could not give up the rights of root";
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// A file put in place of another has an inode of its own while both exist, so an unchanged number
// shows that the old file was written over.
ino_t Inode(const std::string& path) {
    struct stat status {};
    EXPECT_EQ(stat(path.c_str(), &status), 0);
    return status.st_ino;
}

} // namespace

TEST_F(SettingsFileTest, AFolderThatRefusesNewFilesGetsDataDatRewrittenInPlace) {
    WriteFile(
        FileText({"old", "file",
                  "much longer than the settings are, so that the rest must go:" + std::string(300, 'x')}));
    // Writable by others too, because under root the file belongs to root while the child saves as
    // nobody.
    fs::permissions(Path, fs::perms(0666));
    const ino_t before = Inode(Path);
    const TSettings settings = TakeSettings(SampleShown());

    EXPECT_TRUE(SaveWithoutWriteAccessToTheFolder(Dir, Path, settings));

    EXPECT_EQ(Inode(Path), before) << "the same file, written over";
    EXPECT_EQ(std::distance(fs::directory_iterator(Dir), fs::directory_iterator()), 1) << "only data.dat";
    TSettings loaded;
    TShownSettings controls;
    EXPECT_EQ(LoadSettings(Path, loaded, controls), TSettingsLoad::Valid);
    EXPECT_EQ(Fields(loaded), Fields(settings));
    const std::string bytes = ReadFile();
    // The old text ended in 300 letters x. Exactly 24 line ends with "15" as the last line show
    // that the file was cut to its new length.
    EXPECT_EQ(std::ranges::count(bytes, '\n'), 24);
    EXPECT_TRUE(bytes.ends_with("\r\n15\r\n"));
}

TEST_F(SettingsFileTest, AFolderThatRefusesNewFilesWithoutAWritableDataDatFailsAndChangesNothing) {
    const struct {
        const char* Name;
        std::function<void()> Prepare;
    } cases[] = {
        {"no data.dat", [] {}},
        {"read-only data.dat",
         [&] {
             WriteFile("old\r\n");
             // Nobody has the write bit, not even the owner, so rewriting in place is ruled out as
             // well as creating a file.
             fs::permissions(Path, fs::perms(0444));
         }},
        {"FIFO as data.dat", [&] { ASSERT_EQ(mkfifo(Path.c_str(), 0666), 0); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        fs::remove(Path);
        c.Prepare();
        // Empty in the first case, so a data.dat created in spite of the refusal would show.
        const std::map<std::string, std::string> before = Snapshot(Dir);
        // For the FIFO the save has to come back with a failure: a plain blocking open for writing
        // would wait for a reader, and the test would hang in waitpid.
        EXPECT_FALSE(SaveWithoutWriteAccessToTheFolder(Dir, Path, TakeSettings(SampleShown())));
        EXPECT_EQ(Snapshot(Dir), before);
    }
}
