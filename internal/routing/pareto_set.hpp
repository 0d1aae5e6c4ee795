#pragma once

// A set of mutually non-dominated elements: adding an element that some
// element dominates changes nothing; adding one that is not dominated drops
// every element it dominates. What "dominates" means is the element type's
// own `dominates(a, b)` (found by argument-dependent look-up): the ranking's
// routes use strict Pareto dominance, the search's marks "no worse in every
// value".
//
// The first N elements sit inside the set itself, so a set that rarely holds
// more than N costs no allocation and no pointer to follow; the rest go to a
// vector that keeps its capacity across clear().

#include <array>
#include <cstddef>
#include <utility>
#include <vector>

#include "internal/platform/assert.hpp"

namespace orvanta::routing {

template <class T, std::size_t N = 0>
class ParetoSet {
 public:
  std::size_t size() const { return size_; }
  bool empty() const { return size_ == 0; }
  void clear() {
    size_ = 0;
    more_.clear();
  }

  const T& operator[](std::size_t i) const {
    ORVANTA_ASSERT(i < size_);
    return i < N ? inline_[i] : more_[i - N];
  }

  // Some element dominates `x`.
  bool dominated(const T& x) const {
    for (std::size_t i = 0; i < size_; ++i) {
      if (dominates((*this)[i], x)) return true;
    }
    return false;
  }

  // Adds `x` unless some element dominates it, after dropping the elements
  // `x` dominates (the others keep their order). True when `x` was added.
  bool add(T x) {
    if (dominated(x)) return false;
    std::size_t kept = 0;
    for (std::size_t i = 0; i < size_; ++i) {
      if (dominates(x, (*this)[i])) continue;
      if (kept != i) at(kept) = std::move(at(i));
      ++kept;
    }
    truncate(kept);
    if (size_ < N) {
      inline_[size_] = std::move(x);
    } else {
      more_.push_back(std::move(x));
    }
    ++size_;
    return true;
  }

  // The elements in the order they were added, leaving the set empty.
  std::vector<T> take() {
    std::vector<T> out;
    out.reserve(size_);
    for (std::size_t i = 0; i < size_; ++i) out.push_back(std::move(at(i)));
    clear();
    return out;
  }

 private:
  T& at(std::size_t i) { return i < N ? inline_[i] : more_[i - N]; }

  void truncate(std::size_t n) {
    size_ = n;
    if (more_.size() > (n > N ? n - N : 0)) more_.resize(n > N ? n - N : 0);
  }

  std::array<T, N> inline_{};
  std::vector<T> more_;
  std::size_t size_ = 0;
};

}  // namespace orvanta::routing
