/*
 * Checks how a settings file is read into a record and into the shown settings, and when settings
 * have to be saved again. Most tests write a file, load it into Settings and Shown, and compare
 * both with expected values. TakeSettings turns shown settings into a record, which lets a test
 * hold the two sides against each other. Loading changes Settings and Shown in place and parts of
 * their earlier values can survive it, so tests set both up beforehand where that matters. The
 * password scrambling, SettingsChanged and StartNeedsSave are checked beside the loading.
 */
#include "largest_allocation.h"
#include "settings_test_support.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <future>
#include <optional>

namespace {

// A valid file: Eurotel, AutoStart on, the format flags alternating from "1".
std::vector<std::string> ValidLines() {
    return {"pop.example.cz",
            "smtp.example.cz",
            "jan",
            ScramblePassword("heslo"),
            "602123",
            "30",
            "21",
            "6",
            "1",
            "1",
            "1",
            "Posta",
            "0",
            "Pocet:",
            "1",
            "Nove:",
            "0",
            "1",
            "0",
            "1",
            "0",
            "1",
            "0",
            "15"};
}

TSettings ValidRecord() {
    TSettings s;
    s.Pop3Server = "pop.example.cz";
    s.SmtpServer = "smtp.example.cz";
    s.AccountName = "jan";
    s.Password = "heslo";
    s.PhoneNumber = "602123";
    s.IntervalMinutes = 30;
    s.QuietFrom = 21;
    s.QuietTo = 6;
    s.Operator = opEurotel;
    s.AutoStart = true;
    s.IncludeHeader = true;
    s.HeaderText = "Posta";
    s.UnreadLabel = "Pocet:";
    s.IncludeNewMailInfo = true;
    s.NewMailLabel = "Nove:";
    s.IncludeDate = true;
    s.IncludeMinutes = true;
    s.IncludeSize = true;
    s.SubjectMaxChars = "15";
    return s;
}

// Settings and Shown start at their defaults in each test but are kept between several loads
// inside one test. A loop that loads more than once must reset them itself if a case could see
// what the case before it left.
class LoadSettingsTest : public SettingsFileTest {
protected:
    // Loads the lines into the record and the shown settings as they stand.
    TSettingsLoad Load(const std::vector<std::string>& lines) {
        WriteFile(FileText(lines));
        return LoadSettings(Path, Settings, Shown);
    }

    // Counts from 1 like the lines of the file, so LinesWith(5, x) replaces lines[4], the phone
    // number. The number must lie between 1 and 24, because the index is not checked.
    std::vector<std::string> LinesWith(std::size_t number, const std::string& text) const {
        std::vector<std::string> lines = ValidLines();
        lines[number - 1] = text;
        return lines;
    }

    TSettings Settings;
    TShownSettings Shown;
};

} // namespace

// Each byte becomes the three digits of 587 minus its value: 587 - 65 = 522 for 'A' and 587 - 98 =
// 489 for 'b'. The line then holds the first digits "54", the second digits "28" and the third
// digits "29".
TEST(ScramblePassword, StoresFirstThenSecondThenThirdDigitsOfTheGroups) {
    // 'A' gives 522 and 'b' 489; the file format depends on this staying so.
    EXPECT_EQ(ScramblePassword("Ab"), "542829");
    EXPECT_EQ(ScramblePassword(""), "");
}

// Byte 0 gives 587 and byte 255 gives 332, so each group has exactly three digits without padding.
// That is why the line must be three times as long as the password.
TEST(ScramblePassword, EveryByteComesBack) {
    std::string allBytes;
    for (int c = 0; c < 256; ++c) {
        allBytes += static_cast<char>(c);
    }
    // The empty password, a lone byte 0 and bytes above 127 are named separately, so that a
    // failure points at the kind of input. A byte above 127 is negative where char is signed and
    // would leave the range 332 to 587 if it were not taken as unsigned.
    for (const std::string& password :
         {std::string(), std::string(1, '\0'), std::string("P\xF8\xEDli\x9A"), allBytes}) {
        const std::string line = ScramblePassword(password);
        EXPECT_EQ(line.size(), 3 * password.size());
        EXPECT_EQ(line.find_first_not_of("0123456789"), std::string::npos);
        EXPECT_EQ(UnscramblePassword(line), password);
    }
}

// "-12" and "12 " have the right length and fail by their characters alone, while "1234" is all
// digits and fails by its length. The result is nullopt and not "", because "" is what a valid
// empty line gives.
TEST(UnscramblePassword, RejectsLinesThatAreNotDigitTriples) {
    for (const char* line : {"12", "1a2", "1234", "12a456", " 123", "-12", "12 "}) {
        EXPECT_EQ(UnscramblePassword(line), std::nullopt) << line;
    }
}

