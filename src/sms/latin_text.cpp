#include "sms/latin_text.h"

#include "sms/alphabet.h"

#include <unicode/translit.h>
#include <unicode/uchar.h>
#include <unicode/ucnv.h>
#include <unicode/unistr.h>

#include <algorithm>
#include <array>
#include <memory>
#include <mutex>

namespace {

// To Latin first, then compatibility forms apart (the trademark sign into TM, a circled digit into the
// digit), accents dropped, and what is left of Latin letters and signs into ASCII. NFC first, so that a
// letter sent as a base letter and a combining mark is read as the one letter. The last step, the
// costliest, is given only what is not ASCII yet, which makes it three times as fast on Czech text.
constexpr const char* TransliteratorId =
    "NFC; Any-Latin; NFKD; [:Nonspacing Mark:] Remove; [:^ASCII:] Latin-ASCII";

// ICU's transliterators are not immutable and must not run on two threads at once; building one takes
// milliseconds, so one is built at first use and shared under a lock.
class TSharedTransliterator {
public:
    TSharedTransliterator() {
        UErrorCode status = U_ZERO_ERROR;
        transliterator_.reset(icu::Transliterator::createInstance(icu::UnicodeString(TransliteratorId),
                                                                  UTRANS_FORWARD, status));
        if (U_FAILURE(status))
            transliterator_.reset(); // without ICU's data only ASCII gets through
    }

    void Transliterate(icu::UnicodeString& text) {
        if (!transliterator_)
            return;
        std::lock_guard lock(mutex_);
        transliterator_->transliterate(text);
    }

private:
    std::mutex mutex_;
    std::unique_ptr<icu::Transliterator> transliterator_;
};

TSharedTransliterator& SharedTransliterator() {
    static TSharedTransliterator transliterator;
    return transliterator;
}

// Transliteration edits the text in place, moving the rest of it at each change, so a long text is
// transliterated in pieces of at most this many code units, each cut after white space where there is
// some: that keeps the work linear, and ICU's rules seldom look past the end of a word.
constexpr int32_t PieceLength = 256;

bool IsAscii(const icu::UnicodeString& text) {
    const char16_t* units = text.getBuffer();
    return std::all_of(units, units + text.length(), [](char16_t unit) { return unit < 0x80; });
}

// Where the first piece of `text` (longer than PieceLength) ends: after its last white space in the second
// half of a piece, else where neither a surrogate pair nor a letter and its marks are cut.
int32_t PieceEnd(const icu::UnicodeString& text) {
    for (int32_t end = PieceLength; end > PieceLength / 2; --end)
        if (u_isUWhiteSpace(text.charAt(end - 1)))
            return end;
    for (int32_t end = PieceLength; end > PieceLength / 2; --end) {
        const UChar32 next = text.char32At(end);
        if (!U16_IS_TRAIL(text.charAt(end)) && !u_hasBinaryProperty(next, UCHAR_GRAPHEME_EXTEND))
            return end;
    }
    return PieceLength;
}

// Collects converted text and writes it in SmsAlphabet, a piece at a time.
class TSmsWriter {
public:
    explicit TSmsWriter(std::string& out) : out_(out) {}

    void Append(const char16_t* units, int32_t length) {
        pending_.append(units, length);
        while (pending_.length() > 2 * PieceLength) {
            const int32_t end = PieceEnd(pending_);
            Write(icu::UnicodeString(pending_, 0, end));
            pending_.remove(0, end);
        }
    }

    void Finish() {
        Write(pending_);
        pending_.remove();
    }

private:
    void Write(icu::UnicodeString piece) {
        if (!IsAscii(piece))
            SharedTransliterator().Transliterate(piece);
        for (int32_t i = 0; i < piece.length(); ++i) {
            const char16_t unit = piece.charAt(i);
            if (unit < 0x80 && InSmsAlphabet(static_cast<char>(unit)))
                out_ += static_cast<char>(unit);
        }
    }

