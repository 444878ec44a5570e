#pragma once

// PIPSTER_SANITIZER_HEAP is defined where AddressSanitizer or ThreadSanitizer brings its own allocator:
// measures of the heap and of glibc's allocator mean nothing there. GCC says so with __SANITIZE_*__,
// clang with __has_feature.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define PIPSTER_SANITIZER_HEAP 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
#define PIPSTER_SANITIZER_HEAP 1
#endif
#endif
