/*
 * Builds the main window and turns its controls into the settings that a watch controller works
 * with. The constructor makes the widgets and starts a one-shot timer, whose handler loads the
 * settings and then either opens them for editing or starts watching. Start and Edit share one
 * button: StartCommand checks, locks and saves the fields before watching begins, and EditCommand
 * stops watching and unlocks them. The controller reports back through the Show methods, which
 * fill the status bar, the tray hint and the notifications. A single mailbox check runs on its own
 * thread and hands its result back to the window's thread. Closing stops the network work and both
 * background workers before Closed is emitted.
 */
#include "app/ui/main_window.h"

#include "app/mailbox_check.h"
#include "app/notification_switch.h"
#include "app/trusted_certificates.h"
#include "app/ui/cp1250.h"
#include "app/ui/desktop_notifications.h"
#include "app/ui/error_box.h"
#include "app/ui/format_panel.h"
#include "app/ui/group_box.h"
#include "app/ui/pipster_icon.h"
#include "app/ui/setting_edit.h"
#include "app/ui/tray_double_click.h"
#include "app/ui/trust_dialog.h"
#include "app/ui/window_font.h"
#include "mailbox/imap.h"
#include "mailbox/pop3.h"
#include "net/tcpip.h"
#include "submission/smtp.h"

#include <QAction>
#include <QButtonGroup>
#include <QCheckBox>
#include <QCloseEvent>
#include <QComboBox>
#include <QGroupBox>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QProxyStyle>
#include <QPushButton>
#include <QRadioButton>
#include <QRegularExpressionValidator>
#include <QScreen>
#include <QStatusBar>
#include <QStringDecoder>
#include <QSystemTrayIcon>
#include <QTextDocument>
#include <QTimer>

#include <cstdio>

namespace {

constexpr int ClientWidth = 356;
// The form's 250 pixels, and 69 more for the rows of another gateway in GroupBox3 below the phone number.
constexpr int ClientHeight = 319;
constexpr int StatusBarHeight = 19;
// Limits the count line of the tray hint, in UTF-16 units. A failure line put above it is not cut.
constexpr int TrayHintLength = 63;

// The length is passed along, so the view need not end in a zero byte.
QString Text(std::string_view utf8) {
    return QString::fromUtf8(utf8.data(), static_cast<qsizetype>(utf8.size()));
}

// A failure's sentence holds a server's words as the server gave them: UTF-8 where they are, else
// Windows-1250.
QString ReasonText(std::string_view reason) {
    // The decoder does its work when the result is converted to QString. The explicit QString type
    // below therefore matters: with auto, hasError would be asked before a byte had been decoded.
    QStringDecoder utf8(QStringDecoder::Utf8);
    QString text = utf8(QByteArrayView(reason.data(), static_cast<qsizetype>(reason.size())));
    return utf8.hasError() ? FromCp1250(reason) : text;
}

// Nothing here uses a layout, so the label takes its size from its caption once, at creation.
// Whoever changes the text later must call adjustSize again, as ShowMailCount does.
QLabel* MakeLabel(QWidget* parent, std::string_view caption, int left, int top, const char* name) {
    auto* label = new QLabel(Text(caption), parent);
    label->setObjectName(name);
    label->move(left, top);
    label->adjustSize();
    return label;
}

QGroupBox* MakeGroup(QWidget* parent, std::string_view caption, const QRect& place, const char* name,
                     bool blue) {
    QGroupBox* group = MakeGroupBox(parent, Text(caption), place, blue);
    group->setObjectName(name);
    return group;
}

// The typing limit goes to the TSettingEdit constructor; the default of 32767 is also QLineEdit's
// own default maximum length.
TSettingEdit* MakeEdit(QWidget* parent, int left, int top, int width, const char* name,
                       int typingLimit = 32767) {
    auto* edit = new TSettingEdit(parent, typingLimit);
    edit->setObjectName(name);
    edit->setGeometry(left, top, width, 21);
    return edit;
}

// A drop-down list of the numbers 1 to `last`, from which only an entry can be chosen.
QComboBox* MakeNumberList(QWidget* parent, int last, int left, int top, int width, const char* name) {
    // Entry n sits at index n - 1. SelectedNumber and SelectNumber rely on this, so the list must
    // start at 1 and have no gaps.
    auto* list = new QComboBox(parent);
    list->setObjectName(name);
    for (int n = 1; n <= last; ++n)
        list->addItem(QString::number(n));
    list->setGeometry(left, top, width, 21);
    return list;
}

// controls_.Edit3 masks every character as '?'.
class TQuestionMarkMask : public QProxyStyle {
public:
    int styleHint(StyleHint hint, const QStyleOption* option, const QWidget* widget,
                  QStyleHintReturn* returnData) const override {
        if (hint == SH_LineEdit_PasswordCharacter)
            return '?';
        return QProxyStyle::styleHint(hint, option, widget, returnData);
    }
};

// With nothing selected the index is -1 and the result is 0, a number that is not in the list.
int SelectedNumber(const QComboBox* list) {
    return list->currentIndex() + 1;
}

// The inverse of SelectedNumber: 22 selects index 21. The number 0 gives index -1, which clears
// the selection.
void SelectNumber(QComboBox* list, int number) {
    list->setCurrentIndex(number - 1);
}

} // namespace

