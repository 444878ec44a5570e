#include "app/ui/main_window.h"

#include "app/ui/cp1250.h"
#include "app/ui/error_box.h"
#include "app/ui/format_panel.h"
#include "app/ui/group_box.h"
#include "app/ui/pipster_icon.h"
#include "app/ui/setting_edit.h"
#include "app/ui/tray_double_click.h"
#include "app/ui/window_font.h"
#include "tcpip/pop3.h"
#include "tcpip/smtp.h"
#include "tcpip/tcpip.h"

#include <QAction>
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

namespace {

constexpr int ClientWidth = 356;
constexpr int ClientHeight = 250;
constexpr int StatusBarHeight = 19;
constexpr int TrayHintLength = 63;

QString Text(std::string_view utf8) {
    return QString::fromUtf8(utf8.data(), static_cast<qsizetype>(utf8.size()));
}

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

TSettingEdit* MakeEdit(QWidget* parent, int left, int top, int width, const char* name,
                       int typingLimit = 32767) {
    auto* edit = new TSettingEdit(parent, typingLimit);
    edit->setObjectName(name);
    edit->setGeometry(left, top, width, 21);
    return edit;
}

// A drop-down list of the numbers 1 to `last`, from which only an entry can be chosen.
QComboBox* MakeNumberList(QWidget* parent, int last, int left, int top, int width, const char* name) {
    auto* list = new QComboBox(parent);
    list->setObjectName(name);
    for (int n = 1; n <= last; ++n)
        list->addItem(QString::number(n));
    list->setGeometry(left, top, width, 21);
    return list;
}

// Edit3 masks every character as '?'.
class TQuestionMarkMask : public QProxyStyle {
public:
    int styleHint(StyleHint hint, const QStyleOption* option, const QWidget* widget,
                  QStyleHintReturn* returnData) const override {
        if (hint == SH_LineEdit_PasswordCharacter)
            return '?';
        return QProxyStyle::styleHint(hint, option, widget, returnData);
    }
};

int SelectedNumber(const QComboBox* list) {
    return list->currentIndex() + 1;
}

void SelectNumber(QComboBox* list, int number) {
    list->setCurrentIndex(number - 1);
}

} // namespace

TForm1::TForm1(bool startMinimized)
    : TrayAvailable(&QSystemTrayIcon::isSystemTrayAvailable), startMinimized_(startMinimized),
      watch_(std::make_unique<TWatchController>(*this, runner_)) {
    // FormCreate
    appDir_ = CurrentAppDir();
    watch_->pop().TrustFile = watch_->smtp().TrustFile =
        appDir_ + "/" + std::string(TrustedCertificatesFileName);
    setWindowTitle(Text(window_text::Caption));
    setWindowIcon(PipsterIcon());
    setWindowFlags(Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                   Qt::WindowMinimizeButtonHint | Qt::WindowCloseButtonHint);
    setFont(WindowFont());
    setFixedSize(ClientWidth, ClientHeight);
    CreateControls();
    FitWindowFont(this);
    if (const QScreen* screen = QGuiApplication::primaryScreen())
        move(screen->availableGeometry().center() - rect().center());

    Timer1 = new QTimer(this);
    Timer1->setObjectName("Timer1");
    Timer1->setSingleShot(true);
    Timer1->setInterval(10);
    connect(Timer1, &QTimer::timeout, this, &TForm1::Timer1Timer);
    Timer2 = new QTimer(this);
    Timer2->setObjectName("Timer2");
    connect(Timer2, &QTimer::timeout, this, [this] { watch_->Timer2Timer(); });

    AktivovatPipster1 = new QAction(Text("Aktivovat Pipster"), this);
    N1 = new QAction(this);
    N1->setSeparator(true);
    Ukonitprogram1 = new QAction(Text("Ukončit program"), this);
    PopupMenu1 = new QMenu(this);
    PopupMenu1->setObjectName("PopupMenu1");
    PopupMenu1->addActions({AktivovatPipster1, N1, Ukonitprogram1});
    connect(AktivovatPipster1, &QAction::triggered, this, &TForm1::AktivovatPipster1Click);
    connect(Ukonitprogram1, &QAction::triggered, this, &TForm1::Ukonitprogram1Click);
    TrayIcon1 = new QSystemTrayIcon(PipsterIcon(), this);
    TrayIcon1->setObjectName("TrayIcon1");
    ShowTrayHint(window_text::FirstTrayHint);
    connect(new TTrayDoubleClick(TrayIcon1), &TTrayDoubleClick::DoubleClicked, this,
            &TForm1::AktivovatPipster1Click);
    TrayIcon1->show();

    Timer1->start();
}

