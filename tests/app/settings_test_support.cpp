/*
 * Writes and reads the settings file as plain bytes and builds the sample values and file text for
 * the tests. Binary mode in both directions keeps CR and LF as given.
 */
#include "settings_test_support.h"

#include <fstream>
#include <iterator>

void SettingsFileTest::WriteFile(const std::string& bytes) const {
    std::ofstream file(Path, std::ios::binary);
    file << bytes;
    // Flushing brings a failed write to light here. ASSERT_TRUE returns on failure, so the
    // function must be void.
    ASSERT_TRUE(file.flush());
}

std::string SettingsFileTest::ReadFile() const {
    std::ifstream file(Path, std::ios::binary);
    return {std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
}

TShownSettings SampleShown() {
    TShownSettings c;
    c.Pop3Server = "pop.example.cz";
    c.SmtpServer = "smtp.example.cz";
    c.AccountName = "jan.nov\xE1k";
    // The length is needed: without it the string would end before the byte 0, with six bytes
    // instead of eight.
    c.Password = std::string("P\xF8\xEDli\x9A\0\xFF", 8);
    c.PhoneNumber = "602123";
    c.IntervalMinutes = 17;
    c.QuietFrom = 23;
    c.QuietTo = 6;
    c.EurotelChosen = false;
    c.AutoStart = true;
    // The format flags are the opposite of those in ValidRecord.
    c.Format.IncludeHeader = false;
    c.Format.HeaderText = "Posta";
    c.Format.IncludeUnreadCount = true;
    c.Format.UnreadLabel = "Pocet:";
    c.Format.IncludeNewMailInfo = false;
    c.Format.NewMailLabel = "Nove:";
    c.Format.IncludeSender = true;
    c.Format.IncludeDate = false;
    c.Format.IncludeHours = true;
    c.Format.IncludeMinutes = false;
    c.Format.IncludeSeconds = true;
    c.Format.IncludeSize = false;
    c.Format.IncludeSubject = true;
    c.Format.SubjectMaxChars = "15";
    return c;
}

std::string FileText(const std::vector<std::string>& lines) {
    std::string text;
    for (const std::string& line : lines) {
        text += line + "\r\n";
    }
    return text;
}
