/*
 * Supplies the starting SMS format, renders a chosen format as a preview over a fixed sample
 * message, and keeps the enabled state of the panel's controls in step with the choices. The click
 * handlers read flags in Shown, which must already hold their new values, and set Enabled from
 * them. ValidateSmsFormat clears choices left with nothing to show and runs the same handlers for
 * them.
 */
#include "sms/format.h"

#include "sms/alphabet.h"
#include "sms/compose.h"

#include <algorithm>

namespace {

// Not in SmsAlphabet and no digit, so both key filters have to let it through by name.
constexpr char32_t Backspace = U'\b';

// The sample message of the preview.
constexpr std::string_view SampleCount = "4";
constexpr std::string_view SampleDate = "23.9.";
// Must keep the hh:mm:ss layout, since TimeText cuts it by position: with minutes but no seconds
// it gives "13:43h".
constexpr std::string_view SampleTime = "13:43:55";
// Five digits, so SizeText drops the last three and the preview shows "34kB".
constexpr std::string_view SampleSize = "34567";
constexpr std::string_view SampleSubject = "Odpoved na vasi nabidku";

// Appends `item` to the preview, one space after anything before it.
bool AnyDetailChosen(const TSmsFormat& format) {
    // Minutes and seconds do not count here, because they only extend the hours and show nothing
    // alone.
    return format.IncludeSender || format.IncludeDate || format.IncludeHours || format.IncludeSize ||
           format.IncludeSubject;
}

} // namespace

TSmsFormat DefaultSmsFormat() {
    TSmsFormat format;
    format.IncludeHeader = true;
    format.HeaderText = "Pipster";
    format.IncludeUnreadCount = true;
    format.UnreadLabel = "Neprectene:";
    format.IncludeNewMailInfo = true;
    format.NewMailLabel = "Nove od:";
    format.IncludeSender = true;
    format.IncludeDate = true;
    format.IncludeHours = true;
    format.IncludeMinutes = true;
    format.IncludeSeconds = false;
    format.IncludeSize = true;
    format.IncludeSubject = true;
    format.SubjectMaxChars = "20";
    return format;
}

// An empty string means nothing was chosen; nullopt means the subject is chosen within the
// new-mail part but its limit is no number.
std::optional<std::string> PreviewText(const TSmsFormat& shown) {
    std::string preview;
    if (shown.IncludeHeader && !shown.HeaderText.empty()) {
        preview = shown.HeaderText;
    }
    if (shown.IncludeUnreadCount) {
        AppendPart(preview, shown.UnreadLabel + std::string(SampleCount));
    }
    if (shown.IncludeNewMailInfo) {
        AppendPart(preview, shown.NewMailLabel);
        if (shown.IncludeSender) {
            AppendPart(preview, SampleSender);
        }
        if (shown.IncludeDate) {
            AppendPart(preview, SampleDate);
        }
        if (shown.IncludeHours) {
            AppendPart(preview, TimeText(SampleTime, shown.IncludeMinutes, shown.IncludeSeconds));
        }
        if (shown.IncludeSize) {
            AppendPart(preview, SizeText(SampleSize));
        }
        if (shown.IncludeSubject) {
            // An empty limit shows no subject; one that is no number gives no preview at all.
            const auto limit = shown.SubjectMaxChars.empty() ? std::optional<int>(0)
                                                             : SubjectMaxCharsValue(shown.SubjectMaxChars);
            if (!limit) {
                return std::nullopt;
            }
            // With the default limit of 20 the 23-character sample becomes "Odpoved na vasi nabi".
            AppendPart(preview, SampleSubject.substr(
                                    0, std::min(static_cast<std::size_t>(*limit), SampleSubject.size())));
        }
    }
    return preview;
}

void TFormatPanelState::CheckBox2Click() {
    Enabled.Edit5 = Shown.IncludeHeader;
}

void TFormatPanelState::CheckBox3Click() {
    Enabled.Edit7 = Shown.IncludeUnreadCount;
}

void TFormatPanelState::CheckBox4Click() {
    const bool on = Shown.IncludeNewMailInfo;
    Enabled.Edit9 = Enabled.CheckBox5 = Enabled.CheckBox6 = Enabled.CheckBox7 = Enabled.CheckBox11 =
        Enabled.CheckBox12 = on;
    if (on) {
        // Turning on keeps the enabled state of the controls whose own condition fails.
        if (Shown.IncludeHours) {
            Enabled.CheckBox9 = true;
            if (Shown.IncludeMinutes) {
                Enabled.CheckBox10 = true;
            }
        }
        if (Shown.IncludeSubject) {
            Enabled.Edit8 = true;
        }
    } else {
        Enabled.CheckBox9 = Enabled.CheckBox10 = Enabled.Edit8 = false;
    }
}

