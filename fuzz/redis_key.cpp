// The Redis key sanitiser: whatever a client puts in a key component, the key
// keeps its family's shape (no component can add a separator or a space, tab
// or line break), and the same key always gives the same Redis key.
//
// Input: the bytes are split at NUL into up to five components (kind selector,
// code, from, to, date).
#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "internal/cache/store.hpp"

namespace cache = orvanta::cache;

namespace {

void check(bool ok) {
  if (!ok) std::abort();
}

bool has_separator(std::string_view s) {
  return s.find_first_of(":/ \t\n\r") != std::string_view::npos;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view input(reinterpret_cast<const char*>(data), size);
  std::array<std::string_view, 5> parts{};
  std::size_t n = 0;
  while (n < parts.size()) {
    std::size_t nul = input.find('\0');
    parts[n++] = input.substr(0, nul);
    if (nul == std::string_view::npos) break;
    input.remove_prefix(nul + 1);
  }

  std::string one = cache::sanitizeKeyComponent(parts[1]);
  check(!has_separator(one));
  check(one.size() <= 9 * parts[1].size());
  if (!has_separator(parts[1])) check(one == parts[1]);

  static constexpr std::array<std::string_view, 6> kKinds = {
      "prefs:saved_city:", "prefs:search_history:", "city", "station", "search", ""};
  cache::CacheKey key;
  std::size_t pick = parts[0].empty() ? 0 : static_cast<unsigned char>(parts[0][0]);
  key.Kind = kKinds[pick % kKinds.size()];
  if (key.Kind.empty()) {
    key.Kind = std::string(parts[0]);
  } else if (key.Kind.starts_with("prefs:")) {
    key.Kind.append(parts[1]);
  }
  key.Code = std::string(parts[1]);
  key.From = std::string(parts[2]);
  key.To = std::string(parts[3]);
  key.Date = std::string(parts[4]);

  std::string redis_key = cache::keyString(key);
  check(redis_key == cache::keyString(key));
  check(redis_key.find_first_of(" \t\n\r") == std::string::npos);
  std::size_t colons =
      static_cast<std::size_t>(std::count(redis_key.begin(), redis_key.end(), ':'));
  if (key.Kind.starts_with("prefs:saved_city:") || key.Kind.starts_with("prefs:search_history:")) {
    check(colons == 2);
  } else if (key.Kind == "search") {
    check(colons == 3);
  } else {
    check(colons == 1);
  }
  return 0;
}
