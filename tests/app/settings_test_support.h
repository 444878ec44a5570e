#pragma once

#include "app/settings.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <tuple>
#include <vector>

// A fresh directory per test, with the file helpers the settings tests share.
class SettingsFileTest : public testing::Test {
protected:
    void SetUp() override {
        std::string name = (std::filesystem::temp_directory_path() / "pipster-settings-XXXXXX").string();
        ASSERT_NE(mkdtemp(name.data()), nullptr);
        Dir = name;
        Path = SettingsFilePath(Dir.string());
    }
    void TearDown() override { std::filesystem::remove_all(Dir); }

    void WriteFile(const std::string& bytes) const;
    std::string ReadFile() const;

    std::filesystem::path Dir;
    std::string Path;
};

// Field by field, so that a failed comparison names the field.
inline auto Fields(const TSmsFormat& f) {
    return std::tie(f.IncludeHeader, f.HeaderText, f.IncludeUnreadCount, f.UnreadLabel, f.IncludeNewMailInfo,
                    f.NewMailLabel, f.IncludeSender, f.IncludeDate, f.IncludeHours, f.IncludeMinutes,
                    f.IncludeSeconds, f.IncludeSize, f.IncludeSubject, f.SubjectMaxChars);
}
inline auto Fields(const TSettings& s) {
    return std::tuple_cat(std::tie(s.Pop3Server, s.SmtpServer, s.AccountName, s.Password, s.PhoneNumber,
                                   s.IntervalMinutes, s.QuietFrom, s.QuietTo, s.Operator, s.AutoStart),
                          Fields(static_cast<const TSmsFormat&>(s)));
}
inline auto Fields(const TSettingsControls& c) {
    return std::tuple_cat(std::tie(c.Edit1, c.Edit4, c.Edit2, c.Edit3, c.Edit6, c.ComboBox1, c.ComboBox2,
                                   c.ComboBox3, c.RadioButton1, c.CheckBox1),
                          Fields(c.Format));
}

// Every field away from its default, Czech letters (Windows-1250) and the byte 0 in the password.
TSettingsControls SampleControls();

// The lines joined with CR LF after each.
std::string FileText(const std::vector<std::string>& lines);
