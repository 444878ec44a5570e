#pragma once

#include "app/view.h"

#include <string>
#include <string_view>

// The window is not there: the cycle's texts go nowhere, but for the last status text.
class TNullView final : public TWatchView {
public:
    void ShowActivity(std::string_view) override {}
    void ShowStage(std::string_view text) override { LastStage = text; }
    void ShowStageReason(std::string_view) override {}
    void ShowMailCount(int) override {}
    void ShowTrayHint(std::string_view) override {}
    void ShowCheckFailure(std::string_view) override {}
    void ShowSmsSent(std::string_view) override {}
    void OfferTrust(std::string_view, const TCertificate&) override {}
    void SetWatchInterval(int) override {}
    void SetWatchTimer(bool) override {}

    std::string LastStage;
};
