/*
 * Parses pipster's arguments into a command and carries out the commands that read or write
 * data.dat without a window. One table of settings drives both directions: ValueOf turns shown
 * settings into NAME=VALUE text, and Take checks such text and stores it. The commands start from
 * LoadShown, which lays the file's contents over the default SMS format, and work on that copy in
 * memory. Only SetSettings writes the file, as its last step, after each value, the format and the
 * start fields have passed. Results come back as a status with output and error text, so nothing
 * here prints or exits.
 */
#include "app/command_line.h"

#include "app/gateway.h"
#include "app/mailbox_check.h"
#include "app/server_forms.h"
#include "app/start_checks.h"
#include "app/trusted_certificates.h"
#include "sms/alphabet.h"
#include "sms/format.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <iterator>
#include <utility>

namespace {

constexpr std::string_view Usage =
    "Použití: pipster [--dir SLOŽKA] [--minimized] [--trace SOUBOR]\n"
    "        pipster [--dir SLOŽKA] --set NÁZEV=HODNOTA... [--password-stdin]\n"
    "        pipster [--dir SLOŽKA] --show\n"
    "        pipster [--dir SLOŽKA] [--trace SOUBOR] --check\n"
    "        pipster --help | --version\n";

// What a value may hold, as its control in the window lets it be typed.
enum class TChars {
    Line,        // any bytes but the line ends (and NUL, which no edit field takes)
    SmsAlphabet, // the format panel's texts
    // An empty value passes too, since IsDigitText finds no character to object to.
    Digits,
};

// The settings whose control depends on another: the operator is a choice of radio buttons and a list,
// and the phone number lives in the field of the operator chosen.
enum class TSpecial { None, Operator, PhoneNumber };

// One setting of data.dat and where the shown settings hold it. Exactly one of the member pointers is set, or
// none for a special setting.
struct TSetting {
    // The exact, case-sensitive text before "=", and the key that FindSetting looks for.
    std::string_view Name;
    TSpecial Special = TSpecial::None;
    std::string TShownSettings::*Text = nullptr;
    std::string TSmsFormat::*FormatText = nullptr;
    int TShownSettings::*Number = nullptr;
    bool TShownSettings::*Flag = nullptr;
    bool TSmsFormat::*FormatFlag = nullptr;
    TChars Chars = TChars::Line;
    // Counted in bytes, as Take compares it with the value's size().
    std::size_t MaxLength = 32767; // a line edit's own limit
    // Both bounds are inclusive and are read only when Number is set.
    int Min = 0;
    int Max = 0;
};

// These makers fill one member pointer and leave the others null. ValueOf and Take pick their
// branch by which pointer is not null, so an entry that set two would be handled by the first one
// tested.
constexpr TSetting Text(std::string_view name, std::string TShownSettings::*text, TChars chars = TChars::Line,
                        std::size_t maxLength = 32767) {
    return {.Name = name, .Text = text, .Chars = chars, .MaxLength = maxLength};
}
constexpr TSetting FormatText(std::string_view name, std::string TSmsFormat::*text, TChars chars,
                              std::size_t maxLength) {
    return {.Name = name, .FormatText = text, .Chars = chars, .MaxLength = maxLength};
}
// The lower bound is fixed at 1. A `max` above 99 would be out of reach, because Take accepts at
// most two digits.
constexpr TSetting Number(std::string_view name, int TShownSettings::*number, int max) {
    return {.Name = name, .Number = number, .Min = 1, .Max = max};
}
constexpr TSetting Flag(std::string_view name, bool TShownSettings::*flag) {
    return {.Name = name, .Flag = flag};
}
constexpr TSetting FormatFlag(std::string_view name, bool TSmsFormat::*flag) {
    return {.Name = name, .FormatFlag = flag};
}

// Leaves every member pointer null, so ValueOf and Take must test Special before they fall through
// to the pointers.
constexpr TSetting Special(std::string_view name, TSpecial special) {
    return {.Name = name, .Special = special};
}

// Shared by the table, the refusal texts and the comparisons that keep the password off the
// command line and out of the listing; a differing spelling in one place would break that link.
constexpr std::string_view PasswordName = "Password";
constexpr std::string_view PhoneNumberName = "PhoneNumber";

// In the order of the lines of data.dat.
const std::array<TSetting, 24> Settings{{
    Text("Pop3Server", &TShownSettings::Pop3Server),
    Text("SmtpServer", &TShownSettings::SmtpServer),
    Text("AccountName", &TShownSettings::AccountName),
    Text(PasswordName, &TShownSettings::Password),
    Special(PhoneNumberName, TSpecial::PhoneNumber),
    Number("IntervalMinutes", &TShownSettings::IntervalMinutes, 60),
    Number("QuietFrom", &TShownSettings::QuietFrom, 24),
    Number("QuietTo", &TShownSettings::QuietTo, 24),
    Special("Operator", TSpecial::Operator),
    Flag("AutoStart", &TShownSettings::AutoStart),
    FormatFlag("IncludeHeader", &TSmsFormat::IncludeHeader),
    FormatText("HeaderText", &TSmsFormat::HeaderText, TChars::SmsAlphabet, 30),
    FormatFlag("IncludeUnreadCount", &TSmsFormat::IncludeUnreadCount),
    FormatText("UnreadLabel", &TSmsFormat::UnreadLabel, TChars::SmsAlphabet, 30),
    FormatFlag("IncludeNewMailInfo", &TSmsFormat::IncludeNewMailInfo),
    FormatText("NewMailLabel", &TSmsFormat::NewMailLabel, TChars::SmsAlphabet, 20),
    FormatFlag("IncludeSender", &TSmsFormat::IncludeSender),
    FormatFlag("IncludeDate", &TSmsFormat::IncludeDate),
    FormatFlag("IncludeHours", &TSmsFormat::IncludeHours),
    FormatFlag("IncludeMinutes", &TSmsFormat::IncludeMinutes),
    FormatFlag("IncludeSeconds", &TSmsFormat::IncludeSeconds),
    FormatFlag("IncludeSize", &TSmsFormat::IncludeSize),
    FormatFlag("IncludeSubject", &TSmsFormat::IncludeSubject),
    FormatText("SubjectMaxChars", &TSmsFormat::SubjectMaxChars, TChars::Digits, 3),
}};

// The names of the fields that Start checks.
std::string_view NameOf(TStartField field) {
    // Two fields share one name because the table has a single PhoneNumber setting, which stands
    // for whichever of them the chosen operator uses.
    switch (field) {
    case TStartField::Pop3Server:
        return "Pop3Server";
    case TStartField::SmtpServer:
        return "SmtpServer";
    case TStartField::AccountName:
        return "AccountName";
    case TStartField::Password:
        return PasswordName;
    case TStartField::PhoneNumber:
    case TStartField::OtherGatewayAddress:
        return PhoneNumberName;
    }
    return "";
}

// Gives a pointer into the constant table, valid for the whole run, or null for an unknown name.
const TSetting* FindSetting(std::string_view name) {
    const auto found = std::ranges::find(Settings, name, &TSetting::Name);
    return found == Settings.end() ? nullptr : &*found;
}

// The counterpart of Take: gives the text that stands after "=" for a setting. The password comes
// out in plain form here, so a caller that prints must mask it, as ShowSettings does.
std::string ValueOf(const TSetting& setting, const TShownSettings& shown) {
    if (setting.Special == TSpecial::Operator)
        return std::string(OperatorLine(ShownOperator(shown)));
    if (setting.Special == TSpecial::PhoneNumber)
        return ShownPhoneNumber(shown);
    if (setting.Text != nullptr)
        return shown.*setting.Text;
    if (setting.FormatText != nullptr)
        return shown.Format.*setting.FormatText;
    if (setting.Number != nullptr)
        return std::to_string(shown.*setting.Number);
    // Reached only by flags: the specials and the other pointer kinds have returned above, so when
    // Flag is null FormatFlag is the one that is set.
    const bool flag = setting.Flag != nullptr ? shown.*setting.Flag : shown.Format.*setting.FormatFlag;
    return flag ? "1" : "0";
}

// True for empty text, so a caller that needs at least one digit must check for that itself.
// Comparing with '0' and '9' keeps the answer independent of the locale.
bool IsDigitText(std::string_view text) {
    return std::ranges::all_of(text, [](char c) { return c >= '0' && c <= '9'; });
}

// The phone number's field for the operator chosen, as the window lets it be typed: six digits
// for Eurotel and Paegas, an address for another gateway.
TSetting PhoneNumberField(const TShownSettings& shown) {
    // Built on each call because the answer depends on the operator in `shown` at that moment. The
    // 6 is only an upper limit here: Take lets a shorter number through, and SetSettings still
    // runs CheckStartFields afterwards.
    if (IsOtherGateway(ShownOperator(shown)))
        return Text(PhoneNumberName, &TShownSettings::OtherGatewayAddress, TChars::Line,
                    MaxMailAddressLength);
    return Text(PhoneNumberName, &TShownSettings::PhoneNumber, TChars::Digits, 6);
}

// Why `value` cannot be the setting's, or nothing; takes it into `shown` when it can.
std::optional<std::string> Take(const TSetting& setting, std::string_view value, TShownSettings& shown) {
    // OperatorOfLine gives some operator for any text, so the value is turned into an operator and
    // back. Only text that comes out unchanged is accepted, which refuses anything that is not
    // exactly an operator's own line.
    if (setting.Special == TSpecial::Operator) {
        const TOperator op = OperatorOfLine(value);
        if (value != OperatorLine(op))
            return "hodnota musí být 1 (Eurotel), 0 (Paegas), 2 (jiná brána, text v předmětu) nebo 3 (jiná "
                   "brána, text v těle)";
        ShowOperator(shown, op);
        return std::nullopt;
    }
    // Calls itself once with an ordinary text setting, whose Special is None, so it goes no
    // deeper. The operator must already be final in `shown`, or the value lands in the field of
    // the wrong one.
    if (setting.Special == TSpecial::PhoneNumber)
        return Take(PhoneNumberField(shown), value, shown);
    if (setting.Number != nullptr) {
        int number = 0;
        // Two characters are enough for the largest Max in the table, 60. "060" is therefore
        // refused for its length, although its value would be in range.
        const bool digits = !value.empty() && value.size() <= 2 && IsDigitText(value);
        for (const char c : value)
            number = number * 10 + (c - '0');
        if (!digits || number < setting.Min || number > setting.Max)
            return "hodnota musí být celé číslo od " + std::to_string(setting.Min) + " do " +
                   std::to_string(setting.Max);
        // A leading zero is lost: QuietFrom=07 passes, is stored as 7 and is shown again as "7".
        shown.*setting.Number = number;
        return std::nullopt;
    }
    // Only the exact texts "1" and "0" count; an empty value, "true" or "01" is refused instead of
    // being read as off.
    if (setting.Flag != nullptr || setting.FormatFlag != nullptr) {
        if (value != "1" && value != "0")
            return "hodnota musí být 1 (ano) nebo 0 (ne)";
        (setting.Flag != nullptr ? shown.*setting.Flag : shown.Format.*setting.FormatFlag) = value == "1";
        return std::nullopt;
    }
    // data.dat holds one setting per line, so a line end inside a value would shift every setting
    // after it. The length 3 is given explicitly because a string_view made from the literal alone
    // would stop before the NUL.
    if (value.find_first_of(std::string_view("\r\n\0", 3)) != std::string_view::npos)
        return "hodnota nesmí obsahovat konec řádku ani znak NUL";
    if (value.size() > setting.MaxLength)
        return "hodnota smí mít nejvýše " + std::to_string(setting.MaxLength) + " znaků";
    if (setting.Chars == TChars::Digits && !IsDigitText(value))
        return "hodnota smí obsahovat jen číslice";
    // The message lists the alphabet from its first '.' on, after naming letters, digits and the
    // space in words. SmsAlphabet must therefore keep a '.' with the other punctuation behind it;
    // without one, substr would throw std::out_of_range.
    if (setting.Chars == TChars::SmsAlphabet && !std::ranges::all_of(value, InSmsAlphabet))
        return "hodnota smí obsahovat jen znaky, které SMS přenese: písmena bez diakritiky, číslice, mezeru "
               "a znaky " +
               std::string(SmsAlphabet.substr(SmsAlphabet.find('.')));
    (setting.Text != nullptr ? shown.*setting.Text : shown.Format.*setting.FormatText) = value;
    // The value is stored only after every check above has passed, so a refusal leaves `shown` as
    // it was.
    return std::nullopt;
}

// The name may also be a list of several settings, as for the format check, where no single one is
// at fault.
std::string Refused(std::string_view name, std::string_view why) {
    return "pipster: " + std::string(name) + ": " + std::string(why) + "\n";
}

// data.dat as the window shows it after loading: the window's defaults, then what the file holds.
struct TShown {
    TSettings Settings;
    TShownSettings Shown;
    std::vector<TSettingsLoadFault> Faults;
    bool Valid = false;
};

// The default format has to be set before LoadSettings runs; set afterwards, it would overwrite
// what the file gave. The result is filled in even when Valid is false, and ShowSettings and
// SetSettings go on with it in that case.
TShown LoadShown(const std::string& path) {
    TShown loaded;
    loaded.Shown.Format = DefaultSmsFormat();
    loaded.Valid = LoadSettings(path, loaded.Settings, loaded.Shown, &loaded.Faults) == TSettingsLoad::Valid;
    return loaded;
}

// What Start's format check makes of the format panel: true when the SMS has a part to show.
bool ReadyFormat(TShownSettings& shown) {
    // The panel works on a copy of the format, which is written back whatever the outcome, so a
    // change that validation makes to it reaches the caller and, from there, the saved or used
    // settings.
    TFormatPanelState panel{shown.Format, {}};
    const bool ready = panel.ValidateSmsFormat();
    shown.Format = panel.Shown;
    return ready;
}

// Gives only the reason, without path, line number or line end; DescribeFaults puts those around
// it.
std::string FaultText(const TSettingsLoadFault& fault) {
    switch (fault.Fault) {
    case TSettingsFault::Unopenable:
        // Error is read as an errno value. A file that does not exist gets its own wording, every
        // other failure the system's text.
        return fault.Error == ENOENT ? "soubor neexistuje"
                                     : "soubor nelze otevřít: " + std::string(std::strerror(fault.Error));
    case TSettingsFault::NotAFile:
        return "není obyčejný soubor";
    case TSettingsFault::TooLarge:
        return "soubor je větší než " + std::to_string(SettingsFileSizeLimit) + " bajtů";
    case TSettingsFault::ReadError:
        return "čtení souboru selhalo; zbytek souboru se nečte";
    case TSettingsFault::Password:
        return "heslo není zapsané tak, jak je Pipster zapisuje (tři číslice za každý znak); heslo je "
               "prázdné";
    case TSettingsFault::PhoneNumber:
        return "PhoneNumber neodpovídá bráně z řádku 9 (Operator): 6 znaků pro Eurotel a Paegas, jedna "
               "e-mailová adresa pro jinou bránu";
    case TSettingsFault::NotANumber:
        return "není celé číslo; zbytek souboru se nečte";
    }
    return "";
}

} // namespace