// Written groups lie between 332 and 587, yet other groups still decode to a byte. C++'s % turns
// -412 into -156, whose low byte is again 100, so the result has to be reduced to a byte and not
// used as a negative number.
TEST(UnscramblePassword, TakesGroupsThisProgramNeverWritesModulo256) {
    EXPECT_EQ(UnscramblePassword("000"), "K"); // 587 mod 256 = 75
    EXPECT_EQ(UnscramblePassword("999"), "d"); // -412 mod 256 = 100
}

// The root directory must give "" and not "/", since SettingsFilePath adds "/data.dat" and would
// otherwise yield two slashes. The expected path is canonical because the temporary directory may
// be reached through a symbolic link, which the working directory shows resolved.
TEST_F(SettingsFileTest, AppDirIsTheWorkingDirectoryWithoutTrailingSeparator) {
    const std::filesystem::path before = std::filesystem::current_path();
    std::filesystem::current_path(Dir);
    const std::string dir = CurrentAppDir();
    std::filesystem::current_path("/");
    const std::string root = CurrentAppDir();
    // The working directory belongs to the whole process. It is put back before TearDown removes
    // Dir and before later tests run.
    std::filesystem::current_path(before);

    EXPECT_EQ(dir, std::filesystem::canonical(Dir).string());
    EXPECT_EQ(root, "");
    EXPECT_EQ(SettingsFilePath(dir), dir + "/data.dat");
    EXPECT_EQ(SettingsFilePath(root), "/data.dat");
}

// Both sides start from the sample and not from defaults, so a load that clears or fills fields
// before it finds the file missing would show up here.
TEST_F(LoadSettingsTest, NoFileNeedsSaveAndChangesNothing) {
    Shown = SampleShown();
    Settings = TakeSettings(Shown);
    EXPECT_EQ(LoadSettings(Path, Settings, Shown), TSettingsLoad::NeedsSave);
    EXPECT_EQ(Fields(Shown), Fields(SampleShown()));
    EXPECT_EQ(Fields(Settings), Fields(TakeSettings(SampleShown())));
}

TEST_F(LoadSettingsTest, ReadErrorBeforeTheFirstLineNeedsSaveAndChangesNothing) {
    std::filesystem::create_directory(Path); // opens, but every read fails
    Shown = SampleShown();
    Settings = TakeSettings(Shown);
    EXPECT_EQ(LoadSettings(Path, Settings, Shown), TSettingsLoad::NeedsSave);
    EXPECT_EQ(Fields(Shown), Fields(SampleShown()));
    EXPECT_EQ(Fields(Settings), Fields(TakeSettings(SampleShown())));
}

TEST_F(LoadSettingsTest, ReadErrorAtTheFirstByteNeedsSaveAndChangesNothing) {
    // A regular file whose reading fails at once: its first bytes are an address no process maps.
    Shown = SampleShown();
    Settings = TakeSettings(Shown);
    // The system reports this file as a regular one of size 0, so neither its type nor its size
    // gives it away. The failed read itself has to lead to NeedsSave.
    EXPECT_EQ(LoadSettings("/proc/self/mem", Settings, Shown), TSettingsLoad::NeedsSave);
    EXPECT_EQ(Fields(Shown), Fields(SampleShown()));
    EXPECT_EQ(Fields(Settings), Fields(TakeSettings(SampleShown())));
}

