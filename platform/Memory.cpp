#include "platform/Memory.h"

// Any C library header defines __GLIBC__; without one first the test below was always false and the
// heap was never handed back.
#include <cstdlib>

#if defined(__GLIBC__)
#include <malloc.h>
#endif

namespace Memory {

void releaseFreed() {
#if defined(__GLIBC__)
    malloc_trim(0);
#endif
}

} // namespace Memory
