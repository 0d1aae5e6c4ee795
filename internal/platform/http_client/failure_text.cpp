/*
 * Turns a hop's outcome into one line of text, taking the most telling cause first: why the hop
 * was stopped, then a body over its limit, then libcurl's result code. Codes without a case of
 * their own fall back to libcurl's message.
 */
#include "internal/platform/http_client/failure_text.hpp"

#include <fmt/format.h>

#include <cerrno>
#include <string_view>
#include <system_error>

#include "internal/platform/ascii.hpp"

namespace orvanta::platform::http_client {
namespace {

// Whole milliseconds, rounded towards zero: 30 s gives "30000ms", 1500 us gives "1ms".
std::string millis(std::chrono::nanoseconds d) {
  return fmt::format("{}ms", std::chrono::duration_cast<std::chrono::milliseconds>(d).count());
}

}  // namespace

std::string failure_text(const HopResult& r, const Hop& hop, const Origin& target,
                         std::chrono::nanoseconds timeout, bool in_body) {
  // curl gives an IPv6 host in brackets already.
  const std::string host_port = fmt::format("{}:{}", target.host, target.port);
  const std::string_view phase = in_body ? "reading the answer's body" : "awaiting the answer";
  // A stopped hop still has code CURLE_OK, so abort must be looked at before the code.
  switch (r.abort) {
    case Abort::canceled:
      return "context canceled";
    case Abort::deadline:
      return "context deadline exceeded";
    case Abort::timeout:
      return fmt::format("timeout after {} {}", millis(timeout), phase);
    case Abort::none:
      break;
  }
  // on_body stops such a transfer by refusing data, which libcurl reports as a mere write error.
  if (hop.state().body_over_limit) {
    return fmt::format("the answer's body is longer than {} bytes", hop.state().body_limit);
  }
  // The error buffer describes the particular case; when libcurl left it empty, the code's general
  // text serves.
  const std::string detail =
      hop.error_text()[0] != '\0' ? hop.error_text() : curl_easy_strerror(r.code);
  switch (r.code) {
    case CURLE_OPERATION_TIMEDOUT:
      return fmt::format("timeout after {} {}", millis(timeout), phase);
    case CURLE_COULDNT_RESOLVE_HOST:
      return fmt::format("dial tcp: lookup {}: could not resolve host", target.host);
    case CURLE_COULDNT_RESOLVE_PROXY:
      return fmt::format("dial tcp: lookup of the proxy failed: {}", detail);
    case CURLE_COULDNT_CONNECT: {
      const long e = hop.os_errno();
      if (e == ECONNREFUSED)
        return fmt::format("dial tcp {}: connect: connection refused", host_port);
      // The system's own text for this error need not hold the word "timeout", which callers look
      // for.
      if (e == ETIMEDOUT) return fmt::format("dial tcp {}: connect: timeout", host_port);
      const std::string why =
          e != 0 ? std::error_code(static_cast<int>(e), std::generic_category()).message() : detail;
      return fmt::format("dial tcp {}: connect: {}", host_port, ascii::lower_first(why));
    }
    case CURLE_PARTIAL_FILE:
      return "unexpected EOF";
    case CURLE_GOT_NOTHING:
      return "EOF: the connection closed before an answer";
    case CURLE_UNSUPPORTED_PROTOCOL:
      return fmt::format("unsupported protocol scheme \"{}\"", target.scheme);
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_SSL_CERTPROBLEM:
    case CURLE_SSL_CIPHER:
    case CURLE_SSL_CACERT_BADFILE:
    case CURLE_SSL_ENGINE_NOTFOUND:
    case CURLE_SSL_ENGINE_SETFAILED:
    case CURLE_USE_SSL_FAILED:
      return fmt::format("tls: {}", detail);
    // Hop::run also uses this code for failures of the multi interface, whose text is in
    // multi_error and not in the error buffer.
    case CURLE_FAILED_INIT:
      if (!r.multi_error.empty()) return r.multi_error;
      return detail;
    default:
      return detail;
  }
}

}  // namespace orvanta::platform::http_client
