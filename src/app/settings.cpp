#include "app/settings.h"

#include "ascii/ascii.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <climits>
#include <cstddef>
#include <cstdio>
#include <filesystem>
#include <system_error>
#include <utility>
#include <variant>
#include <vector>

namespace {

constexpr std::size_t LineCount = 24;
constexpr std::size_t OperatorLineIndex = 8; // line 9, counted from 0
constexpr std::string_view LineEnd = "\r\n";

// Lines 11 to 24 in file order: each is either a flag or a text of the format record, and the record
// field and what the window shows of it are the same member of TSmsFormat.
using TFormatLine = std::variant<bool TSmsFormat::*, std::string TSmsFormat::*>;
constexpr std::array<TFormatLine, 14> FormatLines{
    &TSmsFormat::IncludeHeader,  &TSmsFormat::HeaderText,         &TSmsFormat::IncludeUnreadCount,
    &TSmsFormat::UnreadLabel,    &TSmsFormat::IncludeNewMailInfo, &TSmsFormat::NewMailLabel,
    &TSmsFormat::IncludeSender,  &TSmsFormat::IncludeDate,        &TSmsFormat::IncludeHours,
    &TSmsFormat::IncludeMinutes, &TSmsFormat::IncludeSeconds,     &TSmsFormat::IncludeSize,
    &TSmsFormat::IncludeSubject, &TSmsFormat::SubjectMaxChars,
};

// Lines 6 to 8: a number outside its range is replaced silently, without NeedsSave.
struct TNumberLine {
    int TSettings::*Field;
    int TShownSettings::*Shown;
    int Min;
    int Max;
    int Fallback;
};
constexpr std::array<TNumberLine, 3> NumberLines{{
    {&TSettings::IntervalMinutes, &TShownSettings::IntervalMinutes, 1, 60, 1},
    {&TSettings::QuietFrom, &TShownSettings::QuietFrom, 1, 24, 22},
    {&TSettings::QuietTo, &TShownSettings::QuietTo, 1, 24, 7},
}};

// The whole text must be an optional sign and at least one digit. Magnitudes beyond int saturate:
// they lie outside every range just as well, and cannot overflow.
std::optional<int> ParseDecimalInteger(std::string_view text) {
    const bool negative = text.starts_with('-');
    if (negative || text.starts_with('+')) {
        text.remove_prefix(1);
    }
    if (text.empty() || !std::ranges::all_of(text, IsDigit)) {
        return std::nullopt;
    }
    int value = 0;
    for (const char c : text) {
        const int digit = c - '0';
        value = value > (INT_MAX - digit) / 10 ? INT_MAX : value * 10 + digit;
    }
    return negative ? -value : value;
}

// Closes the descriptor it holds when it goes.
class TFileDescriptor {
public:
    explicit TFileDescriptor(int descriptor) : Descriptor(descriptor) {}
    ~TFileDescriptor() {
        if (Descriptor >= 0) {
            ::close(Descriptor);
        }
    }
    TFileDescriptor(const TFileDescriptor&) = delete;
    TFileDescriptor& operator=(const TFileDescriptor&) = delete;