// Each case must end in NeedsSave with both sides untouched, without waiting and without taking up
// memory in proportion to the file.
TEST_F(LoadSettingsTest, OnlyARegularFileOfBoundedSizeIsRead) {
    const auto sized = [this](off_t size) {
        // size is captured by copy because the call of sized is over by the time Make runs. The
        // file begins with 24 valid lines and truncate extends it with zero bytes, so its size and
        // not its first lines must be the reason to refuse it. 200 << 20 is 209715200 bytes, which
        // need not be written out.
        return [this, size] {
            WriteFile(FileText(ValidLines()));
            ASSERT_EQ(truncate(Path.c_str(), size), 0);
        };
    };
    const struct {
        const char* Name;
        std::function<void()> Make;
    } cases[] = {
        {"FIFO", [this] { ASSERT_EQ(mkfifo(Path.c_str(), 0600), 0); }},
        {"folder", [this] { std::filesystem::create_directory(Path); }},
        {"200 MB on one line", sized(200 << 20)},
        {"one byte over the limit", sized(static_cast<off_t>(SettingsFileSizeLimit) + 1)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        // The path must be free for each case: mkfifo fails on an existing name, and WriteFile
        // would wait on the FIFO left by the first case or fail on the folder left by the second.
        std::filesystem::remove_all(Path);
        c.Make();
        Shown = SampleShown();
        Settings = TakeSettings(Shown);
        // Stands after the file and the samples are made, so that their allocations stay out of
        // the figure checked below.
        ForgetAllocations();
        // Opening a FIFO for reading can block until a writer comes, so the load runs on a thread
        // of its own and the test can give up waiting. launch::async is needed, as a deferred call
        // would not start by itself. Settings and Shown belong to that thread until get() returns.
        auto loading = std::async(std::launch::async, [this] { return LoadSettings(Path, Settings, Shown); });
        if (loading.wait_for(std::chrono::seconds(10)) != std::future_status::ready) {
            // Let a reader that waits for a FIFO's writer go, so that the test can end.
            close(open(Path.c_str(), O_WRONLY | O_NONBLOCK));
            // ADD_FAILURE does not leave the test, so get() below still collects the thread.
            // Returning early would not avoid the wait, because the destructor of a future from
            // std::async waits as well.
            ADD_FAILURE() << "loading waits";
        }
        EXPECT_EQ(loading.get(), TSettingsLoad::NeedsSave);
        // The bound is 65536 bytes, far below the 200 MB case, so an oversized file must be
        // refused before a buffer of its size is made.
        EXPECT_LT(LargestAllocation(), 64u << 10);
        EXPECT_EQ(Fields(Shown), Fields(SampleShown()));
        EXPECT_EQ(Fields(Settings), Fields(TakeSettings(SampleShown())));
    }
}

TEST_F(LoadSettingsTest, AFileOfExactlyTheLimitIsReadWhole) {
    std::vector<std::string> lines = ValidLines();
    const std::size_t others = FileText(lines).size() - lines[11].size();
    lines[11] = std::string(SettingsFileSizeLimit - others, 'x');
    ASSERT_EQ(FileText(lines).size(), SettingsFileSizeLimit);
    EXPECT_EQ(Load(lines), TSettingsLoad::Valid);
    EXPECT_EQ(Settings.HeaderText, lines[11]);
    EXPECT_EQ(Settings.SubjectMaxChars, "15");
}

// The second comparison goes through TakeSettings, so it also shows that a record taken from the
// freshly loaded Shown equals the loaded one.
TEST_F(LoadSettingsTest, ValidFileFillsRecordAndShownSettings) {
    EXPECT_EQ(Load(ValidLines()), TSettingsLoad::Valid);
    EXPECT_EQ(Fields(Settings), Fields(ValidRecord()));
    EXPECT_EQ(Fields(TakeSettings(Shown)), Fields(ValidRecord()));
}

TEST_F(LoadSettingsTest, AcceptsCrLfAndLfLineEndsAndIgnoresLinesBehindTheLast) {
    std::string lf;
    for (const std::string& line : ValidLines()) {
        lf += line + "\n";
    }
    const std::string crlf = FileText(ValidLines());
    std::vector<std::string> nineLines = ValidLines();
    // Nine lines end with the gateway, so Eurotel is still read while AutoStart and the format are
    // missing.
    nineLines.resize(9);
    const std::string nine = FileText(nineLines);
    // The first nine lines; everything behind them as an empty line gives it.
    TSettings nineRecord = ValidRecord();
    // The cast assigns the TSmsFormat part of the record alone and leaves the servers, the phone
    // number and the hours as they are. AutoStart lies outside that part and is cleared
    // separately.
    static_cast<TSmsFormat&>(nineRecord) = TSmsFormat();
    nineRecord.AutoStart = false;
    const struct {
        const char* Name;
        std::string Text;
        TSettings Record;
    } cases[] = {
        {"CR LF", crlf, ValidRecord()},
        {"LF", lf, ValidRecord()},
        {"last line without end", crlf.substr(0, crlf.size() - 2), ValidRecord()},
        {"lines behind line 24", crlf + "extra\r\n" + "\r\n", ValidRecord()},
        {"nine lines", nine, nineRecord},
        // The last line "1" must not stand in for the lines the file lacks.
        {"nine lines, the last without end", nine.substr(0, nine.size() - 2), nineRecord},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        WriteFile(c.Text);
        // The reset matters for Shown: a load does not turn its AutoStart off, so the value from
        // the 24-line cases would otherwise reach the nine-line ones, which expect false.
        Settings = {};
        Shown = {};
        EXPECT_EQ(LoadSettings(Path, Settings, Shown), TSettingsLoad::Valid);
        EXPECT_EQ(Fields(Settings), Fields(c.Record));
        EXPECT_EQ(Fields(TakeSettings(Shown)), Fields(c.Record));
    }
}

TEST_F(LoadSettingsTest, CrIsTextUnlessAnLfFollows) {
    std::vector<std::string> lines = ValidLines();
    // Makes the header text the last line, so that cutting two bytes removes its CR LF and leaves
    // the file ending in "Posta\r".
    lines.resize(12);
    lines[11] = "Posta\r";
    const std::string text = FileText(lines);
    // "Posta\r\r\n" ends in CR LF after the CR of the text; without its end the CR stays the text's.
    for (const std::string& file : {text, text.substr(0, text.size() - 2)}) {
        WriteFile(file);
        EXPECT_EQ(LoadSettings(Path, Settings, Shown), TSettingsLoad::Valid);
        EXPECT_EQ(Settings.HeaderText, "Posta\r");
        EXPECT_EQ(Shown.Format.HeaderText, "Posta\r");
    }
}

TEST_F(LoadSettingsTest, CrInsideALineIsPartOfTheText) {
    // A reader that ended a line at a lone CR would get "pop" and ".cz" and shift all later lines
    // by one.
    EXPECT_EQ(Load(LinesWith(1, "pop\r.cz")), TSettingsLoad::Valid);
    EXPECT_EQ(Settings.Pop3Server, "pop\r.cz");
    EXPECT_EQ(Shown.Pop3Server, "pop\r.cz");
}

TEST_F(LoadSettingsTest, TextLinesAreTakenWithoutAnyCheck) {
    std::vector<std::string> lines = ValidLines();
    lines[0] = "";
    lines[2] = "";
    lines[23] = "abc";
    EXPECT_EQ(Load(lines), TSettingsLoad::Valid);
    EXPECT_EQ(Shown.Pop3Server, "");
    EXPECT_EQ(Shown.AccountName, "");
    EXPECT_EQ(Settings.SubjectMaxChars, "abc");
    EXPECT_EQ(Shown.Format.SubjectMaxChars, "abc");
}

// The phone number here is valid. The broken password line alone keeps it out of Shown, while the
// record still takes it, so the two sides differ after such a load.
TEST_F(LoadSettingsTest, InvalidPasswordLineGivesEmptyPasswordAndHidesThePhoneNumber) {
    for (const char* line : {"12", "1a2"}) {
        SCOPED_TRACE(line);
        Settings = {};
        Shown = {};
        EXPECT_EQ(Load(LinesWith(4, line)), TSettingsLoad::NeedsSave);
        EXPECT_EQ(Settings.Password, "");
        EXPECT_EQ(Shown.Password, "");
        EXPECT_EQ(Settings.PhoneNumber, "602123");
        EXPECT_EQ(Shown.PhoneNumber, "");
        // Reading goes on behind the password.
        EXPECT_EQ(Shown.IntervalMinutes, 30);
        EXPECT_EQ(Fields(Shown.Format), Fields(static_cast<const TSmsFormat&>(ValidRecord())));
    }
}

// An empty line is zero groups of three and decodes to an empty password. It must not be taken for
// a failed decoding, which would give NeedsSave and hide the phone number.
TEST_F(LoadSettingsTest, EmptyPasswordLineIsValid) {
    EXPECT_EQ(Load(LinesWith(4, "")), TSettingsLoad::Valid);
    EXPECT_EQ(Settings.Password, "");
    EXPECT_EQ(Shown.PhoneNumber, "602123");
}

TEST_F(LoadSettingsTest, PhoneNumberOfAnotherLengthIsKeptButNotShown) {
    for (const char* phone : {"60212", "6021234", ""}) {
        SCOPED_TRACE(phone);
        Settings = {};
        Shown = {};
        EXPECT_EQ(Load(LinesWith(5, phone)), TSettingsLoad::NeedsSave);
        EXPECT_EQ(Settings.PhoneNumber, phone);
        EXPECT_EQ(Shown.PhoneNumber, "");
        EXPECT_EQ(Shown.Password, "heslo");
        EXPECT_EQ(Shown.IntervalMinutes, 30);
    }
}

TEST_F(LoadSettingsTest, NumberLineThatIsNoDecimalIntegerStopsReading) {
    // These cover what lenient conversions let through: leading blanks, text after the digits,
    // hexadecimal and exponent forms. A sign needs digits behind it, so "+" fails here while "+5"
    // is accepted in the next test.
    const char* notIntegers[] = {"abc", "", " 5", "5 ", "\t5", "+", "-", "5a", "0x1A", "1e1", "+-5", "5.0"};
    for (std::size_t number = 6; number <= 8; ++number) {
        for (const char* text : notIntegers) {
            SCOPED_TRACE(testing::Message() << "line " << number << " \"" << text << "\"");
            Shown = TShownSettings();
            // The sample format differs from what the file holds, so a load that went on to the
            // format lines, or cleared them after the stop, would be noticed.
            Shown.Format = SampleShown().Format;
            Settings = TakeSettings(SampleShown());
            const TShownSettings shownBefore = Shown;
            const TSettings settingsBefore = Settings;

            EXPECT_EQ(Load(LinesWith(number, text)), TSettingsLoad::NeedsSave);

            // What precedes the bad line is taken and what follows keeps its old value, in Shown
            // and in the record alike. The expected values are therefore the old ones with the
            // first five lines laid over them.
            TShownSettings shown = shownBefore;
            shown.Pop3Server = "pop.example.cz";
            shown.SmtpServer = "smtp.example.cz";
            shown.AccountName = "jan";
            shown.Password = "heslo";
            shown.PhoneNumber = "602123";
            TSettings taken = settingsBefore;
            taken.Pop3Server = shown.Pop3Server;
            taken.SmtpServer = shown.SmtpServer;
            taken.AccountName = shown.AccountName;
            taken.Password = shown.Password;
            taken.PhoneNumber = shown.PhoneNumber;
            if (number > 6) {
                taken.IntervalMinutes = shown.IntervalMinutes = 30;
            }
            if (number > 7) {
                taken.QuietFrom = shown.QuietFrom = 21;
            }
            EXPECT_EQ(Fields(Shown), Fields(shown));
            EXPECT_EQ(Fields(Settings), Fields(taken));
        }
    }
}

TEST_F(LoadSettingsTest, NumbersOutOfRangeFallBackWithoutNeedsSave) {
    // The interval may be 1 to 60 and falls back to 1; the quiet hours may be 1 to 24 and fall
    // back to 22 and 7. Each value falls back by itself, so "+5", "+07" and "-0" give 5, 7 and 7,
    // the last because 0 is out of range. A well-formed number too large for an int also counts as
    // out of range, not as malformed, and the load stays Valid.
    const struct {
        const char* Interval;
        const char* From;
        const char* To;
        int IntervalMinutes;
        int QuietFrom;
        int QuietTo;
    } cases[] = {
        {"0", "25", "0", 1, 22, 7},
        {"61", "0", "25", 1, 22, 7},
        {"1", "1", "1", 1, 1, 1},
        {"60", "24", "24", 60, 24, 24},
        {"+5", "+07", "-0", 5, 7, 7},
        {"007", "0024", "00", 7, 24, 7},
        {"-5", "-1", "-24", 1, 22, 7},
        {"99999999999999999999", "-99999999999999999999", "2147483648", 1, 22, 7},
        // 2^32 + 5, 2^32 + 1 and 2^32 + 2 would land in range if they wrapped around.
        {"4294967301", "4294967297", "4294967298", 1, 22, 7},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.Interval << " " << c.From << " " << c.To);
        std::vector<std::string> lines = ValidLines();
        lines[5] = c.Interval;
        lines[6] = c.From;
        lines[7] = c.To;
        EXPECT_EQ(Load(lines), TSettingsLoad::Valid);
        EXPECT_EQ(std::tie(Settings.IntervalMinutes, Settings.QuietFrom, Settings.QuietTo),
                  std::tie(c.IntervalMinutes, c.QuietFrom, c.QuietTo));
        EXPECT_EQ(std::tie(Shown.IntervalMinutes, Shown.QuietFrom, Shown.QuietTo),
                  std::tie(c.IntervalMinutes, c.QuietFrom, c.QuietTo));
    }
}

