// LoadSettings on any data.dat. Loading never fails; a file that loads clean is saved and loaded again,
// and saving that gives the same bytes.
#include "app/settings.h"
#include "fuzz/finding.h"

#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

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

bool InRangeOrUnread(int value, int low, int high) {
    return value == 0 || (low <= value && value <= high);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
    static const WorkFolder folder;
    const std::string path = folder.File();
    Write(path, data, size);

    TSettings settings;
    TSettingsControls controls;
    const bool needsSave = LoadSettings(path, settings, controls);
    FUZZ_REQUIRE(InRangeOrUnread(settings.IntervalMinutes, 1, 60));
    FUZZ_REQUIRE(InRangeOrUnread(settings.QuietFrom, 1, 24));
    FUZZ_REQUIRE(InRangeOrUnread(settings.QuietTo, 1, 24));
    FUZZ_REQUIRE(1 <= controls.ComboBox1 && controls.ComboBox1 <= 60);

    if (!needsSave) {
        FUZZ_REQUIRE(settings.PhoneNumber.size() == 6);
        FUZZ_REQUIRE(SaveSettings(path, settings));
        const std::string saved = Read(path);
        TSettings again;
        TSettingsControls againControls;
        FUZZ_REQUIRE(!LoadSettings(path, again, againControls));
        FUZZ_REQUIRE(again.Password == settings.Password);
        FUZZ_REQUIRE(SaveSettings(path, again));
        FUZZ_REQUIRE(Read(path) == saved);
    }
    std::filesystem::remove(path);
    return 0;
}
