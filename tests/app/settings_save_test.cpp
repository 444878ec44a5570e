#include "settings_test_support.h"

#include <sys/stat.h>

#include <fstream>
#include <functional>
#include <iterator>
#include <map>

namespace {

namespace fs = std::filesystem;

unsigned Mode(const std::string& path) {
    struct stat status {};
    EXPECT_EQ(stat(path.c_str(), &status), 0) << path;
    return status.st_mode & 07777;
}

// Every entry below the directory with its kind, mode and content, to show that nothing changed.
std::map<std::string, std::string> Snapshot(const fs::path& dir) {
    std::map<std::string, std::string> entries;
    for (const fs::directory_entry& entry : fs::recursive_directory_iterator(dir)) {
        std::string description = std::to_string(Mode(entry.path().string()));
        if (entry.is_regular_file()) {
            std::ifstream file(entry.path(), std::ios::binary);
            description += " " + std::string(std::istreambuf_iterator<char>(file), {});
        } else {
            description += entry.is_directory() ? " directory" : " other";
        }
        entries[fs::relative(entry.path(), dir).string()] = description;
    }
    return entries;
}

// SampleControls with every flag and the operator the other way round and a password of every byte.
TSettingsControls InvertedControls() {
    TSettingsControls c = SampleControls();
    c.Edit3.clear();
    for (int b = 255; b >= 0; --b) {
        c.Edit3 += static_cast<char>(b);
    }
    c.RadioButton1 = !c.RadioButton1;
    c.CheckBox1 = !c.CheckBox1;
    for (bool TSmsFormat::*flag :
         {&TSmsFormat::IncludeHeader, &TSmsFormat::IncludeUnreadCount, &TSmsFormat::IncludeNewMailInfo,
          &TSmsFormat::IncludeSender, &TSmsFormat::IncludeDate, &TSmsFormat::IncludeHours,
          &TSmsFormat::IncludeMinutes, &TSmsFormat::IncludeSeconds, &TSmsFormat::IncludeSize,
          &TSmsFormat::IncludeSubject}) {
        c.Format.*flag = !(c.Format.*flag);
    }
    return c;
}

} // namespace

TEST_F(SettingsFileTest, SavedSettingsLoadBackUnchanged) {
    for (const TSettingsControls& shown : {SampleControls(), InvertedControls()}) {
        SCOPED_TRACE(shown.RadioButton1 ? "Eurotel" : "Paegas");
        const TSettings saved = TakeSettings(shown);
        ASSERT_TRUE(SaveSettings(Path, saved));

        TSettings loaded;
        TSettingsControls controls;
        EXPECT_FALSE(LoadSettings(Path, loaded, controls));
        EXPECT_EQ(Fields(loaded), Fields(saved));
        EXPECT_EQ(Fields(controls), Fields(shown));
    }
}

TEST_F(SettingsFileTest, WritesTwentyFourCrLfLinesInTheirOrder) {
    const struct {
        const char* Name;
        TSettingsControls Shown;
        std::string Bytes;
    } cases[] = {
        {"sample", SampleControls(),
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
        {"controls before loading", TSettingsControls(),
         FileText({"",  "", "",  "", "",  "5", "22", "7", "1", "0", "0", "",
                   "0", "", "0", "", "0", "0", "0",  "0", "0", "0", "0", ""})},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        ASSERT_TRUE(SaveSettings(Path, TakeSettings(c.Shown)));
        EXPECT_EQ(ReadFile(), c.Bytes);
    }
}

TEST_F(SettingsFileTest, FileIsOnlyForItsOwnerWhateverWasThereBefore) {
    const std::string temporary = Path + ".tmp";
    const struct {
        const char* Name;
        std::function<void()> Prepare;
    } cases[] = {
        {"no file", [] {}},
        {"old file readable by all",
         [&] {
             WriteFile("old\r\n");
             fs::permissions(Path, fs::perms(0644));
         }},
        {"old file and a temporary one left behind, writable by all",
         [&] {
             WriteFile("old\r\n");
             fs::permissions(Path, fs::perms(0666));
             std::ofstream(temporary) << "left behind";
             fs::permissions(temporary, fs::perms(0666));
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        fs::remove(Path);
        c.Prepare();
        ASSERT_TRUE(SaveSettings(Path, TakeSettings(SampleControls())));
        EXPECT_EQ(Mode(Path), 0600u);
        EXPECT_FALSE(fs::exists(temporary));
        TSettings loaded;
        TSettingsControls controls;
        EXPECT_FALSE(LoadSettings(Path, loaded, controls));
        EXPECT_EQ(Fields(controls), Fields(SampleControls()));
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
             std::ofstream(Dir / "file") << "a file";
             return (Dir / "file" / "data.dat").string();
         }},
        {"temporary name taken by a folder",
         [&] {
             WriteFile(FileText({"old", "file"}));
             fs::permissions(Path, fs::perms(0640));
             fs::create_directory(Path + ".tmp");
             std::ofstream(Path + ".tmp/inside") << "kept";
             return Path;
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
        for (const fs::directory_entry& entry : fs::directory_iterator(Dir)) {
            fs::remove_all(entry.path());
        }
        const std::string path = c.Prepare();
        const std::map<std::string, std::string> before = Snapshot(Dir);
        EXPECT_FALSE(SaveSettings(path, TakeSettings(SampleControls())));
        EXPECT_EQ(Snapshot(Dir), before);
    }
}
