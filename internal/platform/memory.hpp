#pragma once

namespace orvanta::platform {

// Asks the allocator to hand the free memory it holds back to the system
// (glibc's malloc_trim). For after a burst of short-lived allocations, such as
// the working buffers of loading a large file: freed, they stay resident in
// the process until trimmed. Concurrent calls trim once: a trim gives back the
// memory every thread freed.
void give_back_memory();

}  // namespace orvanta::platform