// The order of the calls counts: SetTabOrder reads the format panel and the buttons, so both must
// exist by then, and Timer1 starts last because its handler uses nearly everything made here. The
// handler cannot run inside the constructor, since a timer fires only from the event loop.
TForm1::TForm1(bool startMinimized)
    : TrayAvailable(&QSystemTrayIcon::isSystemTrayAvailable), startMinimized_(startMinimized),
      watch_(std::make_unique<TWatchController>(*this, runner_)) {
    // FormCreate
    appDir_ = CurrentAppDir();
    // The three mail clients get the same path that OfferTrust writes to, so a certificate
    // accepted in the dialog lands in the file they are given.
    watch_->pop().TrustFile = watch_->imap().TrustFile = watch_->smtp().TrustFile =
        TrustedCertificatesPath(appDir_);
    setWindowTitle(Text(window_text::Caption));
    setWindowIcon(PipsterIcon());
    // CustomizeWindowHint drops the default title bar buttons, leaving those listed. There is no
    // maximize button, which suits a window of fixed size.
    setWindowFlags(Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                   Qt::WindowMinimizeButtonHint | Qt::WindowCloseButtonHint);
    setFont(WindowFont());
    setFixedSize(ClientWidth, ClientHeight);
    CreateAccountGroup();
    CreateCheckGroup();
    CreatePhoneGroup();
    CreateMailCount();
    panel_ = new TFormatPanel(this, controls_.Edit1);
    CreateButtons();
    CreateStatusBar();
    SetTabOrder();
    // The settings stay locked until the start-up timer has read them.
    for (QWidget* control : std::initializer_list<QWidget*>{
             controls_.Edit1, controls_.Edit2, controls_.Edit3, controls_.Edit4, controls_.Edit6,
             controls_.ComboBox1, controls_.ComboBox2, controls_.ComboBox3, controls_.RadioButton1,
             controls_.RadioButton2, controls_.RadioButton3, controls_.Edit10, controls_.ComboBox4})
        control->setEnabled(false);
    FitWindowFont(this);
    // rect().center() is half the window's own size, so subtracting it puts the middle of the
    // window, not its corner, at the middle of the screen. Without a primary screen the position
    // is left to the system.
    if (const QScreen* screen = QGuiApplication::primaryScreen())
        move(screen->availableGeometry().center() - rect().center());
    CreateTimers();
    CreateTray();
    controls_.Timer1->start();
}

// Covers a form that is destroyed without having been closed. EndCheck is vital here, because
// destroying a std::thread that is still joinable ends the program. After closeEvent it finds
// nothing to join and returns at once.
TForm1::~TForm1() {
    StopWinsock();
    runner_.Stop();
    EndCheck();
}

void TForm1::CreateAccountGroup() {
    controls_.GroupBox1 = MakeGroup(this, "Poštovní účet : ", {4, 5, 168, 126}, "GroupBox1", true);
    controls_.Label1 = MakeLabel(controls_.GroupBox1, "Server POP3", 8, 20, "Label1");
    controls_.Edit1 = MakeEdit(controls_.GroupBox1, 75, 17, 83, "Edit1");
    controls_.Label11 = MakeLabel(controls_.GroupBox1, "Server SMTP", 8, 46, "Label11");
    controls_.Edit4 = MakeEdit(controls_.GroupBox1, 75, 43, 83, "Edit4");
    controls_.Label2 = MakeLabel(controls_.GroupBox1, "Název účtu", 8, 72, "Label2");
    controls_.Edit2 = MakeEdit(controls_.GroupBox1, 75, 69, 83, "Edit2");
    controls_.Label3 = MakeLabel(controls_.GroupBox1, "Heslo", 8, 98, "Label3");
    controls_.Edit3 = MakeEdit(controls_.GroupBox1, 75, 95, 83, "Edit3");
    controls_.Edit3->setEchoMode(QLineEdit::Password);
    auto* mask = new TQuestionMarkMask;
    // QWidget::setStyle does not take ownership of a style, so the edit is made its parent and
    // deletes it.
    mask->setParent(controls_.Edit3);
    controls_.Edit3->setStyle(mask);
    for (QLineEdit* edit : {controls_.Edit1, controls_.Edit4, controls_.Edit2, controls_.Edit3})
        edit->setValidator(new TCp1250Validator(edit));
    controls_.Edit1->setToolTip(Text(window_text::Pop3ServerHint));
    controls_.Edit4->setToolTip(Text(window_text::SmtpServerHint));

    // Called at the end of each group's set-up, when the controls inside it have been made.
    KeepContentsBlack(controls_.GroupBox1);
}

