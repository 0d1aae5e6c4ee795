#pragma once

#include <chrono>
#include <mutex>
#include <string>

#include "internal/platform/clock.hpp"

namespace orvanta::testing {

// A clock that moves only when told to. sleep() advances it and records the span.
class FakeClock final : public platform::Clock {
 public:
  FakeClock();
  std::chrono::system_clock::time_point wall_now() const override;
  std::chrono::steady_clock::time_point mono_now() const override;
  std::string local_date() const override;
  void sleep(std::chrono::nanoseconds span) override;

  void advance(std::chrono::nanoseconds span);
  void set_wall(std::chrono::system_clock::time_point t);
  // Sum of every span passed to sleep() so far.
  std::chrono::nanoseconds slept() const;

 private:
  mutable std::mutex mu_;
  std::chrono::system_clock::time_point wall_;
  std::chrono::steady_clock::time_point mono_;
  std::chrono::nanoseconds slept_{0};
};

}  // namespace orvanta::testing