// Line 9 names the gateway and so what line 5 holds: six characters for Eurotel and Paegas, the whole
// address for another gateway. A file that loads clean is saved again byte for byte, line 9 included,
// except that a line 9 naming no gateway of its own is written as Paegas's "0".
TEST_F(LoadSettingsTest, LineNineNamesTheGatewayAndWhatLineFiveHolds) {
    const std::string address = "420777123456@sms.example.net";
    const struct {
        std::optional<std::string> Line; // nothing: the file ends before line 9
        std::string Phone;               // line 5
        TOperator Operator;
        TSettingsLoad Load;
        const char* SavedLine; // line 9 as the loaded settings are saved again
    } cases[] = {
        {"1", "602123", opEurotel, TSettingsLoad::Valid, "1"},
        {"0", "602123", opPaegas, TSettingsLoad::Valid, "0"},
        {"2", address, opOtherSubject, TSettingsLoad::Valid, "2"},
        {"3", address, opOtherBody, TSettingsLoad::Valid, "3"},
        {"3", std::string(242, 'a') + "@example.net", opOtherBody, TSettingsLoad::Valid, "3"},
        {"2", "jan@localhost", opOtherSubject, TSettingsLoad::Valid, "2"},
        {"4", "602123", opPaegas, TSettingsLoad::Valid, "0"},
        {"11", "602123", opPaegas, TSettingsLoad::Valid, "0"},
        {"1 ", "602123", opPaegas, TSettingsLoad::Valid, "0"},
        {" 1", "602123", opPaegas, TSettingsLoad::Valid, "0"},
        {"2 ", "602123", opPaegas, TSettingsLoad::Valid, "0"},
        {"03", "602123", opPaegas, TSettingsLoad::Valid, "0"},
        {"", "602123", opPaegas, TSettingsLoad::Valid, "0"},
        {std::nullopt, "602123", opPaegas, TSettingsLoad::Valid, "0"},
        // Line 5 that does not fit the gateway: kept, not shown.
        {"2", "602123", opOtherSubject, TSettingsLoad::NeedsSave, "2"},
        {"3", "jan novak@example.cz", opOtherBody, TSettingsLoad::NeedsSave, "3"},
        {"3", std::string(243, 'a') + "@example.net", opOtherBody, TSettingsLoad::NeedsSave, "3"},
        {"1", address, opEurotel, TSettingsLoad::NeedsSave, "1"},
        {"4", address, opPaegas, TSettingsLoad::NeedsSave, "0"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Line.value_or("(missing)") + " with " + c.Phone);
        std::vector<std::string> lines = LinesWith(5, c.Phone);
        if (c.Line) {
            lines[8] = *c.Line;
        } else {
            lines.resize(8);
        }
        Settings = {};
        Shown = TShownSettings();
        EXPECT_EQ(Load(lines), c.Load);
        EXPECT_EQ(Settings.Operator, c.Operator);
        EXPECT_EQ(Settings.PhoneNumber, c.Phone);
        EXPECT_EQ(ShownOperator(Shown), c.Operator);
        EXPECT_EQ(Shown.EurotelChosen, c.Operator == opEurotel);
        EXPECT_EQ(Shown.OtherGatewayChosen, IsOtherGateway(c.Operator));
        const bool shown = c.Load == TSettingsLoad::Valid;
        EXPECT_EQ(Shown.PhoneNumber, shown && !IsOtherGateway(c.Operator) ? c.Phone : "");
        EXPECT_EQ(Shown.OtherGatewayAddress, shown && IsOtherGateway(c.Operator) ? c.Phone : "");

        if (!shown || !c.Line) {
            continue;
        }
        EXPECT_FALSE(SettingsChanged(Settings, Shown));
        ASSERT_TRUE(SaveSettings(Path, TakeSettings(Shown)));
        lines[8] = c.SavedLine;
        EXPECT_EQ(ReadFile(), FileText(lines));
    }
}