void TForm1::CreateCheckGroup() {
    controls_.GroupBox2 =
        MakeGroup(this, "Zjišťování nových e-mailů :  ", {176, 4, 176, 97}, "GroupBox2", true);
    controls_.Label4 = MakeLabel(controls_.GroupBox2, "Interval", 8, 20, "Label4");
    controls_.ComboBox1 = MakeNumberList(controls_.GroupBox2, 60, 55, 17, 57, "ComboBox1");
    controls_.Label7 = MakeLabel(controls_.GroupBox2, "minut", 121, 20, "Label7");
    controls_.Label5 = MakeLabel(controls_.GroupBox2, "Nezjištovat e-maily :", 8, 44, "Label5");
    controls_.Label6 = MakeLabel(controls_.GroupBox2, "Od", 8, 68, "Label6");
    // Both hour lists run from 1 to 24, so midnight is chosen as 24 and 0 cannot be picked.
    controls_.ComboBox2 = MakeNumberList(controls_.GroupBox2, 24, 30, 65, 39, "ComboBox2");
    controls_.Label8 = MakeLabel(controls_.GroupBox2, "do", 75, 68, "Label8");
    controls_.ComboBox3 = MakeNumberList(controls_.GroupBox2, 24, 95, 65, 39, "ComboBox3");
    controls_.Label9 = MakeLabel(controls_.GroupBox2, "hodin", 141, 68, "Label9");

    KeepContentsBlack(controls_.GroupBox2);
}

void TForm1::CreatePhoneGroup() {
    controls_.GroupBox3 = MakeGroup(this, "Mobilní telefon : ", {4, 134, 193, 164}, "GroupBox3", true);
    controls_.GroupBox4 = MakeGroup(controls_.GroupBox3, "Operátor : ", {8, 16, 177, 41}, "GroupBox4", false);
    controls_.RadioButton1 = new QRadioButton(Text("Eurotel"), controls_.GroupBox4);
    controls_.RadioButton1->setObjectName("RadioButton1");
    controls_.RadioButton1->move(8, 20);
    controls_.RadioButton1->adjustSize();
    // Chosen before the button group and its signal exist, so CreateOtherGateway has to work out
    // the first tab stop itself.
    controls_.RadioButton1->setChecked(true);
    controls_.RadioButton2 = new QRadioButton(Text("Paegas"), controls_.GroupBox4);
    controls_.RadioButton2->setObjectName("RadioButton2");
    controls_.RadioButton2->move(105, 20);
    controls_.RadioButton2->adjustSize();
    controls_.Label12 = MakeLabel(controls_.GroupBox3, "Telefonní číslo (6 číslic)", 8, 67, "Label12");
    // Typing is limited to six characters, and the validator below also accepts fewer, so a
    // half-typed or empty number can stand in the field.
    controls_.Edit6 = MakeEdit(controls_.GroupBox3, 125, 64, 59, "Edit6", 6);
    // Edit6KeyPress: digits only; backspace and the other editing keys are not characters.
    controls_.Edit6->setValidator(
        new QRegularExpressionValidator(QRegularExpression("[0-9]{0,6}"), controls_.Edit6));
    CreateOtherGateway();

    KeepContentsBlack(controls_.GroupBox3);
}

// Adds the third choice of operator and its two fields. It needs RadioButton1 and RadioButton2 to
// exist, so CreatePhoneGroup calls it after making them.
void TForm1::CreateOtherGateway() {
    controls_.RadioButton3 = new QRadioButton(Text("Jiná brána"), controls_.GroupBox3);
    controls_.RadioButton3->setObjectName("RadioButton3");
    controls_.RadioButton3->move(8, 90);
    controls_.RadioButton3->adjustSize();
    // Radio buttons exclude one another by themselves only among children of the same parent.
    // RadioButton3 sits in GroupBox3 and the other two in GroupBox4, so without this group two
    // operators could be chosen at once.
    controls_.OperatorButtons = new QButtonGroup(this);
    for (QRadioButton* button : {controls_.RadioButton1, controls_.RadioButton2, controls_.RadioButton3})
        controls_.OperatorButtons->addButton(button);
    // Tab stops at the chosen operator only, also where the program chose it (loading) and the buttons sit
    // apart: Qt by itself keeps the stop at the button that last had the focus.
    const auto tabStopAtChosen = [this] {
        for (QAbstractButton* button : controls_.OperatorButtons->buttons())
            button->setFocusPolicy(button->isChecked() ? Qt::StrongFocus : Qt::ClickFocus);
    };
    tabStopAtChosen();
    // A change of choice toggles two buttons, so this may run twice. That does no harm, as each
    // run sets the policy of all the buttons afresh.
    connect(controls_.OperatorButtons, &QButtonGroup::buttonToggled, this, tabStopAtChosen);
    controls_.Label14 = MakeLabel(controls_.GroupBox3, "Adresa brány", 8, 113, "Label14");
    controls_.Edit10 =
        MakeEdit(controls_.GroupBox3, 75, 110, 109, "Edit10", static_cast<int>(MaxMailAddressLength));
    controls_.Edit10->setValidator(new TCp1250Validator(controls_.Edit10));
    controls_.Edit10->setToolTip(Text(window_text::GatewayAddressHint));
    controls_.Label15 = MakeLabel(controls_.GroupBox3, "Text SMS", 8, 139, "Label15");
    controls_.ComboBox4 = new QComboBox(controls_.GroupBox3);
    controls_.ComboBox4->setObjectName("ComboBox4");
    controls_.ComboBox4->addItems({Text("v předmětu"), Text("v těle e-mailu")}); // in TTextPlace's order
    controls_.ComboBox4->setGeometry(75, 136, 109, 21);
    controls_.ComboBox4->setToolTip(Text(window_text::TextPlaceHint));
    // Fires for a click and also when ShowControls selects the button. While the settings are
    // locked RadioButton3 is disabled, so the fields then stay locked whichever way it toggles.
    connect(controls_.RadioButton3, &QRadioButton::toggled, this, &TForm1::UpdateGatewayControls);
}