TForm1::~TForm1() {
    StopWinsock();
    runner_.Stop();
}

void TForm1::CreateControls() {
    GroupBox1 = MakeGroup(this, "Poštovní účet : ", {4, 5, 168, 126}, "GroupBox1", true);
    Label1 = MakeLabel(GroupBox1, "Server POP3", 8, 20, "Label1");
    Edit1 = MakeEdit(GroupBox1, 75, 17, 83, "Edit1");
    Label11 = MakeLabel(GroupBox1, "Server SMTP", 8, 46, "Label11");
    Edit4 = MakeEdit(GroupBox1, 75, 43, 83, "Edit4");
    Label2 = MakeLabel(GroupBox1, "Název účtu", 8, 72, "Label2");
    Edit2 = MakeEdit(GroupBox1, 75, 69, 83, "Edit2");
    Label3 = MakeLabel(GroupBox1, "Heslo", 8, 98, "Label3");
    Edit3 = MakeEdit(GroupBox1, 75, 95, 83, "Edit3");
    Edit3->setEchoMode(QLineEdit::Password);
    auto* mask = new TQuestionMarkMask;
    mask->setParent(Edit3);
    Edit3->setStyle(mask);
    for (QLineEdit* edit : {Edit1, Edit4, Edit2, Edit3})
        edit->setValidator(new TCp1250Validator(edit));
    Edit1->setToolTip(Text(window_text::Pop3ServerHint));
    Edit4->setToolTip(Text(window_text::SmtpServerHint));

    GroupBox2 = MakeGroup(this, "Zjišťování nových e-mailů :  ", {176, 4, 176, 97}, "GroupBox2", true);
    Label4 = MakeLabel(GroupBox2, "Interval", 8, 20, "Label4");
    ComboBox1 = MakeNumberList(GroupBox2, 60, 55, 17, 57, "ComboBox1");
    Label7 = MakeLabel(GroupBox2, "minut", 121, 20, "Label7");
    Label5 = MakeLabel(GroupBox2, "Nezjištovat e-maily :", 8, 44, "Label5");
    Label6 = MakeLabel(GroupBox2, "Od", 8, 68, "Label6");
    ComboBox2 = MakeNumberList(GroupBox2, 24, 30, 65, 39, "ComboBox2");
    Label8 = MakeLabel(GroupBox2, "do", 75, 68, "Label8");
    ComboBox3 = MakeNumberList(GroupBox2, 24, 95, 65, 39, "ComboBox3");
    Label9 = MakeLabel(GroupBox2, "hodin", 141, 68, "Label9");

    GroupBox3 = MakeGroup(this, "Mobilní telefon : ", {4, 134, 193, 95}, "GroupBox3", true);
    GroupBox4 = MakeGroup(GroupBox3, "Operátor : ", {8, 16, 177, 41}, "GroupBox4", false);
    RadioButton1 = new QRadioButton(Text("Eurotel"), GroupBox4);
    RadioButton1->setObjectName("RadioButton1");
    RadioButton1->move(8, 20);
    RadioButton1->adjustSize();
    RadioButton1->setChecked(true);
    RadioButton2 = new QRadioButton(Text("Paegas"), GroupBox4);
    RadioButton2->setObjectName("RadioButton2");
    RadioButton2->move(105, 20);
    RadioButton2->adjustSize();
    Label12 = MakeLabel(GroupBox3, "Telefonní číslo (6 číslic)", 8, 67, "Label12");
    Edit6 = MakeEdit(GroupBox3, 125, 64, 59, "Edit6", 6);
    // Edit6KeyPress: digits only; backspace and the other editing keys are not characters.
    Edit6->setValidator(new QRegularExpressionValidator(QRegularExpression("[0-9]{0,6}"), Edit6));

    Image1 = new QLabel(this);
    Image1->setObjectName("Image1");
    Image1->setGeometry(178, 104, 33, 29);
    Image1->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    Image1->setPixmap(PipsterPixmap(32));
    Image1->installEventFilter(this);

    GroupBox7 = MakeGroup(this, "Nepřečtené e-maily : ", {216, 103, 136, 41}, "GroupBox7", true);
    Label10 = MakeLabel(GroupBox7, "0", 8, 18, "Label10");
    for (QGroupBox* group : {GroupBox1, GroupBox2, GroupBox3, GroupBox7})
        KeepContentsBlack(group);
    QPalette red = Label10->palette();
    red.setColor(QPalette::WindowText, Qt::red);
    Label10->setPalette(red);

    panel_ = std::make_unique<TFormatPanel>(this, Edit1);

    CheckBox1 = new QCheckBox(Text("START po spuštění"), this);
    CheckBox1->setObjectName("CheckBox1");
    CheckBox1->setGeometry(213, 179, 129, 17);
    Button1 = new QPushButton(Text(window_text::Start), this);
    Button1->setObjectName("Button1");
    Button1->setGeometry(209, 201, 87, 27);
    Button1->setDefault(true);
    connect(Button1, &QPushButton::clicked, this, &TForm1::Button1Click);
    Button2 = new QPushButton(Text("&Konec"), this);
    Button2->setObjectName("Button2");
    Button2->setGeometry(304, 201, 48, 27);
    connect(Button2, &QPushButton::clicked, this, &TForm1::Button2Click);

    StatusBar1 = new QStatusBar(this);
    StatusBar1->setObjectName("StatusBar1");
    StatusBar1->setSizeGripEnabled(false);
    for (std::size_t i = 0; i < Panels.size(); ++i) {
        Panels[i] = new QLabel(StatusBar1);
        Panels[i]->setFrameStyle(QFrame::Panel | QFrame::Sunken);
        Panels[i]->setMinimumWidth(50);
    }
    Panels[0]->setFixedWidth(50);
    StatusBar1->addWidget(Panels[0]);
    StatusBar1->addWidget(Panels[1], 1); // the last panel takes the rest of the bar
    StatusBar1->setGeometry(0, ClientHeight - StatusBarHeight, ClientWidth, StatusBarHeight);

    // The order in which Tab walks the controls: the narrow part, and the format panel after the button
    // that opens it (its controls are tab stops only while it is open).
    const TFormatPanel& p = *panel_;
    QWidget* const order[] = {Edit1,       Edit4,        Edit2,        Edit3,        ComboBox1,
                              ComboBox2,   ComboBox3,    RadioButton1, RadioButton2, Edit6,
                              p.Button3,   p.CheckBox2,  p.Edit5,      p.CheckBox3,  p.Edit7,
                              p.CheckBox4, p.Edit9,      p.CheckBox5,  p.CheckBox6,  p.CheckBox7,
                              p.CheckBox9, p.CheckBox10, p.CheckBox11, p.CheckBox12, p.Edit8,
                              p.Button4,   CheckBox1,    Button1,      Button2};
    for (std::size_t i = 1; i < std::size(order); ++i)
        setTabOrder(order[i - 1], order[i]);

    for (QWidget* control : std::initializer_list<QWidget*>{Edit1, Edit2, Edit3, Edit4, Edit6, ComboBox1,
                                                            ComboBox2, ComboBox3, RadioButton1, RadioButton2})
        control->setEnabled(false);
}

