/*
 * Serves scripted HTTP answers to tests and records what was asked. An acceptor thread polls the
 * listening socket and starts one thread per connection; that thread reads the request head,
 * stores the parsed request, takes the next queued answer or the default, and writes it with the
 * scripted delays. mu_ guards the queue, the default answer, the recorded requests and the
 * stopping flag, so a test can script and inspect while connections are being served. stop() sets
 * the flag, wakes paused threads and joins the acceptor before the connection threads.
 */
#include "tests/support/schedule_standin.hpp"

#include <arpa/inet.h>
#include <fmt/format.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <stdexcept>

#include "internal/platform/ascii.hpp"
#include "internal/platform/http/text.hpp"

namespace orvanta::testing {
namespace {

std::string_view trimmed(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r'))
    s.remove_suffix(1);
  return s;
}

// A send may take only part of the data, so this loops until nothing is left. MSG_NOSIGNAL turns a
// write to a closed connection into an error instead of a SIGPIPE that would end the test process.
bool send_all(int fd, std::string_view data) {
  while (!data.empty()) {
    const ssize_t n = ::send(fd, data.data(), data.size(), MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    data.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

// Reads up to the end of the header block; nullopt when the peer went away,
// sent too much or took longer than a few seconds.
std::optional<std::string> read_head(int fd) {
  std::string buf;
  char chunk[4096];
  // The whole buffer is searched each time because the blank line may be split between two reads.
  while (buf.find("\r\n\r\n") == std::string::npos) {
    // Tested before each read, so the buffer can pass 64 KiB by up to one chunk before the request
    // is given up.
    if (buf.size() > 64 * 1024) return std::nullopt;
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, 5000) <= 0) return std::nullopt;
    const ssize_t n = ::recv(fd, chunk, sizeof chunk, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return std::nullopt;
    buf.append(chunk, static_cast<std::size_t>(n));
  }
  // The cut drops the blank line and any body bytes that arrived with it. The last header line
  // therefore has no line end, which parse_head() accepts.
  return buf.substr(0, buf.find("\r\n\r\n"));
}

StandinRequest parse_head(std::string_view head) {
  StandinRequest req;
  std::size_t eol = head.find("\r\n");
  std::string_view line = head.substr(0, eol);
  const auto sp1 = line.find(' ');
  // For "GET /a?b=1 HTTP/1.1", sp1 is 3 and sp2 is 10, so the target is the 6 characters "/a?b=1",
  // later split into the path "/a" and the query "b=1". Without a first space the search starts at
  // npos and finds nothing, leaving method and target empty.
  const auto sp2 = line.find(' ', sp1 == std::string_view::npos ? sp1 : sp1 + 1);
  if (sp1 != std::string_view::npos) {
    req.method = std::string(line.substr(0, sp1));
    req.target =
        std::string(line.substr(sp1 + 1, sp2 == std::string_view::npos ? sp2 : sp2 - sp1 - 1));
  }
  const auto q = req.target.find('?');
  // Without a '?', q is npos and the path is the whole target.
  req.path = req.target.substr(0, q);
  if (q != std::string::npos) req.query = req.target.substr(q + 1);
  while (eol != std::string_view::npos) {
    const std::size_t start = eol + 2;
    eol = head.find("\r\n", start);
    line = head.substr(start, eol == std::string_view::npos ? eol : eol - start);
    // The first colon ends the name, so the value of "Host: a:80" keeps its own colon. A line with
    // no colon is skipped.
    const auto colon = line.find(':');
    if (colon == std::string_view::npos) continue;
    req.headers.emplace_back(platform::ascii::to_lower(trimmed(line.substr(0, colon))),
                             std::string(trimmed(line.substr(colon + 1))));
  }
  return req;
}

std::string json_string(std::string_view s) {
  std::string out = "\"";
  for (char c : s) {
    if (c == '"' || c == '\\') out.push_back('\\');
    out.push_back(c);
  }
  out.push_back('"');
  return out;
}

}  // namespace

std::optional<std::string> StandinRequest::header(std::string_view name) const {
  // parse_head() stored the names in lower case, so only the name asked for needs converting. Of
  // repeated headers the first to arrive wins.
  const std::string key = platform::ascii::to_lower(name);
  for (const auto& [k, v] : headers) {
    if (k == key) return v;
  }
  return std::nullopt;
}

std::vector<std::string> StandinRequest::header_names() const {
  std::vector<std::string> names;
  // A header sent twice appears twice here, so a test can notice duplicates.
  for (const auto& h : headers) names.push_back(h.first);
  std::sort(names.begin(), names.end());
  return names;
}

StandinAnswer StandinAnswer::json(std::string body, int status) {
  StandinAnswer a;
  a.status = status;
  a.headers.emplace_back("Content-Type", "application/json; charset=utf-8");
  a.body = std::move(body);
  return a;
}

StandinAnswer StandinAnswer::empty(int status) {
  StandinAnswer a;
  a.status = status;
  return a;
}

StandinAnswer StandinAnswer::redirect(int status, std::string location) {
  StandinAnswer a;
  a.status = status;
  a.headers.emplace_back("Location", std::move(location));
  a.body = "moved";
  return a;
}

std::string search_answer(const std::vector<StandinSegment>& segments) {
  std::string segs;
  for (std::size_t i = 0; i < segments.size(); ++i) {
    const StandinSegment& s = segments[i];
    if (i > 0) segs += ",";
    // Doubled braces are literal braces to fmt. Hours follow the index and wrap at 24: segment 0
    // departs at 06:00 and arrives at 08:30, segment 18 departs at 00:00 and arrives at 02:30. The
    // duration is the caller's value and is not worked out from these times.
    segs += fmt::format(
        R"({{"arrival":"2026-03-01T{:02}:30:00+03:00","from":{{"code":{},"title":{},"station_type":"train_station","transport_type":"train","type":"station"}},"thread":{{"number":"{}","title":"Train {}","carrier":{{"code":129,"title":"FPK"}},"transport_type":"train"}},"departure_platform":"","departure":"2026-03-01T{:02}:00:00+03:00","stops":"","departure_terminal":null,"to":{{"code":{},"title":{},"type":"station"}},"has_transfers":{},"tickets_info":{{"et_marker":false,"places":[{{"currency":"RUB","price":{{"cents":0,"whole":2500}},"name":"Coupe"}}]}},"duration":{},"arrival_terminal":null,"start_date":"2026-03-01","arrival_platform":""}})",
        (i + 8) % 24, json_string(s.from_code), json_string(s.from_title), 100 + i, 100 + i,
        (i + 6) % 24, json_string(s.to_code), json_string(s.to_title),
        s.has_transfers ? "true" : "false", s.duration);
  }
  // The search runs from the first segment's origin to the last one's destination; with no
  // segments, fixed codes keep the answer's shape the same.
  const std::string from = segments.empty() ? "s0" : segments.front().from_code;
  const std::string to = segments.empty() ? "s1" : segments.back().to_code;
  return fmt::format(
      R"({{"interval_segments":[],"pagination":{{"total":{},"limit":100,"offset":0}},"segments":[{}],"search":{{"date":"2026-03-01","to":{{"code":{},"type":"station","popular_title":"","short_title":"","title":"Arrival"}},"from":{{"code":{},"type":"station","popular_title":"","short_title":"","title":"Departure"}}}}}})",
      segments.size(), segs, json_string(to), json_string(from));
}

ScheduleStandin::ScheduleStandin() : default_answer_(StandinAnswer::json(R"({"segments":[]})")) {
  listen_fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (listen_fd_ < 0) throw std::runtime_error("stand-in: socket failed");
  int one = 1;
  ::setsockopt(listen_fd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = 0;  // the kernel picks a free port
  socklen_t len = sizeof addr;
  // getsockname must follow bind, as only then does the address hold the port the kernel picked.
  if (::bind(listen_fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
      ::listen(listen_fd_, 256) != 0 ||
      ::getsockname(listen_fd_, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
    ::close(listen_fd_);
    throw std::runtime_error("stand-in: cannot listen");
  }
  port_ = ntohs(addr.sin_port);
  // Started last, when the socket is listening and the port is known. A client may connect as soon
  // as the constructor returns; it waits in the backlog until the acceptor takes it.
  acceptor_ = std::thread([this] { accept_loop(); });
}

ScheduleStandin::~ScheduleStandin() { stop(); }

std::string ScheduleStandin::base_url() const { return fmt::format("http://127.0.0.1:{}", port_); }

void ScheduleStandin::push(StandinAnswer answer) {
  std::lock_guard lock(mu_);
  queue_.push_back(std::move(answer));
}

void ScheduleStandin::set_default(StandinAnswer answer) {
  std::lock_guard lock(mu_);
  default_answer_ = std::move(answer);
}

std::vector<StandinRequest> ScheduleStandin::requests() const {
  std::lock_guard lock(mu_);
  return requests_;
}

std::size_t ScheduleStandin::request_count() const {
  std::lock_guard lock(mu_);
  return requests_.size();
}

void ScheduleStandin::stop() {
  {
    std::lock_guard lock(mu_);
    // A later call, such as the destructor's after an explicit stop(), returns here, so the joins
    // and the close happen once.
    if (stopping_) return;
    stopping_ = true;
  }
  stopped_cv_.notify_all();
  if (acceptor_.joinable()) acceptor_.join();
  // The acceptor has ended, so no new connection thread can appear.
  for (auto& t : connections_) t.join();
  ::close(listen_fd_);
}

bool ScheduleStandin::pause(std::chrono::milliseconds span) {
  std::unique_lock lock(mu_);
  // The predicate is checked under mu_, where stop() sets the flag, so a stop just before the wait
  // is not missed and a spurious wake-up does not shorten the delay.
  if (span.count() > 0) stopped_cv_.wait_for(lock, span, [this] { return stopping_; });
  return !stopping_;
}

void ScheduleStandin::accept_loop() {
  for (;;) {
    {
      std::lock_guard lock(mu_);
      if (stopping_) return;
    }
    pollfd p{listen_fd_, POLLIN, 0};
    // The 20 ms limit bounds how long stop() waits for this thread to see the flag when no client
    // connects.
    if (::poll(&p, 1, 20) <= 0) continue;
    const int fd = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) continue;
    std::lock_guard lock(mu_);
    // The new thread may need mu_ at once; it then waits until this iteration releases the lock.
    // Its handle stays in connections_ until stop() joins it.
    connections_.emplace_back([this, fd] { serve(fd); });
  }
}

void ScheduleStandin::serve(int fd) {
  // Reads without holding mu_, so a slow client holds up only its own thread.
  auto head = read_head(fd);
  if (!head) {
    ::close(fd);
    return;
  }
  StandinAnswer answer;
  {
    std::lock_guard lock(mu_);
    // Recording and choosing the answer share one lock, so queued answers go out in the order
    // requests are recorded. A test that has received its answer will also find the request in
    // requests().
    requests_.push_back(parse_head(*head));
    if (!queue_.empty()) {
      answer = std::move(queue_.front());
      queue_.pop_front();
    } else {
      answer = default_answer_;
    }
  }
  // The delay comes first even for a hang-up, so a test can have the connection dropped after a
  // set time.
  if (!pause(answer.delay) || answer.hang_up) {
    ::close(fd);
    return;
  }
  const bool bodiless = answer.status == 204 || answer.status == 304 || answer.status < 200;
  std::string out = fmt::format("HTTP/1.1 {} {}\r\n", answer.status,
                                answer.reason.empty() ? platform::http::status_text(answer.status)
                                                      : std::string_view(answer.reason));
  for (const auto& [k, v] : answer.headers) out += fmt::format("{}: {}\r\n", k, v);
  // Announces the full size even when cut_after shortens the body: 10 bytes cut after 4 still say
  // 10, so the client sees an incomplete response.
  if (!bodiless) out += fmt::format("Content-Length: {}\r\n", answer.body.size());
  out += "Connection: close\r\n\r\n";
  bool ok = send_all(fd, out);
  // The header block is already sent, so the client can be left waiting for the body alone.
  if (ok && !bodiless) ok = pause(answer.body_delay);
  if (ok && !bodiless) {
    std::string_view body = answer.body;
    if (answer.cut_after) body = body.substr(0, std::min(*answer.cut_after, body.size()));
    send_all(fd, body);
  }
  ::shutdown(fd, SHUT_WR);
  // Let the client read everything before the socket goes away.
  char sink[512];
  // Closing a TCP socket with unread input can cause a reset that discards data still on its way.
  // Input is therefore drained until the client closes, an error occurs or 200 ms pass in silence.
  pollfd p{fd, POLLIN, 0};
  while (::poll(&p, 1, 200) > 0 && ::recv(fd, sink, sizeof sink, 0) > 0) {
  }
  ::close(fd);
}

}  // namespace orvanta::testing
