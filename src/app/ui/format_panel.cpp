#include "app/ui/format_panel.h"

#include "app/ui/cp1250.h"
#include "app/ui/group_box.h"
#include "app/ui/setting_edit.h"

#include <QCheckBox>
#include <QCoreApplication>
#include <QGroupBox>
#include <QInputMethodEvent>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScreen>
#include <QScrollArea>

#include <algorithm>

namespace {

const QString CollapsedCaption = QStringLiteral("&Možnosti formátu SMS >>");
const QString ExpandedCaption = QStringLiteral("&Možnosti formátu SMS <<");

// Client widths of the window; its outer widths are 364 and 632 with the 4-pixel frames of the
// system it was laid out on. Frames differ between window managers, so the client area is what
// stays fixed, and the screen-edge rule below measures the frame.
constexpr int CollapsedClientWidth = 356;
constexpr int ExpandedClientWidth = 624;
constexpr int ScreenEdgeMargin = 637;

// The checks in the order of data.dat, so that loading a file runs the click handlers in the
// order the file gives.
using TCheckBoxField = std::pair<QCheckBox * TFormatPanel::*, bool TSmsFormat::*>;
constexpr TCheckBoxField CheckBoxes[] = {
    {&TFormatPanel::CheckBox2, &TSmsFormat::IncludeHeader},
    {&TFormatPanel::CheckBox3, &TSmsFormat::IncludeUnreadCount},
    {&TFormatPanel::CheckBox4, &TSmsFormat::IncludeNewMailInfo},
    {&TFormatPanel::CheckBox5, &TSmsFormat::IncludeSender},
    {&TFormatPanel::CheckBox6, &TSmsFormat::IncludeDate},
    {&TFormatPanel::CheckBox7, &TSmsFormat::IncludeHours},
    {&TFormatPanel::CheckBox9, &TSmsFormat::IncludeMinutes},
    {&TFormatPanel::CheckBox10, &TSmsFormat::IncludeSeconds},
    {&TFormatPanel::CheckBox11, &TSmsFormat::IncludeSize},
    {&TFormatPanel::CheckBox12, &TSmsFormat::IncludeSubject},
};

using TEditField = std::pair<TSettingEdit * TFormatPanel::*, std::string TSmsFormat::*>;
// The texts of SmsAlphabet; Edit8 holds digits.
constexpr TEditField SmsTextEdits[] = {
    {&TFormatPanel::Edit5, &TSmsFormat::HeaderText},
    {&TFormatPanel::Edit7, &TSmsFormat::UnreadLabel},
    {&TFormatPanel::Edit9, &TSmsFormat::NewMailLabel},
};

QCheckBox* NewCheckBox(QWidget* parent, const char* name, const char* caption, QRect place) {
    auto* box = new QCheckBox(QString::fromUtf8(caption), parent);
    box->setObjectName(name);
    box->setGeometry(place);
    return box;
}

TSettingEdit* NewEdit(QWidget* parent, const char* name, int typingLimit, QRect place) {
    auto* edit = new TSettingEdit(parent, typingLimit);
    edit->setObjectName(name);
    edit->setGeometry(place);
    // Like every text field of the window: only what data.dat can store.
    edit->setValidator(new TCp1250Validator(edit));
    return edit;
}

// A key press types characters when its text starts with a printable character or backspace.
// The other keys type nothing: Tab, Enter and Esc belong to the window, Delete and the arrows
// to the field.
bool TypesCharacters(const QString& text) {
    return !text.isEmpty() && (text.front().isPrint() || text.front() == u'\b');
}

// A paste from the keyboard (Ctrl+V, Shift+Insert and the like) is a control character for the key
// filters, which swallow it; only a paste with the mouse reaches the field unfiltered.
bool PastesFromTheKeyboard(const QKeyEvent* key) {
    return key->matches(QKeySequence::Paste);
}

QString Accepted(const QString& text, bool (*accepts)(char32_t)) {
    QList<uint> kept = text.toUcs4();
    kept.removeIf([accepts](uint c) { return !accepts(c); });
    return QString::fromUcs4(reinterpret_cast<const char32_t*>(kept.constData()), kept.size());
}

} // namespace