// Goes through the arguments once, left to right, and stops at the first error. It reads no file
// and does not look inside the assignments; SetSettings does that. A repeated --dir or --trace
// replaces the earlier one.
std::variant<TCommandLine, TUsageError> ParseCommandLine(const std::vector<std::string_view>& arguments) {
    TCommandLine line;
    // Window stands for "no command chosen yet". Choosing the same command again is allowed, which
    // lets --set and --password-stdin go together, while "--show --check" is an error.
    const auto setCommand = [&line](TCommand command, std::string_view option) -> std::optional<TUsageError> {
        if (line.Command != TCommand::Window && line.Command != command)
            return TUsageError{"volbu " + std::string(option) + " nelze spojit s jiným příkazem"};
        line.Command = command;
        return std::nullopt;
    };
    for (std::size_t i = 0; i < arguments.size(); ++i) {
        const std::string_view argument = arguments[i];
        // An option's value, as the next argument or after "=".
        const auto value = [&](std::string_view option) -> std::optional<std::string> {
            // "--dir=/a" gives "/a" and leaves `i` alone, while "--dir=" gives an empty string,
            // which the callers refuse.
            if (argument.size() > option.size() && argument.starts_with(option) &&
                argument[option.size()] == '=')
                return std::string(argument.substr(option.size() + 1));
            // The two-word form takes the next argument whatever it looks like and moves `i` past
            // it, so the loop does not read it again as an option. Each call can consume an
            // argument, so it must be made only once per option.
            if (argument != option || i + 1 >= arguments.size())
                return std::nullopt;
            return std::string(arguments[++i]);
        };
        // Requires the end or "=" right after the name, so "--directory" is not taken for "--dir"
        // and is reported as unknown.
        const auto is = [&](std::string_view option) {
            return argument == option || (argument.starts_with(option) && argument.size() > option.size() &&
                                          argument[option.size()] == '=');
        };
        std::optional<TUsageError> error;
        if (argument == "-h" || argument == "--help") {
            error = setCommand(TCommand::Help, argument);
        } else if (argument == "-V" || argument == "--version") {
            error = setCommand(TCommand::Version, argument);
        } else if (argument == "--show") {
            error = setCommand(TCommand::Show, argument);
        } else if (argument == "--check") {
            error = setCommand(TCommand::Check, argument);
        } else if (argument == "--password-stdin") {
            // Selects Set by itself, so the password can be changed without any --set.
            error = setCommand(TCommand::Set, argument);
            line.PasswordStdin = true;
        } else if (argument == "--set") {
            // Stops at the next argument that starts with "-", so other options may follow. In
            // "--set A=1 --dir /x B=2" the B=2 no longer belongs to --set and is refused as an
            // unknown argument.
            error = setCommand(TCommand::Set, argument);
            // Every following argument that is no option is an assignment.
            while (i + 1 < arguments.size() && !arguments[i + 1].starts_with("-"))
                line.Assignments.emplace_back(arguments[++i]);
        } else if (argument == "--minimized") {
            // Chooses no command, so it can stand beside any of them without an error.
            line.Minimized = true;
        } else if (is("--dir")) {
            const std::optional<std::string> dir = value("--dir");
            if (!dir || dir->empty())
                return TUsageError{"--dir potřebuje jméno složky"};
            line.Dir = *dir;
        } else if (is("--trace")) {
            const std::optional<std::string> file = value("--trace");
            if (!file || file->empty())
                return TUsageError{"--trace potřebuje jméno souboru"};
            line.TraceFile = *file;
        } else {
            return TUsageError{"neznámá volba nebo argument: " + std::string(argument)};
        }
        if (error)
            return *error;
    }
    // Can be judged only after the last argument, because --password-stdin, which makes an empty
    // --set acceptable, may come after it.
    if (line.Command == TCommand::Set && line.Assignments.empty() && !line.PasswordStdin)
        return TUsageError{"--set potřebuje alespoň jedno NÁZEV=HODNOTA"};
    return line;
}

