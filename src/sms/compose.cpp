#include "sms/compose.h"

#include "sms/header_decode.h"

#include <optional>

namespace {

constexpr char SummaryFieldSeparator = '\x07';
constexpr std::size_t TimeFieldLength = 8;

// `text` without the bytes a mail header cannot carry: control characters and bytes from 0x80 up.
std::string HeaderSafeText(std::string_view text) {
    std::string kept;
    for (const char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte >= 0x20 && byte < 0x7F) {
            kept += c;
        }
    }
    return kept;
}

// The details of the new messages as they grow. Added becomes true with the first item and stays
// true for the rest of the composition, so later messages that add nothing still get their comma.
// Sender, date and time are copied from the summary line as they stand, with only the bytes left out
// that the notice's header could not carry; an item with nothing left is not added.
struct TDetails {
    std::string Text;
    bool Added = false;

    void Append(std::string_view item, bool spaced) {
        const std::string kept = HeaderSafeText(item);
        if (kept.empty()) {
            return;
        }
        if (spaced && !Text.empty()) {
            Text += ' ';
        }
        Text += kept;
        Added = true;
    }
};

// Takes the next field off `rest` when it is not empty and a separator follows it. An empty field
// or a missing separator leaves `rest` as it is, so every later field of the line stays unread.
std::optional<std::string_view> TakeField(std::string_view& rest) {
    const std::size_t end = rest.find(SummaryFieldSeparator);
    if (end == std::string_view::npos || end == 0) {
        return std::nullopt;
    }
    const std::string_view field = rest.substr(0, end);
    rest.remove_prefix(end + 1);
    return field;
}

// The address between the first "<" and the first ">" of a From value, when there is one.
std::string_view SenderAddress(std::string_view sender) {
    const std::size_t open = sender.find('<');
    const std::size_t close = sender.find('>');
    if (open == std::string_view::npos || close == std::string_view::npos || close < open + 2) {
        return {};
    }
    return sender.substr(open + 1, close - open - 1);
}

void AppendMessageDetails(std::string_view line, const TSmsFormat& format, std::size_t subjectLimit,
                          TDetails& details) {
    std::string_view rest = line;
    if (const auto sender = TakeField(rest); sender && format.IncludeSender) {
        details.Append(SenderAddress(*sender), false);
    }
    if (const auto date = TakeField(rest); date && format.IncludeDate) {
        details.Append(*date, true);
    }
    // A time field of another length is not a time; it is passed over unseen.
    if (const auto time = TakeField(rest); time && time->size() == TimeFieldLength && format.IncludeHours) {
        details.Append(TimeText(*time, format.IncludeMinutes, format.IncludeSeconds), true);
    }
    if (const auto size = TakeField(rest); size && format.IncludeSize) {
        details.Append(SizeText(*size), true);
    }
    // The message identifier is never shown; the subject is all that follows it.
    if (const auto identifier = TakeField(rest); identifier && !rest.empty() && format.IncludeSubject) {
        details.Append(DecodeHeaderText(rest).substr(0, subjectLimit), true);
    }
}

void AppendPart(std::string& text, std::string_view part) {
    if (!text.empty()) {
        text += ' ';
    }
    text += part;
}

} // namespace

std::string SizeText(std::string_view sizeField) {
    const std::size_t length = sizeField.size();
    std::string text;
    if (length <= 3) {
        text = sizeField;
    } else if (length <= 6) {
        text = std::string(sizeField.substr(0, length - 3)) + "k";
    } else {
        text = std::string(sizeField.substr(0, length - 6)) + "M";
    }
    return text + "B";
}

std::string TimeText(std::string_view timeField, bool includeMinutes, bool includeSeconds) {
    std::string text(timeField.substr(0, 2));
    if (includeMinutes) {
        text += timeField.substr(2, 3);
        if (includeSeconds) {
            text += timeField.substr(5, 3);
        }
    }
    return text + "h";
}

std::string ComposeSmsText(const TSmsFormat& format, std::size_t currentCount,
                           const std::vector<std::string>& pendingList) {
    std::string text;
    if (format.IncludeHeader) {
        text = format.HeaderText;
    }
    if (format.IncludeUnreadCount) {
        AppendPart(text, format.UnreadLabel + std::to_string(currentCount));
    }
    if (format.IncludeNewMailInfo) {
        const auto subjectLimit =
            static_cast<std::size_t>(SubjectMaxCharsValue(format.SubjectMaxChars).value_or(0));
        TDetails details;
        for (std::size_t index = pendingList.size(); index-- > 0;) {
            AppendMessageDetails(pendingList[index], format, subjectLimit, details);
            if (details.Added && index > 0) {
                details.Text += ',';
            }
        }
        if (!details.Text.empty()) {
            AppendPart(text, format.NewMailLabel + details.Text);
        }
    }
    return text;
}
