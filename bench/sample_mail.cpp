/*
 * Builds a repeatable mailbox: the index of a message seeds its own generator, and the picks from
 * the tables below follow from that seed. Sample text is held as UTF-8, converted to the drawn
 * character set and, for header values outside ASCII, wrapped in a Q or B encoded word. The order
 * of the picks is part of the result. The subject text is the first pick everywhere, which is why
 * the three subject functions agree with SampleMessage without building a message.
 * SampleSummaryLines generates the messages again and feeds them line by line to the program's
 * header reader.
 */
#include "sample_mail.h"

#include "app/summary_line.h"
#include "mailtext/header_line.h"
#include "support/base64.h"

#include <array>
#include <cstdint>
#include <cstdio>
#include <random>
#include <string_view>

namespace {

struct TPerson {
    std::string_view Name; // UTF-8
    // Written into Return-Path and From as it stands, so it has to be ASCII; Name goes through
    // HeaderValue instead.
    std::string_view Address;
};

constexpr std::array<TPerson, 12> People{{
    {"Jana Dvořáková", "jana.dvorakova@example.cz"},
    {"Petr Novák", "petr.novak@firma.example.cz"},
    {"Lucie Černá", "lucie.cerna@example.com"},
    {"Tomáš Růžička", "t.ruzicka@posta.example.cz"},
    {"Martin Kříž", "martin.kriz@example.net"},
    {"Eva Šťastná", "eva.stastna@example.cz"},
    {"Jiří Procházka", "jiri@prochazka.example.cz"},
    {"Zuzana Horáková", "horakova@skola.example.cz"},
    {"Newsletter", "news@shop.example.com"},
    {"François Dupré", "f.dupre@example.fr"},
    {"Jürgen Müller", "j.mueller@example.de"},
    {"Helpdesk", "support@hosting.example.com"},
}};

constexpr std::array<std::string_view, 16> Subjects{
    "Faktura č. 2024/118 za služby",
    "Schůzka v úterý",
    "Re: Návrh smlouvy – připomínky",
    "Objednávka byla odeslána",
    "Přihláška na kurz",
    "Fwd: fotky z dovolené",
    "Žádost o převod dovolené",
    "Výpis z účtu za září",
    "Pozvánka na oslavu",
    "Změna termínu dodávky",
    "Rapport mensuel – données",
    "Bestätigung Ihrer Bestellung",
    "Weekly status report",
    "Meeting notes and next steps",
    "Upomínka: nezaplacená faktura",
    "Ještě k té ceně",
};

constexpr std::array<std::string_view, 8> BodyWords{
    "dobrý", "den", "posílám", "v příloze", "děkuji", "za", "odpověď", "zdraví",
};

// The code points of a UTF-8 text.
std::vector<char32_t> CodePoints(std::string_view text) {
    std::vector<char32_t> points;
    for (std::size_t i = 0; i < text.size();) {
        const auto c = static_cast<unsigned char>(text[i]);
        // The lead byte gives the length, and the mask in the next line strips its length bits.
        // "č" is C4 8D: length 2, C4 & 1F = 4, then 4 << 6 | 0D = U+010D. Continuation bytes are
        // not checked, so the text must be valid UTF-8; a sequence cut off at the end gives a
        // point from the bytes there are.
        const std::size_t length = c < 0x80 ? 1 : c < 0xE0 ? 2 : c < 0xF0 ? 3 : 4;
        char32_t point = length == 1 ? c : c & (0x3Fu >> (length - 1));
        for (std::size_t k = 1; k < length && i + k < text.size(); ++k)
            point = point << 6 | (static_cast<unsigned char>(text[i + k]) & 0x3F);
        points.push_back(point);
        i += length;
    }
    return points;
}

// The letters of the samples in the 8-bit character sets: {code point, ISO-8859-2, windows-1250, ISO-8859-1}.
struct TLetter {
    char32_t Point;
    unsigned char Latin2;
    unsigned char Windows1250;
    unsigned char Latin1;
};

// "?" stands where a set lacks the letter, and the dash falls back to "-". A letter added to the
// samples needs a row here, or Transcode writes "?" for it in all three 8-bit sets.
constexpr std::array<TLetter, 40> Letters{{
    {U'á', 0xE1, 0xE1, 0xE1}, {U'č', 0xE8, 0xE8, '?'},  {U'ď', 0xEF, 0xEF, '?'},  {U'é', 0xE9, 0xE9, 0xE9},
    {U'ě', 0xEC, 0xEC, '?'},  {U'í', 0xED, 0xED, 0xED}, {U'ň', 0xF2, 0xF2, '?'},  {U'ó', 0xF3, 0xF3, 0xF3},
    {U'ř', 0xF8, 0xF8, '?'},  {U'š', 0xB9, 0x9A, '?'},  {U'ť', 0xBB, 0x9D, '?'},  {U'ú', 0xFA, 0xFA, 0xFA},
    {U'ů', 0xF9, 0xF9, '?'},  {U'ý', 0xFD, 0xFD, 0xFD}, {U'ž', 0xBE, 0x9E, '?'},  {U'Á', 0xC1, 0xC1, 0xC1},
    {U'Č', 0xC8, 0xC8, '?'},  {U'Ď', 0xCF, 0xCF, '?'},  {U'É', 0xC9, 0xC9, 0xC9}, {U'Ě', 0xCC, 0xCC, '?'},
    {U'Í', 0xCD, 0xCD, 0xCD}, {U'Ň', 0xD2, 0xD2, '?'},  {U'Ó', 0xD3, 0xD3, 0xD3}, {U'Ř', 0xD8, 0xD8, '?'},
    {U'Š', 0xA9, 0x8A, '?'},  {U'Ť', 0xAB, 0x8D, '?'},  {U'Ú', 0xDA, 0xDA, 0xDA}, {U'Ů', 0xD9, 0xD9, '?'},
    {U'Ý', 0xDD, 0xDD, 0xDD}, {U'Ž', 0xAE, 0x8E, '?'},  {U'ç', 0xE7, 0xE7, 0xE7}, {U'ä', 0xE4, 0xE4, 0xE4},
    {U'ö', 0xF6, 0xF6, 0xF6}, {U'ü', 0xFC, 0xFC, 0xFC}, {U'ß', 0xDF, 0xDF, 0xDF}, {U'è', '?', '?', 0xE8},
    {U'Ä', 0xC4, 0xC4, 0xC4}, {U'Ö', 0xD6, 0xD6, 0xD6}, {U'Ü', 0xDC, 0xDC, 0xDC}, {U'–', '-', 0x96, '-'},
}};

enum class TCharset { Latin2, Windows1250, Latin1, Utf8 };

// The name put into the encoded word. Such names are compared without regard to case, so a reader
// must take both spellings used here.
std::string_view CharsetName(TCharset charset) {
    switch (charset) {
    case TCharset::Latin2:
        return "iso-8859-2";
    case TCharset::Windows1250:
        return "windows-1250";
    case TCharset::Latin1:
        return "ISO-8859-1";
    case TCharset::Utf8:
        break;
    }
    return "utf-8";
}

// Gives one byte per code point, except for UTF-8, which passes unchanged. Letters missing from
// the set are lost: "služby" becomes "slu?by" in Latin1 but keeps its ž as BE in Latin2.
std::string Transcode(std::string_view utf8, TCharset charset) {
    if (charset == TCharset::Utf8)
        return std::string(utf8);
    std::string bytes;
    for (const char32_t point : CodePoints(utf8)) {
        if (point < 0x80) {
            bytes += static_cast<char>(point);
            continue;
        }
        unsigned char byte = '?';
        for (const TLetter& letter : Letters)
            if (letter.Point == point)
                byte = charset == TCharset::Latin2        ? letter.Latin2
                       : charset == TCharset::Windows1250 ? letter.Windows1250
                                                          : letter.Latin1;
        bytes += static_cast<char>(byte);
    }
    return bytes;
}

// The cast matters where char is signed: bytes from 0x80 up would be negative and pass as ASCII.
// Empty text counts as ASCII.
bool IsAscii(std::string_view text) {
    for (const char c : text)
        if (static_cast<unsigned char>(c) >= 0x80)
            return false;
    return true;
}

// Takes bytes already in the target character set. E8 becomes "=E8" and a space "_", so a real "_"
// has to be escaped as "=5F"; "=" and "?" are escaped because they delimit escapes and the encoded
// word itself.
std::string QEncoded(std::string_view bytes) {
    static constexpr char digits[] = "0123456789ABCDEF";
    std::string text;
    for (const char c : bytes) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte == ' ')
            text += '_';
        else if (byte >= 0x80 || byte == '=' || byte == '?' || byte == '_' || byte < 0x20) {
            text += '=';
            text += digits[byte >> 4];
            text += digits[byte & 15];
        } else
            text += c;
    }
    return text;
}

