#include "mailbox/imap_response.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <iterator>
#include <span>

namespace imap {

namespace {

// Feed takes its bytes in pieces of this size and frames each before it takes the next, so a response over
// the bound is refused with at most this much more than the bound held.
constexpr std::size_t FeedPiece = 64 * 1024;
constexpr uint64_t NumberLimit = uint64_t{1} << 63;
constexpr std::size_t ScratchKept = 256;

constexpr std::string_view StatusNames[] = {"OK", "NO", "BAD", "BYE", "PREAUTH"};
constexpr std::string_view TaggedStatusNames[] = {"OK", "NO", "BAD"};
// The data that always follow a message number.
constexpr std::string_view MessageDataNames[] = {"EXISTS", "EXPUNGE", "RECENT", "FETCH"};

bool IsDigit(char c) {
    return c >= '0' && c <= '9';
}

// The classes of bytes the grammar tells apart, looked up in a table: atoms are most of a response.
enum ByteClass : uint8_t {
    // RFC 3501's ATOM-CHAR but "[", 8-bit bytes included: the names of responses, statuses and response
    // codes, none of which holds a "[" (so that "* OK[ALERT]" is still a status with a code).
    AtomByte = 1,
    // ASTRING-CHAR but "+".
    TagByte = 2,
    // The atoms among the values, more lenient than the grammar: they also hold flags ("\Seen", "\*"),
    // mailbox patterns ("%", "*") and "]" (an ASTRING-CHAR). A "[" in them opens a section, see AtomLike.
    ValueAtomByte = 4,
};

constexpr std::array<uint8_t, 256> ByteClasses = [] {
    std::array<uint8_t, 256> classes{};
    for (std::size_t byte = 0x21; byte < 256; ++byte)
        if (byte != 0x7F)
            classes[byte] = AtomByte | TagByte | ValueAtomByte;
    for (const char c : std::string_view("(){\"")) // and SP and the controls, left out above
        classes[static_cast<unsigned char>(c)] = 0;
    for (const char c : std::string_view("%*\\]"))
        classes[static_cast<unsigned char>(c)] = ValueAtomByte;
    classes['['] = TagByte | ValueAtomByte;
    classes[']'] |= TagByte;
    classes['+'] &= static_cast<uint8_t>(~TagByte);
    return classes;
}();

bool Is(ByteClass byteClass, char c) {
    return (ByteClasses[static_cast<unsigned char>(c)] & byteClass) != 0;
}
bool IsAtomChar(char c) {
    return Is(AtomByte, c);
}
bool IsTagChar(char c) {
    return Is(TagByte, c);
}
bool IsValueAtomChar(char c) {
    return Is(ValueAtomByte, c);
}

bool IsName(std::string_view text, std::span<const std::string_view> names) {
    return std::find(names.begin(), names.end(), text) != names.end();
}

std::string UpperCase(std::string_view text) {
    std::string upper(text);
    for (char& c : upper)
        if (c >= 'a' && c <= 'z')
            c = static_cast<char>(c - 'a' + 'A');
    return upper;
}

bool AllDigits(std::string_view text) {
    return !text.empty() && std::all_of(text.begin(), text.end(), IsDigit);
}

// The value of a run of digits, which must be below 2^63.
uint64_t ToNumber(std::string_view digits) {
    uint64_t value = 0;
    for (const char c : digits) {
        const auto digit = static_cast<uint64_t>(c - '0');
        if (value > (NumberLimit - 1 - digit) / 10)
            throw ESyntaxError("IMAP response: a number of 2^63 or more");
        value = value * 10 + digit;
    }
    return value;
}

// The length a literal marker ("{n}" or "{n+}") at the end of `line` announces, if the line ends in one.
std::optional<std::size_t> LiteralMarker(std::string_view line) {
    if (line.empty() || line.back() != '}')
        return std::nullopt;
    std::size_t digitsEnd = line.size() - 1;
    if (digitsEnd > 0 && line[digitsEnd - 1] == '+')
        --digitsEnd;
    std::size_t digitsStart = digitsEnd;
    while (digitsStart > 0 && IsDigit(line[digitsStart - 1]))
        --digitsStart;
    if (digitsStart == digitsEnd || digitsStart == 0 || line[digitsStart - 1] != '{')
        return std::nullopt;
    std::size_t length = 0;
    for (const char c : line.substr(digitsStart, digitsEnd - digitsStart)) {
        length = length * 10 + static_cast<std::size_t>(c - '0');
        if (length > TResponseReader::MaxResponseBytes)
            throw ESyntaxError("IMAP response: a literal larger than a response may be");
    }
    return length;
}

// Reads one framed response, its final line end taken off. The framing has made sure that every line end
// inside it follows a literal marker, so the grammar meets line ends only in literals and in text.
class TParser {
public:
    // `scratch` holds the values of the lists being read, so that each list takes its items in one
    // allocation of the right size.
    TParser(std::string_view bytes, std::vector<TValue>& scratch) : bytes_(bytes), scratch_(scratch) {
        scratch_.clear();
    }
    // The scratch of a response with a great many values is not kept for the next.
    ~TParser() {
        if (scratch_.capacity() > ScratchKept)
            scratch_ = {};
    }
    TParser(const TParser&) = delete;
    TParser& operator=(const TParser&) = delete;

