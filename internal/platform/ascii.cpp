/*
 * Lower-cases and compares strings byte by byte through the header's constexpr to_lower, so the
 * results do not depend on the process's locale.
 */
#include "internal/platform/ascii.hpp"

namespace orvanta::platform::ascii {

std::string to_lower(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = to_lower(c);
  return out;
}

std::string lower_first(std::string s) {
  if (!s.empty()) s[0] = to_lower(s[0]);
  return s;
}

bool iequals(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (to_lower(a[i]) != to_lower(b[i])) return false;
  }
  return true;
}

// A text shorter than the prefix is rejected before the comparison; an empty prefix matches any
// text.
bool istarts_with(std::string_view s, std::string_view prefix) {
  return s.size() >= prefix.size() && iequals(s.substr(0, prefix.size()), prefix);
}

}  // namespace orvanta::platform::ascii
