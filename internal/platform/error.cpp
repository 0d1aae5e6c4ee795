/*
 * Builds chains of wrapped errors and searches them by text.
 */
#include "internal/platform/error.hpp"

namespace orvanta::platform {

// Compares whole texts, not parts: after wrapping "b" with prefix "a", both "a: b" and "b" are
// found, but "a" is not.
bool Error::has_cause_text(std::string_view text) const {
  for (const Error* e = this; e != nullptr; e = e->cause()) {
    if (e->text() == text) return true;
  }
  return false;
}

Error wrap(std::string_view prefix, Error cause) {
  std::string text;
  text.reserve(prefix.size() + 2 + cause.text().size());
  text.append(prefix).append(": ").append(cause.text());
  Error e(std::move(text));
  // The cause is moved only now, since its text had to be read above.
  e.cause_ = std::make_shared<const Error>(std::move(cause));
  return e;
}

}  // namespace orvanta::platform
