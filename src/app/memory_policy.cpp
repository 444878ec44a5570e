#include "app/memory_policy.h"

#if __has_include(<malloc.h>)
#include <malloc.h>
#endif

void ReturnFreedMemory() {
#if __has_include(<malloc.h>) && defined(__GLIBC__)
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