// OtherGatewayTextPlace shows where another gateway reads the text, and keeps what it showed for Eurotel and
// Paegas.
TEST_F(LoadSettingsTest, LineNineOfAnotherGatewaySetsWhereItReadsTheText) {
    const std::string address = "jan.novak+sms@example.cz";
    for (const auto& [line, place] : {std::pair{"2", tpSubject}, std::pair{"3", tpBody}}) {
        // Trying both earlier values ensures that one of them differs from the place the line
        // names, so the load has to set it.
        for (const TTextPlace before : {tpSubject, tpBody}) {
            Shown = TShownSettings();
            Shown.OtherGatewayTextPlace = before;
            std::vector<std::string> lines = LinesWith(5, address);
            lines[8] = line;
            EXPECT_EQ(Load(lines), TSettingsLoad::Valid);
            EXPECT_EQ(Shown.OtherGatewayTextPlace, place) << line;
            // The load above may have changed the place, so it is set back before the Eurotel
            // file, which must leave it alone.
            Shown.OtherGatewayTextPlace = before;
            EXPECT_EQ(Load(LinesWith(9, "1")), TSettingsLoad::Valid);
            EXPECT_EQ(Shown.OtherGatewayTextPlace, before);
        }
    }
}

// The record follows the file, while Shown ends up on if it was on before or if the line is "1".
// With "0" and a value that was on, the record says false and Shown stays true.
TEST_F(LoadSettingsTest, LineTenTurnsAutoStartOnButNeverOff) {
    const struct {
        const char* Line;
        bool CheckedBefore;
        bool AutoStart;
        bool CheckedAfter;
    } cases[] = {
        {"1", false, true, true},   {"1", true, true, true},    {"0", true, false, true},
        {"0", false, false, false}, {"yes", true, false, true}, {"", true, false, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "\"" << c.Line << "\", checked before: " << c.CheckedBefore);
        Shown.AutoStart = c.CheckedBefore;
        EXPECT_EQ(Load(LinesWith(10, c.Line)), TSettingsLoad::Valid);
        EXPECT_EQ(Settings.AutoStart, c.AutoStart);
        EXPECT_EQ(Shown.AutoStart, c.CheckedAfter);
    }
}

