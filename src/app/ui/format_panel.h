#pragma once

#include "app/ui/setting_edit.h"
#include "sms/format.h"
#include "sms/sms_format.h"

#include <QWidget>

#include <array>
#include <utility>

class QCheckBox;
class QEvent;
class QGroupBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QScrollArea;

// The format panel of the main window: the controls that edit the SMS format, the preview, the
// defaults button and the button that widens the window to show the panel and narrows it again.
// The panel is a child of the window that covers its client area beneath the window's own controls,
// so that its controls keep the window's coordinates; it draws nothing but its controls. The rules live in
// TFormatPanelState; this class reads the controls into it and applies the result.
class TFormatPanel : public QWidget {
    Q_OBJECT

public:
    // Creates the panel and its controls on `form`, unchecked, disabled, no tab stops, the panel collapsed.
    // The settings count as editable while `edit1` (the POP3 server field) is enabled.
    TFormatPanel(QWidget* form, const QLineEdit* edit1);

    // The format as the controls show it; texts are Windows-1250 bytes.
    TSmsFormat Shown() const;
    // Puts a format into the controls; the handlers follow as for any change.
    void Show(const TSmsFormat& format);

    void SetDefaultFormat();
    void RefreshPreview();
    void UpdateFormatControls();
    bool ValidateSmsFormat();

    bool Expanded() const;
    // Widens the window to show the panel, moving it left when it would reach the screen's right edge;
    // does nothing while the panel is shown. The Start handler opens the panel this way after a failed
    // format check: tab stops stay as they are.
    void Expand();
    void Button3Click();
    void Button4Click();

    QGroupBox* GroupBox5;
    QCheckBox* CheckBox2;
    TSettingEdit* Edit5;
    QCheckBox* CheckBox3;
    TSettingEdit* Edit7;
    QCheckBox* CheckBox4;
    TSettingEdit* Edit9;
    QCheckBox* CheckBox5;
    QCheckBox* CheckBox6;
    QCheckBox* CheckBox7;
    QCheckBox* CheckBox9;
    QCheckBox* CheckBox10;
    QCheckBox* CheckBox11;
    QCheckBox* CheckBox12;
    TSettingEdit* Edit8;
    QGroupBox* GroupBox6;
    QScrollArea* ScrollBox1;
    QLabel* Label13;
    QPushButton* Button3;
    QPushButton* Button4;

protected:
    // The key filters Edit5KeyPress, Edit7KeyPress, Edit9KeyPress and Edit8KeyPress.
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    using TCheckBoxClick = void (TFormatPanelState::*)();

    // Runs a click handler of TFormatPanelState on the controls and refreshes the preview.
    void CheckBoxClick(TCheckBoxClick click);
    TFormatPanelState State() const;
    // Puts the checks and the enabled states of `state` into the controls; the texts stay.
    void Apply(const TFormatPanelState& state);
    void SetTabStops(bool on);
    // The controls beyond the narrow window: the two group boxes with their contents and Button4.
    bool InPanel(const QWidget* widget) const;
    std::array<std::pair<QWidget*, bool TFormatEnabled::*>, 15> FormatControls() const;

    QWidget* form_;
    const QLineEdit* edit1_;
};

// The left edge of the widened window: moved left so that the window and a margin of 5 pixels (637
// in all) end before `screenRight`, the right edge of the screen's available area.
int ExpandedLeftEdge(int left, int screenRight);
