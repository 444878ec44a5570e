// LoadSettings on any data.dat. Loading never fails; a file of fewer than 24 lines loads the same with and
// without the CR LF that ends its last line; a file that loads clean is saved and loaded again, and saving
// that gives the same bytes.
#include "app/settings.h"
#include "fuzz/finding.h"
#include "support/settings_fields.h"

#include <unistd.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <string_view>

namespace {

// A folder of this process's own, in memory when there is one, for the file the target writes per input;
// removed again when the process ends.
class WorkFolder {
public:
    WorkFolder() {
        const std::filesystem::path shm = "/dev/shm";
        const auto base = std::filesystem::is_directory(shm) ? shm : std::filesystem::temp_directory_path();
        path_ = base / ("pipster-fuzz-settings-" + std::to_string(::getpid()));
        std::filesystem::create_directories(path_);
    }
    ~WorkFolder() { std::filesystem::remove_all(path_); }
    std::string File() const { return (path_ / "data.dat").string(); }

private:
    std::filesystem::path path_;
};

void Write(const std::string& path, const uint8_t* data, std::size_t size) {
    std::ofstream(path, std::ios::binary | std::ios::trunc)
        .write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
}

std::string Read(const std::string& path) {
    std::ifstream file(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
}

// Lines as a reader counts them: each LF ends one, and text behind the last LF is one more.
std::size_t LineCount(std::string_view text) {
    const auto ends = static_cast<std::size_t>(std::ranges::count(text, '\n'));
    return ends + (text.empty() || text.ends_with('\n') ? 0 : 1);
}

// The same text with its last line ended by CR LF when it was not, and without that CR LF when it was.
std::string OtherLastLineEnd(std::string_view text) {
    if (text.ends_with("\r\n")) {
        text.remove_suffix(2);
        return std::string(text);
    }
    return std::string(text) + "\r\n";
}

struct TLoaded {
    bool NeedsSave;
    TSettings Settings;
    TShownSettings Shown;
};

TLoaded Load(const std::string& path) {
    TLoaded loaded{};
    loaded.NeedsSave = LoadSettings(path, loaded.Settings, loaded.Shown) == TSettingsLoad::NeedsSave;
    return loaded;
}

bool InRangeOrUnread(int value, int low, int high) {
    return value == 0 || (low <= value && value <= high);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
    static const WorkFolder folder;
    const std::string path = folder.File();
    Write(path, data, size);

    const TLoaded loaded = Load(path);
    const bool needsSave = loaded.NeedsSave;
    const TSettings& settings = loaded.Settings;
    const TShownSettings& shown = loaded.Shown;
    FUZZ_REQUIRE(InRangeOrUnread(settings.IntervalMinutes, 1, 60));
    FUZZ_REQUIRE(InRangeOrUnread(settings.QuietFrom, 1, 24));
    FUZZ_REQUIRE(InRangeOrUnread(settings.QuietTo, 1, 24));
    FUZZ_REQUIRE(1 <= shown.IntervalMinutes && shown.IntervalMinutes <= 60);

    const std::string_view text(reinterpret_cast<const char*>(data), size);
    if (LineCount(text) < 24 && size + 2 <= SettingsFileSizeLimit) {
        const std::string other = OtherLastLineEnd(text);
        Write(path, reinterpret_cast<const uint8_t*>(other.data()), other.size());
        const TLoaded otherLoaded = Load(path);
        FUZZ_REQUIRE(otherLoaded.NeedsSave == needsSave);
        FUZZ_REQUIRE(Fields(otherLoaded.Settings) == Fields(settings));
        FUZZ_REQUIRE(Fields(otherLoaded.Shown) == Fields(shown));
    }

    if (!needsSave) {
        FUZZ_REQUIRE(IsValidPhoneNumber(settings.Operator, settings.PhoneNumber));
        FUZZ_REQUIRE(SaveSettings(path, settings));
        const std::string saved = Read(path);
        TSettings again;
        TShownSettings againShown;
        FUZZ_REQUIRE(LoadSettings(path, again, againShown) == TSettingsLoad::Valid);
        FUZZ_REQUIRE(again.Password == settings.Password);
        FUZZ_REQUIRE(SaveSettings(path, again));
        FUZZ_REQUIRE(Read(path) == saved);
    }
    std::filesystem::remove(path);
    return 0;
}
