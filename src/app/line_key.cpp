#include "app/line_key.h"

#include "summary/summary_line_format.h"

#include <bit>
#include <random>

namespace {

struct TSipKey {
    uint64_t K0;
    uint64_t K1;
};

// SipHash-2-4 with its 128-bit output, of bytes added in pieces.
class TSipHash {
public:
    explicit TSipHash(const TSipKey& key)
        : v0_(key.K0 ^ 0x736f6d6570736575ULL), v1_(key.K1 ^ 0x646f72616e646f6dULL ^ 0xee),
          v2_(key.K0 ^ 0x6c7967656e657261ULL), v3_(key.K1 ^ 0x7465646279746573ULL) {}

    void Add(std::string_view bytes) {
        std::size_t at = 0;
        while (at < bytes.size() && length_ % 8 != 0)
            AddByte(bytes[at++]);
        for (; at + 8 <= bytes.size(); at += 8) { // whole words while the stream is at a word's start
            uint64_t word = 0;
            for (std::size_t i = 0; i < 8; ++i) // little-endian, as the bytes of the tail
                word |= uint64_t{static_cast<unsigned char>(bytes[at + i])} << (8 * i);
            Compress(word);
            length_ += 8;
        }
        while (at < bytes.size())
            AddByte(bytes[at++]);
    }

    TLineKey Finish() {
        Compress(tail_ | (uint64_t{length_ & 0xff} << 56));
        v2_ ^= 0xee;
        for (int round = 0; round < 4; ++round)
            Round();
        const uint64_t high = v0_ ^ v1_ ^ v2_ ^ v3_;
        v1_ ^= 0xdd;
        for (int round = 0; round < 4; ++round)
            Round();
        return {high, v0_ ^ v1_ ^ v2_ ^ v3_};
    }

private:
    void AddByte(char byte) {
        tail_ |= uint64_t{static_cast<unsigned char>(byte)} << (8 * (length_ % 8));
        if (++length_ % 8 == 0) {
            Compress(tail_);
            tail_ = 0;
        }
    }
    void Round() {
        v0_ += v1_;
        v1_ = std::rotl(v1_, 13) ^ v0_;
        v0_ = std::rotl(v0_, 32);
        v2_ += v3_;
        v3_ = std::rotl(v3_, 16) ^ v2_;
        v0_ += v3_;
        v3_ = std::rotl(v3_, 21) ^ v0_;
        v2_ += v1_;
        v1_ = std::rotl(v1_, 17) ^ v2_;
        v2_ = std::rotl(v2_, 32);
    }
    void Compress(uint64_t word) {
        v3_ ^= word;
        Round();
        Round();
        v0_ ^= word;
    }

    uint64_t v0_, v1_, v2_, v3_;
    uint64_t tail_ = 0;
    uint64_t length_ = 0;
};

const TSipKey& RunKey() {
    static const TSipKey key = [] {
        std::random_device random;
        const auto word = [&random] { return (uint64_t{random()} << 32) ^ random(); };
        return TSipKey{word(), word()};
    }();
    return key;
}

} // namespace

// The line without the bytes of its size field: the number of separators stays, so it tells whether the
// line had one, and two lines give the same bytes exactly when they differ in their size fields alone.
TLineKey LineKeyOf(std::string_view line) {
    const TFieldSpan size = FindSummaryField(line, TSummaryField::Size);
    std::string_view before = line;
    std::string_view after;
    if (size.Start != std::string_view::npos) {
        before = line.substr(0, size.Start);
        after = line.substr(size.Start + size.Length);
    }
    TSipHash hash(RunKey());
    hash.Add(before);
    hash.Add(after);
    return hash.Finish();
}