std::string UsageText() {
    return std::string(Usage) + "Nápověda: pipster --help\n";
}

std::string HelpText(std::string_view version) {
    std::string text = "Pipster " + std::string(version) +
                       " hlídá poštovní schránku (POP3 nebo IMAP, i přes TLS) a o nové poště posílá SMS.\n\n";
    text += Usage;
    // The ranges, lengths and SMS characters below are plain text, not taken from the table: a
    // change to a Max, a MaxLength or the alphabet has to be repeated here by hand.
    text += R"(
Bez příkazu otevře okno. Na platformě offscreen (QT_QPA_PLATFORM=offscreen, bez displeje) začne
hlídat bez okna, je-li data.dat platný a má AutoStart=1; jinak řekne proč a skončí se stavem 1.

Volby:
  -h, --help            tato nápověda
  -V, --version         verze programu
  --dir SLOŽKA          složka se souborem data.dat (jinak aktuální složka)
  --set NÁZEV=HODNOTA...
                        zapíše nastavení do data.dat; začne od toho, co soubor obsahuje (bez něj od
                        výchozích hodnot okna), každou hodnotu zkontroluje jako tlačítko Start a
                        odmítnutou nezapíše nic
  --password-stdin      heslo k účtu jako jeden řádek ze standardního vstupu (s --set nebo samo)
  --show                vypíše nastavení z data.dat jako NÁZEV=HODNOTA (heslo jako Password=*****),
                        tak, že je --set přijme zpět
  --check               jednou se přihlásí ke schránce a projde ji, hned a bez ohledu na noční klid;
                        vypíše server, počet zpráv a SMS, kterou by poslal první cyklus hlídání;
                        nic neodešle a nic si nezapamatuje
  --minimized           s AutoStart=1 začne hlídat schovaný v oznamovací oblasti
  --trace SOUBOR        připisuje do souboru rozhovor se servery (heslo skryté)

Nastavení (NÁZEV=HODNOTA, hodnota tak, jak ji drží řádek souboru data.dat):
  Pop3Server=SERVER     schránka, viz tvary níže
  SmtpServer=SERVER     server pro odeslání SMS, viz tvary níže
  AccountName=ÚČET      název účtu schránky
  Password=*****        ponechá heslo; nové heslo jen přes --password-stdin
  PhoneNumber=ČÍSLO     telefonní číslo, 6 číslic; u jiné brány celá její e-mailová adresa
  IntervalMinutes=N     minuty mezi kontrolami, 1 až 60
  QuietFrom=H, QuietTo=H  noční klid od H do H hodin, 1 až 24
  Operator=1|0|2|3      1 Eurotel, 0 Paegas, jiná brána: 2 čte text SMS z předmětu, 3 z těla e-mailu
  AutoStart=1|0         začít hlídat hned po spuštění
  Formát SMS: IncludeHeader=1|0, HeaderText=TEXT (nejvýše 30 znaků), IncludeUnreadCount=1|0,
  UnreadLabel=TEXT (30), IncludeNewMailInfo=1|0, NewMailLabel=TEXT (20), IncludeSender=1|0,
  IncludeDate=1|0, IncludeHours=1|0, IncludeMinutes=1|0, IncludeSeconds=1|0, IncludeSize=1|0,
  IncludeSubject=1|0, SubjectMaxChars=N (nejvýše 3 číslice). Texty SMS jen písmeny bez diakritiky,
  číslicemi, mezerou a znaky .,-?!@:"&$()/#%_*+'
  Texty se zapisují bajt po bajtu, jak je drží data.dat (Windows-1250).

Tvary pole Pop3Server:
)";
    // Indents each line by two spaces and ends it with a line end, whether or not the last one had
    // its own. For "a\nb" the first pass finds end 1, writes "  a" and drops 2 characters; the
    // second finds no '\n', so both minimums fall back to the size 1, and "b" is written and
    // dropped.
    const auto indented = [&text](std::string_view lines) {
        while (!lines.empty()) {
            const std::size_t end = std::min(lines.find('\n'), lines.size());
            text += "  " + std::string(lines.substr(0, end)) + "\n";
            lines.remove_prefix(std::min(end + 1, lines.size()));
        }
    };
    indented(Pop3ServerForms);
    text += "Tvary pole SmtpServer:\n";
    indented(SmtpServerForms);
    text += R"(
