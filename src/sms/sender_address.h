#pragma once

#include <string_view>

// The address a From value (the summary line's sender field) shows in the SMS, as it stands (the caller
// leaves out what a mail header cannot carry), or nothing.
// - With angle brackets ("Eva <eva@example.cz>"): what lies between the first "<" and the first ">", when
//   that ">" comes after the "<" with at least one character between them.
// - Without any ("petr@example.cz", "petr@example.cz (Petr Novák)"): the value without its comments
//   (RFC 5322 3.2.2, nested, with quoted pairs) and the white space around it, up to the first comma of a
//   list, when that is one word with an "@" in it (a quoted string counting as part of the word).
std::string_view SenderAddress(std::string_view from);
