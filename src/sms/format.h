#pragma once

#include "sms/sms_format.h"

#include <optional>
#include <string>
#include <string_view>

// The rules of the format panel, free of widgets, in the names of the format's fields: the window
// describes its panel to these functions as a TSmsFormat (each Include flag checked or not, each
// text as typed) and which of those fields may be edited now. After every change of a flag or a
// text the window shows PreviewText.

// The sender address the preview shows for its one sample message.
inline constexpr std::string_view SampleSender = "jan.novak@example.com";

// The format that SetDefaultFormat (and the way back to the defaults) put into the panel.
TSmsFormat DefaultSmsFormat();

// The preview line for the panel as `shown`: one sample message, spaced for reading rather than
// as the SMS itself is spaced. Nothing when the subject is shown and its limit is neither empty nor a
// number (pasted text passes no key filter): the panel then keeps the preview it showed before.
std::optional<std::string> PreviewText(const TSmsFormat& shown);

// Which fields of the format may be edited now, and whether the way back to the defaults may be
// taken.
struct TFormatEnabled {
    bool IncludeHeader = false;
    bool HeaderText = false;
    bool IncludeUnreadCount = false;
    bool UnreadLabel = false;
    bool IncludeNewMailInfo = false;
    bool NewMailLabel = false;
    bool IncludeSender = false;
    bool IncludeDate = false;
    bool IncludeHours = false;
    bool IncludeMinutes = false;
    bool IncludeSeconds = false;
    bool IncludeSize = false;
    bool IncludeSubject = false;
    bool SubjectMaxChars = false;
    bool RestoreDefaults = false;

    bool operator==(const TFormatEnabled&) const = default;
};

// The panel as its handlers see it: the format shown and which of its fields are enabled. The
// enabling follows the history of the changes, not only the present flags (a field whose
// condition fails keeps its state), so the handlers change a state rather than compute one.
struct TFormatPanelState {
    TSmsFormat Shown;
    TFormatEnabled Enabled;

    // What follows a change of each flag, by the user or by the program. A change of IncludeSender,
    // IncludeDate, IncludeSeconds or IncludeSize changes nothing else.
    void IncludeHeaderChanged();
    void IncludeUnreadCountChanged();
    void IncludeNewMailInfoChanged();
    void IncludeHoursChanged();
    void IncludeMinutesChanged();
    void IncludeSubjectChanged();

    // Follows the edit state (`editable`: the POP3 server field is enabled): while editable it
    // enables what the flags allow and disables nothing; otherwise it disables every field.
    void UpdateEnabled(bool editable);

    // Readies the panel for watching: cleans the texts to SmsAlphabet (pasted text bypasses the
    // key filters) and switches off every part and detail that cannot give text, running the
    // handler of each flag it clears. True when the SMS still has a part to show;
    // false means it would be empty and watching must not start.
    bool ValidateSmsFormat();
};

// Whether a character typed into HeaderText, UnreadLabel or NewMailLabel reaches the field: backspace
// and SmsAlphabet.
bool AcceptsSmsTextKey(char32_t key);

// Whether a character typed into SubjectMaxChars reaches the field: backspace and the decimal digits.
bool AcceptsSubjectMaxCharsKey(char32_t key);
