#pragma once

#include <string>
#include <vector>

// After a successful scan: every line of `current` that is neither in `previous` nor in `pending` is
// appended to `pending` (once, however often it occurs), then `previous` becomes `current`. Lines compare
// byte for byte with their size fields left out: many servers write status headers into a message once a
// session has seen it, so its size changes once, and the message must not count as new for that. Linear
// in the number of lines.
// A scan that may have missed messages (an IMAP server that counted more than it delivered) keeps in
// `previous`, after `current`, up to `keepLacking` lines of `previous` that `current` lacks, in their order
// there: a message it missed is then not new when a later scan brings it back.
void Bookkeeping(const std::vector<std::string>& current, std::vector<std::string>& previous,
                 std::vector<std::string>& pending, std::size_t keepLacking = 0);
