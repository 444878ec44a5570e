#pragma once

#include "app/settings.h"

#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

// The command line of pipster, free of Qt: it is read before anything of the window exists, so that the
// modes that need no display work where there is none. Texts are UTF-8; setting values are the bytes of
// their data.dat lines.

enum class TCommand {
    Window,  // the window (or, on the offscreen platform, the watch without one)
    Help,    // --help
    Version, // --version
    Set,     // --set NAME=VALUE..., --password-stdin
    Show,    // --show
    Check,   // --check
};

struct TCommandLine {
    TCommand Command = TCommand::Window;
    std::string Dir;                      // --dir: the folder of data.dat; empty for the working directory
    std::vector<std::string> Assignments; // NAME=VALUE of --set, in the order given
    bool PasswordStdin = false;
    bool Minimized = false;               // --minimized
    std::optional<std::string> TraceFile; // --trace FILE
};

// What is wrong with a command line: printed with UsageText, status 2.
struct TUsageError {
    std::string Text;
};

// `arguments` without the program's name.
std::variant<TCommandLine, TUsageError> ParseCommandLine(const std::vector<std::string_view>& arguments);

// The first lines of HelpText: how the program is called.
std::string UsageText();
// Every option, the settings' names and values and the forms of the server fields.
std::string HelpText(std::string_view version);
std::string VersionText(std::string_view version);

// What the commands print and with what status they end.
struct TCommandResult {
    int Status = 0;
    std::string Output; // standard output
    std::string Errors; // standard error
};

// Standard input as --password-stdin reads it: one line without its line end (LF or CR LF), at most
// MaxPasswordLength bytes, any bytes but NUL and line ends; nothing when there is none (empty input,
// a line too long).
inline constexpr std::size_t MaxPasswordLength = 32767;
std::optional<std::string> ReadPasswordLine(std::string_view input);

// --set: starts from data.dat in `appDir` as the window would show it (or the window's defaults without
// one), takes the assignments and `password` (from --password-stdin) and checks the result as Start does:
// each value as its control could hold it, then the format check and the field checks. Writes data.dat
// exactly as Start would save those settings, or nothing at all when a value is refused (status 1).
// Status 2 for an assignment without "=" or of a name that is no setting.
TCommandResult SetSettings(const std::string& appDir, const std::vector<std::string>& assignments,
                           const std::optional<std::string>& password);

// --show: one NAME=VALUE a line for what the window would show, in the order of the file, the password as
// PasswordMask (empty when there is none). A file that is missing or could not be read as valid is
// described on standard error as well, status 1.
TCommandResult ShowSettings(const std::string& appDir);

// The lines telling why data.dat at `path` needs saving, one per fault ("pipster: PATH, řádek N: ...").
std::string DescribeFaults(const std::string& path, const std::vector<TSettingsLoadFault>& faults);

// On the offscreen platform no one can press Start: the error lines for a data.dat there that will not
// start watching by itself (invalid, missing, or AutoStart off), or nothing when it will.
std::optional<std::string> HeadlessStartProblem(const std::string& appDir);

// The settings as a check or the watch's first cycle would use them: data.dat loaded and the format made
// ready as Start makes it. Nothing (with the error lines) when data.dat is not valid or the format gives
// no text.
struct TLoadedSettings {
    std::optional<TSettings> Settings;
    std::string Errors;
};
TLoadedSettings LoadSettingsForWatching(const std::string& appDir);

class TTraceFile;
// --check: CheckMailbox with data.dat of `appDir` as the watch would take it; its report on standard
// output, or on standard error with status 1 when the check or the file failed.
TCommandResult CheckCommand(const std::string& appDir, TTraceFile* trace);
