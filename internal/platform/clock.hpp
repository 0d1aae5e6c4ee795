#pragma once

#include <chrono>
#include <mutex>
#include <string>

namespace orvanta::platform {

// The one source of time. Code that reads the time takes a Clock so that tests
// can run it on a FakeClock instead of sleeping.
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

// A clock that moves only when told to. sleep() advances it and records the span.
class FakeClock final : public Clock {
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

}  // namespace orvanta::platform