Soubory:
  SLOŽKA/data.dat         nastavení (jen pro vlastníka, heslo v nečitelné podobě)
  SLOŽKA/certifikaty.pem  certifikáty, kterým Pipster věří vedle systémových

Návratový stav: 0 v pořádku, 1 chyba (odmítnutá hodnota, neplatný data.dat, neúspěšná kontrola),
2 chybné použití (neznámá volba).

Příklad:
  echo 'heslo' | pipster --dir ~/.config/pipster --password-stdin --set Pop3Server=pop3s://pop.example.cz \
      SmtpServer=smtp://smtp.example.cz AccountName=novak PhoneNumber=603123 AutoStart=1
  pipster --dir ~/.config/pipster --check
  systemctl --user enable --now pipster

Více v manuálové stránce: man pipster
)";
    return text;
}

std::string VersionText(std::string_view version) {
    return "Pipster " + std::string(version) + "\n";
}

// Takes the first line only and ignores the rest: "abc\r\nx" gives "abc". Nothing is returned for
// input that cannot be a password.
std::optional<std::string> ReadPasswordLine(std::string_view input) {
    const std::size_t end = input.find('\n');
    std::string_view line = input.substr(0, end);
    // A '\r' is dropped only as part of a "\r\n" line end. In "abc\r" with no '\n' it stays in the
    // line and gets the input refused below.
    if (end != std::string_view::npos && line.ends_with('\r'))
        line.remove_suffix(1);
    // Tests the whole input, not the line, for emptiness: no input at all is a failure, while a
    // lone line end is a valid, empty password.
    if (input.empty() || line.size() > MaxPasswordLength ||
        line.find_first_of(std::string_view("\r\0", 2)) != std::string_view::npos)
        return std::nullopt;
    return std::string(line);
}

