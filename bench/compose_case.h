#pragma once

#include "sample_mail.h"

#include "sms/format.h"
#include "sms/sms_format.h"

#include <cstddef>
#include <string>
#include <vector>

// The notice of the first cycle on a full mailbox: many pending lines, every detail chosen.
struct TComposeCase {
    TSmsFormat format;
    std::size_t mailboxSize = 0; // the mailbox holds ten times the pending lines
    std::vector<std::string> pending;
};

inline TComposeCase ComposeCase(std::size_t pending) {
    TComposeCase notice{DefaultSmsFormat(), 10 * pending, SampleSummaryLines(pending)};
    notice.format.IncludeSeconds = true;
    return notice;
}
