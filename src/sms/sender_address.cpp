#include "sms/sender_address.h"

#include <string>

namespace {

constexpr std::string_view WhiteSpace = " \t\r\n";

std::string_view BetweenAngleBrackets(std::string_view from) {
    const std::size_t open = from.find('<');
    const std::size_t close = from.find('>');
    if (open == std::string_view::npos || close == std::string_view::npos || close < open + 2)
        return {};
    return from.substr(open + 1, close - open - 1);
}

// A bare address: one pass that passes over comments and keeps quoted strings whole. The address is the
// one stretch of text outside comments; it may not hold white space outside quotes.
std::string_view BareAddress(std::string_view from) {
    std::size_t start = std::string_view::npos;
    std::size_t end = 0;
    bool spaceAfterWord = false; // white space came after the word began: another word would be a second one
    int commentDepth = 0;
    bool quoted = false;
    for (std::size_t i = 0; i < from.size(); ++i) {
        const char c = from[i];
        if (commentDepth > 0) {
            if (c == '\\')
                ++i;
            else if (c == '(')
                ++commentDepth;
            else if (c == ')')
                --commentDepth;
            continue;
        }
        if (quoted) {
            if (c == '\\')
                ++i;
            else if (c == '"')
                quoted = false;
            end = std::min(i + 1, from.size());
            continue;
        }
        if (c == '(') {
            commentDepth = 1;
            spaceAfterWord = start != std::string_view::npos;
        } else if (c == ',') {
            break;
        } else if (WhiteSpace.find(c) != std::string_view::npos) {
            spaceAfterWord = start != std::string_view::npos;
        } else {
            if (start == std::string_view::npos)
                start = i;
            else if (spaceAfterWord)
                return {};
            quoted = c == '"';
            end = i + 1;
        }
    }
    if (start == std::string_view::npos)
        return {};
    const std::string_view address = from.substr(start, end - start);
    return address.find('@') == std::string_view::npos ? std::string_view() : address;
}

} // namespace

std::string_view SenderAddress(std::string_view from) {
    if (from.find_first_of("<>") != std::string_view::npos)
        return BetweenAngleBrackets(from);
    return BareAddress(from);
}
