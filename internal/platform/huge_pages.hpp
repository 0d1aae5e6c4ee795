#pragma once

// Large arrays read at random on 2 MiB pages. A route search on a country-scale
// graph touches a few tens of megabytes at scattered places (out-edges,
// per-node records, states, its queue); on 4 KiB pages most of those accesses
// also miss the address translation cache, and each miss walks the page
// tables. One 2 MiB page covers 512 small ones. Where the kernel has no
// transparent huge pages (or they are switched off), the arrays are the same
// on small pages.

#include <cstddef>
#include <new>
#include <vector>

namespace orvanta::platform {

inline constexpr std::size_t kHugePage = std::size_t{2} << 20;

// Asks the kernel to back the whole huge pages within [data, data + bytes)
// with huge pages; advice only, nothing fails.
void advise_huge_pages(void* data, std::size_t bytes);

// `bytes` of memory aligned to `align`. A block of at least half a huge page
// is a mapping of its own, of whole huge pages starting on one, advised as
// above (untouched until written, so the kernel backs it with huge pages from
// the first write; rounding a block of 1-2 MiB up to one huge page costs less
// than the translation misses it saves); a smaller one comes from operator
// new. Throws std::bad_alloc.
void* allocate_large(std::size_t bytes, std::size_t align);
// Gives back what allocate_large(bytes, align) returned.
void deallocate_large(void* data, std::size_t bytes, std::size_t align) noexcept;

// An allocator for the large arrays above.
template <class T>
struct HugePageAllocator {
  using value_type = T;

  HugePageAllocator() = default;
  template <class U>
  HugePageAllocator(const HugePageAllocator<U>&) noexcept {}

  T* allocate(std::size_t n) {
    if (n > static_cast<std::size_t>(-1) / sizeof(T)) throw std::bad_array_new_length();
    return static_cast<T*>(allocate_large(n * sizeof(T), alignof(T)));
  }
  void deallocate(T* data, std::size_t n) noexcept {
    deallocate_large(data, n * sizeof(T), alignof(T));
  }

  friend bool operator==(const HugePageAllocator&, const HugePageAllocator&) { return true; }
};

template <class T>
using HugePageVector = std::vector<T, HugePageAllocator<T>>;

}  // namespace orvanta::platform
