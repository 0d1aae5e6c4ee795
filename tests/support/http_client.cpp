/*
 * A small blocking HTTP client over loopback TCP that shows tests the raw bytes of a response.
 * RawConn appends whatever it receives to buf_, and read_response() cuts one response at a time
 * off its front. exchange() and http() wrap that in a connection used for a single request.
 */
#include "tests/support/http_client.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <stdexcept>

#include "internal/platform/ascii.hpp"

namespace orvanta::testing {

std::optional<std::string> RawResponse::header(std::string_view name) const {
  for (const auto& [n, v] : headers) {
    if (platform::ascii::iequals(n, name)) return v;
  }
  return std::nullopt;
}

std::vector<std::string> RawResponse::names() const {
  std::vector<std::string> out;
  for (const auto& h : headers) out.push_back(h.first);
  return out;
}

RawConn::RawConn(std::uint16_t port) {
  fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd_ < 0) throw std::runtime_error("socket failed");
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = htons(port);
  // The destructor does not run when a constructor throws, so the socket has to be closed here.
  if (::connect(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    ::close(fd_);
    throw std::runtime_error("connect failed");
  }
}

RawConn::~RawConn() {
  if (fd_ >= 0) ::close(fd_);
}

void RawConn::send(std::string_view bytes) {
  while (!bytes.empty()) {
    // MSG_NOSIGNAL turns a write to a closed connection into an error instead of a SIGPIPE that
    // would kill the test program.
    ssize_t n = ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;  // the server closed: later reads tell
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
}

// Closes only the sending side: the server sees the end of the input, and its answer can still be
// read.
void RawConn::shutdown_send() { ::shutdown(fd_, SHUT_WR); }

// Waits for one batch of bytes. The deadline is a fixed point in time, so retries after an
// interrupted call do not extend it. Errors from poll or recv count as the connection having
// ended.
RawConn::Read RawConn::read_some(std::chrono::steady_clock::time_point until) {
  while (true) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        until - std::chrono::steady_clock::now());
    if (left.count() <= 0) return Read::timed_out;
    pollfd p{fd_, POLLIN, 0};
    int rc = ::poll(&p, 1, static_cast<int>(left.count()));
    if (rc < 0 && errno == EINTR) continue;
    if (rc == 0) return Read::timed_out;
    if (rc < 0) return Read::ended;
    char chunk[16384];
    ssize_t n = ::recv(fd_, chunk, sizeof chunk, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return Read::ended;
    buf_.append(chunk, static_cast<std::size_t>(n));
    return Read::data;
  }
}

bool RawConn::fill(std::chrono::steady_clock::time_point until) {
  return read_some(until) == Read::data;
}

// One deadline covers head and body together. Bytes past the end of this response stay in buf_ for
// the next call, so several responses can be read from one connection.
std::optional<RawResponse> RawConn::read_response(bool head_request,
                                                  std::chrono::milliseconds wait) {
  auto until = std::chrono::steady_clock::now() + wait;
  std::size_t end;
  while ((end = buf_.find("\r\n\r\n")) == std::string::npos) {
    if (!fill(until)) return std::nullopt;
  }
  RawResponse r;
  r.head = buf_.substr(0, end + 4);
  std::string_view head(r.head);
  std::size_t line_end = head.find("\r\n");
  r.status_line = std::string(head.substr(0, line_end));
  // In "HTTP/1.1 200" the code sits at offsets 9 to 11, so 12 characters are the least that can
  // hold it.
  if (r.status_line.size() >= 12) {
    std::from_chars(r.status_line.data() + 9, r.status_line.data() + 12, r.status);
  }
  std::size_t pos = line_end + 2;
  // The last header's line break begins at end, so each search for one succeeds. With no headers,
  // pos starts at end + 2 and the loop is skipped.
  while (pos < end) {
    std::size_t next = head.find("\r\n", pos);
    std::string_view line = head.substr(pos, next - pos);
    std::size_t colon = line.find(':');
    std::string_view value =
        colon == std::string_view::npos ? std::string_view() : line.substr(colon + 1);
    while (!value.empty() && value.front() == ' ') value.remove_prefix(1);
    r.headers.emplace_back(std::string(line.substr(0, colon)), std::string(value));
    pos = next + 2;
  }
  buf_.erase(0, end + 4);
  // These responses end at the blank line even if they carry a Content-Length; waiting for a body
  // would run into the deadline.
  bool no_body = head_request || r.status < 200 || r.status == 204 || r.status == 304;
  if (no_body) return r;
  if (auto cl = r.header("Content-Length")) {
    std::size_t n = std::stoul(*cl);
    while (buf_.size() < n) {
      if (!fill(until)) return std::nullopt;
    }
    r.body = buf_.substr(0, n);
    buf_.erase(0, n);
    return r;
  }
  // Without a length the body runs until the server closes. The deadline stops the reading too,
  // and whatever has arrived by then is returned.
  while (fill(until)) {
  }
  r.body = std::move(buf_);
  // A moved-from string has unspecified content, so it is emptied explicitly.
  buf_.clear();
  return r;
}

// Incoming data does not count as a close: it is read into buf_ until the connection ends or time
// runs out.
bool RawConn::wait_closed(std::chrono::milliseconds wait) {
  auto until = std::chrono::steady_clock::now() + wait;
  Read r;
  while ((r = read_some(until)) == Read::data) {
  }
  return r == Read::ended;
}

std::optional<RawResponse> exchange(std::uint16_t port, std::string_view request,
                                    bool head_request) {
  RawConn c(port);
  c.send(request);
  return c.read_response(head_request);
}

HttpResponse http(std::uint16_t port, const std::string& method, const std::string& target,
                  const std::string& body,
                  const std::vector<std::pair<std::string, std::string>>& headers) {
  // Asking the server to close lets a body without a Content-Length end promptly.
  std::string req = method + " " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n";
  for (const auto& [k, v] : headers) req += k + ": " + v + "\r\n";
  // An empty POST or PUT still states a length of 0, so the server need not guess whether a body
  // follows.
  if (!body.empty() || method == "POST" || method == "PUT") {
    req += "Content-Length: " + std::to_string(body.size()) + "\r\n";
  }
  req += "\r\n" + body;
  // No complete answer becomes a default HttpResponse, so callers get no exception for it; a
  // failed connect still throws.
  return exchange(port, req, method == "HEAD").value_or(HttpResponse{});
}

}  // namespace orvanta::testing
