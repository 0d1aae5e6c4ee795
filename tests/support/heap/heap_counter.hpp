#pragma once

#include <cstddef>
#include <functional>

namespace orvanta::testing {

// Heap bytes `work` held at most at once beyond what was held when it began.
// Linking the heap counter replaces the program's operator new and delete,
// so every allocation of the program is counted; link it only into programs
// that measure memory.
std::size_t peak_heap_during(const std::function<void()>& work);

}  // namespace orvanta::testing