    int Get() const { return Descriptor; }
    // Closes it now, for callers that must know whether closing succeeded.
    bool Close() { return ::close(std::exchange(Descriptor, -1)) == 0; }

private:
    int Descriptor;
};

// What could be read of data.dat: its bytes, and whether they reached the end of the file.
struct TFileBytes {
    std::string Bytes;
    bool Complete = false;
};

// The bytes of a regular file of at most SettingsFileSizeLimit bytes. Nothing when there is no such file:
// a FIFO or a device could block or never end, and a larger file is no data.dat this program wrote.
std::optional<TFileBytes> ReadSettingsFile(const std::string& path, TSettingsLoadFault& fault) {
    // O_NONBLOCK: opening a FIFO would wait for a writer; a regular file reads the same with it.
    const TFileDescriptor file(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    struct stat status {};
    if (file.Get() < 0 || ::fstat(file.Get(), &status) != 0) {
        fault = {0, TSettingsFault::Unopenable, errno};
        return std::nullopt;
    }
    if (!S_ISREG(status.st_mode)) {
        fault = {0, TSettingsFault::NotAFile, 0};
        return std::nullopt;
    }
    if (status.st_size > static_cast<off_t>(SettingsFileSizeLimit)) {
        fault = {0, TSettingsFault::TooLarge, 0};
        return std::nullopt;
    }
    // The size may be wrong (files of /proc show 0) or change meanwhile, so the reading has its own bound.
    TFileBytes read;
    std::array<char, 65536> chunk;
    while (read.Bytes.size() <= SettingsFileSizeLimit) {
        const ssize_t got = ::read(file.Get(), chunk.data(), chunk.size());
        if (got < 0 && errno == EINTR) {
            continue;
        }
        if (got <= 0) {
            read.Complete = got == 0;
            return read;
        }
        read.Bytes.append(chunk.data(), static_cast<std::size_t>(got));
    }
    fault = {0, TSettingsFault::TooLarge, 0};
    return std::nullopt;
}

// The first 24 lines without their line ends: LF ends a line, and so does CR LF; any other CR is text.
// Lines the file lacks at its end read as empty lines. Reading that failed gives only the lines that
// were complete before the failure.
std::vector<std::string> SettingsLines(const TFileBytes& file) {
    std::vector<std::string> lines;
    std::string_view rest = file.Bytes;
    while (lines.size() < LineCount && !rest.empty()) {
        const std::size_t end = rest.find('\n');
        if (end == std::string_view::npos && !file.Complete) {
            return lines;
        }
        std::string_view line = rest.substr(0, end);
        rest.remove_prefix(end == std::string_view::npos ? rest.size() : end + 1);
        if (end != std::string_view::npos && line.ends_with('\r')) {
            line.remove_suffix(1);
        }
        lines.emplace_back(line);
    }
    if (file.Complete) {
        lines.resize(LineCount);
    }
    return lines;
}

void TakeLine(const std::string& line, std::string& field, std::string& shown) {
    field = line;
    shown = line;
}

void TakeLine(const std::string& line, bool& field, bool& shown) {
    field = line == "1";
    shown = field;
}

// Takes the lines in file order into the record and the shown settings. Once a line cannot be taken, reading
// has stopped: every later call changes nothing.
class TLineLoader {
public:
    TLineLoader(const std::vector<std::string>& lines, TSettings& settings, TShownSettings& shown,
                std::vector<TSettingsLoadFault>* faults)
        : Lines(lines), Settings(settings), Shown(shown), Faults(faults) {}

    bool NeedsSave() const { return Invalid; }

    void Text(std::string TSettings::*field, std::string TShownSettings::*shown) {
        if (const std::string* line = Next()) {
            TakeLine(*line, Settings.*field, Shown.*shown);
        }
    }

    void Password() {
        if (const std::string* line = Next()) {
            const std::optional<std::string> password = UnscramblePassword(*line);
            if (!password) {
                Fault(TSettingsFault::Password);
            }
            TakeLine(password.value_or(""), Settings.Password, Shown.Password);
        }
    }

    // Judged by the gateway that line 9 names, which says what line 5 holds, and shown in that gateway's
    // field only while the file still looks valid, so an invalid password line also hides it.
    void PhoneNumber() {
        if (const std::string* line = Next()) {
            const TOperator op =
                OperatorOfLine(Lines.size() > OperatorLineIndex ? Lines[OperatorLineIndex] : "");
            Settings.PhoneNumber = *line;
            if (!IsValidPhoneNumber(op, *line)) {
                Fault(TSettingsFault::PhoneNumber);
            }
            if (!Invalid) {
                (IsOtherGateway(op) ? Shown.OtherGatewayAddress : Shown.PhoneNumber) = *line;
            }
        }
    }

    void Number(const TNumberLine& number) {
        if (const std::string* line = Next()) {
            const std::optional<int> value = ParseDecimalInteger(*line);
            if (!value) {
                Stop(TSettingsFault::NotANumber);
                return;
            }
            const bool inRange = *value >= number.Min && *value <= number.Max;
            Settings.*number.Field = inRange ? *value : number.Fallback;
            Shown.*number.Shown = Settings.*number.Field;
        }
    }

    void Operator() {
        if (const std::string* line = Next()) {
            Settings.Operator = OperatorOfLine(*line);
            ShowOperator(Shown, Settings.Operator);
        }
    }

    // Only "1" touches AutoStart.
    void AutoStart() {
        if (const std::string* line = Next()) {
            Settings.AutoStart = *line == "1";
            if (Settings.AutoStart) {
                Shown.AutoStart = true;
            }
        }
    }

    void Format(const TFormatLine& format) {
        if (const std::string* line = Next()) {
            std::visit([&](auto member) { TakeLine(*line, Settings.*member, Shown.Format.*member); }, format);
        }
    }

private:
    // Nothing once reading has stopped or when a read error ended the file before this line.
    const std::string* Next() {
        if (!Stopped && Index >= Lines.size()) {
            ++Index; // the line that could not be read
            Stop(TSettingsFault::ReadError);
        }
        return Stopped ? nullptr : &Lines[Index++];
    }

    // Of the line read last.
    void Fault(TSettingsFault fault) {
        Invalid = true;
        if (Faults != nullptr) {
            Faults->push_back({Index, fault, 0});
        }
    }

    void Stop(TSettingsFault fault) {
        Stopped = true;
        Fault(fault);
    }

    const std::vector<std::string>& Lines;
    TSettings& Settings;
    TShownSettings& Shown;
    std::vector<TSettingsLoadFault>* Faults;
    std::size_t Index = 0;
    bool Stopped = false;
    bool Invalid = false;
};

std::string_view LineText(const std::string& text) {
    return text;
}
std::string_view LineText(bool flag) {
    return flag ? "1" : "0";
}

std::string SettingsFileText(const TSettings& settings) {
    std::string text;
    const auto line = [&text](std::string_view value) {
        text += value;
        text += LineEnd;
    };
    line(settings.Pop3Server);
    line(settings.SmtpServer);
    line(settings.AccountName);
    line(ScramblePassword(settings.Password));
    line(settings.PhoneNumber);
    for (const TNumberLine& number : NumberLines) {
        line(std::to_string(settings.*number.Field));
    }
    line(OperatorLine(settings.Operator));
    line(LineText(settings.AutoStart));
    for (const TFormatLine& format : FormatLines) {
        std::visit([&](auto member) { line(LineText(settings.*member)); }, format);
    }
    return text;
}

bool WriteAll(int file, std::string_view data) {
    while (!data.empty()) {
        const ssize_t written = ::write(file, data.data(), data.size());
        if (written < 0 && errno == EINTR) {
            continue;
        }
        if (written <= 0) {
            return false;
        }
        data.remove_prefix(static_cast<std::size_t>(written));
    }
    return true;
}

constexpr mode_t OwnerOnly = S_IRUSR | S_IWUSR;

bool FolderRefusesWriting(int error) {
    return error == EACCES || error == EPERM || error == EROFS;
}

enum class TSaveResult { Saved, FolderRefused, Failed };

// The settings in a new file of a name no other save uses, renamed over `path` once it is complete on
// disk, so that `path` always holds either the old settings or the new ones. The file holds the password
// in a reversible form, so it is for its owner alone (set explicitly, whatever the umask) before any byte
// is written.
TSaveResult ReplaceFile(const std::string& path, std::string_view data) {
    std::string temporary = path + ".XXXXXX";
    TFileDescriptor file(::mkostemp(temporary.data(), O_CLOEXEC));
    if (file.Get() < 0) {
        return FolderRefusesWriting(errno) ? TSaveResult::FolderRefused : TSaveResult::Failed;
    }
    const bool written =
        ::fchmod(file.Get(), OwnerOnly) == 0 && WriteAll(file.Get(), data) && ::fsync(file.Get()) == 0;
    if (!file.Close() || !written) {
        ::unlink(temporary.c_str());
        return TSaveResult::Failed;
    }
    if (std::rename(temporary.c_str(), path.c_str()) != 0) {
        const int error = errno;
        ::unlink(temporary.c_str());
        // A folder that lets us create files may still keep us from replacing one of another owner.
        return FolderRefusesWriting(error) ? TSaveResult::FolderRefused : TSaveResult::Failed;
    }
    // The new name is on disk only once the folder is. A file system that cannot sync a folder has the
    // file saved all the same, so a failure here is no failure of the save.
    const std::string folder = std::filesystem::path(path).parent_path().string();
    const TFileDescriptor directory(
        ::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (directory.Get() >= 0) {
        ::fsync(directory.Get());
    }
    return TSaveResult::Saved;
}

// The settings written over the old content of `path` itself, for a folder in which no file can be
// created or renamed but whose data.dat may be written. A failure midway can leave the file cut short,
// which the replacement never does, hence only as the second way.
bool RewriteFile(const std::string& path, std::string_view data) {
    // O_NONBLOCK: a FIFO without reader fails at once instead of waiting.
    TFileDescriptor file(::open(path.c_str(), O_WRONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    struct stat status {};
    if (file.Get() < 0 || ::fstat(file.Get(), &status) != 0 || !S_ISREG(status.st_mode)) {
        return false;
    }
    // Narrowed where we own the file; a file of another owner keeps the mode that owner gave it.
    ::fchmod(file.Get(), OwnerOnly);
    const bool written = WriteAll(file.Get(), data) &&
                         ::ftruncate(file.Get(), static_cast<off_t>(data.size())) == 0 &&
                         ::fsync(file.Get()) == 0;
    return file.Close() && written;
}

} // namespace

TOperator ShownOperator(const TShownSettings& shown) {
    if (shown.EurotelChosen) {
        return opEurotel;
    }
    return shown.OtherGatewayChosen ? OtherGateway(shown.OtherGatewayTextPlace) : opPaegas;
}

void ShowOperator(TShownSettings& shown, TOperator op) {
    shown.EurotelChosen = op == opEurotel;
    shown.OtherGatewayChosen = IsOtherGateway(op);
    if (shown.OtherGatewayChosen) {
        shown.OtherGatewayTextPlace = TextInSubject(op) ? tpSubject : tpBody;
    }
}

const std::string& ShownPhoneNumber(const TShownSettings& shown) {
    return IsOtherGateway(ShownOperator(shown)) ? shown.OtherGatewayAddress : shown.PhoneNumber;
}

std::string ScramblePassword(std::string_view password) {
    const std::size_t n = password.size();
    std::string line(3 * n, '0');
    for (std::size_t i = 0; i < n; ++i) {
        const int group = ScrambleBase - static_cast<unsigned char>(password[i]);
        line[i] = static_cast<char>('0' + group / 100);
        line[i + n] = static_cast<char>('0' + group / 10 % 10);
        line[i + 2 * n] = static_cast<char>('0' + group % 10);
    }
    return line;
}

std::optional<std::string> UnscramblePassword(std::string_view line) {
    if (line.size() % 3 != 0 || !std::ranges::all_of(line, IsDigit)) {
        return std::nullopt;
    }
    const std::size_t m = line.size() / 3;
    std::string password(m, '\0');
    for (std::size_t i = 0; i < m; ++i) {
        const int group = (line[i] - '0') * 100 + (line[i + m] - '0') * 10 + (line[i + 2 * m] - '0');
        // Conversion to unsigned char is modulo 256, also for the negative values of foreign lines.
        password[i] = static_cast<char>(static_cast<unsigned char>(ScrambleBase - group));
    }
    return password;
}

std::string CurrentAppDir() {
    std::error_code error;
    std::string dir = std::filesystem::current_path(error).string();
    if (error) {
        // The working directory is gone: address it relatively, so that loading finds no file and
        // saving fails, as they would with the absolute name.
        return ".";
    }
    if (dir.ends_with('/')) {
        dir.pop_back();
    }
    return dir;
}

std::string SettingsFilePath(std::string_view appDir) {
    std::string path(appDir);
    path += '/';
    path += SettingsFileName;
    return path;
}

TSettingsLoad LoadSettings(const std::string& path, TSettings& settings, TShownSettings& shown,
                           std::vector<TSettingsLoadFault>* faults) {
    TSettingsLoadFault fault;
    const std::optional<TFileBytes> file = ReadSettingsFile(path, fault);
    if (!file) {
        if (faults != nullptr) {
            faults->push_back(fault);
        }
        return TSettingsLoad::NeedsSave;
    }
    const std::vector<std::string> lines = SettingsLines(*file);
    TLineLoader load(lines, settings, shown, faults);
    load.Text(&TSettings::Pop3Server, &TShownSettings::Pop3Server);
    load.Text(&TSettings::SmtpServer, &TShownSettings::SmtpServer);
    load.Text(&TSettings::AccountName, &TShownSettings::AccountName);
    load.Password();
    load.PhoneNumber();
    for (const TNumberLine& number : NumberLines) {
        load.Number(number);
    }
    load.Operator();
    load.AutoStart();
    for (const TFormatLine& format : FormatLines) {
        load.Format(format);
    }
    return load.NeedsSave() ? TSettingsLoad::NeedsSave : TSettingsLoad::Valid;
}

bool SettingsChanged(const TSettings& settings, const TShownSettings& shown) {
    const bool formatChanged = std::ranges::any_of(FormatLines, [&](const TFormatLine& format) {
        return std::visit([&](auto member) { return settings.*member != shown.Format.*member; }, format);
    });
    const bool numberChanged = std::ranges::any_of(NumberLines, [&](const TNumberLine& number) {
        return settings.*number.Field != shown.*number.Shown;
    });
    return formatChanged || numberChanged || settings.Pop3Server != shown.Pop3Server ||
           settings.SmtpServer != shown.SmtpServer || settings.AccountName != shown.AccountName ||
           settings.Password != shown.Password || settings.PhoneNumber != ShownPhoneNumber(shown) ||
           settings.Operator != ShownOperator(shown) || settings.AutoStart != shown.AutoStart;
}

bool StartNeedsSave(bool needsSave, const TSettings& settings, const TShownSettings& shown) {
    return needsSave || SettingsChanged(settings, shown);
}

TSettings TakeSettings(const TShownSettings& shown) {
    TSettings settings;
    static_cast<TSmsFormat&>(settings) = shown.Format;
    settings.Pop3Server = shown.Pop3Server;
    settings.SmtpServer = shown.SmtpServer;
    settings.AccountName = shown.AccountName;
    settings.Password = shown.Password;
    settings.PhoneNumber = ShownPhoneNumber(shown);
    settings.IntervalMinutes = shown.IntervalMinutes;
    settings.QuietFrom = shown.QuietFrom;
    settings.QuietTo = shown.QuietTo;
    settings.Operator = ShownOperator(shown);
    settings.AutoStart = shown.AutoStart;
    return settings;
}

bool SaveSettings(const std::string& path, const TSettings& settings) {
    const std::string text = SettingsFileText(settings);
    switch (ReplaceFile(path, text)) {
    case TSaveResult::Saved:
        return true;
    case TSaveResult::FolderRefused:
        return RewriteFile(path, text);
    case TSaveResult::Failed:
        break;
    }
    return false;
}

std::optional<std::string> ReadFileBesideSettings(const std::string& path) {
    TSettingsLoadFault ignored;
    std::optional<TFileBytes> file = ReadSettingsFile(path, ignored);
    if (!file || !file->Complete) {
        return std::nullopt;
    }
    return std::move(file->Bytes);
}

bool ReplaceFileBesideSettings(const std::string& path, std::string_view data) {
    return ReplaceFile(path, data) == TSaveResult::Saved;
}
