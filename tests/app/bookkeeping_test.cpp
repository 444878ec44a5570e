#include "app/bookkeeping.h"
#include "mailbox/mailbox.h"

#include <algorithm>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace {

using Lines = std::vector<std::string>;

// The bookkeeping as the lists of lines it stands for: every line of the scan neither in `previous` nor in
// `pending` is appended to `pending` once, and `previous` becomes the scan. Lines here have no size field,
// so they compare whole.
void ReferenceBookkeeping(const Lines& scan, Lines& previous, Lines& pending) {
    for (const std::string& line : scan)
        if (std::find(previous.begin(), previous.end(), line) == previous.end() &&
            std::find(pending.begin(), pending.end(), line) == pending.end())
            pending.push_back(line);
    previous = scan;
}

struct TMessage {
    int Id;
    std::string Line;
};

// Seeded runs of arrivals (their lines from a small pool, so that equal lines come and go), deletions
// anywhere and sends that empty the pending list: after every scan, a bookkeeping that is told only the
// lines read and the places of the rest must give what the lists of whole lines give, and so must one told
// every line each time.
TEST(SeenLines, ContinuedScansGiveWhatWholeScansGive) {
    for (unsigned run = 1; run <= 40; ++run) {
        std::mt19937 random(run);
        const auto chance = [&random](int percent) {
            return std::uniform_int_distribution<int>(0, 99)(random) < percent;
        };
        std::vector<TMessage> mailbox;
        std::vector<int> lastScan; // the ids of the last scan taken, in order
        int nextId = 0;
        TSeenLines continued, whole;
        Lines pendingContinued, pendingWhole, pendingReference, previousReference;
        for (int step = 0; step < 60; ++step) {
            for (int n = std::uniform_int_distribution<int>(0, 4)(random); n > 0; --n)
                mailbox.push_back(
                    {nextId++, "m" + std::to_string(std::uniform_int_distribution<int>(0, 25)(random))});
            for (std::size_t i = mailbox.size(); i-- > 0;)
                if (chance(12))
                    mailbox.erase(mailbox.begin() + static_cast<std::ptrdiff_t>(i));
            Lines all, read;
            std::vector<uint32_t> places;
            for (const TMessage& message : mailbox) {
                all.push_back(message.Line);
                const auto at = std::find(lastScan.begin(), lastScan.end(), message.Id);
                if (at == lastScan.end()) {
                    read.push_back(message.Line);
                    places.push_back(TMailbox::ReadNow);
                } else {
                    places.push_back(static_cast<uint32_t>(at - lastScan.begin()));
                }
            }
            const uint64_t scan = static_cast<uint64_t>(step) + 1;
            if (continued.Scan() == 0 || chance(10)) // a scan that read everything, now and then
                continued.Take(scan, all, nullptr, pendingContinued);
            else
                continued.Take(scan, read, &places, pendingContinued);
            whole.Take(scan, all, nullptr, pendingWhole);
            ReferenceBookkeeping(all, previousReference, pendingReference);
            lastScan.clear();
            for (const TMessage& message : mailbox)
                lastScan.push_back(message.Id);

            ASSERT_EQ(pendingContinued, pendingReference) << "run " << run << ", step " << step;
            ASSERT_EQ(pendingWhole, pendingReference) << "run " << run << ", step " << step;
            ASSERT_TRUE(continued.SameAs(previousReference)) << "run " << run << ", step " << step;
            ASSERT_EQ(continued.Scan(), scan);
            if (chance(30)) // a notice went out
                pendingContinued.clear(), pendingWhole.clear(), pendingReference.clear();
        }
    }
}

// A bookkeeping that forgot what it saw holds no scan: the next must read every message.
TEST(SeenLines, ClearForgetsTheLinesAndTheScan) {
    TSeenLines seen;
    Lines pending;
    seen.Take(7, Lines{"a", "b"}, nullptr, pending);
    ASSERT_EQ(seen.Scan(), 7u);
    ASSERT_TRUE(seen.Contains("a"));
    seen.clear();
    EXPECT_EQ(seen.Scan(), 0u);
    EXPECT_TRUE(seen.empty());
    EXPECT_FALSE(seen.Contains("a"));
}

// Places that do not fit the scan they name are a fault of the caller, never a guess.
TEST(SeenLines, RefusesPlacesThatDoNotFit) {
    const uint32_t now = TMailbox::ReadNow;
    const struct {
        const char* name;
        Lines read;
        std::vector<uint32_t> places;
    } cases[] = {
        {"a place past the last scan", {}, {0, 2}},
        {"one place twice", {}, {1, 1}},
        {"more read than placed", {"c", "d"}, {0, 1, now}},
        {"more placed than read", {"c"}, {0, now, now}},
    };
    for (const auto& c : cases) {
        TSeenLines seen;
        Lines pending;
        seen.Take(1, Lines{"a", "b"}, nullptr, pending);
        EXPECT_THROW(seen.Take(2, c.read, &c.places, pending), std::logic_error) << c.name;
    }
}

// Lines of every length and of any bytes, the size field left out: equal keys exactly where the lines
// differ in their size fields alone.
TEST(LineKey, LeavesOutTheSizeFieldAlone) {
    const std::string line = "eva@x\a23.9.\a13:43:55\a1200\a<id@x>\aDotaz";
    EXPECT_EQ(LineKeyOf(line), LineKeyOf("eva@x\a23.9.\a13:43:55\a98765432101\a<id@x>\aDotaz"));
    EXPECT_NE(LineKeyOf(line), LineKeyOf("eva@x\a23.9.\a13:43:55\a1200\a<id@x>\aDotaz!"));
    EXPECT_NE(LineKeyOf("a\ab\ac"), LineKeyOf("a\ab\ac\a")) << "a line without a size field and one with";
    std::vector<TLineKey> keys;
    keys.push_back(LineKeyOf(""));
    for (std::size_t length = 1; length < 40; ++length) {
        keys.push_back(LineKeyOf(std::string(length, 'x')));
        keys.push_back(LineKeyOf(std::string(length, '\0')));
    }
    std::sort(keys.begin(), keys.end());
    EXPECT_EQ(std::adjacent_find(keys.begin(), keys.end()), keys.end()) << "lengths across word bounds";
}

} // namespace
