#pragma once

#include <QLineEdit>
#include <QString>

#include <string>
#include <string_view>

// A single-line edit field that edits one text setting (Windows-1250 bytes). The program's value is shown
// whole and given back byte for byte as long as the user leaves the field as it was shown, also where the
// field cannot show it: a line edit has no CR or LF and cuts a text to its maximum length. The typing limit
// applies to what the user types and pastes only: a longer value shown by the program stays whole, and the
// field takes no more characters until the user has shortened it below the limit.
class TSettingEdit : public QLineEdit {
    Q_OBJECT

public:
    // `typingLimit`: the most characters the user can type in; QLineEdit's own limit by default.
    explicit TSettingEdit(QWidget* parent, int typingLimit = 32767);

    // Shows `value` and holds it.
    void ShowValue(std::string_view value);
    // The held value while the field shows what ShowValue put there; what the user left there otherwise.
    std::string Value() const;

    int TypingLimit() const { return typingLimit_; }

private:
    // After the user has shortened a text longer than the typing limit: the room to type grows no more.
    void FollowEditing();

    int typingLimit_;
    std::string value_;
    QString shown_;
};
