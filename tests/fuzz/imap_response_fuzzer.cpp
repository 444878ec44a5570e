// The IMAP response reader on a server's byte stream, fed whole, in pieces and one byte at a time: every
// feeding gives the same responses and fails at the same response, and none holds more than the bounds let
// it. The input is a count k (one byte, at most 15), k piece lengths (one byte each, taken in turn, each
// plus one) and then the stream.
#include "fuzz/finding.h"
#include "fuzz/fuzz_input.h"
#include "mailbox/imap_response.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

namespace {

using imap::ESyntaxError;
using imap::TResponse;
using imap::TResponseReader;
using imap::TValue;

bool Equal(const TValue& a, const TValue& b) {
    return a.Type == b.Type && a.Text == b.Text && a.Number == b.Number &&
           std::equal(a.Items.begin(), a.Items.end(), b.Items.begin(), b.Items.end(),
                      [](const TValue& x, const TValue& y) { return Equal(x, y); });
}

bool Equal(const TResponse& a, const TResponse& b) {
    return a.Type == b.Type && a.Tag == b.Tag && a.Number == b.Number && a.Name == b.Name &&
           a.Code == b.Code && a.CodeText == b.CodeText && a.Text == b.Text &&
           std::equal(a.Data.begin(), a.Data.end(), b.Data.begin(), b.Data.end(),
                      [](const TValue& x, const TValue& y) { return Equal(x, y); });
}

// How deep the lists of `value` nest (0 for a value that is no list).
std::size_t Depth(const TValue& value) {
    std::size_t deepest = 0;
    for (const TValue& item : value.Items)
        deepest = std::max(deepest, Depth(item));
    return value.Type == TValue::Kind::List ? deepest + 1 : 0;
}

// The number of values in `value`, itself included.
std::size_t Count(const TValue& value) {
    std::size_t count = 1;
    for (const TValue& item : value.Items)
        count += Count(item);
    return count;
}

struct Outcome {
    enum class End { Clean, InFeed, InNext };
    std::vector<TResponse> Responses;
    End Ending = End::Clean;
    std::size_t Pending = 0; // at the end of a clean run
};

// Feeds the pieces one after another and takes every whole response after each.
Outcome Read(const std::vector<std::string_view>& pieces) {
    Outcome outcome;
    TResponseReader reader;
    for (const std::string_view piece : pieces) {
        try {
            reader.Feed(piece);
        } catch (const ESyntaxError&) {
            FUZZ_REQUIRE(reader.Pending() == 0);
            outcome.Ending = Outcome::End::InFeed;
            return outcome;
        }
        try {
            while (std::optional<TResponse> response = reader.Next()) {
                std::size_t values = 0;
                for (const TValue& value : response->Data) {
                    FUZZ_REQUIRE(Depth(value) <= TResponseReader::MaxDepth);
                    values += Count(value);
                }
                FUZZ_REQUIRE(values <= TResponseReader::MaxValues);
                outcome.Responses.push_back(std::move(*response));
            }
        } catch (const ESyntaxError&) {
            outcome.Ending = Outcome::End::InNext;
            return outcome;
        }
        // All whole responses are taken: what is left is the one being gathered.
        FUZZ_REQUIRE(reader.Pending() <= TResponseReader::MaxResponseBytes);
    }
    outcome.Pending = reader.Pending();
    return outcome;
}

bool StartsWith(const std::vector<TResponse>& responses, const std::vector<TResponse>& start) {
    return start.size() <= responses.size() &&
           std::equal(start.begin(), start.end(), responses.begin(),
                      [](const TResponse& x, const TResponse& y) { return Equal(x, y); });
}

bool Same(const Outcome& a, const Outcome& b) {
    return a.Ending == b.Ending && a.Pending == b.Pending && a.Responses.size() == b.Responses.size() &&
           StartsWith(a.Responses, b.Responses);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
    FuzzInput input(data, size);
    std::vector<std::size_t> lengths(input.Byte() % 16);
    for (std::size_t& length : lengths)
        length = input.Byte() + 1u;
    const std::string_view stream = input.Rest();

    std::vector<std::string_view> pieces;
    for (std::size_t at = 0, i = 0; at < stream.size(); ++i) {
        const std::size_t length = lengths.empty() ? (stream.size() + 1) / 2 : lengths[i % lengths.size()];
        pieces.push_back(stream.substr(at, length));
        at += pieces.back().size();
    }
    std::vector<std::string_view> bytes;
    for (std::size_t at = 0; at < stream.size(); ++at)
        bytes.push_back(stream.substr(at, 1));

    const Outcome whole = Read({stream});
    const Outcome split = Read(pieces);
    // One byte at a time, every response is taken before the next byte comes: the stream's own order of
    // responses and failures, which the other feedings must keep.
    const Outcome byByte = Read(bytes);

    if (whole.Ending != Outcome::End::InFeed) {
        FUZZ_REQUIRE(Same(whole, byByte));
        FUZZ_REQUIRE(Same(split, byByte));
        return 0;
    }
    // A response over the bounds: taken whole, the stream fails before any response is given back; in
    // pieces, the responses before the failing one come first, and then a failure.
    FUZZ_REQUIRE(whole.Responses.empty());
    FUZZ_REQUIRE(byByte.Ending != Outcome::End::Clean);
    FUZZ_REQUIRE(split.Ending != Outcome::End::Clean);
    FUZZ_REQUIRE(StartsWith(byByte.Responses, split.Responses));
    if (byByte.Ending == Outcome::End::InFeed)
        FUZZ_REQUIRE(split.Ending == Outcome::End::InFeed);
    if (split.Ending == Outcome::End::InNext)
        FUZZ_REQUIRE(byByte.Ending == Outcome::End::InNext &&
                     byByte.Responses.size() == split.Responses.size());
    return 0;
}