TEST_F(LoadSettingsTest, FormatFlagIsSetOnlyByExactlyOneAndClearedOtherwise) {
    const struct {
        const char* Line;
        bool Flag;
    } cases[] = {{"1", true}, {"0", false}, {"01", false}, {"", false}, {"true", false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Line);
        Shown.Format.IncludeHeader = !c.Flag;
        EXPECT_EQ(Load(LinesWith(11, c.Line)), TSettingsLoad::Valid);
        EXPECT_EQ(Settings.IncludeHeader, c.Flag);
        EXPECT_EQ(Shown.Format.IncludeHeader, c.Flag);
    }
}

TEST_F(LoadSettingsTest, FileOfEightValidLinesClearsTheRestWithoutNeedsSave) {
    Shown = SampleShown();
    std::vector<std::string> lines = ValidLines();
    lines.resize(8);
    EXPECT_EQ(Load(lines), TSettingsLoad::Valid);
    EXPECT_EQ(Settings.Operator, opPaegas);
    EXPECT_FALSE(Settings.AutoStart);
    EXPECT_FALSE(Shown.EurotelChosen);
    EXPECT_TRUE(Shown.AutoStart);
    EXPECT_EQ(Fields(static_cast<const TSmsFormat&>(Settings)), Fields(TSmsFormat()));
    EXPECT_EQ(Fields(Shown.Format), Fields(TSmsFormat()));
}

