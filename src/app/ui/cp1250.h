#pragma once

#include <QString>
#include <QValidator>

#include <string>
#include <string_view>

// The GUI edge of the Windows-1250 byte strings that the settings, the SMS text and the protocols hold.

// The Windows-1250 bytes of `text`; a character the code page cannot hold becomes '?'.
std::string ToCp1250(const QString& text);
// The text of Windows-1250 bytes. The five bytes the code page leaves unassigned map to the C1 control
// characters of the same value, so that every byte string survives the way there and back.
QString FromCp1250(std::string_view bytes);

// True when every character of `text` has a Windows-1250 byte and none is a CR or LF: a line of data.dat
// can hold it.
bool FitsCp1250(const QString& text);

// Lets a text field take only what Windows-1250 can hold, so that data.dat can always store it: other
// characters are dropped, typed or pasted.
class TCp1250Validator : public QValidator {
public:
    using QValidator::QValidator;
    State validate(QString& input, int& pos) const override;
};