// Applies everything to a copy in memory and saves once at the end, so any refusal returns with
// data.dat untouched. Status 2 means an assignment that names no setting, status 1 a refused value
// or a failed save.
TCommandResult SetSettings(const std::string& appDir, const std::vector<std::string>& assignments,
                           const std::optional<std::string>& password) {
    const std::string path = SettingsFilePath(appDir);
    // Valid is deliberately not tested here: a file that is absent or damaged still gives a
    // starting point, and its faults are not reported.
    TShown loaded = LoadShown(path);
    TShownSettings& shown = loaded.Shown;
    // The phone number goes into the field of the operator chosen, wherever the operator comes.
    const auto isPhoneNumber = [](const std::string& a) {
        return a.starts_with(std::string(PhoneNumberName) + "=");
    };
    std::vector<std::string> ordered;
    std::ranges::remove_copy_if(assignments, std::back_inserter(ordered), isPhoneNumber);
    std::ranges::copy_if(assignments, std::back_inserter(ordered), isPhoneNumber);
    for (const std::string& assignment : ordered) {
        // Splits at the first "=", so a value may itself contain "=".
        const std::size_t equals = assignment.find('=');
        const TSetting* setting = equals == std::string::npos
                                      ? nullptr
                                      : FindSetting(std::string_view(assignment).substr(0, equals));
        if (setting == nullptr)
            return {2, "",
                    "pipster: " + assignment + ": není NÁZEV=HODNOTA žádného nastavení\n" + UsageText()};
        const std::string_view value = std::string_view(assignment).substr(equals + 1);
        // The mask is the one value accepted here and means "keep the stored password", so a
        // masked line printed by --show can be given back. It must not reach Take, which would
        // store the asterisks as the password.
        if (setting->Name == PasswordName) {
            if (value != PasswordMask)
                return {1, "",
                        Refused(PasswordName, "heslo se na příkazovém řádku nezadává (vidí jej i ostatní "
                                              "procesy); zadejte je přes --password-stdin, nebo ponechte "
                                              "Password=*****")};
            continue; // as it is
        }
        if (const std::optional<std::string> why = Take(*setting, value, shown))
            return {1, "", Refused(setting->Name, *why)};
    }
    if (password) {
        if (const std::optional<std::string> why = Take(*FindSetting(PasswordName), *password, shown))
            return {1, "", Refused(PasswordName, *why)};
    }
    // Comes before TakeSettings because it may alter the format that is saved. The refusal names
    // three settings, since switching on any one of them can give the SMS a part to show.
    if (!ReadyFormat(shown))
        return {1, "", Refused("IncludeHeader, IncludeUnreadCount, IncludeNewMailInfo", EmptySmsText)};
    if (const std::optional<TStartCheckFailure> failure = CheckStartFields(shown))
        return {1, "", Refused(NameOf(failure->Field), failure->Text)};
    // The message is cut at its first '\r' to keep the error on one line; if it has none, find
    // gives npos and the whole text is used.
    if (!SaveSettings(path, TakeSettings(shown)))
        return {1, "",
                "pipster: " + path + ": " +
                    std::string(SaveSettingsFailedText.substr(0, SaveSettingsFailedText.find('\r'))) + "\n"};
    return {0, "", ""};
}

