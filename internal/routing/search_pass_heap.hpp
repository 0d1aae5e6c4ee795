#pragma once

// The search pass's queue: a 4-ary min-heap of (duration, transfers,
// insertion number) keys. Not for use elsewhere.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "internal/platform/assert.hpp"
#include "internal/platform/huge_pages.hpp"

namespace orvanta::routing::detail {

// A state's place in the queue: its duration (the sign bit flipped, so that
// unsigned order is signed order), then its transfers, then its insertion
// number (the arena index), as one unsigned 128-bit number that compares
// without branches.
__extension__ using HeapKey = unsigned __int128;

inline HeapKey heapKey(std::int64_t duration, std::uint32_t transfers, std::uint32_t index) {
  const auto d = static_cast<std::uint64_t>(duration) ^ (std::uint64_t{1} << 63);
  return static_cast<HeapKey>(d) << 64 | static_cast<HeapKey>(transfers) << 32 | index;
}

inline std::uint32_t indexOf(HeapKey key) { return static_cast<std::uint32_t>(key); }

// A 4-ary min-heap of keys: half the levels of a binary heap, and the
// four children of an entry fill one cache line (the items are placed so that
// every group of siblings starts on one). Keys are unique (the insertion
// number is part of them), so it pops in exactly the same order as any other
// exact priority queue.
class QuadHeap {
 public:
  QuadHeap() = default;
  QuadHeap(const QuadHeap&) = delete;
  QuadHeap& operator=(const QuadHeap&) = delete;
  ~QuadHeap() { release(); }

  bool empty() const { return size_ == 0; }
  void clear() { size_ = 0; }
  std::size_t capacity() const { return capacity_; }
  void release() {
    if (buffer_ != nullptr) platform::deallocate_large(buffer_, bufferBytes(capacity_), kLine);
    buffer_ = nullptr;
    items_ = nullptr;
    size_ = capacity_ = 0;
  }
  // The smallest item; the heap must not be empty.
  const HeapKey& top() const {
    ORVANTA_ASSERT(size_ > 0);
    return items_[0];
  }

  void push(const HeapKey& item) {
    if (size_ == capacity_) grow();
    siftUp(size_++, item);
  }

  // Removes the smallest item and returns it. The hole left at the top goes
  // down along the smaller children to a leaf, and the last item rises from
  // there: the last item belongs near the bottom, so this costs fewer
  // comparisons (and mispredicted branches) than sinking it from the top.
  // With fetchAhead, the four lines of grandchildren are fetched while the
  // children are compared, so that a large heap's next level is on its way
  // before the hole moves there.
  HeapKey pop(bool fetchAhead) {
    ORVANTA_ASSERT(size_ > 0);
    HeapKey* a = items_;
    const HeapKey top = a[0];
    const std::size_t n = --size_;
    if (n == 0) return top;
    std::size_t i = 0;
    for (;;) {
      const std::size_t first = 4 * i + 1;
      if (first >= n) break;
      if (fetchAhead) {
        const std::size_t grand = 4 * first + 1;
        for (std::size_t c = grand; c < std::min(grand + 16, n); c += 4) __builtin_prefetch(a + c);
      }
      std::size_t best = first;
      HeapKey least = a[first];
      const std::size_t end = std::min(first + 4, n);
      for (std::size_t c = first + 1; c < end; ++c) {
        const bool less = a[c] < least;
        best = less ? c : best;
        least = less ? a[c] : least;
      }
      a[i] = least;
      i = best;
    }
    siftUp(i, a[n]);
    return top;
  }

 private:
  static constexpr std::size_t kLine = 64;
  // Items before items_[0] in the buffer, so that items_[1], items_[5], ...
  // (each group of four siblings) start a cache line.
  static constexpr std::size_t kLead = kLine / sizeof(HeapKey) - 1;
  static_assert(sizeof(HeapKey) * 4 == kLine && alignof(HeapKey) <= kLine);

  void siftUp(std::size_t i, const HeapKey item) {
    HeapKey* a = items_;
    while (i > 0) {
      const std::size_t parent = (i - 1) / 4;
      if (!(item < a[parent])) break;
      a[i] = a[parent];
      i = parent;
    }
    a[i] = item;
  }

  // A large queue's buffer lies on huge pages (see huge_pages.hpp).
  static std::size_t bufferBytes(std::size_t capacity) {
    return (capacity + kLead) * sizeof(HeapKey);
  }

  void grow() {
    const std::size_t capacity = capacity_ == 0 ? 1024 : 2 * capacity_;
    auto* buffer = static_cast<HeapKey*>(platform::allocate_large(bufferBytes(capacity), kLine));
    if (size_ > 0) std::memcpy(buffer + kLead, items_, size_ * sizeof(HeapKey));
    const std::size_t size = size_;
    release();
    buffer_ = buffer;
    items_ = buffer + kLead;
    size_ = size;
    capacity_ = capacity;
  }

  HeapKey* buffer_ = nullptr;
  HeapKey* items_ = nullptr;
  std::size_t size_ = 0;
  std::size_t capacity_ = 0;
};

}  // namespace orvanta::routing::detail
