#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

// IMAP server responses as they come off the wire: a reader that takes bytes in pieces of any size and
// gives back whole responses, parsed by the response grammar of RFC 3501. Literals ({n} followed by n bytes)
// may stand wherever a string may, in any response; a response may be split anywhere, in the middle of a
// literal or of a CR LF included. Everything a response holds is bounded (MaxResponseBytes, MaxDepth,
// MaxValues), so a server cannot make the reader hold more memory or recurse deeper than that.
namespace imap {

// A response the grammar does not allow, or one over the bounds. The message says what was wrong, without
// the response's bytes.
class ESyntaxError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// One value of a response's data.
struct TValue {
    enum class Kind : uint8_t {
        Atom,   // as received, case kept; a fetch item name with its section, such as
                // "BODY[HEADER.FIELDS (FROM DATE)]" or "BODY[]<0>", is one atom, spaces and all
        Number, // decimal digits only, below 2^63
        String, // quoted (escapes resolved) or literal: the bytes themselves
        Nil,
        List, // "(" values ")"
    };
    Kind Type = Kind::Nil;
    std::string Text;          // Atom, String
    uint64_t Number = 0;       // Number
    std::vector<TValue> Items; // List
};

struct TResponse {
    enum class Kind : uint8_t {
        Continuation, // "+ text": the server waits for the rest of a command
        Untagged,     // "* ..."
        Tagged,       // "tag OK|NO|BAD ...": the end of the command with that tag
    };
    Kind Type = Kind::Untagged;
    std::string Tag; // Tagged only
    // The message number of "* 3 EXISTS", "* 3 EXPUNGE", "* 3 FETCH (...)"; none otherwise.
    std::optional<uint64_t> Number;
    // Upper-cased: "OK", "NO", "BAD", "BYE", "PREAUTH" for a status; else the data's name ("CAPABILITY",
    // "EXISTS", "FETCH", "FLAGS", ...). Empty for a continuation.
    std::string Name;
    // A status's response code ("[UIDVALIDITY 42]": Code "UIDVALIDITY", CodeText "42"), the code upper-cased,
    // its text as received; both empty when the status carries none.
    std::string Code;
    std::string CodeText;
    // The human text of a status or a continuation, after the code.
    std::string Text;
    // The values after the name: the atoms of CAPABILITY, the one List of FETCH and of FLAGS, and so on.
    // A data response the reader does not know is kept as values where they parse, else as Text alone.
    std::vector<TValue> Data;

    bool Is(std::string_view name) const; // Name equals `name` (which is upper case)
};

class TResponseReader {
public:
    // A response, literals and all, holds at most this many bytes: far more than the header fields of any
    // message a mail server takes in (their limits lie between 100 KB and 1 MB).
    static constexpr std::size_t MaxResponseBytes = 16 << 20;
    // Lists nest at most this deep.
    static constexpr std::size_t MaxDepth = 64;
    // A response holds at most this many values, lists and their items all counted: each takes some 70
    // bytes, so a response of small values would otherwise take many times its own size. Far more than a
    // mailbox's responses hold; data the reader does not know that hold more are kept as text.
    static constexpr std::size_t MaxValues = 1 << 18;

    // Takes the next bytes from the server. Raises ESyntaxError once the response being gathered has run
    // past MaxResponseBytes (or announces a literal that would).
    void Feed(std::string_view bytes);
    // The next whole response, or none until more bytes have come. Raises ESyntaxError for a response that
    // breaks the grammar; the reader is of no further use then (the connection cannot be trusted).
    std::optional<TResponse> Next();
    // Bytes taken and not yet given back as responses.
    std::size_t Pending() const;

private:
    // Where a framed response ends: past its last line end, and before it (the bytes the grammar reads).
    struct TFramed {
        std::size_t End;
        std::size_t ContentEnd;
    };

    // Splits the bytes after scan_ into responses, as far as they are whole.
    void Frame();
    // Raises when the response being framed would reach past `end`, an offset in buffer_, beyond the bound.
    void CheckBound(std::size_t end) const;
    // Drops the bytes already given back, once they are at least half of the buffer.
    void Compact();

    // Offsets are into buffer_; buffer_[begin_, end) are the bytes taken and not given back.
    std::string buffer_;
    std::size_t begin_ = 0;
    std::size_t responseStart_ = 0; // the response being framed
    std::size_t lineStart_ = 0;     // its current line, after its last literal
    std::size_t scan_ = 0;          // bytes before it were looked at; past buffer_'s end inside a literal
    std::vector<TFramed> framed_;   // whole responses not given back yet, from framedNext_ on
    std::size_t framedNext_ = 0;
    std::vector<TValue> scratch_; // reused by the parser from response to response
};

// The text of a string value, of an atom, or empty for NIL: what a "nstring"/"astring" position holds.
// Empty for a number and for a list too: they hold no text of their own.
std::string_view TextOf(const TValue& value);

} // namespace imap