    std::string& out_;
    icu::UnicodeString pending_;
};

struct TConverterCloser {
    void operator()(UConverter* converter) const { ucnv_close(converter); }
};
using TConverter = std::unique_ptr<UConverter, TConverterCloser>;

// ICU would take more than a name from the text it is given (options after a comma, a package before a
// slash), so a name is looked up only when it is made of the characters that names of character sets use.
constexpr std::size_t MaxCharsetNameLength = 64;

bool IsCharsetName(std::string_view name) {
    return !name.empty() && name.size() <= MaxCharsetNameLength &&
           std::all_of(name.begin(), name.end(), [](char c) {
               return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                      c == '-' || c == '_' || c == '.' || c == ':' || c == '+';
           });
}

// The converter of a character set named in mail: by its IANA name, which mail uses, else by any alias ICU
// has for it.
TConverter OpenConverter(std::string_view charset) {
    if (!IsCharsetName(charset))
        return nullptr;
    const std::string name(charset);
    UErrorCode lookup = U_ZERO_ERROR;
    const char* canonical = ucnv_getCanonicalName(name.c_str(), "IANA", &lookup);
    UErrorCode status = U_ZERO_ERROR;
    TConverter converter(ucnv_open(canonical && U_SUCCESS(lookup) ? canonical : name.c_str(), &status));
    return U_SUCCESS(status) ? std::move(converter) : nullptr;
}

void Convert(UConverter& converter, std::string_view bytes, std::string& out) {
    TSmsWriter writer(out);
    std::array<char16_t, 1024> buffer;
    const char* source = bytes.data();
    const char* const sourceEnd = bytes.data() + bytes.size();
    UErrorCode status = U_ZERO_ERROR;
    do {
        status = U_ZERO_ERROR;
        char16_t* target = buffer.data();
        ucnv_toUnicode(&converter, &target, buffer.data() + buffer.size(), &source, sourceEnd, nullptr, true,
                       &status);
        writer.Append(buffer.data(), static_cast<int32_t>(target - buffer.data()));
    } while (status == U_BUFFER_OVERFLOW_ERROR);
    writer.Finish();
}

} // namespace

std::optional<std::string> SmsTextFromCharset(std::string_view charset, std::string_view bytes) {
    const TConverter converter = OpenConverter(charset);
    if (!converter)
        return std::nullopt;
    std::string text;
    Convert(*converter, bytes, text);
    return text;
}

std::string SmsTextFromUtf8(std::string_view text) {
    if (std::all_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; }))
        return FilterSmsText(text);
    std::optional<std::string> converted = SmsTextFromCharset("UTF-8", text);
    return converted ? std::move(*converted) : FilterSmsText(text);
}

bool IsUtf8(std::string_view text) {
    // RFC 3629: each lead byte with its continuation bytes, the second byte's range narrowed where a shorter
    // form, a surrogate or a code point above U+10FFFF would come of it.
    for (std::size_t i = 0; i < text.size();) {
        const auto lead = static_cast<unsigned char>(text[i]);
        std::size_t trail = 0;
        unsigned char low = 0x80;
        unsigned char high = 0xBF;
        if (lead < 0x80) {
            ++i;
            continue;
        }
        if (lead >= 0xC2 && lead <= 0xDF) {
            trail = 1;
        } else if (lead >= 0xE0 && lead <= 0xEF) {
            trail = 2;
            low = lead == 0xE0 ? 0xA0 : 0x80;
            high = lead == 0xED ? 0x9F : 0xBF;
        } else if (lead >= 0xF0 && lead <= 0xF4) {
            trail = 3;
            low = lead == 0xF0 ? 0x90 : 0x80;
            high = lead == 0xF4 ? 0x8F : 0xBF;
        } else {
            return false;
        }
        if (text.size() - i <= trail)
            return false;
        for (std::size_t k = 1; k <= trail; ++k) {
            const auto byte = static_cast<unsigned char>(text[i + k]);
            if (byte < (k == 1 ? low : 0x80) || byte > (k == 1 ? high : 0xBF))
                return false;
        }
        i += trail + 1;
    }
    return true;
}