void TForm1::CreateMailCount() {
    controls_.Image1 = new QLabel(this);
    controls_.Image1->setObjectName("Image1");
    controls_.Image1->setGeometry(178, 104, 33, 29);
    controls_.Image1->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    controls_.Image1->setPixmap(PipsterPixmap(32));
    // QLabel has no double-click signal, so eventFilter picks the event out and opens the About
    // box.
    controls_.Image1->installEventFilter(this);

    controls_.GroupBox7 = MakeGroup(this, "Nepřečtené e-maily : ", {216, 103, 136, 41}, "GroupBox7", true);
    controls_.Label10 = MakeLabel(controls_.GroupBox7, "0", 8, 18, "Label10");
    KeepContentsBlack(controls_.GroupBox7);
    // The red goes on after KeepContentsBlack has dealt with the group, so that the count keeps a
    // colour of its own.
    QPalette red = controls_.Label10->palette();
    red.setColor(QPalette::WindowText, Qt::red);
    controls_.Label10->setPalette(red);
}

void TForm1::CreateButtons() {
    controls_.CheckBox1 = new QCheckBox(Text("START po spuštění"), this);
    controls_.CheckBox1->setObjectName("CheckBox1");
    controls_.CheckBox1->setGeometry(213, 179, 129, 17);
    controls_.Button1 = new QPushButton(Text(window_text::Start), this);
    controls_.Button1->setObjectName("Button1");
    controls_.Button1->setGeometry(209, 201, 87, 27);
    // Outside a QDialog the default flag does not make Enter press the button. keyPressEvent does
    // that.
    controls_.Button1->setDefault(true);
    connect(controls_.Button1, &QPushButton::clicked, this, &TForm1::Button1Click);
    controls_.Button2 = new QPushButton(Text("&Konec"), this);
    controls_.Button2->setObjectName("Button2");
    controls_.Button2->setGeometry(304, 201, 48, 27);
    connect(controls_.Button2, &QPushButton::clicked, this, &TForm1::Button2Click);
}

// The bar is placed by hand, since a plain QWidget has no slot for one. At a height of 319 its top
// is at 300, two pixels below the bottom of GroupBox3 at 134 + 164 = 298.
void TForm1::CreateStatusBar() {
    controls_.StatusBar1 = new QStatusBar(this);
    controls_.StatusBar1->setObjectName("StatusBar1");
    controls_.StatusBar1->setSizeGripEnabled(false);
    for (std::size_t i = 0; i < controls_.Panels.size(); ++i) {
        controls_.Panels[i] = new QLabel(controls_.StatusBar1);
        controls_.Panels[i]->setFrameStyle(QFrame::Panel | QFrame::Sunken);
        controls_.Panels[i]->setMinimumWidth(50);
    }
    controls_.Panels[0]->setFixedWidth(50);
    controls_.StatusBar1->addWidget(controls_.Panels[0]);
    controls_.StatusBar1->addWidget(controls_.Panels[1], 1); // the last panel takes the rest of the bar
    controls_.StatusBar1->setGeometry(0, ClientHeight - StatusBarHeight, ClientWidth, StatusBarHeight);
}

void TForm1::SetTabOrder() {
    // The order in which Tab walks the controls: the narrow part, and the format panel after the button
    // that opens it (its controls are tab stops only while it is open).
    const TFormatPanel& p = *panel_;
    const TForm1Controls& c = controls_;
    QWidget* const order[] = {
        c.Edit1,        c.Edit4,        c.Edit2,     c.Edit3,        c.ComboBox1,  c.ComboBox2,  c.ComboBox3,
        c.RadioButton1, c.RadioButton2, c.Edit6,     c.RadioButton3, c.Edit10,     c.ComboBox4,  p.Button3,
        p.CheckBox2,    p.Edit5,        p.CheckBox3, p.Edit7,        p.CheckBox4,  p.Edit9,      p.CheckBox5,
        p.CheckBox6,    p.CheckBox7,    p.CheckBox9, p.CheckBox10,   p.CheckBox11, p.CheckBox12, p.Edit8,
        p.Button4,      c.CheckBox1,    c.Button1,   c.Button2};
    // Each call places the second control directly after the first, so the pairs have to be linked
    // from front to back. Linking them in another order could break up parts already joined.
    for (std::size_t i = 1; i < std::size(order); ++i)
        setTabOrder(order[i - 1], order[i]);
}

// Timer2 gets no interval and is not started here. The controller sets and switches it through
// SetWatchInterval and SetWatchTimer.
void TForm1::CreateTimers() {
    controls_.Timer1 = new QTimer(this);
    controls_.Timer1->setObjectName("Timer1");
    controls_.Timer1->setSingleShot(true);
    controls_.Timer1->setInterval(10);
    connect(controls_.Timer1, &QTimer::timeout, this, &TForm1::Timer1Timer);
    controls_.Timer2 = new QTimer(this);
    controls_.Timer2->setObjectName("Timer2");
    connect(controls_.Timer2, &QTimer::timeout, this, [this] { watch_->Timer2Timer(); });
}