// Prints every setting in table order even when the file is not valid; status 1 and the error text
// then tell that the listing is not simply the file's contents.
TCommandResult ShowSettings(const std::string& appDir) {
    const std::string path = SettingsFilePath(appDir);
    const TShown loaded = LoadShown(path);
    TCommandResult result;
    for (const TSetting& setting : Settings) {
        std::string value = ValueOf(setting, loaded.Shown);
        // The mask has a fixed text, so it does not give away the password's length. An empty
        // password is printed as empty.
        if (setting.Name == PasswordName && !value.empty())
            value = PasswordMask;
        result.Output += std::string(setting.Name) + "=" + value + "\n";
    }
    if (!loaded.Valid) {
        result.Status = 1;
        result.Errors = DescribeFaults(path, loaded.Faults) + "pipster: vypsáno, co by ukázalo okno\n";
    }
    return result;
}

std::string DescribeFaults(const std::string& path, const std::vector<TSettingsLoadFault>& faults) {
    std::string text;
    for (const TSettingsLoadFault& fault : faults) {
        text += "pipster: " + path;
        if (fault.Line != 0)
            text += ", řádek " + std::to_string(fault.Line);
        text += ": " + FaultText(fault) + "\n";
    }
    return text;
}

// Gives either settings with empty Errors or no settings with the reason in Errors. Unlike
// SetSettings, it refuses a file that did not load as valid, so watching never starts from a
// partly read one.
TLoadedSettings LoadSettingsForWatching(const std::string& appDir) {
    const std::string path = SettingsFilePath(appDir);
    TShown loaded = LoadShown(path);
    if (!loaded.Valid)
        return {std::nullopt, DescribeFaults(path, loaded.Faults)};
    if (!ReadyFormat(loaded.Shown))
        return {std::nullopt, "pipster: " + std::string(EmptySmsText) + "\n"};
    return {TakeSettings(loaded.Shown), ""};
}

