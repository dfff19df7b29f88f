#pragma once
// How the process's allocator treats large blocks.

namespace ondessa::linux_platform {

// Keeps blocks of tens of megabytes in the heap once freed, so that the next
// offline read reuses them. Call first thing in main, before any thread.
void keep_large_blocks_in_heap();

// Gives the free memory of every arena back to the system, at once: for when
// a large read or save has answered (Application::return_free_memory).
void return_free_memory();

}  // namespace ondessa::linux_platform