int ExpandedLeftEdge(int left, int screenRight) {
    return screenRight < left + ScreenEdgeMargin ? screenRight - ScreenEdgeMargin : left;
}

TFormatPanel::TFormatPanel(QWidget* form, const QLineEdit* edit1)
    : QWidget(form), form_(form), edit1_(edit1) {
    setGeometry(0, 0, ExpandedClientWidth, form_->height());
    GroupBox5 =
        MakeGroupBox(this, QString::fromUtf8("Do odesílané SMS zahrnout : "), {360, 4, 262, 162}, true);
    GroupBox5->setObjectName("GroupBox5");
    CheckBox2 = NewCheckBox(GroupBox5, "CheckBox2", "Hlavičku :", {8, 20, 73, 17});
    Edit5 = NewEdit(GroupBox5, "Edit5", 30, {77, 17, 177, 21});
    CheckBox3 = NewCheckBox(GroupBox5, "CheckBox3", "Počet nepřečtených e-mailů :", {8, 46, 157, 17});
    Edit7 = NewEdit(GroupBox5, "Edit7", 30, {168, 43, 86, 21});
    CheckBox4 = NewCheckBox(GroupBox5, "CheckBox4", "Informace o nových e-mailech :", {8, 72, 169, 17});
    Edit9 = NewEdit(GroupBox5, "Edit9", 20, {176, 69, 79, 21});
    CheckBox5 = NewCheckBox(GroupBox5, "CheckBox5", "Odesilatele", {8, 95, 163, 17});
    CheckBox6 = NewCheckBox(GroupBox5, "CheckBox6", "Datum odeslání e-mailu", {88, 95, 141, 17});
    CheckBox7 = NewCheckBox(GroupBox5, "CheckBox7", "Čas odeslání e-mailu (hod.,", {8, 116, 150, 17});
    // 43 pixels from 157: its caption needs 23 pixels beside the box, so the comma keeps its last
    // column; it still starts after the text of CheckBox7 and ends before CheckBox10.
    CheckBox9 = NewCheckBox(GroupBox5, "CheckBox9", "min.,", {157, 116, 43, 17});
    CheckBox10 = NewCheckBox(GroupBox5, "CheckBox10", "vt.)", {201, 116, 36, 17});
    CheckBox11 = NewCheckBox(GroupBox5, "CheckBox11", "Délku e-mailu", {8, 137, 89, 17});
    CheckBox12 = NewCheckBox(GroupBox5, "CheckBox12", "Předmět, max. znaků :", {96, 137, 124, 17});
    Edit8 = NewEdit(GroupBox5, "Edit8", 3, {222, 134, 28, 21});

    GroupBox6 = MakeGroupBox(this, QString::fromUtf8("Náhled na formát SMS : "), {360, 169, 201, 60}, true);
    GroupBox6->setObjectName("GroupBox6");
    ScrollBox1 = new QScrollArea(GroupBox6);
    ScrollBox1->setObjectName("ScrollBox1");
    // The preview is read, not edited: Tab never stops in it, whether the panel is shown or not.
    ScrollBox1->setFocusPolicy(Qt::NoFocus);
    ScrollBox1->setGeometry(8, 16, 185, 38);
    ScrollBox1->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    ScrollBox1->setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    ScrollBox1->viewport()->setBackgroundRole(QPalette::Base);
    ScrollBox1->viewport()->setAutoFillBackground(true);
    auto* preview = new QWidget;
    preview->setAutoFillBackground(false);
    Label13 = new QLabel(preview);
    Label13->setObjectName("Label13");
    Label13->setTextFormat(Qt::PlainText);
    Label13->move(4, 3);
    ScrollBox1->setWidget(preview);
    KeepContentsBlack(GroupBox5);
    KeepContentsBlack(GroupBox6); // the preview too, through ScrollBox1

    Button4 = new QPushButton(QString::fromUtf8("Vý&chozí"), this);
    Button4->setObjectName("Button4");
    Button4->setGeometry(566, 175, 55, 27);
    Button3 = new QPushButton(CollapsedCaption, this);
    Button3->setObjectName("Button3");
    Button3->setGeometry(209, 148, 143, 27);

    // Beneath the window's own controls, which it overlaps without drawing anything of its own.
    lower();

    for (const auto& [control, flag] : FormatControls()) {
        control->setEnabled(false);
    }
    SetTabStops(false);

    // The handlers follow every change, also those made by the program.
    const std::pair<QCheckBox*, TCheckBoxClick> clicks[] = {
        {CheckBox2, &TFormatPanelState::IncludeHeaderChanged},
        {CheckBox3, &TFormatPanelState::IncludeUnreadCountChanged},
        {CheckBox4, &TFormatPanelState::IncludeNewMailInfoChanged},
        {CheckBox7, &TFormatPanelState::IncludeHoursChanged},
        {CheckBox9, &TFormatPanelState::IncludeMinutesChanged},
        {CheckBox12, &TFormatPanelState::IncludeSubjectChanged},
    };
    for (const auto& [box, click] : clicks) {
        connect(box, &QCheckBox::toggled, this, [this, handler = click] { CheckBoxClick(handler); });
    }
    // CheckBox5Click, CheckBox6Click, CheckBox10Click, CheckBox11Click and the Change handlers of
    // the edits only refresh the preview.
    for (QCheckBox* box : {CheckBox5, CheckBox6, CheckBox10, CheckBox11}) {
        connect(box, &QCheckBox::toggled, this, &TFormatPanel::RefreshPreview);
    }
    for (QLineEdit* edit : {Edit5, Edit7, Edit9, Edit8}) {
        connect(edit, &QLineEdit::textChanged, this, &TFormatPanel::RefreshPreview);
        edit->installEventFilter(this);
    }
    connect(Button3, &QPushButton::clicked, this, &TFormatPanel::Button3Click);
    connect(Button4, &QPushButton::clicked, this, &TFormatPanel::Button4Click);
    RefreshPreview();
}

