#pragma once

// The keys of an open-addressing index looked up by text.

#include <cstdint>
#include <cstring>
#include <functional>
#include <string_view>

#include "internal/platform/open_index.hpp"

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

}  // namespace orvanta::routing
