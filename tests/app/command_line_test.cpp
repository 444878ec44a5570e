/*
 * Checks how arguments become a command, how one line becomes a password, and which faults a
 * damaged settings file yields. The argument cases go through two helpers, one for command lines
 * that must parse and one for those that must be refused with a given sentence. The settings cases
 * write real files into a temporary folder, load them and compare the complete list of faults, so
 * an extra fault fails as surely as a missing one. The Czech sentences are compared word for word,
 * so a change of wording has to be made here too.
 */
#include "app/command_line.h"
#include "app/settings.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <stdexcept>

namespace {

// Throws the usage text when the arguments are refused, so a case that expects success fails with
// the parser's own reason.
TCommandLine Parsed(const std::vector<std::string_view>& arguments) {
    const auto parsed = ParseCommandLine(arguments);
    if (const auto* usage = std::get_if<TUsageError>(&parsed))
        throw std::runtime_error(usage->Text);
    return std::get<TCommandLine>(parsed);
}

// Gives "" when the arguments parse, so a command line accepted by mistake shows up as a mismatch
// with the expected sentence.
std::string UsageError(const std::vector<std::string_view>& arguments) {
    const auto parsed = ParseCommandLine(arguments);
    const auto* usage = std::get_if<TUsageError>(&parsed);
    return usage == nullptr ? "" : usage->Text;
}

TEST(CommandLine, OptionsAndTheirValues) {
    EXPECT_EQ(Parsed({}).Command, TCommand::Window);
    EXPECT_EQ(Parsed({"--help"}).Command, TCommand::Help);
    EXPECT_EQ(Parsed({"-V"}).Command, TCommand::Version);
    EXPECT_EQ(Parsed({"--check", "--dir", "/tmp/x"}).Dir, "/tmp/x");
    // A value may follow its option as the next argument or after "=", and may stand before or
    // after the command.
    EXPECT_EQ(Parsed({"--dir=/tmp/y", "--show"}).Dir, "/tmp/y");

    // A second --set continues the list instead of clashing with the first, --password-stdin may
    // stand between them, and "B=" is kept as an assignment of an empty value.
    const TCommandLine set = Parsed({"--set", "A=1", "B=", "--password-stdin", "--set", "C=x y"});
    EXPECT_EQ(set.Command, TCommand::Set);
    EXPECT_TRUE(set.PasswordStdin);
    EXPECT_EQ(set.Assignments, (std::vector<std::string>{"A=1", "B=", "C=x y"}));
    // Alone, --password-stdin already means Set, and no assignment is then required.
    EXPECT_EQ(Parsed({"--password-stdin"}).Command, TCommand::Set);

    const TCommandLine window = Parsed({"--minimized", "--trace", "t.log"});
    EXPECT_EQ(window.Command, TCommand::Window);
    EXPECT_TRUE(window.Minimized);
    EXPECT_EQ(window.TraceFile, "t.log");
    EXPECT_EQ(Parsed({"--trace=u.log", "--check"}).TraceFile, "u.log");
}

TEST(CommandLine, WhatIsNoCommandLine) {
    EXPECT_EQ(UsageError({"--bogus"}), "neznámá volba nebo argument: --bogus");
    // An assignment is accepted after --set; without it, it is an unknown argument like any other.
    EXPECT_EQ(UsageError({"A=1"}), "neznámá volba nebo argument: A=1");
    EXPECT_EQ(UsageError({"--set"}), "--set potřebuje alespoň jedno NÁZEV=HODNOTA");
    // The sentence names the later of the two commands, here --check.
    EXPECT_EQ(UsageError({"--show", "--check"}), "volbu --check nelze spojit s jiným příkazem");
    EXPECT_EQ(UsageError({"--set", "A=1", "--show"}), "volbu --show nelze spojit s jiným příkazem");
    EXPECT_EQ(UsageError({"--dir"}), "--dir potřebuje jméno složky");
    // An empty value after "=" counts as a missing one.
    EXPECT_EQ(UsageError({"--dir="}), "--dir potřebuje jméno složky");
    EXPECT_EQ(UsageError({"--trace"}), "--trace potřebuje jméno souboru");
    // Option names are matched whole: --directory is not --dir with something after it.
    EXPECT_EQ(UsageError({"--directory"}), "neznámá volba nebo argument: --directory");
}

TEST(CommandLine, ThePasswordLine) {
    EXPECT_EQ(ReadPasswordLine("tajne\n"), "tajne");
    // The line ends at the first line end, a CR before the LF belongs to that end, and what
    // follows is ignored.
    EXPECT_EQ(ReadPasswordLine("tajne\r\nrest"), "tajne");
    EXPECT_EQ(ReadPasswordLine("tajne"), "tajne");
    // Bytes that are not valid UTF-8 pass through unchanged.
    EXPECT_EQ(ReadPasswordLine("\xe8\xe1\n"), "\xe8\xe1");
    // An empty line is an empty password, while no input at all, as in the next case, is no
    // password.
    EXPECT_EQ(ReadPasswordLine("\n"), "");
    EXPECT_EQ(ReadPasswordLine(""), std::nullopt);
    EXPECT_EQ(ReadPasswordLine("a\rb\n"), std::nullopt);
    // The explicit length keeps the NUL inside the string; without it the text would end at "a".
    EXPECT_EQ(ReadPasswordLine(std::string("a\0b", 3)), std::nullopt);
    EXPECT_EQ(ReadPasswordLine(std::string(MaxPasswordLength, 'x')), std::string(MaxPasswordLength, 'x'));
    // One character over the limit is refused, not cut; the case above shows that the limit itself
    // is still accepted.
    EXPECT_EQ(ReadPasswordLine(std::string(MaxPasswordLength + 1, 'x') + "\n"), std::nullopt);
}

// A file of its own in a temporary folder.
class TSettingsFile {
public:
    // mkdtemp writes the folder's final name over the X's, hence the writable string. Only the
    // folder is created, so the first load finds no file.
    TSettingsFile() {
        std::string name = (std::filesystem::temp_directory_path() / "pipster-faults-XXXXXX").string();
        if (mkdtemp(name.data()) == nullptr)
            throw std::runtime_error("mkdtemp failed");
        dir_ = name;
    }
    ~TSettingsFile() { std::filesystem::remove_all(dir_); }
    std::string Path() const { return SettingsFilePath(dir_.string()); }
    // The temporary stream closes at the end of its statement, so the bytes are on disk before
    // Load opens the file.
    std::vector<TSettingsLoadFault> Faults(const std::string& bytes) const {
        std::ofstream(Path(), std::ios::binary | std::ios::trunc) << bytes;
        return Load();
    }
    // Besides returning the faults, checks that the result is Valid exactly when there are none.
    std::vector<TSettingsLoadFault> Load() const {
        TSettings settings;
        TShownSettings shown;
        std::vector<TSettingsLoadFault> faults;
        const TSettingsLoad load = LoadSettings(Path(), settings, shown, &faults);
        EXPECT_EQ(load == TSettingsLoad::Valid, faults.empty());
        return faults;
    }
    const std::filesystem::path& Dir() const { return dir_; }

private:
    std::filesystem::path dir_;
};

TEST(SettingsFaults, EachReasonForNeedsSaveWithItsLine) {
    const TSettingsFile file;
    EXPECT_EQ(file.Load(), (std::vector<TSettingsLoadFault>{{0, TSettingsFault::Unopenable, ENOENT}}));
    const std::string head = "pop\r\nsmtp\r\nnovak\r\n";
    EXPECT_EQ(file.Faults(head + "\r\n603123\r\n5\r\n22\r\n7\r\n"), std::vector<TSettingsLoadFault>{});
    EXPECT_EQ(file.Faults(head + "12\r\n603123\r\n5\r\n22\r\n7\r\n"),
              (std::vector<TSettingsLoadFault>{{4, TSettingsFault::Password, 0}}));
    EXPECT_EQ(file.Faults(head + "12\r\n60312\r\n5\r\nx\r\n7\r\n"),
              (std::vector<TSettingsLoadFault>{{4, TSettingsFault::Password, 0},
                                               {5, TSettingsFault::PhoneNumber, 0},
                                               {7, TSettingsFault::NotANumber, 0}}));
    // A file that ends early: its missing lines read as empty ones.
    EXPECT_EQ(file.Faults(head), (std::vector<TSettingsLoadFault>{{5, TSettingsFault::PhoneNumber, 0},
                                                                  {6, TSettingsFault::NotANumber, 0}}));
    EXPECT_EQ(file.Faults(std::string(SettingsFileSizeLimit + 1, 'x')),
              (std::vector<TSettingsLoadFault>{{0, TSettingsFault::TooLarge, 0}}));
    // The file has to go first, since a folder cannot be created under a name already taken.
    std::filesystem::remove(file.Path());
    std::filesystem::create_directory(file.Path());
    EXPECT_EQ(file.Load(), (std::vector<TSettingsLoadFault>{{0, TSettingsFault::NotAFile, 0}}));
}

TEST(SettingsFaults, TheirWords) {
    const std::string said = DescribeFaults("/x/data.dat", {{0, TSettingsFault::Unopenable, ENOENT},
                                                            {4, TSettingsFault::Password, 0},
                                                            {5, TSettingsFault::PhoneNumber, 0},
                                                            {7, TSettingsFault::NotANumber, 0}});
    EXPECT_EQ(said,
              "pipster: /x/data.dat: soubor neexistuje\n"
              "pipster: /x/data.dat, řádek 4: heslo není zapsané tak, jak je Pipster zapisuje (tři "
              "číslice za každý znak); heslo je prázdné\n"
              "pipster: /x/data.dat, řádek 5: PhoneNumber neodpovídá bráně z řádku 9 (Operator): 6 znaků "
              "pro Eurotel a Paegas, jedna e-mailová adresa pro jinou bránu\n"
              "pipster: /x/data.dat, řádek 7: není celé číslo; zbytek souboru se nečte\n");
}

} // namespace