    TResponse Response() {
        TResponse response;
        if (bytes_.empty())
            throw ESyntaxError("IMAP response: an empty line");
        if (Take('+')) {
            response.Type = TResponse::Kind::Continuation;
            StatusText(response);
        } else if (Take('*')) {
            if (!Take(' '))
                throw ESyntaxError("IMAP response: \"*\" without a space");
            Untagged(response);
        } else {
            Tagged(response);
        }
        return response;
    }

private:
    bool AtEnd() const { return pos_ == bytes_.size(); }

    bool Take(char c) {
        if (AtEnd() || bytes_[pos_] != c)
            return false;
        ++pos_;
        return true;
    }

    template <typename Predicate> std::string_view Run(Predicate predicate) {
        const std::size_t start = pos_;
        while (!AtEnd() && predicate(bytes_[pos_]))
            ++pos_;
        return bytes_.substr(start, pos_ - start);
    }

    std::string_view Rest() {
        const std::string_view rest = bytes_.substr(pos_);
        pos_ = bytes_.size();
        return rest;
    }

    std::size_t SkipSpaces() {
        return Run([](char c) { return c == ' '; }).size();
    }

    void Tagged(TResponse& response) {
        response.Type = TResponse::Kind::Tagged;
        response.Tag = Run(IsTagChar);
        if (response.Tag.empty() || !Take(' '))
            throw ESyntaxError("IMAP response: neither a tag nor \"*\" nor \"+\"");
        response.Name = UpperCase(Run(IsAtomChar));
        if (!IsName(response.Name, TaggedStatusNames))
            throw ESyntaxError("IMAP response: a tag without OK, NO or BAD");
        StatusText(response);
    }

    void Untagged(TResponse& response) {
        std::string_view name = Run(IsAtomChar);
        if (AllDigits(name)) {
            response.Number = ToNumber(name);
            if (!Take(' '))
                throw ESyntaxError("IMAP response: a message number without a name");
            name = Run(IsAtomChar);
        }
        if (name.empty())
            throw ESyntaxError("IMAP response: untagged data without a name");
        response.Name = UpperCase(name);

        const bool messageData = IsName(response.Name, MessageDataNames);
        if (messageData != response.Number.has_value() && (messageData || IsKnown(response.Name)))
            throw ESyntaxError(messageData ? "IMAP response: " + response.Name + " without a message number"
                                           : "IMAP response: " + response.Name + " after a message number");
        if (IsName(response.Name, StatusNames)) {
            StatusText(response);
            return;
        }
        if (!IsKnown(response.Name)) {
            Unknown(response);
            return;
        }
        if (!AtEnd() && !Take(' '))
            throw ESyntaxError("IMAP response: " + response.Name + " without a space after it");
        response.Data = Values();
        if (!HasKnownShape(response))
            throw ESyntaxError("IMAP response: " + response.Name + " with values it cannot have");
    }

    static bool IsKnown(std::string_view name) {
        return IsName(name, MessageDataNames) || IsName(name, StatusNames) || name == "CAPABILITY" ||
               name == "FLAGS";
    }

    static bool AllAtoms(const std::vector<TValue>& values) {
        return std::all_of(values.begin(), values.end(),
                           [](const TValue& value) { return value.Type == TValue::Kind::Atom; });
    }

    static bool IsOneList(const std::vector<TValue>& values) {
        return values.size() == 1 && values.front().Type == TValue::Kind::List;
    }

    // FETCH: one list of item names, each followed by its value.
    static bool IsFetchList(const std::vector<TValue>& values) {
        if (!IsOneList(values))
            return false;
        const std::vector<TValue>& items = values.front().Items;
        if (items.size() % 2 != 0)
            return false;
        for (std::size_t i = 0; i < items.size(); i += 2)
            if (items[i].Type != TValue::Kind::Atom)
                return false;
        return true;
    }

    static bool HasKnownShape(const TResponse& response) {
        if (response.Is("FETCH"))
            return IsFetchList(response.Data);
        if (response.Is("CAPABILITY"))
            return !response.Data.empty() && AllAtoms(response.Data);
        if (response.Is("FLAGS"))
            return IsOneList(response.Data) && AllAtoms(response.Data.front().Items);
        return response.Data.empty(); // EXISTS, EXPUNGE, RECENT
    }

