#pragma once

#include <string_view>

// What the watch controller shows and switches in the window. The window implements it; tests record it.
// Texts are UTF-8.
class TWatchView {
public:
    virtual ~TWatchView() = default;

    // Status panel 0: the activity state. The window sizes the panel to the text.
    virtual void ShowActivity(std::string_view text) = 0;
    // Status panel 1: the stage of the running cycle or the failure of the last one; empty clears it.
    virtual void ShowStage(std::string_view text) = 0;
    // Why panel 1 shows what it shows, as its tooltip: the failure's own words (a server's reply, a system
    // error), never holding the password; empty while a stage runs and after a cycle that ended well.
    // Bytes as the server or the system gave them: UTF-8 where they are, else Windows-1250.
    virtual void ShowStageReason(std::string_view reason) = 0;
    // The number of messages in the mailbox (Label10).
    virtual void ShowMailCount(int count) = 0;
    virtual void ShowTrayHint(std::string_view text) = 0;
    // The watch timer (Timer2): its interval and whether it ticks.
    virtual void SetWatchInterval(int milliseconds) = 0;
    virtual void SetWatchTimer(bool enabled) = 0;
};
