#pragma once

// One HTTP GET and the redirects it is sent on, over libcurl.
//
// Redirects (301, 302, 303, 307, 308 with a Location) are followed up to a
// bound, each hop again a GET. Credentials go only to hops at one trusted
// origin (same scheme, host and port), never to another host, port or scheme
// a redirect points at. URLs in error texts have any user name and password
// masked. Failures read the way the callers' retry policies expect: see
// failure_text.hpp for the words.

#include <chrono>
#include <cstddef>
#include <expected>
#include <optional>
#include <string>
#include <vector>

#include "internal/platform/context.hpp"
#include "internal/platform/error.hpp"

namespace orvanta::platform::http_client {

struct Header {
  std::string name;
  std::string value;
};

struct Request {
  std::string url;
  // Sent on every hop.
  std::vector<Header> headers;
  // Sent after `headers`, only on hops whose origin is that of this URL.
  std::string trusted_url;
  std::vector<Header> credentials;
};

struct Settings {
  // Covers connecting, every redirect hop and reading the body.
  std::chrono::nanoseconds timeout = std::chrono::seconds(30);
  int max_redirects = 10;
  // The largest body kept; a longer one is cut off there and the answer
  // marked cut short, so a peer cannot make the caller hold any amount.
  std::size_t max_body_bytes = std::size_t{32} << 20;
};

// The final answer.
struct Answer {
  long status = 0;
  std::string status_line;  // "503 Service Unavailable"
  // What arrived of the body. Bodies of answers of 400 and more are read to
  // their end and dropped: the status is all a caller here acts on.
  std::string body;
  // Set when the body broke off after the head (time-out, cancellation, a
  // connection cut short): why, in the words of failure_text.hpp.
  std::optional<Error> cut_short;
};

struct Failure {
  // `creating`: the request could not be made at all (the URL does not
  // parse, no transfer could be set up); `sending`: it was made and the
  // exchange failed before a final answer's head arrived.
  enum class Stage { creating, sending } stage;
  // creating: the reason; sending: "Get \"<url>\": <why>", naming the URL of
  // the hop that failed, redacted.
  Error error;
};

// Sets libcurl up for the process; get() calls it too, but a program should
// call it before it starts threads.
void init();

// Sends the GET and follows its redirects, until the final answer's body has
// been read, ctx ends, or settings.timeout has passed. Safe to call from many
// threads at once; each call uses its own connection.
std::expected<Answer, Failure> get(const Context& ctx, const Request& request,
                                   const Settings& settings);

}  // namespace orvanta::platform::http_client
