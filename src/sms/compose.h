#pragma once

#include "sms/sms_format.h"

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

// The SMS text for the messages of `pendingList` (summary lines, in the order found): the header,
// the number of messages in the mailbox (`currentCount`, the lines of the latest scan) and the
// details of each pending message, newest first, as `format` chooses. The sender's address
// (sender_address.h), date and time are copied from the summary lines unchanged except that control
// characters and bytes from 0x80 up, which a mail header cannot carry, are left out; subjects are decoded
// to SmsAlphabet (header_decode.h). May be empty.
std::string ComposeSmsText(const TSmsFormat& format, std::size_t currentCount,
                           const std::vector<std::string>& pendingList);

// Appends one part of the SMS text, after a space unless it is the first.
void AppendPart(std::string& text, std::string_view part);

// A size field (decimal bytes) as the SMS shows it: digits cut, not rounded, to B, kB or MB.
std::string SizeText(std::string_view sizeField);

// An 8-character hh:mm:ss time field as the SMS shows it: the hours, then the minutes when
// chosen, then the seconds when chosen with the minutes, then "h".
std::string TimeText(std::string_view timeField, bool includeMinutes, bool includeSeconds);
