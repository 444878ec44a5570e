#pragma once

#include <string>

// The text of a message as a mailbox holds it (CR LF ended lines): the headers the program reads and a
// short body. An empty `To` leaves that header out.
struct TSampleMessage {
    std::string From = "eva@example.cz";
    std::string To = "novak@example.cz";
    std::string Date;
    std::string MessageId; // without the angle brackets
    std::string Subject;
    std::string Body = "Ahoj.";
};

inline std::string MessageText(const TSampleMessage& message) {
    std::string text = "From: " + message.From + "\r\n";
    if (!message.To.empty())
        text += "To: " + message.To + "\r\n";
    return text + "Date: " + message.Date + "\r\nMessage-ID: <" + message.MessageId +
           ">\r\nSubject: " + message.Subject + "\r\n\r\n" + message.Body + "\r\n";
}

// A message to novak@example.cz sent on `day` December 2026 at 10:15, named by its subject.
inline std::string Message(const std::string& subject, int day = 1,
                           const std::string& from = "eva@example.cz") {
    return MessageText({.From = from,
                        .Date = "Tue, " + std::to_string(day) + " Dec 2026 10:15:00 +0100",
                        .MessageId = subject + "@example.cz",
                        .Subject = subject});
}