    // Data the reader does not know: its values where they parse, else its bytes as they came.
    void Unknown(TResponse& response) {
        if (AtEnd())
            return;
        const std::size_t start = pos_;
        if (Take(' ')) {
            try {
                response.Data = Values();
                return;
            } catch (const ESyntaxError&) {
                response.Data.clear();
            }
        }
        pos_ = start;
        Take(' ');
        response.Text = Rest();
    }

    // [SP] ["[" code [SP text] "]" [SP]] text. The code's text runs up to the first "]", as RFC 3501's
    // generic form of a code says; a code may be followed by no text at all.
    void StatusText(TResponse& response) {
        Take(' ');
        if (Take('[')) {
            const std::string_view code = Run(IsAtomChar);
            if (code.empty())
                throw ESyntaxError("IMAP response: a response code without a name");
            response.Code = UpperCase(code);
            if (Take(' ')) {
                const std::size_t close = bytes_.find(']', pos_);
                if (close == std::string_view::npos)
                    throw ESyntaxError("IMAP response: a response code without \"]\"");
                response.CodeText = bytes_.substr(pos_, close - pos_);
                pos_ = close;
            }
            if (!Take(']'))
                throw ESyntaxError("IMAP response: a response code without \"]\"");
            Take(' ');
        }
        response.Text = Rest();
    }

    // Values separated by spaces, up to the end.
    std::vector<TValue> Values() {
        const std::size_t first = scratch_.size();
        SkipSpaces();
        while (!AtEnd()) {
            scratch_.push_back(Value(0));
            Separator();
        }
        return TakeScratch(first);
    }

    std::vector<TValue> TakeScratch(std::size_t first) {
        const auto begin = scratch_.begin() + static_cast<std::ptrdiff_t>(first);
        std::vector<TValue> values(std::make_move_iterator(begin), std::make_move_iterator(scratch_.end()));
        scratch_.erase(begin, scratch_.end());
        return values;
    }

    // After a value: spaces, unless the value ends its list or the response.
    void Separator() {
        if (SkipSpaces() == 0 && !AtEnd() && bytes_[pos_] != ')')
            throw ESyntaxError("IMAP response: values not separated by a space");
    }

    // A value inside `depth` lists.
    TValue Value(std::size_t depth) {
        if (++values_ > TResponseReader::MaxValues)
            throw ESyntaxError("IMAP response: more values than a response may hold");
        switch (bytes_[pos_]) {
        case '(':
            ++pos_;
            return List(depth + 1);
        case '"':
            ++pos_;
            return Quoted();
        case '{':
            ++pos_;
            return Literal();
        default:
            return AtomLike();
        }
    }

    TValue List(std::size_t depth) {
        if (depth > TResponseReader::MaxDepth)
            throw ESyntaxError("IMAP response: lists nested too deeply");
        TValue list;
        list.Type = TValue::Kind::List;
        const std::size_t first = scratch_.size();
        SkipSpaces();
        while (!Take(')')) {
            if (AtEnd())
                throw ESyntaxError("IMAP response: a list without \")\"");
            scratch_.push_back(Value(depth));
            Separator();
        }
        list.Items = TakeScratch(first);
        return list;
    }

    // After the opening quote. Only \" and \\ are escapes; 8-bit bytes are taken as they are.
    TValue Quoted() {
        static constexpr std::string_view specials("\"\\\r\n\0", 5);
        TValue string;
        string.Type = TValue::Kind::String;
        for (;;) {
            const std::size_t special = bytes_.find_first_of(specials, pos_);
            if (special == std::string_view::npos)
                throw ESyntaxError("IMAP response: a quoted string without its closing quote");
            string.Text.append(bytes_.substr(pos_, special - pos_));
            pos_ = special + 1;
            const char c = bytes_[special];
            if (c == '"')
                return string;
            if (c != '\\' || AtEnd() || (bytes_[pos_] != '"' && bytes_[pos_] != '\\'))
                throw ESyntaxError("IMAP response: a quoted string with a CR, LF, NUL or a bad escape");
            string.Text += bytes_[pos_++];
        }
    }

    // After the "{": n ["+"] "}" line end, then the n bytes.
    TValue Literal() {
        const std::string_view digits = Run(IsDigit);
        if (digits.empty())
            throw ESyntaxError("IMAP response: a literal without its length");
        const uint64_t length = ToNumber(digits);
        Take('+');
        if (!Take('}'))
            throw ESyntaxError("IMAP response: a literal's length without \"}\"");
        Take('\r');
        if (!Take('\n'))
            throw ESyntaxError("IMAP response: a literal's length not at the end of a line");
        if (length > bytes_.size() - pos_)
            throw ESyntaxError("IMAP response: a literal past the end of the response");
        TValue string;
        string.Type = TValue::Kind::String;
        string.Text = bytes_.substr(pos_, static_cast<std::size_t>(length));
        pos_ += static_cast<std::size_t>(length);
        return string;
    }

