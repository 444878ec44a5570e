#pragma once

#include "net/errors.h"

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
    // Why panel 1 shows what it shows, as its tooltip: the user's sentence of the failure
    // (failure_sentence.h), never holding the password; empty while a stage runs and after a cycle that
    // ended well. The server's words in it are bytes as the server gave them: UTF-8 where they are, else
    // Windows-1250.
    virtual void ShowStageReason(std::string_view reason) = 0;
    // The failure of the last cycle when it is not the one told before: the first failure after a good
    // cycle or after Start, or another failure than the last (the sentence, as ShowStageReason has it);
    // empty when a cycle has ended well after a failure. A failure that persists is told once.
    virtual void ShowCheckFailure(std::string_view sentence) = 0;
    // The SMTP server has taken a notice: the text the phone gets.
    virtual void ShowSmsSent(std::string_view text) = 0;
    // A cycle failed at `server` on a certificate that the user may choose to trust (MayBeTrusted); asked
    // once per certificate in a run of the program, without waiting for the answer.
    virtual void OfferTrust(std::string_view server, const TCertificate& certificate) = 0;
    // The number of messages in the mailbox.
    virtual void ShowMailCount(int count) = 0;
    virtual void ShowTrayHint(std::string_view text) = 0;
    // The watch timer (Timer2): its interval and whether it ticks.
    virtual void SetWatchInterval(int milliseconds) = 0;
    virtual void SetWatchTimer(bool enabled) = 0;
};
