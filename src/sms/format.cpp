/*
 * Holds the behaviour of the SMS format panel: its default values, the sample line it previews,
 * which fields are enabled, and the checks before watching starts. The preview builds its text
 * with the same part, time and size helpers that compose.h declares. The change handlers read
 * flags already stored in Shown and adjust Enabled, so a flag must be written before its handler
 * runs. UpdateEnabled then layers the edit state on top, and ValidateSmsFormat clears flags
 * through the same handlers so that both halves of the state stay in step.
 */
#include "sms/format.h"

#include "sms/alphabet.h"
#include "sms/compose.h"

#include <algorithm>

namespace {

constexpr char32_t Backspace = U'\b';

// The sample message of the preview.
constexpr std::string_view SampleCount = "4";
constexpr std::string_view SampleDate = "23.9.";
constexpr std::string_view SampleTime = "13:43:55";
constexpr std::string_view SampleSize = "34567";
// 23 characters, so the default limit of 20 visibly cuts it to "Odpoved na vasi nabi". Being plain
// ASCII, it can be cut by bytes.
constexpr std::string_view SampleSubject = "Odpoved na vasi nabidku";

// Appends `item` to the preview, one space after anything before it.
bool AnyDetailChosen(const TSmsFormat& format) {
    // Minutes and seconds are not counted, because they appear only as part of the hours.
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

std::optional<std::string> PreviewText(const TSmsFormat& shown) {
    std::string preview;
    if (shown.IncludeHeader && !shown.HeaderText.empty()) {
        preview = shown.HeaderText;
    }
    if (shown.IncludeUnreadCount) {
        // Label and count form one part with no space between them: the defaults give
        // "Neprectene:4".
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
            // Reached only with both the new mail part and the subject on, so a bad limit behind
            // an unchecked subject does not block the preview. The text built so far is discarded.
            if (!limit) {
                return std::nullopt;
            }
            AppendPart(preview, SampleSubject.substr(
                                    0, std::min(static_cast<std::size_t>(*limit), SampleSubject.size())));
        }
    }
    return preview;
}

void TFormatPanelState::IncludeHeaderChanged() {
    Enabled.HeaderText = Shown.IncludeHeader;
}

void TFormatPanelState::IncludeUnreadCountChanged() {
    Enabled.UnreadLabel = Shown.IncludeUnreadCount;
}

void TFormatPanelState::IncludeNewMailInfoChanged() {
    const bool on = Shown.IncludeNewMailInfo;
    // Only Enabled changes here; the detail flags in Shown keep their values, so switching the
    // part on again brings back the earlier choice.
    Enabled.NewMailLabel = Enabled.IncludeSender = Enabled.IncludeDate = Enabled.IncludeHours =
        Enabled.IncludeSize = Enabled.IncludeSubject = on;
    if (on) {
        // Turning on keeps the enabled state of the fields whose own condition fails.
        if (Shown.IncludeHours) {
            Enabled.IncludeMinutes = true;
            if (Shown.IncludeMinutes) {
                Enabled.IncludeSeconds = true;
            }
        }
        if (Shown.IncludeSubject) {
            Enabled.SubjectMaxChars = true;
        }
    } else {
        // These three depend on a detail flag as well, and that flag may still be set, so they
        // have to be disabled explicitly.
        Enabled.IncludeMinutes = Enabled.IncludeSeconds = Enabled.SubjectMaxChars = false;
    }
}

void TFormatPanelState::IncludeHoursChanged() {
    // Seconds become choosable with the hours even while minutes are off; the preview ignores them
    // then, and ValidateSmsFormat unchecks them.
    Enabled.IncludeMinutes = Enabled.IncludeSeconds = Shown.IncludeHours;
}

void TFormatPanelState::IncludeMinutesChanged() {
    if (Shown.IncludeMinutes) {
        Enabled.IncludeSeconds = true;
    } else {
        // Cleared directly, since no other field depends on the seconds. Checking minutes again
        // enables the seconds but does not check them.
        Shown.IncludeSeconds = false;
        Enabled.IncludeSeconds = false;
    }
}

void TFormatPanelState::IncludeSubjectChanged() {
    Enabled.SubjectMaxChars = Shown.IncludeSubject;
}

void TFormatPanelState::UpdateEnabled(bool editable) {
    Enabled.IncludeHeader = Enabled.IncludeUnreadCount = Enabled.IncludeNewMailInfo =
        Enabled.RestoreDefaults = editable;
    // Locking erases the history that the ORs below preserve. With hours on and minutes off,
    // seconds enabled by IncludeHoursChanged survive repeated calls with true, but after a call
    // with false and then true they are disabled, because only the flags count then.
    if (!editable) {
        Enabled.IncludeSender = Enabled.IncludeDate = Enabled.IncludeHours = Enabled.IncludeSize =
            Enabled.IncludeSubject = Enabled.HeaderText = Enabled.UnreadLabel = Enabled.SubjectMaxChars =
                Enabled.NewMailLabel = Enabled.IncludeMinutes = Enabled.IncludeSeconds = false;
        return;
    }
    Enabled.HeaderText = Enabled.HeaderText || Shown.IncludeHeader;
    Enabled.UnreadLabel = Enabled.UnreadLabel || Shown.IncludeUnreadCount;
    // With the part off, the detail fields are left exactly as they were.
    if (Shown.IncludeNewMailInfo) {
        Enabled.NewMailLabel = Enabled.IncludeHours = true;
        Enabled.IncludeMinutes = Enabled.IncludeMinutes || Shown.IncludeHours;
        Enabled.IncludeSeconds = Enabled.IncludeSeconds || (Shown.IncludeHours && Shown.IncludeMinutes);
        Enabled.IncludeSender = Enabled.IncludeDate = Enabled.IncludeSize = Enabled.IncludeSubject = true;
        Enabled.SubjectMaxChars = Enabled.SubjectMaxChars || Shown.IncludeSubject;
    }
}

bool TFormatPanelState::ValidateSmsFormat() {
    // Switching a part off runs its handler, as any change of it does.
    const auto uncheck = [this](bool& check, void (TFormatPanelState::*changed)()) {
        if (check) {
            // Cleared before the handler runs, because the handler reads the flag from Shown.
            check = false;
            if (changed != nullptr) {
                (this->*changed)();
            }
        }
    };
    Shown.HeaderText = FilterSmsText(Shown.HeaderText);
    if (Shown.HeaderText.empty()) {
        // Done outside uncheck, which does nothing when the flag is already off; the field is
        // disabled either way.
        Enabled.HeaderText = false;
        uncheck(Shown.IncludeHeader, &TFormatPanelState::IncludeHeaderChanged);
    }
    Shown.UnreadLabel = FilterSmsText(Shown.UnreadLabel);
    if (Shown.UnreadLabel.empty()) {
        Enabled.UnreadLabel = false;
        uncheck(Shown.IncludeUnreadCount, &TFormatPanelState::IncludeUnreadCountChanged);
    }
    // An empty label switches nothing off, as the details can still give text without it.
    Shown.NewMailLabel = FilterSmsText(Shown.NewMailLabel);
    // An empty limit, one that is no number and "0" all count as no subject.
    if (SubjectMaxCharsValue(Shown.SubjectMaxChars).value_or(0) < 1) {
        Enabled.SubjectMaxChars = false;
        uncheck(Shown.IncludeSubject, &TFormatPanelState::IncludeSubjectChanged);
    }
    if (!Shown.IncludeMinutes) {
        uncheck(Shown.IncludeSeconds, nullptr);
    }
    // Must follow the subject check: if the subject is the only detail and its limit is "0", it
    // has just been cleared, and the whole new mail part goes with it.
    if (!AnyDetailChosen(Shown)) {
        uncheck(Shown.IncludeNewMailInfo, &TFormatPanelState::IncludeNewMailInfoChanged);
    }
    return Shown.IncludeHeader || Shown.IncludeUnreadCount || Shown.IncludeNewMailInfo;
}

bool AcceptsSmsTextKey(char32_t key) {
    // The range test comes before the narrowing cast; without it U+0141 would typically shrink to
    // 0x41 and pass as "A".
    return key == Backspace || (key < 0x80 && InSmsAlphabet(static_cast<char>(key)));
}

bool AcceptsSubjectMaxCharsKey(char32_t key) {
    return key == Backspace || (key >= '0' && key <= '9');
}