// The icon gets no context menu here: showEvent, hideEvent and HideToTray decide when it has one.
void TForm1::CreateTray() {
    controls_.AktivovatPipster1 = new QAction(Text("Aktivovat Pipster"), this);
    controls_.Zkontrolovatted1 = new QAction(Text("Zkontrolovat teď"), this);
    controls_.N1 = new QAction(this);
    controls_.N1->setSeparator(true);
    controls_.UpozorneniNaPlose1 = new QAction(Text(window_text::NotificationsItem), this);
    controls_.UpozorneniNaPlose1->setObjectName("UpozorneniNaPlose1");
    controls_.UpozorneniNaPlose1->setCheckable(true);
    // The stored choice is applied before the signal is connected, so that loading it does not
    // write the file again.
    controls_.UpozorneniNaPlose1->setChecked(LoadNotificationSwitch(NotificationSwitchPath(appDir_)));
    connect(controls_.UpozorneniNaPlose1, &QAction::toggled, this, &TForm1::SwitchNotifications);
    controls_.Ukonitprogram1 = new QAction(Text("Ukončit program"), this);
    controls_.PopupMenu1 = new QMenu(this);
    controls_.PopupMenu1->setObjectName("PopupMenu1");
    controls_.PopupMenu1->addActions({controls_.AktivovatPipster1, controls_.Zkontrolovatted1,
                                      controls_.UpozorneniNaPlose1, controls_.N1, controls_.Ukonitprogram1});
    connect(controls_.AktivovatPipster1, &QAction::triggered, this, &TForm1::AktivovatPipster1Click);
    connect(controls_.Zkontrolovatted1, &QAction::triggered, this, &TForm1::Zkontrolovatted1Click);
    connect(controls_.Ukonitprogram1, &QAction::triggered, this, &TForm1::Ukonitprogram1Click);
    controls_.TrayIcon1 = new QSystemTrayIcon(PipsterIcon(), this);
    controls_.TrayIcon1->setObjectName("TrayIcon1");
    notifications_ = new TDesktopNotifications(controls_.TrayIcon1, this);
    ShowTrayHint(window_text::FirstTrayHint);
    connect(new TTrayDoubleClick(controls_.TrayIcon1), &TTrayDoubleClick::DoubleClicked, this,
            &TForm1::AktivovatPipster1Click);
    controls_.TrayIcon1->show();
}

// The fixed width follows the text, with 10 pixels to spare, and the second panel takes up or
// gives way by the difference. The 50 pixels from CreateStatusBar last until the first call.
void TForm1::ShowActivity(std::string_view text) {
    controls_.Panels[0]->setText(Text(text));
    controls_.Panels[0]->setFixedWidth(
        controls_.Panels[0]->fontMetrics().horizontalAdvance(controls_.Panels[0]->text()) + 10);
}

void TForm1::ShowStage(std::string_view text) {
    controls_.Panels[1]->setText(Text(text));
}

// An empty reason removes the tooltip, so the reason of an earlier failure does not linger over a
// later stage.
void TForm1::ShowStageReason(std::string_view reason) {
    if (reason.empty()) {
        controls_.Panels[1]->setToolTip(QString());
        return;
    }
    // A server's words are no markup: a tooltip would render a reply that looks like some.
    controls_.Panels[1]->setToolTip(Qt::convertFromPlainText(ReasonText(reason), Qt::WhiteSpaceNormal));
}

// The label must grow with its text: it was sized for "0", and "12" would otherwise be cut off.
void TForm1::ShowMailCount(int count) {
    controls_.Label10->setText(QString::number(count));
    controls_.Label10->adjustSize();
}

// Replaces the count line alone. A failure that ShowCheckFailure has stored stays above it until
// that method is called with an empty sentence.
void TForm1::ShowTrayHint(std::string_view text) {
    countHint_ = Text(text).left(TrayHintLength);
    ShowTrayHintLines();
}

void TForm1::ShowTrayHintLines() {
    controls_.TrayIcon1->setToolTip(checkFailure_.isEmpty() ? countHint_ : checkFailure_ + '\n' + countHint_);
}

// An empty sentence means that checks work again: it clears the failure line from the tray hint
// and announces the recovery. Any other sentence becomes the first line of the hint and the body
// of the notification.
void TForm1::ShowCheckFailure(std::string_view sentence) {
    checkFailure_ = ReasonText(sentence);
    ShowTrayHintLines();
    if (sentence.empty())
        Notify(window_text::ChecksWorkSummary, Text(window_text::ChecksWorkBody));
    else
        Notify(window_text::CheckFailedSummary, checkFailure_);
    // With no display the message also goes to the error output as UTF-8, flushed at once so that
    // it appears without waiting for a buffer to fill.
    if (NoDisplay()) {
        const QString line = sentence.empty() ? Text(ChecksWorkAgainSentence) : checkFailure_;
        std::fprintf(stderr, "pipster: %s\n", line.toUtf8().constData());
        std::fflush(stderr);
    }
}

void TForm1::ShowSmsSent(std::string_view text) {
    Notify(window_text::SmsSentSummary, ReasonText(text));
}

