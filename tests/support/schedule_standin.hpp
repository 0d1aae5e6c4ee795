#pragma once

// A stand-in for the schedule service: a small HTTP/1.1 server on 127.0.0.1
// that a test starts on a free port, scripts answer by answer, and then asks
// what it was sent. Plain sockets and one thread per connection; every answer
// closes its connection.

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

namespace orvanta::testing {

// One request as it arrived.
struct StandinRequest {
  std::string method;
  std::string target;  // path and query, as sent
  std::string path;
  std::string query;  // the part after '?', without it; empty when there is none
  // Header names lower-cased, values without surrounding blanks, in arrival order.
  std::vector<std::pair<std::string, std::string>> headers;

  std::optional<std::string> header(std::string_view name) const;
  // The lower-cased header names, sorted.
  std::vector<std::string> header_names() const;
};

// One scripted answer.
struct StandinAnswer {
  int status = 200;
  std::string reason;  // empty: the usual phrase for the status
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
  std::chrono::milliseconds delay{0};       // before the status line
  std::chrono::milliseconds body_delay{0};  // after the header block, before the body
  // Send only this many bytes of the body (Content-Length still announces all
  // of it), then close the connection.
  std::optional<std::size_t> cut_after;
  // Close the connection without answering at all.
  bool hang_up = false;

  static StandinAnswer json(std::string body, int status = 200);
  static StandinAnswer empty(int status);
  static StandinAnswer redirect(int status, std::string location);
};

// A segment of a search answer built by search_answer().
struct StandinSegment {
  std::string from_code;
  std::string from_title;
  std::string to_code;
  std::string to_title;
  std::int64_t duration = 0;
  bool has_transfers = false;
};

// A search answer shaped like the real service's: pagination, the search
// description, no interval segments, and `segments` with departure and
// arrival times, thread details and tickets that the client ignores.
std::string search_answer(const std::vector<StandinSegment>& segments);

class ScheduleStandin {
 public:
  // Listens at once on a port the kernel picks; throws when it cannot.
  ScheduleStandin();
  ~ScheduleStandin();
  ScheduleStandin(const ScheduleStandin&) = delete;
  ScheduleStandin& operator=(const ScheduleStandin&) = delete;

  std::uint16_t port() const { return port_; }
  // "http://127.0.0.1:<port>"
  std::string base_url() const;

  // Answers queued in order, one per request; once they run out, every
  // request gets the default answer (at first 200 with an empty segment list).
  void push(StandinAnswer answer);
  void set_default(StandinAnswer answer);

  std::vector<StandinRequest> requests() const;
  std::size_t request_count() const;

  // Stops accepting, cuts short every pending delay and joins the threads.
  void stop();

 private:
  void accept_loop();
  void serve(int fd);
  // Waits for `span` unless stop() comes first; false when stopping.
  bool pause(std::chrono::milliseconds span);

  int listen_fd_ = -1;
  std::uint16_t port_ = 0;
  mutable std::mutex mu_;
  std::condition_variable stopped_cv_;
  bool stopping_ = false;
  std::deque<StandinAnswer> queue_;
  StandinAnswer default_answer_;
  std::vector<StandinRequest> requests_;
  std::vector<std::thread> connections_;
  std::thread acceptor_;
};

}  // namespace orvanta::testing
