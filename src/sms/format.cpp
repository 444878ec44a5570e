#include "sms/format.h"

#include "sms/alphabet.h"
#include "sms/compose.h"

#include <algorithm>

namespace {

constexpr char Backspace = '\b';

// The sample message of the preview.
constexpr std::string_view SampleCount = "4";
constexpr std::string_view SampleDate = "23.9.";
constexpr std::string_view SampleTime = "13:43:55";
constexpr std::string_view SampleSize = "34567";
constexpr std::string_view SampleSubject = "Odpoved na vasi nabidku";

// Appends `item` to the preview, one space after anything before it.
void Separate(std::string& preview, std::string_view item) {
    if (!preview.empty()) {
        preview += ' ';
    }
    preview += item;
}

bool AnyDetailChosen(const TSmsFormat& format) {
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

std::string PreviewText(const TSmsFormat& shown) {
    std::string preview;
    if (shown.IncludeHeader && !shown.HeaderText.empty()) {
        preview = shown.HeaderText;
    }
    if (shown.IncludeUnreadCount) {
        Separate(preview, shown.UnreadLabel + std::string(SampleCount));
    }
    if (shown.IncludeNewMailInfo) {
        Separate(preview, shown.NewMailLabel);
        if (shown.IncludeSender) {
            Separate(preview, SampleSender);
        }
        if (shown.IncludeDate) {
            Separate(preview, SampleDate);
        }
        if (shown.IncludeHours) {
            Separate(preview, TimeText(SampleTime, shown.IncludeMinutes, shown.IncludeSeconds));
        }
        if (shown.IncludeSize) {
            Separate(preview, SizeText(SampleSize));
        }
        if (shown.IncludeSubject) {
            // A limit that is no number shows no subject; ValidateSmsFormat switches it off later.
            const auto limit =
                static_cast<std::size_t>(SubjectMaxCharsValue(shown.SubjectMaxChars).value_or(0));
            Separate(preview, SampleSubject.substr(0, std::min(limit, SampleSubject.size())));
        }
    }
    return preview;
}

TFormatControlsEnabled FormatControlsEnabled(const TSmsFormat& shown, bool editable) {
    const bool details = editable && shown.IncludeNewMailInfo;
    TFormatControlsEnabled enabled;
    enabled.CheckBox2 = editable;
    enabled.Edit5 = editable && shown.IncludeHeader;
    enabled.CheckBox3 = editable;
    enabled.Edit7 = editable && shown.IncludeUnreadCount;
    enabled.CheckBox4 = editable;
    enabled.Edit9 = details;
    enabled.CheckBox5 = details;
    enabled.CheckBox6 = details;
    enabled.CheckBox7 = details;
    enabled.CheckBox9 = details && shown.IncludeHours;
    enabled.CheckBox10 = details && shown.IncludeHours && shown.IncludeMinutes;
    enabled.CheckBox11 = details;
    enabled.CheckBox12 = details;
    enabled.Edit8 = details && shown.IncludeSubject;
    enabled.Button4 = editable;
    return enabled;
}

void UncheckSecondsWithoutMinutes(TSmsFormat& shown) {
    if (!shown.IncludeMinutes) {
        shown.IncludeSeconds = false;
    }
}

bool AcceptsSmsTextKey(char key) {
    return key == Backspace || InSmsAlphabet(key);
}

bool AcceptsSubjectMaxCharsKey(char key) {
    return key == Backspace || (key >= '0' && key <= '9');
}

bool ValidateSmsFormat(TSmsFormat& shown) {
    shown.HeaderText = FilterSmsText(shown.HeaderText);
    if (shown.HeaderText.empty()) {
        shown.IncludeHeader = false;
    }
    shown.UnreadLabel = FilterSmsText(shown.UnreadLabel);
    if (shown.UnreadLabel.empty()) {
        shown.IncludeUnreadCount = false;
    }
    shown.NewMailLabel = FilterSmsText(shown.NewMailLabel);
    if (SubjectMaxCharsValue(shown.SubjectMaxChars).value_or(0) < 1) {
        shown.IncludeSubject = false;
    }
    UncheckSecondsWithoutMinutes(shown);
    if (!AnyDetailChosen(shown)) {
        shown.IncludeNewMailInfo = false;
    }
    return shown.IncludeHeader || shown.IncludeUnreadCount || shown.IncludeNewMailInfo;
}
