#pragma once

// The two look-ups of the graph's node slots: by node ID, and by the node's
// address.

#include <cstdint>
#include <cstring>
#include <functional>
#include <string_view>

#include "internal/platform/open_index.hpp"
#include "internal/routing/graph.hpp"

namespace orvanta::routing {

// Text keys: views into strings that outlive the index. Keys of up to 16
// bytes are also copied into the entry, so that a look-up does not have to
// visit the string itself.
struct TextKeys {
  using Probe = std::string_view;
  struct Entry {
    std::uint64_t hash = 0;
    const char* data = nullptr;
    std::uint32_t size = 0;
    std::uint32_t value = platform::kOpenIndexAbsent;
    char small[16] = {};
  };
  static std::uint64_t hash(std::string_view key) { return std::hash<std::string_view>{}(key); }
  static bool equal(const Entry& e, std::string_view key) {
    if (key.size() != e.size) return false;
    return std::memcmp(e.size <= sizeof e.small ? e.small : e.data, key.data(), e.size) == 0;
  }
  static void store(Entry& e, std::string_view key) {
    e.data = key.data();
    e.size = static_cast<std::uint32_t>(key.size());
    if (key.size() <= sizeof e.small) std::memcpy(e.small, key.data(), key.size());
  }
};

// Node addresses.
struct NodeKeys {
  using Probe = const Node*;
  struct Entry {
    std::uint64_t hash = 0;
    const Node* node = nullptr;
    std::uint32_t value = platform::kOpenIndexAbsent;
  };
  static std::uint64_t hash(const Node* p) {
    const auto x = reinterpret_cast<std::uintptr_t>(p) * 0x9E3779B97F4A7C15ull;
    return x ^ (x >> 29);
  }
  static bool equal(const Entry& e, const Node* p) { return e.node == p; }
  static void store(Entry& e, const Node* p) { e.node = p; }
};

using IdIndex = platform::OpenIndex<TextKeys>;
using NodeIndex = platform::OpenIndex<NodeKeys>;

}  // namespace orvanta::routing
