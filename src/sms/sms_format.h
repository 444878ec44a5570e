#pragma once

#include <string>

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
