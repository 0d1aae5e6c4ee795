/*
 * Checks the far-term decision for travel dates against fixed moments, then the choice of the
 * schedule key and the creation of the Redis client from environment variables. The environment
 * belongs to the whole process, so the wiring tests unset their variables when done.
 */
#include "cmd/api/far_term.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <vector>

#include "cmd/api/wiring.hpp"

namespace orvanta::api {
namespace {

using namespace std::chrono;

// The seven-day limit is inclusive. From noon on 1 January, midnight on the 9th is seven and a
// half days ahead and counts as far; text that is no valid date counts as not far.
TEST(FarTerm, WholeDaysToTheDatesMidnightUtc) {
  const system_clock::time_point now = sys_days{2030y / 1 / 1} + hours(12);
  struct Case {
    std::string date;
    system_clock::time_point now;
    bool far;
  };
  const std::vector<Case> cases = {
      {"2030-01-08", sys_days{2030y / 1 / 1} + hours(1), false},  // 6 days 23 hours ahead
      {"2030-01-08", sys_days{2030y / 1 / 1} + milliseconds(500), false},
      {"2030-01-08", sys_days{2030y / 1 / 1}, true},  // exactly 7 days
      {"2030-01-09", now, true},
      {"2030-01-01", now, false},  // today
      {"2029-06-01", now, false},  // past
      {"9999-12-31", now, true},
      {"0001-01-01", now, false},
      {"2030-1-5", now, false},    // one-digit month and day do not parse
      {"2030-02-30", now, false},  // no such day
      {"2030-13-01", now, false},
      {"2030-01-09T00:00", now, false},
      {"", now, false},
      {"+030-01-09", now, false},
  };
  for (const auto& c : cases) EXPECT_EQ(isFarTerm(c.date, c.now), c.far) << c.date;
}

TEST(Wiring, ScheduleKeyFallsBackWhenUnsetOrEmpty) {
  ::unsetenv("ORVANTA_SCHEDULE_FALLBACK_KEY");
  ::unsetenv("YANDEX_API_KEY");
  EXPECT_EQ(scheduleKey(), "sample-word");
  ::setenv("YANDEX_API_KEY", "", 1);
  EXPECT_EQ(scheduleKey(), "sample-word");
  ::setenv("ORVANTA_SCHEDULE_FALLBACK_KEY", "operator-key", 1);
  // YANDEX_API_KEY is still set but empty here, so the operator's fallback is taken.
  EXPECT_EQ(scheduleKey(), "operator-key");
  ::setenv("YANDEX_API_KEY", " real key ", 1);
  // A non-empty key wins over the fallback, and its spaces are kept.
  EXPECT_EQ(scheduleKey(), " real key ");
  ::unsetenv("YANDEX_API_KEY");
  ::unsetenv("ORVANTA_SCHEDULE_FALLBACK_KEY");
}

TEST(Wiring, RedisClientNeedsNoServer) {
  ::setenv("ORVANTA_REDIS_ADDR", "127.0.0.1:1", 1);
  auto client = initRedis();
  ASSERT_TRUE(client);
  ::setenv("ORVANTA_REDIS_ADDR", "no-port", 1);
  // An address without a port is refused when the client is created.
  EXPECT_FALSE(initRedis());
  ::unsetenv("ORVANTA_REDIS_ADDR");
}

}  // namespace
}  // namespace orvanta::api
