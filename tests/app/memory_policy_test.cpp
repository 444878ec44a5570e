#include "app/memory_policy.h"
#include "support/sanitizer_heap.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <malloc.h>
#include <unistd.h>
#include <thread>
#include <vector>

namespace {

[[maybe_unused]] long ResidentKiB() {
    std::ifstream statm("/proc/self/statm");
    long size = 0;
    long resident = 0;
    statm >> size >> resident;
    return resident * (sysconf(_SC_PAGESIZE) / 1024);
}

// How many blocks glibc serves from mappings of their own while `bytes` stay allocated.
[[maybe_unused]] std::size_t MappedBlocksWhileHolding(std::size_t bytes) {
    void* volatile block = std::malloc(bytes);
    std::memset(block, 1, bytes);
    const std::size_t mapped = mallinfo2().hblks;
    std::free(block);
    return mapped;
}

TEST(MemoryPolicy, LargeBlocksStayMappedAfterOneIsFreed) {
#ifdef PIPSTER_SANITIZER_HEAP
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

// A scan makes and frees a small block for every message, and what stays allocated after it sits above
// them: glibc alone keeps their pages.
TEST(MemoryPolicy, FreedSmallBlocksGoBackToTheSystem) {
#ifdef PIPSTER_SANITIZER_HEAP
    GTEST_SKIP() << "the sanitizer brings its own allocator";
#else
    // As a scan does: made and freed on the stage's thread, in that thread's heap, with a block that
    // outlives them above.
    void* above = nullptr;
    std::thread([&above] {
        std::vector<void*> blocks(200000);
        for (void*& block : blocks) {
            block = std::malloc(200);
            std::memset(block, 1, 200);
        }
        above = std::malloc(64);
        for (void* block : blocks)
            std::free(block);
    }).join();
    const long before = ResidentKiB();
    ReturnFreedMemory();
    const long after = ResidentKiB();
    std::free(above);
    EXPECT_GT(before - after, 30 * 1024) << "of about 45 MB freed, resident " << before << " KiB before, "
                                         << after << " KiB after";
#endif
}

} // namespace
