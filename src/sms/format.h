#pragma once

#include "sms/sms_format.h"

#include <string>
#include <string_view>

// The rules of the format panel, free of widgets. The window keeps the controls and describes
// them to these functions as a TSmsFormat: each Include flag is the checked state of its check box
// (CheckBox2 to CheckBox12), each text the text of its edit field (Edit5, Edit7, Edit9, Edit8).
// After every change of a check or a text the window shows PreviewText in Label13 and applies
// FormatControlsEnabled; when CheckBox9 changes it first applies UncheckSecondsWithoutMinutes.

// The sender address the preview shows for its one sample message.
inline constexpr std::string_view SampleSender = "jan.novak@example.com";

// The format that SetDefaultFormat (and Button4) put into the panel.
TSmsFormat DefaultSmsFormat();

// The preview line for the panel as `shown`: one sample message, spaced for reading rather than
// as the SMS itself is spaced.
std::string PreviewText(const TSmsFormat& shown);

// The enabled state of each format control. A control is enabled only while the settings are
// editable and every check it depends on is checked, so a detail never looks choosable while
// its part is off.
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
};

// `editable`: the settings may be changed now (the POP3 server field is enabled).
TFormatControlsEnabled FormatControlsEnabled(const TSmsFormat& shown, bool editable);

// Seconds are never shown without minutes, so CheckBox10 is unchecked when CheckBox9 is not.
void UncheckSecondsWithoutMinutes(TSmsFormat& shown);

// Whether a key typed into Edit5, Edit7 or Edit9 reaches the field: backspace and SmsAlphabet.
bool AcceptsSmsTextKey(char key);

// Whether a key typed into Edit8 reaches the field: backspace and the decimal digits.
bool AcceptsSubjectMaxCharsKey(char key);

// Readies the panel for watching: cleans the texts to SmsAlphabet (pasted text bypasses the key
// filters) and switches off every part and detail that cannot give text. True when the SMS
// still has a part to show; false means it would be empty and watching must not start.
bool ValidateSmsFormat(TSmsFormat& shown);
