#pragma once
// How the process's allocator treats large blocks.

namespace ondessa::linux_platform {

// Keeps blocks of tens of megabytes in the heap once freed, so that the next
// offline read reuses them. Call first thing in main, before any thread.
void keep_large_blocks_in_heap();

}  // namespace ondessa::linux_platform