TEST(SettingsChanged, NoticesEveryKindOfDifference) {
    const TShownSettings shown = SampleShown();
    const TSettings settings = TakeSettings(shown);
    // Without this starting point each case below could pass for a difference that was there
    // before the edit.
    ASSERT_FALSE(SettingsChanged(settings, shown));

    // The comparison has to be exact to the byte. The password differs behind its byte 0, where a
    // comparison of C strings would stop, "015" differs from "15" as text though the number is the
    // same, and "Nove: " differs by a trailing blank.
    const struct {
        const char* Name;
        std::function<void(TShownSettings&)> Edit;
    } cases[] = {
        {"Pop3Server", [](auto& c) { c.Pop3Server += "x"; }},
        {"SmtpServer", [](auto& c) { c.SmtpServer = "Smtp.example.cz"; }},
        {"AccountName in case only", [](auto& c) { c.AccountName = "jan.nov\xC1k"; }},
        {"Password behind its byte 0", [](auto& c) { c.Password.back() = '\xFE'; }},
        {"PhoneNumber", [](auto& c) { c.PhoneNumber = "602124"; }},
        {"IntervalMinutes", [](auto& c) { c.IntervalMinutes = 18; }},
        {"QuietFrom", [](auto& c) { c.QuietFrom = 22; }},
        {"QuietTo", [](auto& c) { c.QuietTo = 7; }},
        {"EurotelChosen", [](auto& c) { c.EurotelChosen = true; }},
        {"OtherGatewayChosen with OtherGatewayAddress as PhoneNumber",
         [](auto& c) {
             c.OtherGatewayChosen = true;
             c.OtherGatewayAddress = c.PhoneNumber;
         }},
        {"AutoStart", [](auto& c) { c.AutoStart = false; }},
        {"IncludeHeader", [](auto& c) { c.Format.IncludeHeader = true; }},
        {"IncludeUnreadCount", [](auto& c) { c.Format.IncludeUnreadCount = false; }},
        {"IncludeNewMailInfo", [](auto& c) { c.Format.IncludeNewMailInfo = true; }},
        {"IncludeSender", [](auto& c) { c.Format.IncludeSender = false; }},
        {"IncludeDate", [](auto& c) { c.Format.IncludeDate = true; }},
        {"IncludeHours", [](auto& c) { c.Format.IncludeHours = false; }},
        {"IncludeMinutes", [](auto& c) { c.Format.IncludeMinutes = true; }},
        {"IncludeSeconds", [](auto& c) { c.Format.IncludeSeconds = false; }},
        {"IncludeSize", [](auto& c) { c.Format.IncludeSize = true; }},
        {"IncludeSubject", [](auto& c) { c.Format.IncludeSubject = false; }},
        {"HeaderText", [](auto& c) { c.Format.HeaderText = "posta"; }},
        {"UnreadLabel", [](auto& c) { c.Format.UnreadLabel = ""; }},
        {"NewMailLabel", [](auto& c) { c.Format.NewMailLabel = "Nove: "; }},
        {"SubjectMaxChars", [](auto& c) { c.Format.SubjectMaxChars = "015"; }},
    };
    for (const auto& c : cases) {
        TShownSettings edited = shown;
        c.Edit(edited);
        EXPECT_TRUE(SettingsChanged(settings, edited)) << c.Name;
    }
}

