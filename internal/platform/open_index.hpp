#pragma once

// An open-addressing hash index from a key to a 32-bit value: one flat array
// of entries, linear probing, so that a look-up usually touches one cache
// line. Keys are never removed. What an entry holds of its key, and how keys
// hash and compare, is up to `Traits`:
//
//   struct Traits {
//     using Probe = ...;                 // what find and insert take
//     struct Entry {                     // default-constructed: free
//       std::uint64_t hash = 0;
//       std::uint32_t value = kOpenIndexAbsent;
//       ...                              // the key, as the entry keeps it
//     };
//     static std::uint64_t hash(Probe);
//     static bool equal(const Entry&, Probe);  // called only on equal hashes
//     static void store(Entry&, Probe);        // fills in the key part
//   };

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <vector>

#include "internal/platform/assert.hpp"

namespace orvanta::platform {

inline constexpr std::uint32_t kOpenIndexAbsent = std::numeric_limits<std::uint32_t>::max();

// The array doubles whenever the keys would fill more than MaxLoadPercent of
// it: the default keeps probe runs short; an index that holds many keys and
// is looked up now and then may trade a few more probes for less memory.
template <class Traits, unsigned MaxLoadPercent = 50>
class OpenIndex {
  static_assert(MaxLoadPercent > 0 && MaxLoadPercent < 100);

 public:
  using Probe = typename Traits::Probe;
  using Entry = typename Traits::Entry;
  static constexpr std::uint32_t kAbsent = kOpenIndexAbsent;

  // Room for `keys` keys in all without growing again.
  void reserve(std::size_t keys) {
    std::size_t capacity = std::max<std::size_t>(16, entries_.size());
    while (capacity * MaxLoadPercent < keys * 100) capacity *= 2;
    if (capacity > entries_.size()) rehash(capacity);
  }

  std::size_t size() const { return size_; }

  // The value stored under `key`, or kAbsent.
  std::uint32_t find(Probe key) const { return find(key, Traits::hash(key)); }
  // The same for a caller that has the key's hash (hashOf) already.
  std::uint32_t find(Probe key, std::uint64_t h) const {
    if (entries_.empty()) return kAbsent;
    for (std::size_t i = h & mask_;; i = (i + 1) & mask_) {
      const Entry& e = entries_[i];
      if (e.value == kAbsent) return kAbsent;
      if (e.hash == h && Traits::equal(e, key)) return e.value;
    }
  }

  static std::uint64_t hashOf(Probe key) { return Traits::hash(key); }

  // Starts loading the entry where a look-up of a key with this hash begins,
  // for a caller that knows the key some time before it looks it up.
  void prefetch(std::uint64_t h) const {
    if (!entries_.empty()) __builtin_prefetch(&entries_[h & mask_]);
  }

  // Stores `value` (which must not be kAbsent) under `key` unless the key is
  // there already; returns the value now stored under it.
  std::uint32_t insert(Probe key, std::uint32_t value) {
    ORVANTA_ASSERT(value != kAbsent);
    if ((size_ + 1) * 100 > entries_.size() * MaxLoadPercent) {
      rehash(std::max<std::size_t>(16, entries_.size() * 2));
    }
    const std::uint64_t h = Traits::hash(key);
    for (std::size_t i = h & mask_;; i = (i + 1) & mask_) {
      Entry& e = entries_[i];
      if (e.value == kAbsent) {
        e.hash = h;
        e.value = value;
        Traits::store(e, key);
        ++size_;
        return value;
      }
      if (e.hash == h && Traits::equal(e, key)) return e.value;
    }
  }

 private:
  void rehash(std::size_t capacity) {
    std::vector<Entry> old = std::move(entries_);
    entries_.assign(capacity, Entry{});
    mask_ = capacity - 1;
    for (const Entry& e : old) {
      if (e.value == kAbsent) continue;
      std::size_t i = e.hash & mask_;
      while (entries_[i].value != kAbsent) i = (i + 1) & mask_;
      entries_[i] = e;
    }
  }

  std::vector<Entry> entries_;
  std::size_t mask_ = 0;
  std::size_t size_ = 0;
};

}  // namespace orvanta::platform