void TForm1::ShowActivity(std::string_view text) {
    Panels[0]->setText(Text(text));
    Panels[0]->setFixedWidth(Panels[0]->fontMetrics().horizontalAdvance(Panels[0]->text()) + 10);
}

void TForm1::ShowStage(std::string_view text) {
    Panels[1]->setText(Text(text));
}

void TForm1::ShowStageReason(std::string_view reason) {
    if (reason.empty()) {
        Panels[1]->setToolTip(QString());
        return;
    }
    QStringDecoder utf8(QStringDecoder::Utf8);
    QString text = utf8(QByteArrayView(reason.data(), static_cast<qsizetype>(reason.size())));
    if (utf8.hasError())
        text = FromCp1250(reason);
    // A server's words are no markup: a tooltip would render a reply that looks like some.
    Panels[1]->setToolTip(Qt::convertFromPlainText(text, Qt::WhiteSpaceNormal));
}

void TForm1::ShowMailCount(int count) {
    Label10->setText(QString::number(count));
    Label10->adjustSize();
}

void TForm1::ShowTrayHint(std::string_view text) {
    TrayIcon1->setToolTip(Text(text).left(TrayHintLength));
}

void TForm1::SetWatchInterval(int milliseconds) {
    Timer2->setInterval(milliseconds);
}

