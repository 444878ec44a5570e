#include "sms/compose.h"

#include "sms/header_decode.h"
#include "sms/sender_address.h"
#include "summary/summary_line_format.h"

#include <optional>

namespace {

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

// The fields of a line that are read: each one before the subject only while it and every field before it
// are filled and closed by a separator, the subject only after them all and only when it is filled. An
// empty field or a missing separator leaves every later field of the line unread.
class TReadableFields {
public:
    explicit TReadableFields(std::string_view line) : fields_(SplitSummaryLine(line)) {
        while (readable_ < SummaryFieldCount && Readable(static_cast<TSummaryField>(readable_)))
            ++readable_;
    }

    std::optional<std::string_view> operator[](TSummaryField field) const {
        if (static_cast<std::size_t>(field) >= readable_) {
            return std::nullopt;
        }
        return fields_[field];
    }

private:
    bool Readable(TSummaryField field) const {
        const bool ended = field == TSummaryField::Subject ? fields_.Has(field) : fields_.Closed(field);
        return ended && !fields_[field].empty();
    }

    TSummaryFields fields_;
    std::size_t readable_ = 0;
};

void AppendMessageDetails(std::string_view line, const TSmsFormat& format, std::size_t subjectLimit,
                          TDetails& details) {
    const TReadableFields fields(line);
    if (const auto sender = fields[TSummaryField::Sender]; sender && format.IncludeSender) {
        details.Append(SenderAddress(*sender), false);
    }
    if (const auto date = fields[TSummaryField::Date]; date && format.IncludeDate) {
        details.Append(*date, true);
    }
    // A time field of another length is not a time; it is passed over unseen.
    if (const auto time = fields[TSummaryField::Time];
        time && time->size() == SummaryTimeLength && format.IncludeHours) {
        details.Append(TimeText(*time, format.IncludeMinutes, format.IncludeSeconds), true);
    }
    if (const auto size = fields[TSummaryField::Size]; size && format.IncludeSize) {
        details.Append(SizeText(*size), true);
    }
    // The message identifier is never shown.
    if (const auto subject = fields[TSummaryField::Subject]; subject && format.IncludeSubject) {
        details.Append(DecodeHeaderText(*subject).substr(0, subjectLimit), true);
    }
}

} // namespace

void AppendPart(std::string& text, std::string_view part) {
    if (!text.empty()) {
        text += ' ';
    }
    text += part;
}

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
