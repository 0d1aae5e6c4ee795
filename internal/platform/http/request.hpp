#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "internal/platform/context.hpp"
#include "internal/platform/error.hpp"
#include "internal/platform/http/headers.hpp"

namespace orvanta::platform::http {

// One HTTP request as a handler sees it: the whole head and body have been
// read before the handler runs.
struct Request {
  std::string method;     // as received, case-sensitive ("GET", "POST", ...)
  std::string target;     // the request target as received ("/a%20b?x=1")
  std::string path;       // the path, percent-decoded ("/a b")
  std::string raw_path;   // the path as received, still escaped ("/a%20b")
  std::string raw_query;  // the text after the first "?", without it; "" when none
  Headers headers;
  std::string body;  // the whole request body (chunked bodies already joined)
  // Cancelled when the client goes away (at the latest when the connection
  // closes) and after the handler has returned.
  Context context;

  // The first value of query key `key`, percent-decoded with "+" as a space;
  // nullopt when the key is absent. Pairs with broken escapes are skipped.
  std::optional<std::string> query(std::string_view key) const;

  // The decoded path split at every "/": "/v1/cities/1" gives
  // {"", "v1", "cities", "1"}.
  std::vector<std::string> path_pieces() const;
};

// Fills target, path, raw_path and raw_query of `req` from a request target
// in origin form ("/p?q") or absolute form ("http://host/p?q"). Fails for any
// other form and for a path with a broken percent escape.
Status set_target(Request& req, std::string_view target);

// Percent-decodes `s` (no "+" rule); nullopt when an escape is broken.
std::optional<std::string> percent_decode(std::string_view s);

}  // namespace orvanta::platform::http
