#pragma once

// The parts of a URL that decide where a request goes, and a URL's form for
// error texts.

#include <string>
#include <string_view>

#include "internal/platform/error.hpp"

namespace orvanta::platform::http_client {

// Scheme and host lower-cased, the port filled in from the scheme when the URL
// names none.
struct Origin {
  std::string scheme;
  std::string host;
  std::string port;
  bool operator==(const Origin&) const = default;
};

// Fails with "parse \"<url, redacted>\": <why>" when the URL does not parse or
// names no host.
Result<Origin> origin_of(std::string_view url);

// Whether two URLs have the same scheme, host and port: the rule that decides
// which hops a credential may be sent to.
bool same_origin(std::string_view a, std::string_view b);

// A URL for error texts: any user name and password are masked as "***".
std::string redacted(std::string_view url);

}  // namespace orvanta::platform::http_client
