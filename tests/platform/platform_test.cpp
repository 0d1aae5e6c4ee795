#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "internal/platform/clock.hpp"
#include "internal/platform/error.hpp"
#include "internal/platform/log.hpp"
#include "internal/platform/settings.hpp"
#include "tests/support/fake_clock.hpp"
#include "tests/support/log_lines.hpp"

namespace orvanta::platform {
namespace {

struct Payload {
  int code;
};

TEST(Error, WrapKeepsTheCauseReachable) {
  Error inner = Error::with_payload("API error 503: 503 Service Unavailable", Payload{503});
  Error outer = wrap("request failed", wrap("cache get", inner));
  EXPECT_EQ(outer.text(), "request failed: cache get: API error 503: 503 Service Unavailable");
  ASSERT_NE(outer.cause(), nullptr);
  EXPECT_EQ(outer.cause()->text(), "cache get: API error 503: 503 Service Unavailable");
  EXPECT_EQ(outer.payload<Payload>(), nullptr);  // the payload belongs to the inner error only
  ASSERT_NE(inner.payload<Payload>(), nullptr);
  EXPECT_EQ(inner.payload<Payload>()->code, 503);
  EXPECT_TRUE(outer.has_cause_text(inner.text()));
}

TEST(FakeClock, SleepAdvancesBothClocks) {
  testing::FakeClock c;
  auto wall = c.wall_now();
  auto mono = c.mono_now();
  c.sleep(std::chrono::milliseconds(1500));
  c.advance(std::chrono::seconds(1));
  EXPECT_EQ(c.mono_now() - mono, std::chrono::milliseconds(2500));
  EXPECT_EQ(c.wall_now() - wall, std::chrono::milliseconds(2500));
  EXPECT_EQ(c.slept(), std::chrono::milliseconds(1500));
  EXPECT_EQ(c.local_date().size(), 10u);
}

TEST(Log, LinesCarryTheLocalTimestamp) {
  std::vector<std::string> lines;
  set_log_sink([&](std::string_view l) { lines.emplace_back(l); });
  log_line("Orvanta API starting on :8080");
  set_log_sink({});
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_TRUE(orvanta::testing::is_log_line(lines[0], "Orvanta API starting on :8080")) << lines[0];
}

TEST(Settings, PositiveIntegers) {
  ::setenv("ORVANTA_TEST_SETTING", "12", 1);
  EXPECT_EQ(*env_positive_int("ORVANTA_TEST_SETTING", 3), 12);
  for (const char* bad : {"0", "-1", "12x", "x"}) {
    ::setenv("ORVANTA_TEST_SETTING", bad, 1);
    auto r = env_positive_int("ORVANTA_TEST_SETTING", 3);
    ASSERT_FALSE(r) << bad;
    EXPECT_NE(r.error().text().find("ORVANTA_TEST_SETTING"), std::string::npos);
  }
  ::setenv("ORVANTA_TEST_SETTING", "", 1);
  EXPECT_EQ(*env_positive_int("ORVANTA_TEST_SETTING", 3), 3);
  ::unsetenv("ORVANTA_TEST_SETTING");
  EXPECT_EQ(*env_positive_int("ORVANTA_TEST_SETTING", 3), 3);
  EXPECT_EQ(env_or("ORVANTA_TEST_SETTING", "d"), "d");
}

}  // namespace
}  // namespace orvanta::platform
