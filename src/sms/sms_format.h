#pragma once

#include <optional>
#include <string>
#include <string_view>

// The user's choice of what an SMS notice contains. Texts are Windows-1250 byte strings.
// The settings record carries these fields; the format panel edits them.
struct TSmsFormat {
    bool IncludeHeader = false;
    std::string HeaderText;
    bool IncludeUnreadCount = false;
    std::string UnreadLabel;
    bool IncludeNewMailInfo = false;
    std::string NewMailLabel;
    bool IncludeSender = false;
    bool IncludeDate = false;
    bool IncludeHours = false;
    bool IncludeMinutes = false;
    bool IncludeSeconds = false;
    bool IncludeSize = false;
    bool IncludeSubject = false;
    std::string SubjectMaxChars; // decimal digits as typed, not checked
};

// The number that a SubjectMaxChars text holds: only a non-empty run of decimal digits that fits
// an int counts; a sign, a blank or any other character makes the text hold no number.
std::optional<int> SubjectMaxCharsValue(std::string_view text);
