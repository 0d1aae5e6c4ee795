#pragma once

// An append-only sequence whose elements never move: it grows by adding
// segments twice the size of the one before, so it holds n elements in about
// log2(n) allocations, spends no copying on growth, and an element's address
// stays valid for the life of the store.
//
// Appending writes only the new element and, when a segment starts, a slot of
// the fixed segment table that no existing element uses: a reader may read
// elements it learned the index of through a synchronising step while one
// thread appends. Appends themselves need one writer at a time, and size()
// is the writer's to read (or a reader's under the same lock as the writer).

#include <array>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <new>
#include <optional>
#include <utility>

namespace orvanta::routing {

template <class T>
class SegmentedStore {
 public:
  SegmentedStore() = default;
  SegmentedStore(const SegmentedStore&) = delete;
  SegmentedStore& operator=(const SegmentedStore&) = delete;
  ~SegmentedStore() {
    for (std::size_t i = 0; i < size_; ++i) (*this)[i].~T();
    for (std::size_t s = 0; s < segments_.size() && segments_[s] != nullptr; ++s) {
      std::allocator<T>().deallocate(segments_[s], segmentSize(s));
    }
  }

  std::size_t size() const { return size_; }
  bool empty() const { return size_ == 0; }

  T& operator[](std::size_t i) {
    const Place p = place(i);
    return segments_[p.segment][p.offset];
  }
  const T& operator[](std::size_t i) const {
    const Place p = place(i);
    return segments_[p.segment][p.offset];
  }

  // Calls f(element) for every element in order, a segment at a time.
  template <class F>
  void forEach(F&& f) const {
    std::size_t left = size_;
    for (std::size_t s = 0; left > 0; ++s) {
      const std::size_t n = left < segmentSize(s) ? left : segmentSize(s);
      for (const T* p = segments_[s]; p != segments_[s] + n; ++p) f(*p);
      left -= n;
    }
  }

  // The index of the element at `p`, or nullopt when `p` is no element of
  // this store. Looks at the largest segments, which hold most elements,
  // first.
  std::optional<std::size_t> indexOf(const T* p) const {
    if (size_ == 0) return std::nullopt;
    const std::less<const T*> before;
    for (std::size_t s = place(size_ - 1).segment + 1; s-- > 0;) {
      const T* first = segments_[s];
      if (before(p, first) || !before(p, first + segmentSize(s))) continue;
      const std::size_t i = (kFirst << s) - kFirst + static_cast<std::size_t>(p - first);
      if (i < size_) return i;
      return std::nullopt;
    }
    return std::nullopt;
  }

  template <class... Args>
  T& emplace_back(Args&&... args) {
    const Place p = place(size_);
    if (segments_[p.segment] == nullptr) {
      segments_[p.segment] = std::allocator<T>().allocate(segmentSize(p.segment));
    }
    T* slot =
        ::new (static_cast<void*>(segments_[p.segment] + p.offset)) T(std::forward<Args>(args)...);
    ++size_;
    return *slot;
  }

 private:
  // Segment s holds kFirst << s elements.
  static constexpr std::size_t kFirstBits = 4;
  static constexpr std::size_t kFirst = std::size_t{1} << kFirstBits;

  struct Place {
    std::size_t segment;
    std::size_t offset;
  };

  static Place place(std::size_t i) {
    const std::size_t n = i + kFirst;
    const std::size_t segment = static_cast<std::size_t>(std::bit_width(n)) - 1 - kFirstBits;
    return {segment, n - (kFirst << segment)};
  }
  static std::size_t segmentSize(std::size_t s) { return kFirst << s; }

  std::array<T*, 64 - kFirstBits> segments_{};
  std::size_t size_ = 0;
};

}  // namespace orvanta::routing
