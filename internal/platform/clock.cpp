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
  static SystemClock clock;
  return clock;
}

std::string local_date_of(std::chrono::system_clock::time_point t) {
  std::time_t secs = std::chrono::system_clock::to_time_t(t);
  std::tm tm{};
  localtime_r(&secs, &tm);
  return fmt::format("{:04}-{:02}-{:02}", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday);
}

FakeClock::FakeClock()
    : wall_(std::chrono::sys_days{std::chrono::year{2026} / 1 / 1}),
      mono_(std::chrono::steady_clock::time_point{} + std::chrono::hours(1000)) {}

std::chrono::system_clock::time_point FakeClock::wall_now() const {
  std::lock_guard lock(mu_);
  return wall_;
}

std::chrono::steady_clock::time_point FakeClock::mono_now() const {
  std::lock_guard lock(mu_);
  return mono_;
}

std::string FakeClock::local_date() const { return local_date_of(wall_now()); }

void FakeClock::sleep(std::chrono::nanoseconds span) {
  std::lock_guard lock(mu_);
  slept_ += span;
  wall_ += std::chrono::duration_cast<std::chrono::system_clock::duration>(span);
  mono_ += span;
}

void FakeClock::advance(std::chrono::nanoseconds span) {
  std::lock_guard lock(mu_);
  wall_ += std::chrono::duration_cast<std::chrono::system_clock::duration>(span);
  mono_ += span;
}

void FakeClock::set_wall(std::chrono::system_clock::time_point t) {
  std::lock_guard lock(mu_);
  wall_ = t;
}

std::chrono::nanoseconds FakeClock::slept() const {
  std::lock_guard lock(mu_);
  return slept_;
}

}  // namespace orvanta::platform
