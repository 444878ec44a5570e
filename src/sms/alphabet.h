#pragma once

#include <string>
#include <string_view>

// The 82 characters an SMS notice may carry: letters, digits, the space and 19 signs.
inline constexpr std::string_view SmsAlphabet = "abcdefghijklmnopqrstuvwxyz"
                                                "ABCDEFGHIJKLMNOPQRSTUVWXYZ"
                                                " "
                                                "0123456789"
                                                ".,-?!@:\"&$()/#%_*+'";

// True when the byte `c` is one of SmsAlphabet.
bool InSmsAlphabet(char c);

// The one-character text of `c` when it is in SmsAlphabet, else the empty text.
std::string FilterSmsChar(char c);

// `text` with every character outside SmsAlphabet left out.
std::string FilterSmsText(std::string_view text);
