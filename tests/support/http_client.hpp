#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace orvanta::testing {

struct HttpResponse {
  int status = 0;
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
  // First value of a header, names compared ignoring case.
  std::optional<std::string> header(std::string_view name) const;
};

// Sends bytes as they are to 127.0.0.1:port and returns everything the server
// sends until it closes the connection or `timeout` passes.
std::string raw_exchange(std::uint16_t port, const std::string& bytes,
                         std::chrono::milliseconds timeout = std::chrono::seconds(10));

// Parses the first response of `raw` (Content-Length, chunked or read-to-end).
// `head` true: a response to HEAD, which has no body whatever its headers say.
HttpResponse parse_response(const std::string& raw, bool head = false);

// One request on its own connection ("Connection: close" is added).
HttpResponse http(std::uint16_t port, const std::string& method, const std::string& target,
                  const std::string& body = "",
                  const std::vector<std::pair<std::string, std::string>>& headers = {});

}  // namespace orvanta::testing
