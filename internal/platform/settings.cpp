/*
 * Reads settings from the process environment; the two readers with a fallback build on env and
 * treat an empty value like an unset one.
 */
#include "internal/platform/settings.hpp"

#include <charconv>
#include <cstdlib>

namespace orvanta::platform {

std::optional<std::string> env(const char* name) {
  const char* v = std::getenv(name);
  if (v == nullptr) return std::nullopt;
  return std::string(v);
}

std::string env_or(const char* name, std::string fallback) {
  auto v = env(name);
  if (!v || v->empty()) return fallback;
  return *v;
}

Result<std::int64_t> env_positive_int(const char* name, std::int64_t fallback) {
  auto v = env(name);
  if (!v || v->empty()) return fallback;
  std::int64_t n = 0;
  auto [end, ec] = std::from_chars(v->data(), v->data() + v->size(), n);
  // Parsing stops at the first character that is no digit, so "20ms" yields 20 and only the end
  // check rejects it.
  if (ec != std::errc{} || end != v->data() + v->size() || n <= 0) {
    return fail(std::string(name) + " must be a positive integer, got \"" + *v + "\"");
  }
  return n;
}

}  // namespace orvanta::platform