// A header value as mail programs write it: plain when it is ASCII, else one encoded word.
std::string HeaderValue(std::string_view utf8, TCharset charset, bool base64) {
    if (IsAscii(utf8))
        return std::string(utf8);
    // For "č" in Latin2 the result is "=?iso-8859-2?Q?=E8?=" or "=?iso-8859-2?B?6A==?=". The value
    // is not split, however long it is.
    const std::string bytes = Transcode(utf8, charset);
    return "=?" + std::string(CharsetName(charset)) +
           (base64 ? "?B?" + Base64(bytes) : "?Q?" + QEncoded(bytes)) + "?=";
}

// The generator of message `index`: the same numbers on every run.
std::mt19937 MessageRandom(std::size_t index) {
    // Only the low 32 bits of the sum reach the generator. The multiplier is odd, so indexes below
    // 2^32 all get different seeds; index 0 gets 12345.
    return std::mt19937(static_cast<std::mt19937::result_type>(index * 2654435761u + 12345u));
}

// A number from 0 to count - 1. `count` must be at least 1, since 0 - 1 wraps to the largest
// value. Every call advances the generator, so a pick added, removed or moved changes what the
// rest of that message draws.
std::size_t Pick(std::mt19937& random, std::size_t count) {
    return std::uniform_int_distribution<std::size_t>(0, count - 1)(random);
}