void TForm1::SetWatchTimer(bool enabled) {
    // Switching on a timer that already runs does not restart its interval.
    if (!enabled)
        Timer2->stop();
    else if (!Timer2->isActive())
        Timer2->start();
}

void TForm1::Timer1Timer() {
    Timer1->stop();
    SelectNumber(ComboBox1, 5);
    SelectNumber(ComboBox2, 22);
    SelectNumber(ComboBox3, 7);
    panel_->SetDefaultFormat();
    TSettingsControls controls = Controls();
    needsSave_ = LoadSettings(SettingsFilePath(appDir_), watch_->Settings, controls);
    ShowControls(controls);
    if (needsSave_ || !watch_->Settings.AutoStart) {
        EnterEditing();
        if (startMinimized_)
            show();
        return;
    }
    Button1Click();
    if (startMinimized_)
        Minimize();
}

void TForm1::Button1Click() {
    if (Button1->text() == Text(window_text::Start))
        StartCommand();
    else
        EditCommand();
}

void TForm1::StartCommand() {
    if (!panel_->ValidateSmsFormat()) {
        ShowError(EmptySmsCaption, EmptySmsText);
        if (!panel_->Expanded())
            panel_->Expand();
        EnableSettings(true);
        return;
    }
    const bool save = StartNeedsSave(needsSave_, watch_->Settings, Controls());
    if (save) {
        if (const auto failure = CheckStartFields(Controls())) {
            ShowError(failure->Caption, failure->Text);
            FieldOf(failure->Field)->setFocus();
            return;
        }
    }
    EnableSettings(false);
    Button1->setText(Text(window_text::Edit));
    watch_->Settings = TakeSettings(Controls());
    if (save && !SaveSettings(SettingsFilePath(appDir_), watch_->Settings)) {
        ReportEndingFailure(this, SaveSettingsFailedCaption, SaveSettingsFailedText);
        exitStatus_ = 1;
        close();
        return;
    }
    watch_->StartWatching();
}

void TForm1::EditCommand() {
    watch_->StopWatching();
    Button1->setText(Text(window_text::Start));
    EnterEditing();
}

void TForm1::Button2Click() {
    close();
}

void TForm1::Ukonitprogram1Click() {
    close();
}

void TForm1::AktivovatPipster1Click() {
    showNormal();
    raise();
    activateWindow();
}

void TForm1::Image1DblClick() {
    QMessageBox box(QMessageBox::Information, Text(window_text::AboutCaption), Text(window_text::AboutText),
                    QMessageBox::Ok, this);
    box.exec();
}

void TForm1::EnableSettings(bool enabled) {
    for (QWidget* control :
         std::initializer_list<QWidget*>{Edit3, Edit1, Edit2, Edit4, Edit6, RadioButton1, RadioButton2,
                                         ComboBox1, ComboBox2, ComboBox3, CheckBox1})
        control->setEnabled(enabled);
    panel_->UpdateFormatControls();
}

void TForm1::EnterEditing() {
    EnableSettings(true);
    ShowActivity(window_text::Editing);
    Edit1->setFocus();
}

TSettingsControls TForm1::Controls() const {
    TSettingsControls controls;
    controls.Edit1 = Edit1->Value();
    controls.Edit4 = Edit4->Value();
    controls.Edit2 = Edit2->Value();
    controls.Edit3 = Edit3->Value();
    controls.Edit6 = Edit6->Value();
    controls.ComboBox1 = SelectedNumber(ComboBox1);
    controls.ComboBox2 = SelectedNumber(ComboBox2);
    controls.ComboBox3 = SelectedNumber(ComboBox3);
    controls.RadioButton1 = RadioButton1->isChecked();
    controls.CheckBox1 = CheckBox1->isChecked();
    controls.Format = panel_->Shown();
    return controls;
}

