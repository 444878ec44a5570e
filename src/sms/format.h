#pragma once

#include "sms/sms_format.h"

#include <optional>
#include <string>
#include <string_view>

// The rules of the format panel, free of widgets. The window keeps the controls and describes
// them to these functions: each Include flag of a TSmsFormat is the checked state of its check
// box (CheckBox2 to CheckBox12), each text the text of its edit field (Edit5, Edit7, Edit9, Edit8).
// After every change of a check or a text the window shows PreviewText in Label13.

// The sender address the preview shows for its one sample message.
inline constexpr std::string_view SampleSender = "jan.novak@example.com";

// The format that SetDefaultFormat (and Button4) put into the panel.
TSmsFormat DefaultSmsFormat();

// The preview line for the panel as `shown`: one sample message, spaced for reading rather than
// as the SMS itself is spaced. Nothing when the subject is shown and its limit is neither empty nor a
// number (text pasted into Edit8): the panel then keeps the preview it showed before.
std::optional<std::string> PreviewText(const TSmsFormat& shown);

// The enabled state of each format control.
struct TFormatControlsEnabled {
    bool CheckBox2 = false;  // IncludeHeader
    bool Edit5 = false;      // HeaderText
    bool CheckBox3 = false;  // IncludeUnreadCount
    bool Edit7 = false;      // UnreadLabel
    bool CheckBox4 = false;  // IncludeNewMailInfo
    bool Edit9 = false;      // NewMailLabel
    bool CheckBox5 = false;  // IncludeSender
    bool CheckBox6 = false;  // IncludeDate
    bool CheckBox7 = false;  // IncludeHours
    bool CheckBox9 = false;  // IncludeMinutes
    bool CheckBox10 = false; // IncludeSeconds
    bool CheckBox11 = false; // IncludeSize
    bool CheckBox12 = false; // IncludeSubject
    bool Edit8 = false;      // SubjectMaxChars
    bool Button4 = false;    // back to the defaults

    bool operator==(const TFormatControlsEnabled&) const = default;
};

// The panel as its handlers see it: what the controls show and which of them are enabled. The
// enabling follows the history of the clicks, not only the present checks (a control whose
// condition fails keeps its state), so the handlers change a state rather than compute one.
struct TFormatPanelState {
    TSmsFormat Shown;
    TFormatControlsEnabled Enabled;

    // What the click handler of each check box does after its check changed, by the user or by
    // the program. The handlers of CheckBox5, CheckBox6, CheckBox10 and CheckBox11 change nothing.
    void CheckBox2Click();
    void CheckBox3Click();
    void CheckBox4Click();
    void CheckBox7Click();
    void CheckBox9Click();
    void CheckBox12Click();

    // Follows the edit state (`editable`: the POP3 server field is enabled): while editable it
    // enables what the checks allow and disables nothing; otherwise it disables every control.
    void UpdateFormatControls(bool editable);

    // Readies the panel for watching: cleans the texts to SmsAlphabet (pasted text bypasses the
    // key filters) and switches off every part and detail that cannot give text, running the
    // click handlers of the check boxes it unchecks. True when the SMS still has a part to show;
    // false means it would be empty and watching must not start.
    bool ValidateSmsFormat();
};

// Whether a character typed into Edit5, Edit7 or Edit9 reaches the field: backspace and SmsAlphabet.
bool AcceptsSmsTextKey(char32_t key);

// Whether a character typed into Edit8 reaches the field: backspace and the decimal digits.
bool AcceptsSubjectMaxCharsKey(char32_t key);
