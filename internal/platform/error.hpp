#pragma once

#include <any>
#include <expected>
#include <memory>
#include <string>
#include <string_view>
#include <utility>

namespace orvanta::platform {

// An error value: its text, an optional cause (the error it wraps) and an
// optional typed payload (such as a schedule-service APIError). Errors are
// values; nothing in the code base throws them across a module boundary.
class Error {
 public:
  explicit Error(std::string text) : text_(std::move(text)) {}

  template <class T>
  static Error with_payload(std::string text, T payload) {
    Error e(std::move(text));
    e.payload_ = std::move(payload);
    return e;
  }

  const std::string& text() const { return text_; }
  // The wrapped error, or nullptr when this error wraps nothing.
  const Error* cause() const { return cause_.get(); }

  // The payload of this error itself (not of its causes), or nullptr.
  template <class T>
  const T* payload() const {
    return std::any_cast<T>(&payload_);
  }

  // True when this error or one of its causes has the given text.
  bool has_cause_text(std::string_view text) const;

  friend Error wrap(std::string_view prefix, Error cause);

 private:
  std::string text_;
  std::shared_ptr<const Error> cause_;
  std::any payload_;
};

// "prefix: <cause text>", keeping the cause reachable through cause().
Error wrap(std::string_view prefix, Error cause);

template <class T>
using Result = std::expected<T, Error>;
using Status = std::expected<void, Error>;

inline std::unexpected<Error> fail(std::string text) {
  return std::unexpected(Error(std::move(text)));
}
inline std::unexpected<Error> fail(Error e) { return std::unexpected(std::move(e)); }

}  // namespace orvanta::platform