// Returns as soon as the dialog is shown; the answer arrives later through Trusted. If the
// certificate cannot be stored, the user gets an error and no new check is started.
void TForm1::OfferTrust(std::string_view server, const TCertificate& certificate) {
    auto* dialog = new TTrustDialog(this, Text(server), certificate);
    connect(dialog, &TTrustDialog::Trusted, this, [this](const QString& pem) {
        if (!TrustCertificate(TrustedCertificatesPath(appDir_), pem.toStdString())) {
            ShowError(window_text::TrustFailedCaption, window_text::TrustFailedText);
            return;
        }
        if (watch_->Watching())
            watch_->Timer2Timer(); // the check again at once, with the certificate trusted
    });
    dialog->show();
}

// The menu item's check mark is itself the switch, so a change counts from the next message on.
void TForm1::Notify(std::string_view summary, const QString& body) {
    if (controls_.UpozorneniNaPlose1->isChecked())
        notifications_->Show(Text(summary), body);
}

// The choice outlives the program; a file that cannot be written leaves it for this run only.
void TForm1::SwitchNotifications(bool on) {
    [[maybe_unused]] const bool saved = SaveNotificationSwitch(NotificationSwitchPath(appDir_), on);
}

// On a running QTimer this also begins the wait anew with the new interval, unlike a repeated
// SetWatchTimer(true).
void TForm1::SetWatchInterval(int milliseconds) {
    controls_.Timer2->setInterval(milliseconds);
}

void TForm1::SetWatchTimer(bool enabled) {
    // Switching on a timer that already runs does not restart its interval.
    if (!enabled)
        controls_.Timer2->stop();
    else if (!controls_.Timer2->isActive())
        controls_.Timer2->start();
}

// Runs once, from the event loop. The defaults go into the controls first (every 5 minutes, quiet
// from 22 to 7), and Controls reads them back as the starting values handed to LoadSettings.
void TForm1::Timer1Timer() {
    controls_.Timer1->stop();
    SelectNumber(controls_.ComboBox1, 5);
    SelectNumber(controls_.ComboBox2, 22);
    SelectNumber(controls_.ComboBox3, 7);
    panel_->SetDefaultFormat();
    TShownSettings shown = Controls();
    needsSave_ = LoadSettings(SettingsFilePath(appDir_), watch_->Settings, shown) == TSettingsLoad::NeedsSave;
    ShowControls(shown);
    // Settings that need saving, or that do not ask for an automatic start, wait for the user. A
    // window that was to start minimized is shown in that case, since there is something to do in
    // it.
    if (needsSave_ || !watch_->Settings.AutoStart) {
        EnterEditing();
        if (startMinimized_)
            show();
        return;
    }
    // The button still reads Start at this point, so this takes the same path as a click, with the
    // same checks.
    Button1Click();
    if (startMinimized_)
        Minimize();
}

// The caption holds the state: Start means editing, anything else means started. StartCommand and
// EditCommand must therefore change it together with the locking of the fields.
void TForm1::Button1Click() {
    if (controls_.Button1->text() == Text(window_text::Start))
        StartCommand();
    else
        EditCommand();
}

// The checks come before anything is locked or stored, so a refused start leaves the caption at
// Start and the stored settings as they were.
void TForm1::StartCommand() {
    if (!panel_->ValidateSmsFormat()) {
        ShowError(EmptySmsCaption, EmptySmsText);
        if (!panel_->Expanded())
            panel_->Expand();
        // On an automatic start the controls are still locked from the constructor, and the user
        // could not mend the format without this.
        EnableSettings(true);
        return;
    }
    // Decided before watch_->Settings is overwritten below, because the comparison needs the old
    // settings beside the new controls. The fields are checked only when there is something to
    // save.
    const bool save = StartNeedsSave(needsSave_, watch_->Settings, Controls());
    if (save) {
        if (const auto failure = CheckStartFields(Controls())) {
            ShowError(failure->Caption, failure->Text);
            FieldOf(failure->Field)->setFocus();
            return;
        }
    }
    EnableSettings(false);
    controls_.Button1->setText(Text(window_text::Edit));
    watch_->Settings = TakeSettings(Controls());
    // A failed save ends the program: the error is reported, the exit status becomes 1 and the
    // window closes without watching having begun.
    if (save && !SaveSettings(SettingsFilePath(appDir_), watch_->Settings)) {
        ReportEndingFailure(this, SaveSettingsFailedCaption, SaveSettingsFailedText);
        exitStatus_ = 1;
        close();
        return;
    }
    watch_->StartWatching();
}

// Watching stops before the fields are unlocked, so that it does not run on while its settings are
// being edited.
void TForm1::EditCommand() {
    watch_->StopWatching();
    controls_.Button1->setText(Text(window_text::Start));
    EnterEditing();
}

void TForm1::Button2Click() {
    close();
}

void TForm1::Ukonitprogram1Click() {
    close();
}

// Serves the menu item and the double click on the tray icon. showNormal brings the window back
// whether it was hidden or minimized; the other two calls put it in front and give it the
// keyboard.
void TForm1::AktivovatPipster1Click() {
    showNormal();
    raise();
    activateWindow();
}

