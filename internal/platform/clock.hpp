#pragma once

#include <chrono>
#include <string>

namespace orvanta::platform {

// The one source of time. Code that reads the time takes a Clock so that tests
// can run it on a fake clock (tests/support/fake_clock.hpp) instead of sleeping.
class Clock {
 public:
  virtual ~Clock() = default;
  virtual std::chrono::system_clock::time_point wall_now() const = 0;
  virtual std::chrono::steady_clock::time_point mono_now() const = 0;
  // Today's date in the process's local time zone, as YYYY-MM-DD.
  virtual std::string local_date() const = 0;
  virtual void sleep(std::chrono::nanoseconds span) = 0;
};

// The real clock, shared by the whole process.
Clock& system_clock();

// Local calendar date of a wall-clock instant, as YYYY-MM-DD.
std::string local_date_of(std::chrono::system_clock::time_point t);

}  // namespace orvanta::platform
