#pragma once

// The schedule service's HTTP error: an answer with status 400 or more. It
// travels as the payload of a platform::Error whose text is Error().

#include <cstdint>
#include <string>

#include "internal/platform/error.hpp"

namespace orvanta::yandex {

struct APIError {
  std::int64_t Code = 0;
  std::string Message;  // status code, a space and the reason phrase: "503 Service Unavailable"

  // "API error %d: %s"
  std::string Error() const;
};

platform::Error newAPIError(std::int64_t code, std::string message);

}  // namespace orvanta::yandex