TSmsFormat TFormatPanel::Shown() const {
    TSmsFormat shown;
    for (const auto& [box, checked] : CheckBoxes) {
        shown.*checked = (this->*box)->isChecked();
    }
    for (const auto& [edit, text] : SmsTextEdits) {
        shown.*text = (this->*edit)->Value();
    }
    shown.SubjectMaxChars = Edit8->Value();
    return shown;
}

void TFormatPanel::Show(const TSmsFormat& format) {
    for (const auto& [edit, text] : SmsTextEdits) {
        (this->*edit)->ShowValue(format.*text);
    }
    Edit8->ShowValue(format.SubjectMaxChars);
    for (const auto& [box, checked] : CheckBoxes) {
        (this->*box)->setChecked(format.*checked);
    }
}

void TFormatPanel::SetDefaultFormat() {
    Show(DefaultSmsFormat());
    RefreshPreview();
}

void TFormatPanel::RefreshPreview() {
    const auto preview = PreviewText(Shown());
    if (!preview) {
        return; // a subject limit that is no number: the preview stays as it was
    }
    Label13->setText(FromCp1250(*preview));
    Label13->adjustSize();
    // The scrolled area ends with the preview, so the scroll bar reaches exactly its last letter.
    ScrollBox1->widget()->resize(Label13->geometry().right() + 1, Label13->geometry().bottom() + 1);
}

void TFormatPanel::UpdateFormatControls() {
    TFormatPanelState state = State();
    state.UpdateEnabled(edit1_->isEnabledTo(form_));
    Apply(state);
}

bool TFormatPanel::ValidateSmsFormat() {
    TFormatPanelState state = State();
    const bool result = state.ValidateSmsFormat();
    // The cleaned texts are written back whether or not anything was removed.
    for (const auto& [edit, text] : SmsTextEdits) {
        (this->*edit)->ShowValue(state.Shown.*text);
    }
    Apply(state);
    return result;
}

bool TFormatPanel::Expanded() const {
    return Button3->text() != CollapsedCaption;
}

void TFormatPanel::Expand() {
    if (Expanded()) {
        return;
    }
    Button3->setText(ExpandedCaption);
    // The frame's left edge (a window's x()) against the screen the window is on.
    const QRect screen = form_->screen()->availableGeometry();
    form_->move(ExpandedLeftEdge(form_->x(), screen.x() + screen.width()), form_->y());
    form_->setFixedWidth(ExpandedClientWidth);
}

