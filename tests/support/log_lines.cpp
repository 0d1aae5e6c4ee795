/*
 * Checks and splits captured log text for tests: one function matches a line against a fixed
 * timestamp shape plus an exact message, the other cuts a text into its complete lines.
 */
#include "tests/support/log_lines.hpp"

namespace orvanta::testing {

bool is_log_line(std::string_view line, std::string_view text) {
  constexpr std::string_view shape = "dddd/dd/dd dd:dd:dd ";
  // The shape is 20 characters long, so a 5-character text needs a line of exactly 25; this also
  // keeps the indexing below in range.
  if (line.size() != shape.size() + text.size()) return false;
  for (std::size_t i = 0; i < shape.size(); ++i) {
    bool digit = line[i] >= '0' && line[i] <= '9';
    if (shape[i] == 'd' ? !digit : line[i] != shape[i]) return false;
  }
  return line.substr(shape.size()) == text;
}

std::vector<std::string> lines_of(std::string_view text) {
  std::vector<std::string> out;
  for (auto nl = text.find('\n'); nl != std::string_view::npos; nl = text.find('\n')) {
    out.emplace_back(text.substr(0, nl));
    text.remove_prefix(nl + 1);
  }
  return out;
}

}  // namespace orvanta::testing
