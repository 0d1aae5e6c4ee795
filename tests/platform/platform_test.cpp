/*
 * Exercises the small platform helpers: error wrapping, ASCII case folding, context-aware waiting,
 * the fake clock, the log sink and integer settings. Most tests compare returned values directly,
 * and the waiting tests pass in a fixed time point where they can, so deadlines are reached
 * without sleeping. The log and settings tests change process-wide state, a sink and an
 * environment variable, and undo it before they end.
 */
#include <gtest/gtest.h>

#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "internal/platform/ascii.hpp"
#include "internal/platform/clock.hpp"
#include "internal/platform/error.hpp"
#include "internal/platform/log.hpp"
#include "internal/platform/settings.hpp"
#include "internal/platform/waiting.hpp"
#include "tests/support/fake_clock.hpp"
#include "tests/support/log_lines.hpp"

namespace orvanta::platform {
namespace {

struct Payload {
  int code;
};

TEST(Error, WrapKeepsTheCauseReachable) {
  Error inner = Error::with_payload("API error 503: 503 Service Unavailable", Payload{503});
  // Each wrap puts its text and ": " in front of the wrapped error's text. The chain is three
  // deep, so cause() on the outer error gives the "cache get" level, not the original API error.
  Error outer = wrap("request failed", wrap("cache get", inner));
  EXPECT_EQ(outer.text(), "request failed: cache get: API error 503: 503 Service Unavailable");
  ASSERT_NE(outer.cause(), nullptr);
  EXPECT_EQ(outer.cause()->text(), "cache get: API error 503: 503 Service Unavailable");
  EXPECT_EQ(outer.payload<Payload>(), nullptr);  // the payload belongs to the inner error only
  ASSERT_NE(inner.payload<Payload>(), nullptr);
  EXPECT_EQ(inner.payload<Payload>()->code, 503);
  // The search goes down the whole chain: the matching text is two levels below.
  EXPECT_TRUE(outer.has_cause_text(inner.text()));
}

TEST(Ascii, CaseFoldsOnlyTheLatinLetters) {
  EXPECT_EQ(ascii::to_lower("Content-Type: TEXT/Html; Q=0.5"), "content-type: text/html; q=0.5");
  // UTF-8 bytes and the neighbours of A-Z ('@', '[') are left alone.
  EXPECT_EQ(ascii::to_lower("\xD0\x9C\xD0\xBE@[Z]"), "\xD0\x9C\xD0\xBE@[z]");
  EXPECT_EQ(ascii::lower_first("Connection refused"), "connection refused");
  EXPECT_EQ(ascii::lower_first(""), "");
  struct Case {
    std::string_view a, b;
    bool equal, starts;
  };
  const Case cases[] = {
      {"Keep-Alive", "keep-alive", true, true},
      {"CLOSE", "close", true, true},
      {"close", "closed", false, false},
      {"Location: /x", "location:", false, true},
      {"", "", true, true},
      {"a", "", false, true},
      {"@", "`", false, false},  // 0x40 and 0x60 differ by the case bit but are not letters
      {"[", "{", false, false},
      {"\xC3\x89", "\xC3\xA9", false, false},  // É and é: not ASCII, not folded
  };
  // Equality must hold in both directions, so it is asked both ways. The prefix test is not
  // symmetric: "a" starts with "", but "" does not start with "a".
  for (const Case& c : cases) {
    EXPECT_EQ(ascii::iequals(c.a, c.b), c.equal) << c.a << " vs " << c.b;
    EXPECT_EQ(ascii::iequals(c.b, c.a), c.equal) << c.b << " vs " << c.a;
    EXPECT_EQ(ascii::istarts_with(c.a, c.b), c.starts) << c.a << " starts " << c.b;
  }
}

TEST(Waiting, ContextErrorNamesHowTheContextEnded) {
  const auto now = std::chrono::steady_clock::now();
  EXPECT_EQ(context_error(Context{}), std::nullopt);
  auto timed = Context::cancellable(now + std::chrono::seconds(1));
  EXPECT_EQ(context_error(timed, now), std::nullopt);
  // The deadline itself already counts as expired, with no need for a later instant.
  EXPECT_EQ(context_error(timed, now + std::chrono::seconds(1))->text(),
            "context deadline exceeded");
  timed.cancel();  // a cancellation reads as such even after the deadline
  EXPECT_EQ(context_error(timed, now + std::chrono::seconds(5))->text(), "context canceled");
}

TEST(Waiting, NextWakeIsTheEarliestOfLimitDeadlineAndCheckInterval) {
  using std::chrono::milliseconds;
  const auto now = std::chrono::steady_clock::now();
  const auto in = [&](int ms) { return now + milliseconds(ms); };
  // With the limit a second away, the check interval wins. Together with the 5 ms and 500 ms rows
  // below, this holds only while kCancelCheckInterval lies between those two values.
  EXPECT_EQ(next_wake(Context{}, in(1000), now), now + kCancelCheckInterval);
  EXPECT_EQ(next_wake(Context{}, in(5), now), in(5));
  EXPECT_EQ(next_wake(Context::cancellable(in(3)), in(1000), now), in(3));
  EXPECT_EQ(next_wake(Context::cancellable(in(500)), in(1000), now), now + kCancelCheckInterval);
  EXPECT_EQ(next_wake(Context{}, in(-10), now), in(-10));  // already past: no wait
}

// A waiter that nobody notifies still notices the cancellation and stops
// long before its own limit.
TEST(Waiting, AWaitLoopEndsOnCancellationWithoutANotification) {
  std::mutex mu;
  std::condition_variable cv;
  auto ctx = Context::cancellable();
  // The limit is an hour away so that only the cancellation can end the loop in reasonable time.
  const auto give_up = std::chrono::steady_clock::now() + std::chrono::hours(1);
  std::thread canceller([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    ctx.cancel();
  });
  std::optional<Error> stop;
  {
    std::unique_lock lk(mu);
    // The context is checked again before each wait. cancel() does not signal cv here, so the loop
    // relies on next_wake to keep each wait short; waiting straight until give_up could block for
    // the full hour.
    while (!(stop = context_error(ctx)) && std::chrono::steady_clock::now() < give_up) {
      cv.wait_until(lk, next_wake(ctx, give_up));
    }
  }
  canceller.join();
  ASSERT_TRUE(stop);
  EXPECT_EQ(stop->text(), "context canceled");
}

TEST(FakeClock, SleepAdvancesBothClocks) {
  testing::FakeClock c;
  auto wall = c.wall_now();
  auto mono = c.mono_now();
  c.sleep(std::chrono::milliseconds(1500));
  c.advance(std::chrono::seconds(1));
  // Both clocks move by 1500 ms of sleep plus 1000 ms of advance, while slept() counts only the
  // sleep.
  EXPECT_EQ(c.mono_now() - mono, std::chrono::milliseconds(2500));
  EXPECT_EQ(c.wall_now() - wall, std::chrono::milliseconds(2500));
  EXPECT_EQ(c.slept(), std::chrono::milliseconds(1500));
  EXPECT_EQ(c.local_date().size(), 10u);
}

TEST(Log, LinesCarryTheLocalTimestamp) {
  std::vector<std::string> lines;
  // The sink captures a local vector by reference, so it has to be replaced before the test
  // returns, or later log lines would write to a destroyed object. Each line is copied into a
  // string, because a view need not outlive the call.
  set_log_sink([&](std::string_view l) { lines.emplace_back(l); });
  log_line("Orvanta API starting on :8080");
  set_log_sink({});
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_TRUE(orvanta::testing::is_log_line(lines[0], "Orvanta API starting on :8080")) << lines[0];
}

TEST(Settings, PositiveIntegers) {
  ::setenv("ORVANTA_TEST_SETTING", "12", 1);
  EXPECT_EQ(*env_positive_int("ORVANTA_TEST_SETTING", 3), 12);
  // A value that is set but unusable is an error rather than a reason to use the default, and the
  // error text names the variable. "12x" shows that the whole value must be a number, not just its
  // beginning.
  for (const char* bad : {"0", "-1", "12x", "x"}) {
    ::setenv("ORVANTA_TEST_SETTING", bad, 1);
    auto r = env_positive_int("ORVANTA_TEST_SETTING", 3);
    ASSERT_FALSE(r) << bad;
    EXPECT_NE(r.error().text().find("ORVANTA_TEST_SETTING"), std::string::npos);
  }
  ::setenv("ORVANTA_TEST_SETTING", "", 1);
  // An empty value counts as unset, so the default of 3 applies instead of an error.
  EXPECT_EQ(*env_positive_int("ORVANTA_TEST_SETTING", 3), 3);
  ::unsetenv("ORVANTA_TEST_SETTING");
  EXPECT_EQ(*env_positive_int("ORVANTA_TEST_SETTING", 3), 3);
  EXPECT_EQ(env_or("ORVANTA_TEST_SETTING", "d"), "d");
}

}  // namespace
}  // namespace orvanta::platform