void TForm1::ShowControls(const TSettingsControls& controls) {
    Edit1->ShowValue(controls.Edit1);
    Edit4->ShowValue(controls.Edit4);
    Edit2->ShowValue(controls.Edit2);
    Edit3->ShowValue(controls.Edit3);
    Edit6->ShowValue(controls.Edit6);
    SelectNumber(ComboBox1, controls.ComboBox1);
    SelectNumber(ComboBox2, controls.ComboBox2);
    SelectNumber(ComboBox3, controls.ComboBox3);
    (controls.RadioButton1 ? RadioButton1 : RadioButton2)->setChecked(true);
    CheckBox1->setChecked(controls.CheckBox1);
    panel_->Show(controls.Format);
}

QLineEdit* TForm1::FieldOf(TStartField field) const {
    switch (field) {
    case TStartField::Edit1:
        return Edit1;
    case TStartField::Edit4:
        return Edit4;
    case TStartField::Edit2:
        return Edit2;
    case TStartField::Edit3:
        return Edit3;
    case TStartField::Edit6:
        return Edit6;
    }
    return Edit1;
}

void TForm1::ShowError(std::string_view caption, std::string_view text) {
    ShowErrorBox(this, caption, text);
}

void TForm1::Minimize() {
    if (TrayAvailable())
        HideToTray();
    else
        showMinimized();
}

void TForm1::HideToTray() {
    hide();
    TrayIcon1->setContextMenu(PopupMenu1);
}

void TForm1::changeEvent(QEvent* event) {
    QWidget::changeEvent(event);
    // Minimising leaves only the tray icon, once the window system has finished minimising.
    if (event->type() == QEvent::WindowStateChange && isMinimized() && TrayAvailable())
        QTimer::singleShot(0, this, [this] {
            if (isMinimized())
                HideToTray();
        });
}

void TForm1::closeEvent(QCloseEvent* event) {
    // Nothing more goes to the servers: a stage waiting on one ends now, and the worker with it.
    StopWinsock();
    runner_.Stop();
    watch_->StopWatching();
    TrayIcon1->hide();
    event->accept();
    emit Closed();
}

void TForm1::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    TrayIcon1->setContextMenu(nullptr); // the tray menu only while the window is hidden
}

void TForm1::hideEvent(QHideEvent* event) {
    QWidget::hideEvent(event);
    TrayIcon1->setContextMenu(PopupMenu1);
}

void TForm1::keyPressEvent(QKeyEvent* event) {
    // Enter is Start (or the focused button), Esc is Konec, as for the default and cancel buttons of a form.
    switch (event->key()) {
    case Qt::Key_Return:
    case Qt::Key_Enter:
        if (auto* button = qobject_cast<QPushButton*>(focusWidget()))
            button->animateClick();
        else
            Button1->animateClick();
        return;
    case Qt::Key_Escape:
        Button2->animateClick();
        return;
    default:
        QWidget::keyPressEvent(event);
    }
}

bool TForm1::focusNextPrevChild(bool next) {
    // Qt moves the focus on when the control that holds it is disabled (Start locks the settings, a rule
    // of the format panel switches a detail off). It goes to Button1 instead of the next button of the
    // chain, so that Enter keeps its meaning.
    if (const QWidget* focused = focusWidget(); focused != nullptr && !focused->isEnabled()) {
        Button1->setFocus(Qt::OtherFocusReason);
        return true;
    }
    return QWidget::focusNextPrevChild(next);
}

void TForm1::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    StatusBar1->setGeometry(0, height() - StatusBarHeight, width(), StatusBarHeight);
}

bool TForm1::eventFilter(QObject* watched, QEvent* event) {
    if (watched == Image1 && event->type() == QEvent::MouseButtonDblClick) {
        Image1DblClick();
        return true;
    }
    return QWidget::eventFilter(watched, event);
}
