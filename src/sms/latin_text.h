#pragma once

#include <optional>
#include <string>
#include <string_view>

// Text in any character set written in SmsAlphabet, by ICU: letters lose their accents, other scripts are
// written in Latin letters where ICU knows how, typographic quotes, dashes and the like become their ASCII
// forms, and whatever has none of these (emoji, most symbols) is left out. Safe on any thread; the work is
// linear in the length of the text.

// `bytes` in the character set named `charset` (any case; any name or alias ICU knows, such as "UTF-8",
// "windows-1250", "KOI8-R"); bytes that are not text in that set are left out. Nothing when ICU knows no
// such character set.
std::optional<std::string> SmsTextFromCharset(std::string_view charset, std::string_view bytes);

// UTF-8 text; ill-formed sequences are left out.
std::string SmsTextFromUtf8(std::string_view text);

// True when `text` is well-formed UTF-8 (plain ASCII included).
bool IsUtf8(std::string_view text);
