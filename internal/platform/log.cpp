/*
 * Stamps a line with the local time, then under one mutex hands it to the installed sink or writes
 * it to standard error.
 */
#include "internal/platform/log.hpp"

#include <fmt/format.h>
#include <unistd.h>

#include <chrono>
#include <ctime>
#include <mutex>
#include <string>

namespace orvanta::platform {
namespace {

// A function-local static is built on first use, so logging works during static initialisation
// too.
std::mutex& log_mutex() {
  static std::mutex mu;
  return mu;
}

std::function<void(std::string_view)>& log_sink() {
  static std::function<void(std::string_view)> sink;
  return sink;
}

std::string timestamp() {
  std::time_t now = std::chrono::system_clock::to_time_t(std::chrono::system_clock::now());
  std::tm tm{};
  localtime_r(&now, &tm);
  return fmt::format("{:04}/{:02}/{:02} {:02}:{:02}:{:02} ", tm.tm_year + 1900, tm.tm_mon + 1,
                     tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec);
}

}  // namespace

void log_line(std::string_view text) {
  std::string line = timestamp();
  line.append(text);
  // Stays locked while the sink runs, so a sink must not call log_line or set_log_sink.
  std::lock_guard lock(log_mutex());
  if (log_sink()) {
    log_sink()(line);
    return;
  }
  line.push_back('\n');
  std::string_view rest = line;
  // write may take only part of the line; each round sends what is left.
  while (!rest.empty()) {
    ssize_t n = ::write(STDERR_FILENO, rest.data(), rest.size());
    if (n <= 0) return;
    rest.remove_prefix(static_cast<size_t>(n));
  }
}

void set_log_sink(std::function<void(std::string_view)> sink) {
  std::lock_guard lock(log_mutex());
  log_sink() = std::move(sink);
}

}  // namespace orvanta::platform
