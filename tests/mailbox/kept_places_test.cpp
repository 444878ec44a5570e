// The places of a scan's messages as the server removes them by number, against a plain list of places.
#include "mailbox/kept_places.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <numeric>
#include <random>
#include <string>
#include <vector>

namespace {

std::vector<uint32_t> Iota(std::size_t count, uint32_t first = 0) {
    std::vector<uint32_t> places(count);
    std::iota(places.begin(), places.end(), first);
    return places;
}

// Every look-up agrees with the list of the places still there; the list of places replaces what the
// vector held.
void ExpectMatches(const TKeptPlaces& kept, const std::vector<uint32_t>& model) {
    ASSERT_EQ(kept.Size(), model.size());
    std::vector<uint32_t> places = {7, 7, 7};
    kept.Places(places);
    EXPECT_EQ(places, model);
    for (std::size_t number = 1; number <= model.size(); ++number)
        ASSERT_EQ(kept.PlaceOf(number), model[number - 1]) << "message " << number;
}

TEST(KeptPlaces, EmptyHoldsNothingAndRemovesNothing) {
    TKeptPlaces kept;
    ExpectMatches(kept, {});
    EXPECT_FALSE(kept.Remove(0));
    EXPECT_FALSE(kept.Remove(1));
    kept.Reset(0);
    EXPECT_FALSE(kept.Remove(1));
    ExpectMatches(kept, {});
}

TEST(KeptPlaces, OnePlace) {
    TKeptPlaces kept;
    kept.Reset(1);
    ExpectMatches(kept, {0});
    EXPECT_FALSE(kept.Remove(0));
    EXPECT_FALSE(kept.Remove(2));
    ExpectMatches(kept, {0});
    EXPECT_TRUE(kept.Remove(1));
    ExpectMatches(kept, {});
    EXPECT_FALSE(kept.Remove(1)) << "none left";
}

// Before any removal the n-th message is at place n - 1; a removal then counts the messages still there.
TEST(KeptPlaces, RemovalsCountOnlyTheMessagesStillThere) {
    TKeptPlaces kept;
    kept.Reset(6);
    ExpectMatches(kept, Iota(6));
    EXPECT_TRUE(kept.Remove(2)); // place 1
    EXPECT_TRUE(kept.Remove(2)); // place 2, the second of those left
    ExpectMatches(kept, {0, 3, 4, 5});
    EXPECT_TRUE(kept.Remove(4)); // place 5, the last
    EXPECT_FALSE(kept.Remove(4)) << "past the end";
    EXPECT_TRUE(kept.Remove(1)); // place 0, the first
    ExpectMatches(kept, {3, 4});
}

// Reset after removals starts again with every place there, also for a count of another size.
TEST(KeptPlaces, ResetAfterRemovalsStartsAgain) {
    TKeptPlaces kept;
    kept.Reset(5);
    EXPECT_TRUE(kept.Remove(3));
    EXPECT_TRUE(kept.Remove(1));
    kept.Reset(5);
    ExpectMatches(kept, Iota(5));
    EXPECT_TRUE(kept.Remove(5));
    ExpectMatches(kept, Iota(4));
    kept.Reset(9);
    ExpectMatches(kept, Iota(9));
    EXPECT_TRUE(kept.Remove(9));
    EXPECT_TRUE(kept.Remove(1));
    ExpectMatches(kept, Iota(7, 1));
    kept.Clear();
    ExpectMatches(kept, {});
    EXPECT_FALSE(kept.Remove(1));
}

// Places added after the last count as the messages after it, before any removal and after some.
TEST(KeptPlaces, AppendedPlacesFollowTheLast) {
    TKeptPlaces kept;
    kept.Append(0);
    ExpectMatches(kept, {});
    kept.Append(3);
    ExpectMatches(kept, Iota(3));
    EXPECT_TRUE(kept.Remove(2));
    kept.Append(6);
    ExpectMatches(kept, {0, 2, 3, 4, 5, 6, 7, 8});
    EXPECT_TRUE(kept.Remove(8));
    EXPECT_TRUE(kept.Remove(1));
    kept.Append(1);
    ExpectMatches(kept, {2, 3, 4, 5, 6, 7, 9});
}

// Seeded runs against a plain list: counts around powers of two (the tree's top bit), random removals by
// number, numbers of 0 and past the end, places appended, checks of every place after some of the
// changes, and a Reset in the middle of a run.
TEST(KeptPlaces, MatchesAPlainListOfPlaces) {
    for (const uint32_t seed : {1u, 2u, 3u, 4u, 5u, 6u, 7u, 8u}) {
        SCOPED_TRACE("seed " + std::to_string(seed));
        std::mt19937 random(seed);
        for (const std::size_t count :
             {std::size_t{1}, std::size_t{2}, std::size_t{3}, std::size_t{7}, std::size_t{8}, std::size_t{9},
              std::size_t{64}, std::size_t{100}, std::size_t{255}, std::size_t{256}, std::size_t{1000}}) {
            SCOPED_TRACE("count " + std::to_string(count));
            TKeptPlaces kept;
            kept.Reset(count);
            std::vector<uint32_t> model = Iota(count);
            uint32_t places = static_cast<uint32_t>(count);
            bool resetOnce = false;
            while (!model.empty()) {
                const std::size_t choice = random() % 16;
                if (choice == 0) {
                    ASSERT_FALSE(kept.Remove(0));
                } else if (choice == 1) {
                    ASSERT_FALSE(kept.Remove(model.size() + 1 + random() % 3));
                } else if (choice == 2 && !resetOnce && model.size() < count / 2) {
                    resetOnce = true;
                    const std::size_t again = 1 + random() % count;
                    kept.Reset(again);
                    model = Iota(again);
                    places = static_cast<uint32_t>(again);
                } else if (choice == 3) {
                    const std::size_t more = random() % 20;
                    kept.Append(more);
                    for (std::size_t n = 0; n < more; ++n)
                        model.push_back(places++);
                } else {
                    const std::size_t number = 1 + random() % model.size();
                    ASSERT_TRUE(kept.Remove(number));
                    model.erase(model.begin() + static_cast<std::ptrdiff_t>(number - 1));
                }
                ASSERT_EQ(kept.Size(), model.size());
                if (!model.empty()) {
                    const std::size_t number = 1 + random() % model.size();
                    ASSERT_EQ(kept.PlaceOf(number), model[number - 1]) << "message " << number;
                }
                if (random() % 8 == 0)
                    ExpectMatches(kept, model);
            }
            ExpectMatches(kept, model);
            EXPECT_FALSE(kept.Remove(1));
        }
    }
}

} // namespace
