#pragma once

#include <functional>
#include <string_view>

namespace orvanta::platform {

// Writes one line to standard error, prefixed with the local date and time as
// "YYYY/MM/DD HH:MM:SS ", followed by a line feed. Lines never interleave.
void log_line(std::string_view text);

// Redirects log lines (already prefixed, without the line feed) to `sink`
// instead of standard error; an empty function restores standard error.
// For tests that check what was logged.
void set_log_sink(std::function<void(std::string_view)> sink);

}  // namespace orvanta::platform
