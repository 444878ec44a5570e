#pragma once

#include "app/settings.h"
#include "support/settings_fields.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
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

// Every field away from its default, Czech letters (Windows-1250) and the byte 0 in the password.
TShownSettings SampleShown();

// The lines joined with CR LF after each.
std::string FileText(const std::vector<std::string>& lines);
