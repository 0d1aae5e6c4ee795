#pragma once

// A set of mutually non-dominated elements: adding an element that some
// element dominates changes nothing; adding one that is not dominated drops
// every element it dominates. What "dominates" means is the element type's
// own `dominates(a, b)` (found by argument-dependent look-up): the ranking's
// routes use strict Pareto dominance, the search's marks "no worse in every
// value".
//
// The first N elements sit inside the set itself, so a set that rarely holds
// more than N costs no allocation and no pointer to follow; the rest go to an
// overflow array that keeps its memory across clear().

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <utility>
#include <vector>

#include "internal/platform/assert.hpp"

namespace orvanta::routing {

template <class T, std::size_t N = 0>
class ParetoSet {
 public:
  ParetoSet() = default;
  ParetoSet(ParetoSet&& o) noexcept
      : inline_(std::move(o.inline_)),
        more_(std::move(o.more_)),
        size_(std::exchange(o.size_, 0)),
        capacity_(std::exchange(o.capacity_, 0)) {}
  ParetoSet& operator=(ParetoSet&& o) noexcept {
    inline_ = std::move(o.inline_);
    more_ = std::move(o.more_);
    size_ = std::exchange(o.size_, 0);
    capacity_ = std::exchange(o.capacity_, 0);
    return *this;
  }

  std::size_t size() const { return size_; }
  bool empty() const { return size_ == 0; }
  // Keeps the memory of the overflow for the next elements.
  void clear() { size_ = 0; }

  const T& operator[](std::size_t i) const {
    ORVANTA_ASSERT(i < size_);
    return i < N ? inline_[i] : more_[i - N];
  }

  // Some element dominates `x`.
  bool dominated(const T& x) const {
    if (size_ <= N) return anyDominates(inline_.data(), size_, x);
    return anyDominates(inline_.data(), N, x) || anyDominates(more_.get(), size_ - N, x);
  }

  // Adds `x` unless some element dominates it, after dropping the elements
  // `x` dominates (the others keep their order). True when `x` was added.
  bool add(T x) {
    if (dominated(x)) return false;
    if (size_ <= N) {
      // All inside: drop what `x` dominates in place; the usual case ends here.
      std::uint32_t kept = 0;
      for (std::uint32_t i = 0; i < size_; ++i) {
        if (dominates(x, inline_[i])) continue;
        if (kept != i) inline_[kept] = std::move(inline_[i]);
        ++kept;
      }
      size_ = kept;
      if (size_ < N) {
        inline_[size_++] = std::move(x);
        return true;
      }
    }
    insert(std::move(x));
    return true;
  }

  // The elements in the order they were added, leaving the set empty.
  std::vector<T> take() {
    std::vector<T> out;
    out.reserve(size_);
    for (std::uint32_t i = 0; i < size_; ++i) out.push_back(std::move(at(i)));
    clear();
    return out;
  }

 private:
  T& at(std::size_t i) { return i < N ? inline_[i] : more_[i - N]; }

  static bool anyDominates(const T* p, std::uint32_t n, const T& x) {
    for (std::uint32_t i = 0; i < n; ++i) {
      if (dominates(p[i], x)) return true;
    }
    return false;
  }
  // add() of an undominated element when the inside is full: the rarer,
  // longer way, kept out of line so that the common one stays small.
  [[gnu::noinline]] void insert(T x) {
    // Drop what `x` dominates, keeping the order: the inside first, filled
    // up from the overflow, then the rest of the overflow.
    std::uint32_t kept = 0;
    for (std::uint32_t i = 0; i < N && i < size_; ++i) {
      if (dominates(x, inline_[i])) continue;
      if (kept != i) inline_[kept] = std::move(inline_[i]);
      ++kept;
    }
    const std::uint32_t spilled = size_ > N ? size_ - static_cast<std::uint32_t>(N) : 0;
    std::uint32_t out = 0;  // overflow elements kept
    for (std::uint32_t i = 0; i < spilled; ++i) {
      if (dominates(x, more_[i])) continue;
      if (kept < N) {
        inline_[kept++] = std::move(more_[i]);
      } else {
        if (out != i) more_[out] = std::move(more_[i]);
        ++out;
      }
    }
    size_ = kept + out;
    if (kept < N) {
      inline_[kept] = std::move(x);
    } else {
      if (out == capacity_) grow();
      more_[out] = std::move(x);
    }
    ++size_;
  }

  void grow() {
    const std::uint32_t capacity = capacity_ == 0 ? 2 : capacity_ * 2;
    auto more = std::make_unique<T[]>(capacity);
    for (std::uint32_t i = 0; i < capacity_; ++i) more[i] = std::move(more_[i]);
    more_ = std::move(more);
    capacity_ = capacity;
  }

  // The first N elements, then the overflow: a bare array and two 32-bit
  // counts, so that a set of small elements fits a cache line.
  std::array<T, N> inline_{};
  std::unique_ptr<T[]> more_;
  std::uint32_t size_ = 0;
  std::uint32_t capacity_ = 0;  // of more_
};

}  // namespace orvanta::routing
