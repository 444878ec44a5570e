#include "app/memory_policy.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <malloc.h>

namespace {

// How many blocks glibc serves from mappings of their own while `bytes` stay allocated.
[[maybe_unused]] std::size_t MappedBlocksWhileHolding(std::size_t bytes) {
    void* volatile block = std::malloc(bytes);
    std::memset(block, 1, bytes);
    const std::size_t mapped = mallinfo2().hblks;
    std::free(block);
    return mapped;
}

TEST(MemoryPolicy, LargeBlocksStayMappedAfterOneIsFreed) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "the sanitizer brings its own allocator";
#else
    ReturnLargeBlocksToTheSystem();
    constexpr std::size_t Large = 2 << 20;
    const std::size_t before = mallinfo2().hblks;
    // Left to itself, glibc raises its threshold when the first large block is freed and keeps the
    // second one in the heap.
    EXPECT_EQ(MappedBlocksWhileHolding(Large), before + 1);
    EXPECT_EQ(MappedBlocksWhileHolding(Large), before + 1) << "the second large block came from the heap";
#endif
}

} // namespace
