#pragma once

#include "app/server_forms.h"
#include "app/settings.h"
#include "app/start_checks.h"
#include "app/ui/setting_edit.h"
#include "app/ui/thread_stage_runner.h"
#include "app/ui/version.h"
#include "app/view.h"
#include "app/watch.h"
#include "net/socket_posix.h"

#include <QWidget>

#include <array>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <thread>

class QAction;
class QButtonGroup;
class QCheckBox;
class QComboBox;
class QGroupBox;
class QLabel;
class QLineEdit;
class QMenu;
class QPushButton;
class QRadioButton;
class QStatusBar;
class QSystemTrayIcon;
class QTimer;
class TDesktopNotifications;
class TFormatPanel;

// Window captions and texts of their own (UTF-8).
namespace window_text {
inline constexpr std::string_view Caption = "Pipster " PIPSTER_VERSION;
inline constexpr std::string_view Start = "&Start";
inline constexpr std::string_view Edit = "&Upravit údaje";
inline constexpr std::string_view Editing = "Úprava údajů...";
inline constexpr std::string_view FirstTrayHint = "Pipster (Počet nových zpráv...0)";
inline constexpr std::string_view AboutCaption = "O aplikaci...";
inline constexpr std::string_view CheckCaption = "Kontrola schránky";
inline constexpr std::string_view AboutText =
    "Pipster " PIPSTER_VERSION
    "\n\nHlídá poštovní schránku a nové e-maily hlásí SMS zprávou.\n\nAutor: vývojáři Pipsteru";
// The server fields' forms.
inline constexpr std::string_view Pop3ServerHint = Pop3ServerForms;
inline constexpr std::string_view SmtpServerHint = SmtpServerForms;
// The tray menu's switch of the desktop notifications, and the notifications.
inline constexpr std::string_view NotificationsItem = "Upozornění na ploše";
inline constexpr std::string_view CheckFailedSummary = "Kontrola pošty selhala";
inline constexpr std::string_view ChecksWorkSummary = "Kontrola pošty opět funguje";
inline constexpr std::string_view ChecksWorkBody = "Poslední kontrola proběhla bez chyby.";
inline constexpr std::string_view SmsSentSummary = "Odeslána SMS";
inline constexpr std::string_view TrustFailedCaption = "Chyba při zápisu !";
inline constexpr std::string_view TrustFailedText =
    "Certifikát se nepodařilo uložit do souboru certifikaty.pem !!!";
inline constexpr std::string_view GatewayAddressHint =
    "Celá e-mailová adresa brány, např. 420777123456@sms.example.net.\n"
    "Tvar adresy zjistěte u svého operátora nebo služby.";
inline constexpr std::string_view TextPlaceHint = "Kde brána čte text SMS: v předmětu, nebo v těle e-mailu.";
} // namespace window_text

// The controls of the window under the names of the original form (also their object names).
struct TForm1Controls {
    QGroupBox* GroupBox1{};
    QLabel* Label1{};
    TSettingEdit* Edit1{};
    QLabel* Label11{};
    TSettingEdit* Edit4{};
    QLabel* Label2{};
    TSettingEdit* Edit2{};
    QLabel* Label3{};
    TSettingEdit* Edit3{};
    QGroupBox* GroupBox2{};
    QLabel* Label4{};
    QComboBox* ComboBox1{};
    QLabel* Label7{};
    QLabel* Label5{};
    QLabel* Label6{};
    QComboBox* ComboBox2{};
    QLabel* Label8{};
    QComboBox* ComboBox3{};
    QLabel* Label9{};
    QGroupBox* GroupBox3{};
    QGroupBox* GroupBox4{};
    QRadioButton* RadioButton1{};
    QRadioButton* RadioButton2{};
    QLabel* Label12{};
    TSettingEdit* Edit6{};
    // Another gateway: its whole address and where it reads the text. The three operator buttons are one
    // group, as RadioButton3 sits outside GroupBox4.
    QRadioButton* RadioButton3{};
    QButtonGroup* OperatorButtons{};
    QLabel* Label14{};
    TSettingEdit* Edit10{};
    QLabel* Label15{};
    QComboBox* ComboBox4{};
    QLabel* Image1{};
    QGroupBox* GroupBox7{};
    QLabel* Label10{};
    QCheckBox* CheckBox1{};
    QPushButton* Button1{};
    QPushButton* Button2{};
    QStatusBar* StatusBar1{};
    std::array<QLabel*, 2> Panels{}; // the two panels of StatusBar1
    QTimer* Timer1{};
    QTimer* Timer2{};
    QSystemTrayIcon* TrayIcon1{};
    QMenu* PopupMenu1{};
    QAction* AktivovatPipster1{};
    QAction* Zkontrolovatted1{};   // the mailbox check, now
    QAction* UpozorneniNaPlose1{}; // checkable: desktop notifications on or off
    QAction* N1{};
    QAction* Ukonitprogram1{};
};

