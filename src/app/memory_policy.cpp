#include "app/memory_policy.h"

#include <cstddef>

#if __has_include(<malloc.h>)
#include <malloc.h>
#endif

void ReturnFreedMemory() {
#if __has_include(<malloc.h>) && defined(__GLIBC__)
    constexpr std::size_t WorthReturning = 4 << 20;
    if (mallinfo2().fordblks >= WorthReturning)
        malloc_trim(0);
#endif
}

void ReturnLargeBlocksToTheSystem() {
#if defined(M_MMAP_THRESHOLD)
    // glibc's default threshold; setting it at all turns the sliding off.
    constexpr int LargeBlockBytes = 128 * 1024;
    mallopt(M_MMAP_THRESHOLD, LargeBlockBytes);
#endif
}
