#pragma once

#include "sms/format.h"
#include "sms/sms_format.h"

#include <cstddef>

// The notice of the first cycle on a full mailbox: many pending lines, every detail chosen.
inline TSmsFormat FullNoticeFormat() {
    TSmsFormat format = DefaultSmsFormat();
    format.IncludeSeconds = true;
    return format;
}

// The mailbox holding the pending lines holds ten times as many messages.
constexpr std::size_t MailboxSizeFor(std::size_t pending) { return 10 * pending; }