// An empty result means watching can start. Otherwise the text holds the load errors, or the
// AutoStart=0 line when the settings themselves are usable, followed by the advice in either case.
std::optional<std::string> HeadlessStartProblem(const std::string& appDir) {
    const TLoadedSettings loaded = LoadSettingsForWatching(appDir);
    std::string errors = loaded.Errors;
    if (loaded.Settings && loaded.Settings->AutoStart)
        return std::nullopt;
    if (loaded.Settings)
        errors += "pipster: " + SettingsFilePath(appDir) + ": AutoStart=0\n";
    return errors +
           "pipster: bez okna nelze stisknout Start, nic se tedy nehlídá. Nastavení opravíte příkazem "
           "pipster --set (viz pipster --help).\n";
}

// Without usable settings it returns before the mailbox is contacted. The same report is used for
// both outcomes: it goes to Errors with status 1 when the check failed and to Output with status 0
// when it succeeded.
TCommandResult CheckCommand(const std::string& appDir, TTraceFile* trace) {
    const TLoadedSettings loaded = LoadSettingsForWatching(appDir);
    if (!loaded.Settings)
        return {1, "", loaded.Errors};
    const TMailboxCheck check = CheckMailbox(*loaded.Settings, TrustedCertificatesPath(appDir), trace);
    if (!check.Succeeded)
        return {1, "", CheckReport(check)};
    return {0, CheckReport(check), ""};
}
