#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

// A plain HTTP/1.1 client for tests, over raw sockets, that shows the exact
// bytes a server sends.
namespace orvanta::testing {

// One response as it came over the wire.
struct RawResponse {
  std::string status_line;
  int status = 0;
  std::vector<std::pair<std::string, std::string>> headers;  // in order, as sent
  std::string body;
  std::string head;  // status line and header lines, up to and including the blank line

  // The first value of `name` (ASCII case-insensitive), or nullopt.
  std::optional<std::string> header(std::string_view name) const;
  // Header names in the order they were sent.
  std::vector<std::string> names() const;
};

// A plain TCP client on 127.0.0.1 that shows the exact bytes.
class RawConn {
 public:
  explicit RawConn(std::uint16_t port);
  ~RawConn();
  RawConn(const RawConn&) = delete;
  RawConn& operator=(const RawConn&) = delete;

  void send(std::string_view bytes);
  // Stops sending (the server sees end of input) but keeps reading.
  void shutdown_send();
  // Drops the connection with a reset (RST), as a client that crashed or
  // gave up does; the server can no longer send anything.
  void reset();
  // Reads one response; a HEAD answer or a 1xx/204/304 has no body. Nullopt
  // when the connection ends or nothing complete arrives in `wait`.
  std::optional<RawResponse> read_response(
      bool head_request = false, std::chrono::milliseconds wait = std::chrono::seconds(5));
  // Waits until the server closes the connection; false if it is still open
  // after `wait`. Data that arrives meanwhile is kept in leftover().
  bool wait_closed(std::chrono::milliseconds wait = std::chrono::seconds(5));
  const std::string& leftover() const { return buf_; }

 private:
  // Reads more bytes into buf_; false on end of stream, error or time-out.
  bool fill(std::chrono::steady_clock::time_point until);
  // Reads once into buf_: some data, the end of the stream (or an error), or
  // nothing before `until`.
  enum class Read { data, ended, timed_out };
  Read read_some(std::chrono::steady_clock::time_point until);
  int fd_ = -1;
  std::string buf_;
};

// A one-shot exchange: sends `request` on a new connection and reads one response.
std::optional<RawResponse> exchange(std::uint16_t port, std::string_view request,
                                    bool head_request = false);

using HttpResponse = RawResponse;

// One request on its own connection ("Connection: close" is added, and a
// Content-Length for a body or a POST/PUT). A response that never completes
// comes back with status 0.
HttpResponse http(std::uint16_t port, const std::string& method, const std::string& target,
                  const std::string& body = "",
                  const std::vector<std::pair<std::string, std::string>>& headers = {});

}  // namespace orvanta::testing
