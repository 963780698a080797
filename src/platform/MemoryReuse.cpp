#include "MemoryReuse.h"

#include <cstdlib> // names the C library: __GLIBC__ comes with its headers

#if defined(__GLIBC__)
#include <malloc.h>
#endif

void KeepWorkingMemoryForReuse() {
#if defined(__GLIBC__)
    // Blocks below 32 MiB from the heap, and up to 64 MiB of free heap kept
    // before it is handed back.
    mallopt(M_MMAP_THRESHOLD, 32 * 1024 * 1024);
    mallopt(M_TRIM_THRESHOLD, 64 * 1024 * 1024);
#endif
}
