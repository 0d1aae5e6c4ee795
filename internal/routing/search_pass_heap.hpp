#pragma once

// The search pass's queue: a 4-ary min-heap of (duration, transfers,
// insertion number) keys. Not for use elsewhere.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <new>

#include "internal/platform/assert.hpp"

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

// The same order for the usual pass (no negative duration), with the state's
// node and whether it arrived over an edge with an Arrival in the low bits, so
// that a state leaving the queue is handled without a look at its record:
// duration (41 bits), transfers (23 bits), insertion number (32 bits), the
// Arrival flag (1 bit), node (31 bits). The insertion number is unique, so the
// bits after it never decide an order. A pass whose values outgrow these
// fields runs again with the wide keys above.
struct NarrowKey {
  static constexpr int kDurationBits = 41, kTransferBits = 23;

  static bool fits(std::int64_t duration, std::uint32_t transfers) {
    return duration >= 0 && (static_cast<std::uint64_t>(duration) >> kDurationBits) == 0 &&
           (transfers >> kTransferBits) == 0;
  }
  static bool fitsNodes(std::size_t nodes) { return nodes <= (std::size_t{1} << 31); }

  static HeapKey make(std::int64_t duration, std::uint32_t transfers, std::uint32_t index,
                      bool arrival, std::uint32_t node) {
    const std::uint64_t high = static_cast<std::uint64_t>(duration) << kTransferBits | transfers;
    const std::uint64_t low = std::uint64_t{index} << 32 | std::uint64_t{arrival} << 31 | node;
    return static_cast<HeapKey>(high) << 64 | low;
  }
  static std::uint32_t index(HeapKey key) { return static_cast<std::uint32_t>(key >> 32); }
  static std::uint32_t node(HeapKey key) { return static_cast<std::uint32_t>(key) & 0x7fffffffu; }
  static bool arrival(HeapKey key) { return ((static_cast<std::uint32_t>(key) >> 31) & 1) != 0; }
  static std::uint32_t transfers(HeapKey key) {
    return static_cast<std::uint32_t>(key >> 64) & ((1u << kTransferBits) - 1);
  }
  static std::int64_t duration(HeapKey key) {
    return static_cast<std::int64_t>(static_cast<std::uint64_t>(key >> 64) >> kTransferBits);
  }
};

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
  void clear() {
    std::fill_n(items_, size_, kEmpty);
    size_ = 0;
  }
  std::size_t capacity() const { return capacity_; }
  void release() {
    if (buffer_ != nullptr) ::operator delete (buffer_, std::align_val_t{kLine});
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
  HeapKey pop() {
    ORVANTA_ASSERT(size_ > 0);
    HeapKey* a = items_;
    const HeapKey top = a[0];
    const std::size_t n = --size_;
    const HeapKey last = a[n];
    a[n] = kEmpty;
    if (n == 0) return top;
    std::size_t i = 0;
    for (;;) {
      const std::size_t first = 4 * i + 1;
      if (first >= n) break;
      // Always four: the places past the last item hold kEmpty.
      std::size_t best = first;
      HeapKey least = a[first];
      for (std::size_t c = first + 1; c < first + 4; ++c) {
        const bool less = a[c] < least;
        best = less ? c : best;
        least = less ? a[c] : least;
      }
      a[i] = least;
      i = best;
    }
    siftUp(i, last);
    return top;
  }

 private:
  static constexpr std::size_t kLine = 64;
  // Items before items_[0] in the buffer, so that items_[1], items_[5], ...
  // (each group of four siblings) start a cache line.
  static constexpr std::size_t kLead = kLine / sizeof(HeapKey) - 1;
  static_assert(sizeof(HeapKey) * 4 == kLine && alignof(HeapKey) <= kLine);
  // Every place from the size on (to three past the capacity) holds this, so
  // that a group of siblings is always compared whole: no key is greater, and
  // an equal one comes first in its group (the places past the last item
  // follow it), so it wins the tie.
  static constexpr HeapKey kEmpty = ~HeapKey{0};
  static constexpr std::size_t kPad = 3;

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

  void grow() {
    const std::size_t capacity = capacity_ == 0 ? 1024 : 2 * capacity_;
    auto* buffer = static_cast<HeapKey*>(
        ::operator new ((capacity + kLead + kPad) * sizeof(HeapKey), std::align_val_t{kLine}));
    if (size_ > 0) std::memcpy(buffer + kLead, items_, size_ * sizeof(HeapKey));
    std::fill(buffer + kLead + size_, buffer + kLead + capacity + kPad, kEmpty);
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
