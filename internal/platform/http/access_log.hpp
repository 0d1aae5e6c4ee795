#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>

#include "internal/platform/error.hpp"

namespace orvanta::platform::http {

// What the access log keeps of one answered request. Header values and
// bodies are never part of it, so no key or personal data reaches the log;
// `path` is the path without its query.
struct AccessRecord {
  std::chrono::system_clock::time_point time;
  std::string_view remote;  // "address:port"
  std::string_view method;
  std::string_view route;  // the route pattern that answered, or empty
  std::string_view path;
  int status = 0;
  std::uint64_t bytes = 0;  // body bytes sent
  std::chrono::nanoseconds duration{0};
};

enum class AccessLogFormat { off, text, json };

// "off", "text" or "json" (ORVANTA_ACCESS_LOG); anything else is an error.
Result<AccessLogFormat> parse_access_log_format(std::string_view setting);

// One line per request, written to a file descriptor (standard error by
// default) by a thread of its own. Callers only append to a bounded buffer:
// a slow terminal never holds an I/O thread; lines that do not fit are
// dropped and counted.
class AccessLog {
 public:
  explicit AccessLog(AccessLogFormat format, int fd = 2, std::size_t max_buffered = 1 << 20);
  ~AccessLog();  // writes what is buffered, then stops the thread
  AccessLog(const AccessLog&) = delete;
  AccessLog& operator=(const AccessLog&) = delete;

  void record(const AccessRecord& r);
  std::uint64_t dropped() const;

 private:
  void run();

  const AccessLogFormat format_;
  const int fd_;
  const std::size_t max_buffered_;
  mutable std::mutex mu_;
  std::condition_variable wake_;
  std::string pending_;
  std::uint64_t dropped_ = 0;
  bool stopping_ = false;
  std::thread writer_;
};

// The line for one record, line feed included (exposed for tests).
std::string format_access_line(AccessLogFormat format, const AccessRecord& r);

}  // namespace orvanta::platform::http
