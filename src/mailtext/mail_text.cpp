/*
 * Finds addresses in text and writes dates, zones and base64. ExtractAddress rests on PosN's
 * 1-based positions and its results for a missing occurrence. The zone in a mail date comes from
 * TimeZoneBias, which asks a replaceable source before the system.
 */
#include "mailtext/mail_text.h"

#include <algorithm>
#include <cstdlib>

const char* const DayNames[7] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
const char* const MonthNames[12] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                    "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

int PosN(const std::string& pattern, const std::string& text, int n) {
    if (n == 0)
        return 0;
    const int length = static_cast<int>(text.size());
    if (pattern.empty())
        return n > 0 ? length + n : 0;
    if (n > 0) {
        int found = 0;
        for (std::size_t at = text.find(pattern); at != std::string::npos; at = text.find(pattern, at + 1))
            if (++found == n)
                return static_cast<int>(at) + 1;
        // Too few occurrences give a position past the end: the second "@" of "a@b" gives 3 + (2 -
        // 1) = 4. ExtractAddress recognises a missing address by this.
        return length + (n - found);
    }
    int found = 0;
    // A match at index 0 must end the loop, since at - 1 would wrap and start the search from the
    // end again.
    for (std::size_t at = text.rfind(pattern); at != std::string::npos;
         at = at ? text.rfind(pattern, at - 1) : std::string::npos)
        if (--found == n)
            return static_cast<int>(at) + 1;
    return 0;
}

std::string ExtractAddress(const std::string& text, int n) {
    const int at = PosN("@", text, n);
    if (at == 0 || at > static_cast<int>(text.size()))
        return {};
    const std::string head = text.substr(0, static_cast<std::size_t>(at));
    const int start = std::max({PosN(" ", head, -1), PosN(",", head, -1), PosN(";", head, -1)});
    std::string rest = text.substr(static_cast<std::size_t>(start));
    rest = rest.substr(0, rest.find_first_of(" ,;"));
    const std::size_t first = rest.find_first_not_of("\"(<");
    rest.erase(0, std::min(first, rest.size()));
    const std::size_t last = rest.find_last_not_of("\")>");
    rest.erase(last == std::string::npos ? 0 : last + 1);
    return rest;
}

namespace {

int SystemTimeZoneBias() {
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    if (!localtime_r(&now, &local))
        return 0;
    // tm_gmtoff counts seconds east of Greenwich, so 3600 becomes a bias of -60.
    return static_cast<int>(-local.tm_gmtoff / 60);
}

std::function<int()>& TimeZoneBiasSource() {
    static std::function<int()> source;
    return source;
}

} // namespace

int TimeZoneBias() {
    return TimeZoneBiasSource() ? TimeZoneBiasSource()() : SystemTimeZoneBias();
}

void SetTimeZoneBiasSource(std::function<int()> source) {
    TimeZoneBiasSource() = std::move(source);
}

std::string ZeroPad(unsigned number, unsigned width) {
    std::string text = std::to_string(number);
    if (text.size() < width)
        text.insert(0, width - text.size(), '0');
    return text;
}

std::string TimeZoneText() {
    const int bias = TimeZoneBias();
    if (bias == 0)
        return "GMT";
    const unsigned magnitude = static_cast<unsigned>(std::abs(bias));
    // The bias is UTC minus local time, so its sign is turned round: -60 gives "+0100", 300 gives
    // "-0500".
    std::string text(1, bias < 0 ? '+' : '-');
    text += ZeroPad(magnitude / 60, 2);
    text += ZeroPad(magnitude % 60, 2);
    return text;
}

std::string MailDate(const std::tm& t) {
    // The weekday and month index the name tables, so tm_wday must be 0 to 6 and tm_mon 0 to 11.
    return std::string(DayNames[t.tm_wday]) + ", " + std::to_string(t.tm_mday) + " " + MonthNames[t.tm_mon] +
           " " + std::to_string(t.tm_year + 1900) + " " + ZeroPad(static_cast<unsigned>(t.tm_hour), 2) + ":" +
           ZeroPad(static_cast<unsigned>(t.tm_min), 2) + ":" + ZeroPad(static_cast<unsigned>(t.tm_sec), 2) +
           " " + TimeZoneText();
}

namespace {

constexpr char Base64Digits[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

} // namespace

std::string Base64(const std::string& bytes) {
    std::string text;
    for (std::size_t i = 0; i < bytes.size(); i += 3) {
        const std::size_t n = std::min<std::size_t>(3, bytes.size() - i);
        uint32_t group = 0;
        for (std::size_t k = 0; k < 3; ++k)
            group = group << 8 | (k < n ? static_cast<unsigned char>(bytes[i + k]) : 0u);
        // A group of n bytes fills n + 1 digits and the rest is padding: the single byte "M" gives
        // "TQ==".
        for (std::size_t k = 0; k < 4; ++k)
            text += k <= n ? Base64Digits[group >> (18 - 6 * k) & 0x3f] : '=';
    }
    return text;
}
