#pragma once

#include "app/view.h"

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
    void ShowMailCount(int count) override {
        mailCount = count;
        Record("count", std::to_string(count));
    }
    void ShowTrayHint(std::string_view text) override {
        hint = text;
        Record("hint", text);
    }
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
    std::string stage, hint;
    int mailCount = -1;
    int interval = 0;
    bool timerEnabled = false;

private:
    void Record(const char* kind, std::string_view text) { events.emplace_back(kind, std::string(text)); }
};
