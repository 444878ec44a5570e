#pragma once

#include <string_view>

class QWidget;

// The modal message box with the error icon in which the window reports the user's input errors and the
// failures that end the program (texts UTF-8, \r a line break).
void ShowErrorBox(QWidget* parent, std::string_view caption, std::string_view text);

// A failure after which the program ends: the error box where someone can answer it, and standard error
// where no display shows one (the offscreen and minimal platforms), since a box there would wait for good.
void ReportEndingFailure(QWidget* parent, std::string_view caption, std::string_view text);

// Whether no display shows the window (the offscreen and minimal platforms): what a user would read there
// goes to standard error.
bool NoDisplay();
