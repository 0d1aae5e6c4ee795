/*
 * Splits URLs with libcurl's own parser, so that origins are read the way the transfer reads them,
 * and masks user names and passwords by plain text search, which also works on URLs that do not
 * parse.
 */
#include "internal/platform/http_client/url.hpp"

#include <curl/curl.h>
#include <fmt/format.h>

#include "internal/platform/ascii.hpp"

namespace orvanta::platform::http_client {
std::string redacted(std::string_view url) {
  const auto scheme = url.find("://");
  if (scheme == std::string_view::npos) return std::string(url);
  const auto start = scheme + 3;
  auto end = url.find_first_of("/?#", start);
  if (end == std::string_view::npos) end = url.size();
  // The last "@" counts, so "u:p@q@h" becomes "***@h"; the search stops at the path, where an "@"
  // is ordinary text.
  const auto at = url.substr(start, end - start).rfind('@');
  if (at == std::string_view::npos) return std::string(url);
  return fmt::format("{}***{}", url.substr(0, start), url.substr(start + at));
}

Result<Origin> origin_of(std::string_view url) {
  CURLU* u = curl_url();
  if (u == nullptr) return fail("out of memory parsing a URL");
  struct release {
    CURLU* u;
    ~release() { curl_url_cleanup(u); }
  } guard{u};
  const std::string text(url);
  // The flag lets through schemes libcurl does not support, so that the caller can name them in
  // its error.
  if (CURLUcode rc = curl_url_set(u, CURLUPART_URL, text.c_str(), CURLU_NON_SUPPORT_SCHEME)) {
    return fail(fmt::format("parse \"{}\": {}", redacted(url), curl_url_strerror(rc)));
  }
  Origin o;
  auto part = [u](CURLUPart which, unsigned flags, std::string& out) {
    char* value = nullptr;
    if (curl_url_get(u, which, &value, flags) == CURLUE_OK && value != nullptr) out = value;
    curl_free(value);
  };
  part(CURLUPART_SCHEME, 0, o.scheme);
  part(CURLUPART_HOST, 0, o.host);
  // An https URL without a port gets "443" and so equals one that spells it out.
  part(CURLUPART_PORT, CURLU_DEFAULT_PORT, o.port);
  o.scheme = ascii::to_lower(o.scheme);
  o.host = ascii::to_lower(o.host);
  if (o.host.empty()) return fail(fmt::format("parse \"{}\": no host in URL", redacted(url)));
  return o;
}

// A URL that does not parse matches nothing, itself included.
bool same_origin(std::string_view a, std::string_view b) {
  auto x = origin_of(a);
  auto y = origin_of(b);
  return x && y && *x == *y;
}

}  // namespace orvanta::platform::http_client