    // An atom, a number or NIL. A "[" takes everything up to its "]" into the atom, so that a fetch item's
    // section ("BODY[HEADER.FIELDS (FROM DATE)]") and its "<origin>" after it are one atom.
    TValue AtomLike() {
        const std::size_t start = pos_;
        while (!AtEnd()) {
            if (bytes_[pos_] == '[') {
                Run([](char c) { return c != ']' && c != '\r' && c != '\n'; });
                if (!Take(']'))
                    throw ESyntaxError("IMAP response: a section without \"]\"");
            } else if (IsValueAtomChar(bytes_[pos_])) {
                ++pos_;
            } else {
                break;
            }
        }
        const std::string_view word = bytes_.substr(start, pos_ - start);
        if (word.empty())
            throw ESyntaxError("IMAP response: a byte that starts no value");
        TValue value;
        if (AllDigits(word)) {
            value.Type = TValue::Kind::Number;
            value.Number = ToNumber(word);
        } else if (word.size() == 3 && UpperCase(word) == "NIL") {
            value.Type = TValue::Kind::Nil;
        } else {
            value.Type = TValue::Kind::Atom;
            value.Text = word;
        }
        return value;
    }

    std::string_view bytes_;
    std::size_t pos_ = 0;
    std::size_t values_ = 0;
    std::vector<TValue>& scratch_;
};

} // namespace

bool TResponse::Is(std::string_view name) const {
    return Name == name;
}

void TResponseReader::Feed(std::string_view bytes) {
    Compact();
    while (!bytes.empty()) {
        const std::string_view piece = bytes.substr(0, FeedPiece);
        bytes.remove_prefix(piece.size());
        buffer_.append(piece);
        try {
            Frame();
        } catch (const ESyntaxError&) {
            // The reader is done with: it holds nothing more.
            *this = TResponseReader();
            throw;
        }
    }
}

// A line ends in LF; a CR before it is part of the line end. A bare LF is taken as a line end too, for
// servers that leave the CR out. A CR elsewhere is part of the line: text keeps it, the grammar refuses it.
void TResponseReader::Frame() {
    while (scan_ < buffer_.size()) {
        const char* data = buffer_.data();
        const void* lf = std::memchr(data + scan_, '\n', buffer_.size() - scan_);
        if (lf == nullptr) {
            scan_ = buffer_.size();
            CheckBound(scan_);
            return;
        }
        const auto lineEnd = static_cast<std::size_t>(static_cast<const char*>(lf) - data);
        std::size_t contentEnd = lineEnd;
        if (contentEnd > lineStart_ && data[contentEnd - 1] == '\r')
            --contentEnd;
        const std::optional<std::size_t> literal =
            LiteralMarker(std::string_view(data + lineStart_, contentEnd - lineStart_));
        if (literal) {
            CheckBound(lineEnd + 1 + *literal);
            lineStart_ = scan_ = lineEnd + 1 + *literal;
            continue;
        }
        CheckBound(lineEnd + 1);
        framed_.push_back({lineEnd + 1, contentEnd});
        responseStart_ = lineStart_ = scan_ = lineEnd + 1;
    }
}

void TResponseReader::CheckBound(std::size_t end) const {
    if (end - responseStart_ > MaxResponseBytes)
        throw ESyntaxError("IMAP response: larger than a response may be");
}

void TResponseReader::Compact() {
    if (begin_ == 0 || begin_ < buffer_.size() - begin_)
        return;
    buffer_.erase(0, begin_);
    responseStart_ -= begin_;
    lineStart_ -= begin_;
    scan_ -= begin_;
    framed_.erase(framed_.begin(), framed_.begin() + static_cast<std::ptrdiff_t>(framedNext_));
    framedNext_ = 0;
    for (TFramed& framed : framed_) {
        framed.End -= begin_;
        framed.ContentEnd -= begin_;
    }
    begin_ = 0;
}

std::optional<TResponse> TResponseReader::Next() {
    if (framedNext_ == framed_.size())
        return std::nullopt;
    const TFramed framed = framed_[framedNext_++];
    const std::size_t start = begin_;
    begin_ = framed.End;
    TResponse response =
        TParser(std::string_view(buffer_).substr(start, framed.ContentEnd - start), scratch_).Response();
    Compact();
    return response;
}

std::size_t TResponseReader::Pending() const {
    return buffer_.size() - begin_;
}

std::string_view TextOf(const TValue& value) {
    return value.Type == TValue::Kind::Atom || value.Type == TValue::Kind::String
               ? std::string_view(value.Text)
               : std::string_view();
}

} // namespace imap
