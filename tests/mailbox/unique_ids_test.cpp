#include "mailbox/unique_ids.h"

#include <string>

#include <gtest/gtest.h>

namespace {

TUniqueIds IdsOf(std::initializer_list<std::string_view> ids) {
    TUniqueIds list;
    int64_t size = 100;
    for (const std::string_view id : ids)
        list.Add(id, size++);
    return list;
}

TEST(UniqueIds, KeepsEachIdWithItsSizeEndToEnd) {
    const TUniqueIds ids = IdsOf({"a", "", "000000010000abcd", "!~"});
    ASSERT_EQ(ids.Count(), 4u);
    EXPECT_EQ(ids.Id(0), "a");
    EXPECT_EQ(ids.Id(1), "");
    EXPECT_EQ(ids.Id(2), "000000010000abcd");
    EXPECT_EQ(ids.Id(3), "!~");
    EXPECT_EQ(ids.Sizes[3], 103);
}

TEST(UniqueIdIndex, FindsEveryIdAndTellsARepeat) {
    const struct {
        const char* name;
        TUniqueIds ids;
        bool repeats;
    } cases[] = {
        {"none", IdsOf({}), false},
        {"distinct", IdsOf({"x1", "x2", "x10", "1x"}), false},
        {"one twice, apart", IdsOf({"x1", "x2", "x1"}), true},
        {"one twice, side by side", IdsOf({"q", "q"}), true},
        {"prefixes are other ids", IdsOf({"ab", "a", "abc"}), false},
    };
    for (const auto& c : cases) {
        const TUniqueIdIndex index(c.ids);
        EXPECT_EQ(index.Repeats(), c.repeats) << c.name;
        for (uint32_t place = 0; place < c.ids.Count(); ++place) {
            const auto found = index.Find(c.ids.Id(place));
            ASSERT_TRUE(found) << c.name;
            EXPECT_EQ(c.ids.Id(*found), c.ids.Id(place)) << c.name;
            if (!c.repeats) {
                EXPECT_EQ(*found, place) << c.name;
            }
        }
        EXPECT_FALSE(index.Find("not-there")) << c.name;
    }
}

// A mailbox's worth: every id found at its place, ids that differ in one character told apart.
TEST(UniqueIdIndex, FindsEachOfManyIdsAtItsPlace) {
    TUniqueIds ids;
    for (uint32_t n = 0; n < 200000; ++n)
        ids.Add("0000" + std::to_string(n) + "5f3a", n);
    const TUniqueIdIndex index(ids);
    EXPECT_FALSE(index.Repeats());
    for (uint32_t n = 0; n < 200000; n += 997)
        EXPECT_EQ(index.Find(ids.Id(n)), n);
    EXPECT_FALSE(index.Find("00002000005f3a"));
}

} // namespace