void TForm1::Zkontrolovatted1Click() {
    // Needed because assigning to a std::thread that is still joinable ends the program, even if
    // its function has finished.
    EndCheck(); // the last check's thread has ended already: its result is shown
    controls_.Zkontrolovatted1->setEnabled(false);
    // While watching, the check uses the settings in force; otherwise it takes what the fields
    // show now, saved or not. The thread works on copies and so never reads a control.
    const TSettings settings = watch_->Watching() ? watch_->Settings : TakeSettings(Controls());
    const std::string trustFile = TrustedCertificatesPath(appDir_);
    check_ = std::thread([this, settings, trustFile] {
        const TMailboxCheck check = CheckMailbox(settings, trustFile, nullptr, &checkCancel_);
        // Widgets may be touched only on the window's thread, so the result is queued to it. The
        // call does not wait, and therefore the join in EndCheck cannot deadlock on a result that
        // has yet to be shown.
        QMetaObject::invokeMethod(this, [this, check] {
            controls_.Zkontrolovatted1->setEnabled(true);
            auto* box = new QMessageBox(check.Succeeded ? QMessageBox::Information : QMessageBox::Warning,
                                        Text(window_text::CheckCaption), Text(CheckReport(check)),
                                        QMessageBox::Ok, this);
            box->setObjectName("CheckResult");
            // The box is not modal and nobody keeps its pointer, so it deletes itself when closed.
            box->setAttribute(Qt::WA_DeleteOnClose);
            box->setTextFormat(Qt::PlainText); // a server's words are no markup
            box->show();
            emit CheckShown();
        });
    });
}

// The flag is raised before the join, so that a running check is told to stop, and reset only
// after it. Resetting earlier could let the thread miss the request, and leaving it raised would
// cancel the next check. The window's thread blocks until the check has ended.
void TForm1::EndCheck() {
    if (!check_.joinable())
        return;
    checkCancel_.Raise();
    check_.join();
    checkCancel_.Reset();
}

void TForm1::Image1DblClick() {
    QMessageBox box(QMessageBox::Information, Text(window_text::AboutCaption), Text(window_text::AboutText),
                    QMessageBox::Ok, this);
    box.exec();
}

// Edit6, Edit10 and ComboBox4 are missing from the list because they also depend on the operator
// chosen. UpdateGatewayControls sets them and must come after the loop, as it reads whether
// RadioButton3 is enabled.
void TForm1::EnableSettings(bool enabled) {
    for (QWidget* control : std::initializer_list<QWidget*>{
             controls_.Edit3, controls_.Edit1, controls_.Edit2, controls_.Edit4, controls_.RadioButton1,
             controls_.RadioButton2, controls_.RadioButton3, controls_.ComboBox1, controls_.ComboBox2,
             controls_.ComboBox3, controls_.CheckBox1})
        control->setEnabled(enabled);
    UpdateGatewayControls();
    panel_->UpdateFormatControls();
}

// RadioButton3 stands for both facts: enabled means editing, checked means another gateway. While
// editing, either the phone number or the address and text place are open, never both; while
// locked, all three are closed.
void TForm1::UpdateGatewayControls() {
    const bool editing = controls_.RadioButton3->isEnabled();
    const bool other = controls_.RadioButton3->isChecked();
    controls_.Edit6->setEnabled(editing && !other);
    controls_.Edit10->setEnabled(editing && other);
    controls_.ComboBox4->setEnabled(editing && other);
}

// The focus comes last, since a disabled field cannot take it.
void TForm1::EnterEditing() {
    EnableSettings(true);
    ShowActivity(window_text::Editing);
    controls_.Edit1->setFocus();
}

// Takes a snapshot of the fields, disabled ones included, so an address typed for another gateway
// is kept even while a different operator is chosen.
TShownSettings TForm1::Controls() const {
    TShownSettings shown;
    shown.Pop3Server = controls_.Edit1->Value();
    shown.SmtpServer = controls_.Edit4->Value();
    shown.AccountName = controls_.Edit2->Value();
    shown.Password = controls_.Edit3->Value();
    shown.PhoneNumber = controls_.Edit6->Value();
    shown.IntervalMinutes = SelectedNumber(controls_.ComboBox1);
    shown.QuietFrom = SelectedNumber(controls_.ComboBox2);
    shown.QuietTo = SelectedNumber(controls_.ComboBox3);
    // Two flags cover three buttons: when both are false, RadioButton2 is the one chosen.
    shown.EurotelChosen = controls_.RadioButton1->isChecked();
    shown.OtherGatewayChosen = controls_.RadioButton3->isChecked();
    shown.OtherGatewayAddress = controls_.Edit10->Value();
    // Whatever is not the index of tpBody counts as tpSubject, including -1 for no selection.
    shown.OtherGatewayTextPlace = controls_.ComboBox4->currentIndex() == tpBody ? tpBody : tpSubject;
    shown.AutoStart = controls_.CheckBox1->isChecked();
    shown.Format = panel_->Shown();
    return shown;
}

