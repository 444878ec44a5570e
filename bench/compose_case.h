#pragma once

#include "sample_mail.h"

#include "sms/format.h"
#include "sms/sms_format.h"
#include "summary/summary_line_format.h"

#include <cstddef>
#include <functional>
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

// The same notice with the subject of each pending line `index` replaced by `subject(index)`.
inline TComposeCase ComposeCaseWithSubjects(std::size_t pending,
                                            const std::function<std::string(std::size_t)>& subject) {
    TComposeCase notice = ComposeCase(pending);
    for (std::size_t index = 0; index < pending; ++index) {
        TSummaryFields fields = SplitSummaryLine(notice.pending[index]);
        const std::string text = subject(index);
        fields[TSummaryField::Subject] = text;
        notice.pending[index] = JoinSummaryLine(fields);
    }
    return notice;
}
