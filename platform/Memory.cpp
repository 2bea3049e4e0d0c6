#include "platform/Memory.h"

// Any C library header defines __GLIBC__; without one first the test below was always false and the
// heap was never handed back.
#include <cstdlib>

#if defined(__GLIBC__)
#include <malloc.h>
#endif

namespace Memory {

void configureAllocator() {
#if defined(__GLIBC__)
    // Setting a threshold also turns off glibc's dynamic raising of both.
    mallopt(M_MMAP_THRESHOLD, 512 * 1024);
    mallopt(M_TRIM_THRESHOLD, 4 * 1024 * 1024);
    mallopt(M_ARENA_MAX, 1);
#endif
}

void releaseFreed() {
#if defined(__GLIBC__)
    malloc_trim(0);
#endif
}

} // namespace Memory
