#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

#include "internal/platform/error.hpp"

namespace orvanta::platform {

// Reads an environment variable; nullopt when it is unset.
std::optional<std::string> env(const char* name);
// The variable's value, or `fallback` when it is unset or empty.
std::string env_or(const char* name, std::string fallback);
// A positive integer setting; `fallback` when unset or empty, an error naming
// the variable when it is set to anything but a positive integer.
Result<std::int64_t> env_positive_int(const char* name, std::int64_t fallback);

}  // namespace orvanta::platform