// The one window of the program, TForm1 (instance Form1): the editor of the settings and the display of the
// watch. While the user edits, the settings controls are enabled; while the program watches, they are
// locked and the status bar, the message count and the tray hint follow the watch cycle. The controls keep
// the names and places of the original form, in pixels of the client area.
class TForm1 : public QWidget, public TWatchView {
    Q_OBJECT

public:
    // FormCreate. `startMinimized`: the program was launched to sit minimised; an automatic start then
    // sends the window to the tray, and without one the window opens normally.
    explicit TForm1(bool startMinimized = false);
    ~TForm1() override;

    void ShowActivity(std::string_view text) override;
    void ShowStage(std::string_view text) override;
    void ShowStageReason(std::string_view reason) override;
    void ShowMailCount(int count) override;
    void ShowTrayHint(std::string_view text) override;
    void ShowCheckFailure(std::string_view sentence) override;
    void ShowSmsSent(std::string_view text) override;
    void OfferTrust(std::string_view server, const TCertificate& certificate) override;
    void SetWatchInterval(int milliseconds) override;
    void SetWatchTimer(bool enabled) override;

    void Timer1Timer();
    void Button1Click();
    void Button2Click();
    void AktivovatPipster1Click();
    // Checks the mailbox once on a thread of its own, as `pipster --check` does, and shows the result in a
    // message box (object name "CheckResult"); the item is disabled until then.
    void Zkontrolovatted1Click();
    void Ukonitprogram1Click();
    void Image1DblClick();

    void EnableSettings(bool enabled);
    // Of the phone fields only the chosen gateway's is enabled, and only while the settings are: Edit6
    // for Eurotel and Paegas, Edit10 and ComboBox4 for another gateway.
    void UpdateGatewayControls();
    void EnterEditing();

    // What the settings controls show (texts as Windows-1250 bytes), and putting that into them.
    TShownSettings Controls() const;
    void ShowControls(const TShownSettings& shown);

    TWatchController& Watch() { return *watch_; }
    TThreadStageRunner& Runner() { return runner_; }
    TFormatPanel& FormatPanel() { return *panel_; }
    bool NeedsSave() const { return needsSave_; }
    // The status the program ends with once the window has closed: not 0 after a failure ended it.
    int ExitStatus() const { return exitStatus_; }
    const std::string& AppDir() const { return appDir_; }
    // The controls, for tests that click, type and look at them as a user would.
    const TForm1Controls& ControlsForTests() const { return controls_; }

    // Whether the desktop has a notification area; without one, minimising keeps the window reachable in
    // the task bar. Tests stand in for the platform.
    std::function<bool()> TrayAvailable;

signals:
    // The window has closed: the program ends.
    void Closed();
    // The result of Zkontrolovatted1Click is on the screen.
    void CheckShown();

protected:
    void changeEvent(QEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    bool focusNextPrevChild(bool next) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    // The parts of the window, built in this order by the constructor.
    void CreateAccountGroup();
    void CreateCheckGroup();
    void CreatePhoneGroup();
    void CreateOtherGateway();
    void CreateMailCount();
    void CreateButtons();
    void CreateStatusBar();
    void SetTabOrder();
    void CreateTimers();
    void CreateTray();
    void StartCommand();
    void EndCheck();
    void EditCommand();
    // Minimising: to the tray where there is one, else as any window minimises.
    void Minimize();
    void HideToTray();
    QLineEdit* FieldOf(TStartField field) const;
    void ShowError(std::string_view caption, std::string_view text);
    // The tray hint: the last check's failure above the count line while it lasts.
    void ShowTrayHintLines();
    // A desktop notification, unless the user switched them off.
    void Notify(std::string_view summary, const QString& body);
    void SwitchNotifications(bool on);

    TForm1Controls controls_;
    std::string appDir_;
    bool startMinimized_;
    bool needsSave_ = false;
    int exitStatus_ = 0;
    TFormatPanel* panel_ = nullptr;                  // a child of the window
    QString countHint_;                              // the tray hint's count line, cut to TrayHintLength
    QString checkFailure_;                           // the failure of the last check while it lasts
    TDesktopNotifications* notifications_ = nullptr; // a child of the window
    // The runner before the watch, because the watch is built with a reference to it and keeps it: the
    // runner is made first and goes last. That order alone would let the worker run on while the watch
    // deletes the components its stage uses, so the destructor stops the worker before any member goes.
    TThreadStageRunner runner_;
    std::unique_ptr<TWatchController> watch_;
    // The tray's mailbox check: its thread, and the signal that ends its waits when the window closes.
    sockets::CancelSignal checkCancel_;
    std::thread check_;
};