TCharset PickCharset(std::mt19937& random) {
    // Repeats set the odds: Latin2 3 in 8, windows-1250 and UTF-8 2 in 8 each, Latin1 1 in 8.
    static constexpr std::array<TCharset, 8> mix{
        TCharset::Latin2,      TCharset::Latin2, TCharset::Latin2, TCharset::Windows1250,
        TCharset::Windows1250, TCharset::Latin1, TCharset::Utf8,   TCharset::Utf8};
    return mix[Pick(random, mix.size())];
}

std::string SubjectOf(std::mt19937& random) {
    const std::string_view text = Subjects[Pick(random, Subjects.size())];
    const TCharset charset = PickCharset(random);
    // The encoding is drawn even for an ASCII subject, which ignores it and the charset.
    return HeaderValue(text, charset, Pick(random, 2) == 0);
}

// The values go to a C variadic function, so pass numbers and C strings, not std::string. Text
// over 255 characters is cut; the longest use, a Received header, stays under 200.
std::string Formatted(const char* format, auto... values) {
    char text[256];
    std::snprintf(text, sizeof text, format, values...);
    return text;
}

// One header folded over three lines: the leading tab marks a continuation. The last part of the
// address runs from 10 to 209, within an octet.
std::string Received(std::mt19937& random, std::size_t hop, const std::string& time) {
    return Formatted("Received: from mx%zu.example.net (mx%zu.example.net [192.0.2.%zu])\r\n"
                     "\tby mail.example.cz (Postfix) with ESMTPS id %08zX\r\n"
                     "\tfor <user@example.cz>; %s\r\n",
                     hop, hop, 10 + Pick(random, 200), static_cast<std::size_t>(random()), time.c_str());
}

// Has the shape and size of a real signature, but its hash and signature are random bytes, so it
// verifies nothing.
std::string DkimSignature(std::mt19937& random) {
    std::string signature = "DKIM-Signature: v=1; a=rsa-sha256; c=relaxed/relaxed; d=example.com; s=mail;\r\n"
                            "\th=from:to:subject:date:message-id; bh=";
    std::string bytes;
    for (int i = 0; i < 32; ++i)
        bytes += static_cast<char>(random());
    signature += Base64(bytes) + ";\r\n\tb=";
    bytes.clear();
    for (int i = 0; i < 256; ++i)
        bytes += static_cast<char>(random());
    const std::string b = Base64(bytes);
    // 256 bytes make 344 Base64 characters: four pieces of 72 and one of 56. The last piece ends
    // in a bare CR LF; with the tab and space after it, the next header would read as part of this
    // one.
    for (std::size_t i = 0; i < b.size(); i += 72)
        signature += b.substr(i, 72) + (i + 72 < b.size() ? "\r\n\t " : "\r\n");
    return signature;
}

// Used through data() as C strings, so the entries must be whole literals, which end in a null.
// SampleMessage picks with the literal counts 7 and 12.
constexpr std::array<std::string_view, 7> Weekdays{"Mon", "Tue", "Wed", "Thu", "Fri", "Sat", "Sun"};
constexpr std::array<std::string_view, 12> Months{"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                                  "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

} // namespace

