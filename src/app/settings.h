#pragma once

#include "app/gateway.h"
#include "sms/sms_format.h"

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// The settings record, its file data.dat and the settings as the window shows them.
// Texts are Windows-1250 byte strings throughout; nothing here converts them.

// Every user setting. The window owns the one instance; before the first load texts are empty,
// numbers 0 and flags false. The SMS format fields come from the base.
struct TSettings : TSmsFormat {
    std::string Pop3Server;
    std::string SmtpServer;
    std::string AccountName;
    std::string Password;    // any bytes, 0 included
    std::string PhoneNumber; // the whole address for another gateway
    int IntervalMinutes = 0; // 1 to 60
    int QuietFrom = 0;       // hour, 1 to 24
    int QuietTo = 0;         // hour, 1 to 24
    TOperator Operator = opEurotel;
    bool AutoStart = false;
};

// The settings as the window shows them while the user edits, named by setting. The window is the editor of
// the record: it puts this into its controls and reads it back from them. The defaults are what the window
// shows before loading, except the format, which the window sets with its own defaults first.
struct TShownSettings {
    std::string Pop3Server;
    std::string SmtpServer;
    std::string AccountName;
    std::string Password;
    std::string PhoneNumber; // the phone at Eurotel or Paegas
    int IntervalMinutes = 5; // the selected number itself, not its position in the list
    int QuietFrom = 22;
    int QuietTo = 7;
    bool EurotelChosen = true;       // Eurotel chosen
    bool OtherGatewayChosen = false; // another gateway ("Jiná brána") chosen; Paegas when neither is
    std::string OtherGatewayAddress; // the setting PhoneNumber when OtherGatewayChosen
    TTextPlace OtherGatewayTextPlace = tpSubject; // where the other gateway reads the text
    bool AutoStart = false;
    TSmsFormat Format;
};

// The operator chosen: Eurotel, Paegas or, for another gateway, the one reading the text at its place.
TOperator ShownOperator(const TShownSettings& shown);
// The choice of `op`; OtherGatewayTextPlace keeps its value for Eurotel and Paegas.
void ShowOperator(TShownSettings& shown, TOperator op);
// What holds the setting PhoneNumber for that operator: OtherGatewayAddress for another gateway, else
// PhoneNumber.
const std::string& ShownPhoneNumber(const TShownSettings& shown);

// Turns each password byte c into the three digits of ScrambleBase - c and stores the first digits of all
// groups, then the second, then the third. Changing it makes every existing data.dat unreadable.
inline constexpr int ScrambleBase = 587;
static_assert(ScrambleBase - 255 >= 100 && ScrambleBase <= 999, "every group must have three digits");

// The password line of data.dat: 3 digits per byte, an empty line for an empty password.
std::string ScramblePassword(std::string_view password);
// The password of a line, or nothing when the line has a length not divisible by 3 or a non-digit.
std::optional<std::string> UnscramblePassword(std::string_view line);

// What stands for the password wherever the program writes or shows text that might hold it: the trace,
// a failure's sentence, --show (where --set takes it for "keep the password as it is").
inline constexpr std::string_view PasswordMask = "*****";

inline constexpr std::string_view SettingsFileName = "data.dat";

// The value for AppDir: the working directory now, without a trailing separator (the root gives "").
// The window takes it once, when it is created.
std::string CurrentAppDir();
// AppDir + "/" + SettingsFileName.
std::string SettingsFilePath(std::string_view appDir);

// The largest data.dat that is read; a larger file is treated as a missing one. A file this program
// writes stays far below it: seven text lines of at most 32767 characters (the longest text an edit field
// takes), a password line of three digits for each of at most 32767 bytes and short lines, about 330 KB.
inline constexpr std::size_t SettingsFileSizeLimit = 1 << 20;

// Reads the file at `path` into the record and into what the window shows, line by line; lines missing at the
// end read as empty, lines behind the 24th are ignored, CR LF and LF both end a line (any other CR is part of
// the text). Returns NeedsSave when the file cannot be opened, is no regular file (a FIFO, a folder)
// or is larger than SettingsFileSizeLimit, all of which leave record and shown settings untouched, and also
// when the password line is invalid, line 5 does not fit the gateway of line 9 (IsValidPhoneNumber: 6
// characters, or one e-mail address for another gateway), or reading stops early at a read
// error or at an interval or hour line that is not a decimal integer (an optional "+" or "-" and one or
// more digits, nothing else, blanks included). Reading that stops leaves the record fields and shown settings
// of that line and all later ones as they were. Returns Valid for a file read whole and without a fault.
// Never waits for a writer and never holds more than the bounded file in memory.
// With `faults`, every reason for NeedsSave is added there, in file order, for a report.
enum class TSettingsLoad { Valid, NeedsSave };
enum class TSettingsFault {
    Unopenable,  // the file as a whole: missing or not readable (Error holds errno)
    NotAFile,    // a folder, a FIFO, a device
    TooLarge,    // larger than SettingsFileSizeLimit
    ReadError,   // reading failed before this line
    Password,    // not three digits for each byte
    PhoneNumber, // not 6 characters
    NotANumber,  // an interval or hour line that is no decimal integer: reading stopped here
};
struct TSettingsLoadFault {
    std::size_t Line = 0; // 1 to 24; 0 for the file as a whole
    TSettingsFault Fault = TSettingsFault::Unopenable;
    int Error = 0;
    bool operator==(const TSettingsLoadFault&) const = default;
};
TSettingsLoad LoadSettings(const std::string& path, TSettings& settings, TShownSettings& shown,
                           std::vector<TSettingsLoadFault>* faults = nullptr);

// True when any setting shown differs from the record; texts compare byte for byte.
bool SettingsChanged(const TSettings& settings, const TShownSettings& shown);

// Start checks the fields and writes the file only when the file was missing or invalid at start-up
// or some setting shown differs from the record. Asked before Start takes the shown settings.
bool StartNeedsSave(bool needsSave, const TSettings& settings, const TShownSettings& shown);

// The record as shown.
TSettings TakeSettings(const TShownSettings& shown);

// Writes the 24 lines to a new file beside `path` under a name of its own, readable and writable by its
// owner only, and renames it over `path` only once it is complete on disk; the folder is synced after.
// Where the folder lets no file be created or replaced but `path` itself is a writable regular file, the
// lines are written over its content instead. Returns false on any failure; the old file then stays
// untouched and no new one is left behind (only a failure midway through writing in place can leave it
// incomplete).
[[nodiscard]] bool SaveSettings(const std::string& path, const TSettings& settings);

// The files kept beside data.dat besides it (certifikaty.pem, the notification switch) are read and written
// as data.dat is: the bytes of a regular file of at most SettingsFileSizeLimit bytes read whole, or nothing;
// written to a new file readable by its owner only and renamed over `path` once complete.
std::optional<std::string> ReadFileBesideSettings(const std::string& path);
[[nodiscard]] bool ReplaceFileBesideSettings(const std::string& path, std::string_view data);

// The message box the window shows when SaveSettings fails, before it closes (UTF-8; \r is a CR).
inline constexpr std::string_view SaveSettingsFailedText =
    "Chyba při zápisu do konfiguračního souboru !!!\r\rAplikace se nyní ukončí.";
inline constexpr std::string_view SaveSettingsFailedCaption = "Chyba při zápisu !";
