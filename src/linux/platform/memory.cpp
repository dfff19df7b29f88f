#include "linux/platform/memory.hpp"

#include <malloc.h>

namespace ondessa::linux_platform {

void keep_large_blocks_in_heap() {
    // Each offline read makes and drops blocks of the snapshot's size (its
    // text, the page's answer). By default glibc maps such a block on
    // allocation and unmaps it on free, so every read faults its tens of
    // megabytes in again: in a process of many threads, on a virtual machine
    // above all, that cost more than the read itself (the store's part of
    // opening the offline page, median of 5: 304 ms, about 110 ms with these).
    mallopt(M_MMAP_THRESHOLD, 32 * 1024 * 1024);
    mallopt(M_TRIM_THRESHOLD, 256 * 1024 * 1024);
}

void return_free_memory() { malloc_trim(0); }

}  // namespace ondessa::linux_platform