void TForm1::ShowControls(const TShownSettings& shown) {
    controls_.Edit1->ShowValue(shown.Pop3Server);
    controls_.Edit4->ShowValue(shown.SmtpServer);
    controls_.Edit2->ShowValue(shown.AccountName);
    controls_.Edit3->ShowValue(shown.Password);
    controls_.Edit6->ShowValue(shown.PhoneNumber);
    SelectNumber(controls_.ComboBox1, shown.IntervalMinutes);
    SelectNumber(controls_.ComboBox2, shown.QuietFrom);
    SelectNumber(controls_.ComboBox3, shown.QuietTo);
    // If both flags are set, Eurotel wins. Only the chosen button is checked; the button group
    // unchecks the previous one, and the toggle signals update the tab stop and the gateway
    // fields.
    QRadioButton* const checked = shown.EurotelChosen        ? controls_.RadioButton1
                                  : shown.OtherGatewayChosen ? controls_.RadioButton3
                                                             : controls_.RadioButton2;
    checked->setChecked(true);
    controls_.Edit10->ShowValue(shown.OtherGatewayAddress);
    // The enum value serves directly as the index, so the entries added in CreateOtherGateway must
    // stay in the order of the enum.
    controls_.ComboBox4->setCurrentIndex(shown.OtherGatewayTextPlace);
    controls_.CheckBox1->setChecked(shown.AutoStart);
    panel_->Show(shown.Format);
}

QLineEdit* TForm1::FieldOf(TStartField field) const {
    switch (field) {
    case TStartField::Pop3Server:
        return controls_.Edit1;
    case TStartField::SmtpServer:
        return controls_.Edit4;
    case TStartField::AccountName:
        return controls_.Edit2;
    case TStartField::Password:
        return controls_.Edit3;
    case TStartField::PhoneNumber:
        return controls_.Edit6;
    case TStartField::OtherGatewayAddress:
        return controls_.Edit10;
    }
    // Reached only by a value outside the listed cases. It keeps the result non-null, as
    // StartCommand sets the focus through it unchecked.
    return controls_.Edit1;
}

void TForm1::ShowError(std::string_view caption, std::string_view text) {
    ShowErrorBox(this, caption, text);
}

// Without a tray a hidden window could not be called back, so it is minimized in the ordinary way
// instead.
void TForm1::Minimize() {
    if (TrayAvailable())
        HideToTray();
    else
        showMinimized();
}

void TForm1::HideToTray() {
    hide();
    // hideEvent sets the menu too, but a window that has never been shown need not get a hide
    // event. That is the case after a minimized start.
    controls_.TrayIcon1->setContextMenu(controls_.PopupMenu1);
}

void TForm1::changeEvent(QEvent* event) {
    QWidget::changeEvent(event);
    // Minimising leaves only the tray icon, once the window system has finished minimising.
    if (event->type() == QEvent::WindowStateChange && isMinimized() && TrayAvailable())
        QTimer::singleShot(0, this, [this] {
            // Asked again because the window may have been restored between the event and this
            // deferred call.
            if (isMinimized())
                HideToTray();
        });
}

// The icon goes and Closed is emitted only after both workers have ended, so whoever handles the
// signal finds no background work left from this window.
void TForm1::closeEvent(QCloseEvent* event) {
    // Nothing more goes to the servers: a stage waiting on one ends now, and the worker with it.
    StopWinsock();
    runner_.Stop();
    watch_->StopWatching();
    EndCheck();
    controls_.TrayIcon1->hide();
    event->accept();
    emit Closed();
}

void TForm1::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    controls_.TrayIcon1->setContextMenu(nullptr); // the tray menu only while the window is hidden
}

void TForm1::hideEvent(QHideEvent* event) {
    QWidget::hideEvent(event);
    controls_.TrayIcon1->setContextMenu(controls_.PopupMenu1);
}

void TForm1::keyPressEvent(QKeyEvent* event) {
    // Enter is Start (or the focused button), Esc is Konec, as for the default and cancel buttons of a form.
    switch (event->key()) {
    case Qt::Key_Return:
    case Qt::Key_Enter:
        // With the focus on Button2, Enter presses Button2; with the focus in a text field such as
        // Edit3, it presses Button1. animateClick shows the button going down before it clicks.
        if (auto* button = qobject_cast<QPushButton*>(focusWidget()))
            button->animateClick();
        else
            controls_.Button1->animateClick();
        return;
    case Qt::Key_Escape:
        controls_.Button2->animateClick();
        return;
    default:
        QWidget::keyPressEvent(event);
    }
}

bool TForm1::focusNextPrevChild(bool next) {
    // Qt moves the focus on when the control that holds it is disabled (Start locks the settings, a rule
    // of the format panel switches a detail off). It goes to controls_.Button1 instead of the next button of
    // the chain, so that Enter keeps its meaning.
    if (const QWidget* focused = focusWidget(); focused != nullptr && !focused->isEnabled()) {
        controls_.Button1->setFocus(Qt::OtherFocusReason);
        // True tells Qt that the focus has found a place. An ordinary Tab press starts from an
        // enabled control and takes the normal chain below.
        return true;
    }
    return QWidget::focusNextPrevChild(next);
}

void TForm1::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    // The bar is in no layout, so it has to be moved to the bottom edge and stretched whenever the
    // window changes size.
    controls_.StatusBar1->setGeometry(0, height() - StatusBarHeight, width(), StatusBarHeight);
}

bool TForm1::eventFilter(QObject* watched, QEvent* event) {
    if (watched == controls_.Image1 && event->type() == QEvent::MouseButtonDblClick) {
        Image1DblClick();
        // True ends the handling of the double click here; other events take their usual course.
        return true;
    }
    return QWidget::eventFilter(watched, event);
}