// Equals the Subject in SampleMessage only because both call SubjectOf first on a fresh generator.
std::string SampleSubject(std::size_t index) {
    std::mt19937 random = MessageRandom(index);
    return SubjectOf(random);
}

std::string SampleUtf8Subject(std::size_t index) {
    std::mt19937 random = MessageRandom(index);
    // An even index gives B, an odd one Q. The two ASCII subjects stay plain.
    return HeaderValue(Subjects[Pick(random, Subjects.size())], TCharset::Utf8, index % 2 == 0);
}

std::string SamplePlainSubject(std::size_t index) {
    std::mt19937 random = MessageRandom(index);
    std::string text(Subjects[Pick(random, Subjects.size())]);
    // Works on bytes, not letters, to keep the UTF-8 length: "Schůzka" becomes "Scheezka", and the
    // dash becomes "eee".
    for (char& c : text)
        if (static_cast<unsigned char>(c) >= 0x80)
            c = 'e';
    return text;
}

std::string SampleMessage(std::size_t index) {
    std::mt19937 random = MessageRandom(index);
    // Drawn before everything else, though written much later, to match SampleSubject.
    const std::string subject = SubjectOf(random);
    const TPerson& sender = People[Pick(random, People.size())];
    // Shared by the Received lines and the Date header. Days stop at 28, so the day exists in
    // every month; the zone is +0100 or +0200.
    const std::string date =
        Formatted("%s, %zu %s 2024 %02zu:%02zu:%02zu +0%zu00", Weekdays[Pick(random, 7)].data(),
                  1 + Pick(random, 28), Months[Pick(random, 12)].data(), Pick(random, 24), Pick(random, 60),
                  Pick(random, 60), 1 + Pick(random, 2));

    std::string message = "Return-Path: <" + std::string(sender.Address) + ">\r\n";
    const std::size_t hops = 2 + Pick(random, 4);
    for (std::size_t hop = 0; hop < hops; ++hop)
        message += Received(random, hop + 1, date);
    if (Pick(random, 3) == 0)
        message += DkimSignature(random);
    message += "From: " + HeaderValue(sender.Name, PickCharset(random), Pick(random, 2) == 0) + " <" +
               std::string(sender.Address) + ">\r\n";
    message += "To: Uzivatel <user@example.cz>\r\n";
    message += "Subject: " + subject + "\r\n";
    message += "Date: " + date + "\r\n";
    // The index keeps the IDs of different messages distinct even if the random part repeats.
    message +=
        Formatted("Message-ID: <%zu.%08X@mail.example.com>\r\n", index, static_cast<unsigned>(random()));
    // The charset named here has to match the one the body is transcoded to below.
    message += "MIME-Version: 1.0\r\n"
               "Content-Type: text/plain; charset=iso-8859-2\r\n"
               "Content-Transfer-Encoding: 8bit\r\n";
    if (Pick(random, 2) == 0)
        message += "X-Mailer: Example Mail 5.2\r\n";
    message += "\r\n";

    const std::size_t bodyLines = 2 + Pick(random, 40);
    for (std::size_t line = 0; line < bodyLines; ++line) {
        std::string text;
        // Measured in UTF-8 bytes, 60 to 71 with the trailing space; the Latin2 line comes out
        // shorter. No body word starts with ".", so no line needs the extra dot that POP3 puts
        // before one.
        while (text.size() < 60)
            text += std::string(BodyWords[Pick(random, BodyWords.size())]) + ' ';
        message += Transcode(text, TCharset::Latin2) + "\r\n";
    }
    return message;
}

std::vector<std::string> SampleSummaryLines(std::size_t count, std::size_t first) {
    std::vector<std::string> lines;
    lines.reserve(count);
    for (std::size_t index = first; index < first + count; ++index) {
        const std::string message = SampleMessage(index);
        // TOP n 1 gives the header, the empty line and one body line.
        TMessageHeader header;
        std::size_t start = 0;
        bool inBody = false;
        while (start < message.size()) {
            // Every generated line ends in CR LF, so the search succeeds and `end + 2` is the
            // start of the next line.
            const std::size_t end = message.find("\r\n", start);
            const std::string line = message.substr(start, end - start);
            ExamineHeaderLine(line, header);
            start = end + 2;
            // Tested after the line was examined and before the flag is set: the empty line sets
            // it, the next pass examines the first body line and then stops.
            if (inBody)
                break;
            inBody = line.empty();
        }
        // The size is that of the whole message, body included, though only its top was examined.
        lines.push_back(SummaryLine(Summarized(std::move(header), static_cast<int32_t>(message.size()))));
    }
    return lines;
}
