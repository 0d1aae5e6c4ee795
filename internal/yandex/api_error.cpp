/*
 * Formats an HTTP failure status as text and packs text and record into one platform::Error.
 */
#include "internal/yandex/api_error.hpp"

#include <fmt/format.h>

namespace orvanta::yandex {

std::string APIError::Error() const { return fmt::format("API error {}: {}", Code, Message); }

platform::Error newAPIError(std::int64_t code, std::string message) {
  APIError e{code, std::move(message)};
  // Built in its own statement, before e is moved away.
  std::string text = e.Error();
  return platform::Error::with_payload(std::move(text), std::move(e));
}

}  // namespace orvanta::yandex
