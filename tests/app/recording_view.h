/*
 * Takes the controller's calls in place of a window and keeps them as pairs of kind and text in
 * one list, so a test can check what was shown and in which order. Plain fields beside the list
 * hold the latest stage, reason, hint, count, interval and timer state. A test can also have the
 * view throw once, to see what the controller does after a failure.
 */
#pragma once

#include "app/view.h"

#include <stdexcept>
#include <string>
#include <vector>

// A stand-in for the window: remembers what the controller showed, in order, and the timer's state.
class TRecordingView : public TWatchView {
public:
    void ShowActivity(std::string_view text) override { Record("activity", text); }
    void ShowStage(std::string_view text) override {
        stage = text;
        Record("stage", text);
    }
    void ShowStageReason(std::string_view text) override {
        reason = text;
        Record("reason", text);
    }
    void ShowMailCount(int count) override {
        if (failNextMailCount) {
            // Cleared before the throw, so the next call works again; the failing call leaves
            // mailCount and the list untouched.
            failNextMailCount = false;
            throw std::runtime_error("the count could not be shown");
        }
        mailCount = count;
        Record("count", std::to_string(count));
    }
    void ShowCheckFailure(std::string_view sentence) override { Record("failure", sentence); }
    void ShowSmsSent(std::string_view text) override { Record("sms", text); }
    void OfferTrust(std::string_view server, const TCertificate& certificate) override {
        Record("trust", std::string(server) + " " + certificate.Sha256);
    }
    void ShowTrayHint(std::string_view text) override {
        hint = text;
        Record("hint", text);
    }
    // Leaves no event behind, so a test reads the interval from the field.
    void SetWatchInterval(int milliseconds) override { interval = milliseconds; }
    void SetWatchTimer(bool enabled) override {
        timerEnabled = enabled;
        Record("timer", enabled ? "on" : "off");
    }

    // The recorded texts of one kind, in order.
    std::vector<std::string> Of(const std::string& kind) const {
        std::vector<std::string> texts;
        for (const auto& [k, text] : events)
            if (k == kind)
                texts.push_back(text);
        return texts;
    }

    std::vector<std::pair<std::string, std::string>> events;
    std::string stage, reason, hint;
    // -1 tells a count that was never shown from a shown count of 0.
    int mailCount = -1;
    int interval = 0;
    bool timerEnabled = false;
    // Makes the next ShowMailCount throw: a failure between the network stages.
    bool failNextMailCount = false;

private:
    // Copies the text, since a string_view may point at characters that are gone after the call.
    void Record(const char* kind, std::string_view text) { events.emplace_back(kind, std::string(text)); }
};
