/*
 * Reads the system's clocks and formats local calendar dates, with one stateless object behind the
 * Clock interface.
 */
#include "internal/platform/clock.hpp"

#include <fmt/format.h>

#include <ctime>
#include <thread>

namespace orvanta::platform {
namespace {

class SystemClock final : public Clock {
 public:
  std::chrono::system_clock::time_point wall_now() const override {
    return std::chrono::system_clock::now();
  }
  std::chrono::steady_clock::time_point mono_now() const override {
    return std::chrono::steady_clock::now();
  }
  std::string local_date() const override { return local_date_of(wall_now()); }
  void sleep(std::chrono::nanoseconds span) override { std::this_thread::sleep_for(span); }
};

}  // namespace

Clock& system_clock() {
  // Built on the first call; the language makes that initialisation safe when several threads
  // arrive at once.
  static SystemClock clock;
  return clock;
}

std::string local_date_of(std::chrono::system_clock::time_point t) {
  std::time_t secs = std::chrono::system_clock::to_time_t(t);
  std::tm tm{};
  // localtime_r fills the caller's own tm, where localtime would share one between threads.
  localtime_r(&secs, &tm);
  // tm counts years from 1900 and months from 0: 126 and 0 print as 2026-01.
  return fmt::format("{:04}-{:02}-{:02}", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday);
}

}  // namespace orvanta::platform