void TFormatPanelState::CheckBox7Click() {
    // Seconds become choosable with the hours even while minutes are off; the preview ignores them
    // then, and ValidateSmsFormat unchecks them.
    Enabled.CheckBox9 = Enabled.CheckBox10 = Shown.IncludeHours;
}

void TFormatPanelState::CheckBox9Click() {
    // Unlike the other click handlers this one also changes Shown: seconds cannot stay chosen once
    // minutes are off.
    if (Shown.IncludeMinutes) {
        Enabled.CheckBox10 = true;
    } else {
        Shown.IncludeSeconds = false;
        Enabled.CheckBox10 = false;
    }
}

void TFormatPanelState::CheckBox12Click() {
    Enabled.Edit8 = Shown.IncludeSubject;
}

void TFormatPanelState::UpdateFormatControls(bool editable) {
    Enabled.CheckBox2 = Enabled.CheckBox3 = Enabled.CheckBox4 = Enabled.Button4 = editable;
    if (!editable) {
        Enabled.CheckBox5 = Enabled.CheckBox6 = Enabled.CheckBox7 = Enabled.CheckBox11 = Enabled.CheckBox12 =
            Enabled.Edit5 = Enabled.Edit7 = Enabled.Edit8 = Enabled.Edit9 = Enabled.CheckBox9 =
                Enabled.CheckBox10 = false;
        return;
    }
    // From here controls are only switched on, so one that is already enabled stays so. After a
    // call with `editable` false everything starts disabled and Shown alone decides: hours without
    // minutes then enable CheckBox9 but not CheckBox10.
    Enabled.Edit5 = Enabled.Edit5 || Shown.IncludeHeader;
    Enabled.Edit7 = Enabled.Edit7 || Shown.IncludeUnreadCount;
    if (Shown.IncludeNewMailInfo) {
        Enabled.Edit9 = Enabled.CheckBox7 = true;
        Enabled.CheckBox9 = Enabled.CheckBox9 || Shown.IncludeHours;
        Enabled.CheckBox10 = Enabled.CheckBox10 || (Shown.IncludeHours && Shown.IncludeMinutes);
        Enabled.CheckBox5 = Enabled.CheckBox6 = Enabled.CheckBox11 = Enabled.CheckBox12 = true;
        Enabled.Edit8 = Enabled.Edit8 || Shown.IncludeSubject;
    }
}

bool TFormatPanelState::ValidateSmsFormat() {
    // Unchecking runs the box's click handler, as a change of the control would.
    const auto uncheck = [this](bool& check, void (TFormatPanelState::*click)()) {
        // The handler runs only when the box was really checked, so the callers disable the
        // matching edit field themselves beforehand.
        if (check) {
            check = false;
            if (click != nullptr) {
                (this->*click)();
            }
        }
    };
    Shown.HeaderText = FilterSmsText(Shown.HeaderText);
    if (Shown.HeaderText.empty()) {
        Enabled.Edit5 = false;
        uncheck(Shown.IncludeHeader, &TFormatPanelState::CheckBox2Click);
    }
    Shown.UnreadLabel = FilterSmsText(Shown.UnreadLabel);
    if (Shown.UnreadLabel.empty()) {
        Enabled.Edit7 = false;
        uncheck(Shown.IncludeUnreadCount, &TFormatPanelState::CheckBox3Click);
    }
    // An empty label unchecks nothing here, as the details can stand without it.
    Shown.NewMailLabel = FilterSmsText(Shown.NewMailLabel);
    // Empty, non-numeric and zero limits all count as 0 and drop the subject.
    if (SubjectMaxCharsValue(Shown.SubjectMaxChars).value_or(0) < 1) {
        Enabled.Edit8 = false;
        uncheck(Shown.IncludeSubject, &TFormatPanelState::CheckBox12Click);
    }
    if (!Shown.IncludeMinutes) {
        // No handler is needed, as no control's enabled state depends on the seconds.
        uncheck(Shown.IncludeSeconds, nullptr);
    }
    // Has to follow the subject check: if the subject was the only detail and its limit is "0", it
    // has just been unchecked, and the new-mail part must go too.
    if (!AnyDetailChosen(Shown)) {
        uncheck(Shown.IncludeNewMailInfo, &TFormatPanelState::CheckBox4Click);
    }
    return Shown.IncludeHeader || Shown.IncludeUnreadCount || Shown.IncludeNewMailInfo;
}

bool AcceptsSmsTextKey(char32_t key) {
    // The range test comes before the cast, which would otherwise cut U+0141 down to 0x41 and
    // accept it as "A".
    return key == Backspace || (key < 0x80 && InSmsAlphabet(static_cast<char>(key)));
}

bool AcceptsSubjectMaxCharsKey(char32_t key) {
    // Judges single keys only, so "0" can be typed; ValidateSmsFormat deals with the finished
    // number.
    return key == Backspace || (key >= '0' && key <= '9');
}
