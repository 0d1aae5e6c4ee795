#pragma once

// Request bodies of the shapes that cost a JSON reader the most per byte, for
// the tests and the benchmark that measure its memory.

#include <cstddef>
#include <string>
#include <string_view>

namespace orvanta::testing {

// `open`, then `item` separated by commas up to about `bytes`, then `close`.
inline std::string repeated_body(std::string_view open, std::string_view item,
                                 std::string_view close, std::size_t bytes) {
  std::string s(open);
  while (s.size() + item.size() + 1 + close.size() < bytes) {
    if (s.size() > open.size()) s.push_back(',');
    s.append(item);
  }
  s.append(close);
  return s;
}

}  // namespace orvanta::testing
