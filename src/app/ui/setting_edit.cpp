#include "app/ui/setting_edit.h"

#include "app/ui/cp1250.h"

#include <algorithm>

TSettingEdit::TSettingEdit(QWidget* parent, int typingLimit) : QLineEdit(parent), typingLimit_(typingLimit) {
    setMaxLength(typingLimit_);
    connect(this, &QLineEdit::textEdited, this, &TSettingEdit::FollowEditing);
}

void TSettingEdit::ShowValue(std::string_view value) {
    const QString text = FromCp1250(value);
    setMaxLength(std::max(typingLimit_, static_cast<int>(text.size())));
    setText(text);
    value_ = value;
    shown_ = this->text(); // as the field shows it, after what it drops
}

std::string TSettingEdit::Value() const {
    return text() == shown_ ? value_ : ToCp1250(text());
}

void TSettingEdit::FollowEditing() {
    const int room = std::max(typingLimit_, static_cast<int>(text().size()));
    if (room < maxLength()) {
        // Setting the maximum sets the text anew, which would put the cursor at its end.
        const int cursor = cursorPosition();
        setMaxLength(room);
        setCursorPosition(cursor);
    }
}