void TFormatPanel::Button3Click() {
    if (!Expanded()) {
        Expand();
        UpdateFormatControls();
        SetTabStops(true);
    } else {
        // The panel's controls stay alive beyond the narrowed window: the focus must not stay there,
        // where it would take keys unseen.
        if (QWidget* focused = form_->focusWidget(); focused != nullptr && InPanel(focused)) {
            Button3->setFocus(Qt::OtherFocusReason);
        }
        Button3->setText(CollapsedCaption);
        form_->setFixedWidth(CollapsedClientWidth);
        UpdateFormatControls();
        SetTabStops(false);
    }
}

void TFormatPanel::Button4Click() {
    SetDefaultFormat();
}

bool TFormatPanel::eventFilter(QObject* watched, QEvent* event) {
    bool (*accepts)(char32_t) = nullptr;
    if (watched == Edit5 || watched == Edit7 || watched == Edit9) {
        accepts = AcceptsSmsTextKey;
    } else if (watched == Edit8) {
        accepts = AcceptsSubjectMaxCharsKey;
    } else {
        return false;
    }
    if (event->type() == QEvent::KeyPress) {
        const auto* key = static_cast<QKeyEvent*>(event);
        const QString text = key->text();
        return PastesFromTheKeyboard(key) || (TypesCharacters(text) && Accepted(text, accepts) != text);
    }
    if (event->type() == QEvent::InputMethod) {
        // A character composed by an input method is typed too: it reaches the field filtered.
        auto* input = static_cast<QInputMethodEvent*>(event);
        const QString kept = Accepted(input->commitString(), accepts);
        if (kept == input->commitString()) {
            return false;
        }
        QInputMethodEvent filtered(input->preeditString(), input->attributes());
        filtered.setCommitString(kept, input->replacementStart(), input->replacementLength());
        QCoreApplication::sendEvent(watched, &filtered);
        return true;
    }
    return false;
}

bool TFormatPanel::InPanel(const QWidget* widget) const {
    return widget == Button4 || GroupBox5->isAncestorOf(widget) || GroupBox6->isAncestorOf(widget);
}

void TFormatPanel::CheckBoxClick(TCheckBoxClick click) {
    TFormatPanelState state = State();
    (state.*click)();
    Apply(state);
    RefreshPreview();
}

TFormatPanelState TFormatPanel::State() const {
    TFormatPanelState state{Shown(), {}};
    for (const auto& [control, flag] : FormatControls()) {
        state.Enabled.*flag = control->isEnabledTo(form_);
    }
    return state;
}

void TFormatPanel::Apply(const TFormatPanelState& state) {
    // A changed check runs its own handler at once, which applies its part and leaves the rest.
    for (const auto& [box, checked] : CheckBoxes) {
        (this->*box)->setChecked(state.Shown.*checked);
    }
    for (const auto& [control, flag] : FormatControls()) {
        control->setEnabled(state.Enabled.*flag);
    }
}

void TFormatPanel::SetTabStops(bool on) {
    for (const auto& [control, flag] : FormatControls()) {
        control->setFocusPolicy(on ? Qt::StrongFocus : Qt::ClickFocus);
    }
}

std::array<std::pair<QWidget*, bool TFormatEnabled::*>, 15> TFormatPanel::FormatControls() const {
    return {{
        {CheckBox2, &TFormatEnabled::IncludeHeader},
        {Edit5, &TFormatEnabled::HeaderText},
        {CheckBox3, &TFormatEnabled::IncludeUnreadCount},
        {Edit7, &TFormatEnabled::UnreadLabel},
        {CheckBox4, &TFormatEnabled::IncludeNewMailInfo},
        {Edit9, &TFormatEnabled::NewMailLabel},
        {CheckBox5, &TFormatEnabled::IncludeSender},
        {CheckBox6, &TFormatEnabled::IncludeDate},
        {CheckBox7, &TFormatEnabled::IncludeHours},
        {CheckBox9, &TFormatEnabled::IncludeMinutes},
        {CheckBox10, &TFormatEnabled::IncludeSeconds},
        {CheckBox11, &TFormatEnabled::IncludeSize},
        {CheckBox12, &TFormatEnabled::IncludeSubject},
        {Edit8, &TFormatEnabled::SubjectMaxChars},
        {Button4, &TFormatEnabled::RestoreDefaults},
    }};
}
