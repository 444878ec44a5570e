#pragma once

#include <ctime>
#include <functional>
#include <string>

// Text helpers the mail components share: addresses, RFC 822 dates and base64.
// Positions are 1-based; texts are byte strings. None of these raises.

extern const char* const DayNames[7];    // "Sun" .. "Sat"
extern const char* const MonthNames[12]; // "Jan" .. "Dec"

// Position of the n-th occurrence of pattern in text (overlapping occurrences count). n > 0 counts from
// the start; when only k < n occur the result is length + (n - k). n < 0 counts from the end, 0 when there
// are too few. n = 0 gives 0. An empty pattern is never found.
int PosN(const std::string& pattern, const std::string& text, int n);

// The n-th bare address (marked by the n-th "@") of an address text, without the quotes, parentheses and
// angle brackets around it; empty when there is no n-th "@".
std::string ExtractAddress(const std::string& text, int n);

// Minutes of UTC minus local time now (east of Greenwich is negative); 0 when unknown.
int TimeZoneBias();
// Tests replace the zone's bias with a fixed one; an empty function restores the system's.
void SetTimeZoneBiasSource(std::function<int()> source);

std::string ZeroPad(unsigned number, unsigned width);
// "GMT", or the zone's offset such as "+0100" or "-0500".
std::string TimeZoneText();
// A local date and time, for example "Sun, 5 Mar 2000 14:03:07 +0100"; the zone is the one in force now.
std::string MailDate(const std::tm& local);

// The bytes in base64 (RFC 4648, with padding): what SASL mechanisms send.
std::string Base64(const std::string& bytes);
