#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace orvanta::testing {

// True when `line` is "YYYY/MM/DD HH:MM:SS " followed by exactly `text`.
bool is_log_line(std::string_view line, std::string_view text);

// Splits text at line feeds; the text after the last line feed is dropped.
std::vector<std::string> lines_of(std::string_view text);

}  // namespace orvanta::testing