// For another gateway OtherGatewayAddress holds the phone number and OtherGatewayTextPlace belongs to the
// operator; for Eurotel and Paegas neither is a setting.
TEST(SettingsChanged, OfAnotherGatewayLooksAtItsAddressAndTextPlace) {
    TShownSettings shown = SampleShown();
    shown.OtherGatewayChosen = true;
    shown.OtherGatewayAddress = "novak@sms.example.cz";
    shown.OtherGatewayTextPlace = tpBody;
    const TSettings settings = TakeSettings(shown);
    EXPECT_EQ(settings.Operator, opOtherBody);
    EXPECT_EQ(settings.PhoneNumber, "novak@sms.example.cz");
    ASSERT_FALSE(SettingsChanged(settings, shown));
    // Changed is false for PhoneNumber because TakeSettings uses the address while another gateway
    // is chosen. An edit of the unused field must not ask for a save.
    const struct {
        const char* Name;
        std::function<void(TShownSettings&)> Edit;
        bool Changed;
    } cases[] = {
        {"OtherGatewayAddress", [](auto& c) { c.OtherGatewayAddress = "Novak@sms.example.cz"; }, true},
        {"OtherGatewayTextPlace", [](auto& c) { c.OtherGatewayTextPlace = tpSubject; }, true},
        {"Paegas", [](auto& c) { c.OtherGatewayChosen = false; }, true},
        {"PhoneNumber is no setting here", [](auto& c) { c.PhoneNumber = "603999"; }, false},
    };
    for (const auto& c : cases) {
        TShownSettings edited = shown;
        c.Edit(edited);
        EXPECT_EQ(SettingsChanged(settings, edited), c.Changed) << c.Name;
    }

    // The sample has EurotelChosen off, so clearing this flag leaves Paegas, and the phone number
    // is again the sample's "602123" and no longer the address.
    shown.OtherGatewayChosen = false; // Paegas
    const TSettings paegas = TakeSettings(shown);
    EXPECT_EQ(paegas.Operator, opPaegas);
    EXPECT_EQ(paegas.PhoneNumber, "602123");
    shown.OtherGatewayAddress = "jiny@example.cz";
    shown.OtherGatewayTextPlace = tpSubject;
    EXPECT_FALSE(SettingsChanged(paegas, shown))
        << "OtherGatewayAddress and OtherGatewayTextPlace are no settings for Paegas";
}

// The first argument tells whether the load at start-up gave NeedsSave. With false, the answer
// depends on whether Settings and Shown differ.
TEST_F(LoadSettingsTest, StartWithoutChangeAfterACleanLoadWritesNothing) {
    ASSERT_EQ(Load(ValidLines()), TSettingsLoad::Valid);
    EXPECT_FALSE(StartNeedsSave(false, Settings, Shown));
    Settings = TakeSettings(Shown);
    EXPECT_FALSE(StartNeedsSave(false, Settings, Shown)) << "second Start";
    Shown.Pop3Server = "pop2.example.cz";
    EXPECT_TRUE(StartNeedsSave(false, Settings, Shown)) << "after a change";
}

TEST_F(LoadSettingsTest, AfterStartUpWithNeedsSaveEveryStartWrites) {
    const bool needsSave = Load(LinesWith(5, "60212")) == TSettingsLoad::NeedsSave;
    ASSERT_TRUE(needsSave);
    EXPECT_TRUE(StartNeedsSave(needsSave, Settings, Shown));
    // From here on the record equals what is shown, so the second answer rests on needsSave alone.
    // A successful comparison must not cancel it.
    Settings = TakeSettings(Shown);
    EXPECT_TRUE(StartNeedsSave(needsSave, Settings, Shown)) << "second Start";
}
