// Time zones from the system database: offsets, service-day origins on the
// days clocks change, RFC 3339 forms, and the date and time parsers.

#include "internal/platform/time_zone.hpp"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

namespace orvanta::platform {
namespace {

// A bad date marks the test as failed but does not stop it, since ASSERT cannot be used in a
// function that returns a value.
std::int32_t day(const char* text) {
  std::int32_t d = 0;
  EXPECT_TRUE(ParseCivilDay(text, d)) << text;
  return d;
}

TEST(TimeZone, ServiceDayOriginIsNoonMinusTwelveHours) {
  // Noon on 2027-03-14 is 16:00 UTC, and twelve hours before is 04:00 UTC, still 23:00 at -05:00.
  // On 2027-11-07 noon is 17:00 UTC, which leads to 05:00 UTC, or 01:00 at -04:00.
  auto ny = TimeZone::Find("America/New_York");
  ASSERT_TRUE(ny);
  // An ordinary day: local midnight.
  EXPECT_EQ(ny->Rfc3339(ny->ServiceDayOrigin(day("2027-01-05"))), "2027-01-05T00:00:00-05:00");
  // Spring forward (2027-03-14): 23:00 of the day before.
  EXPECT_EQ(ny->Rfc3339(ny->ServiceDayOrigin(day("2027-03-14"))), "2027-03-13T23:00:00-05:00");
  // Fall back (2027-11-07): 01:00 on the day itself (the first 01:00).
  EXPECT_EQ(ny->Rfc3339(ny->ServiceDayOrigin(day("2027-11-07"))), "2027-11-07T01:00:00-04:00");
  auto msk = TimeZone::Find("Europe/Moscow");
  ASSERT_TRUE(msk);
  EXPECT_EQ(msk->Rfc3339(msk->ServiceDayOrigin(day("2027-01-05")) + 8 * 3600 + 7 * 60),
            "2027-01-05T08:07:00+03:00");
  // One minute before midnight must still map back to the same local day.
  EXPECT_EQ(msk->LocalDay(msk->LocalToUnix(day("2027-01-05"), 23 * 3600 + 59 * 60)),
            day("2027-01-05"));
}

TEST(TimeZone, UnknownZonesAreErrors) {
  EXPECT_FALSE(TimeZone::Find("Mars/Olympus_Mons"));
  EXPECT_FALSE(TimeZone::Find(""));
  auto utc = TimeZone::Find("UTC");
  ASSERT_TRUE(utc);
  // A zero offset is written as +00:00, not as Z.
  EXPECT_EQ(utc->Rfc3339(0), "1970-01-01T00:00:00+00:00");
}

TEST(TimeZone, ParsesDatesAndClockTimesStrictly) {
  std::int32_t d = 0, s = 0;
  EXPECT_TRUE(ParseCivilDay("2028-02-29", d));
  EXPECT_EQ(FormatCivilDay(d), "2028-02-29");
  // The signed year has the right length and dashes in the right places, so only a check of each
  // digit refuses it.
  for (const char* bad : {"2027-02-29", "2027-13-01", "2027-1-05", "27-01-05", "2027-01-05x",
                          "2027/01/05", "", "+027-01-05"}) {
    EXPECT_FALSE(ParseCivilDay(bad, d)) << bad;
  }
  EXPECT_TRUE(ParseClockTime("23:59", s));
  EXPECT_EQ(s, 23 * 3600 + 59 * 60);
  // "+8:00" is as long as a good time, so its length alone does not give it away.
  for (const char* bad : {"24:00", "8:00", "08:60", "08-00", "08:00:00", "", "+8:00"}) {
    EXPECT_FALSE(ParseClockTime(bad, s)) << bad;
  }
}

TEST(TimeZone, ManyThreadsAtOnce) {
  auto ny = TimeZone::Find("America/New_York");
  ASSERT_TRUE(ny);
  std::vector<std::thread> threads;
  // One slot per thread, so the counts need no lock; they are read only after every join.
  std::vector<int> wrong(8, 0);
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < 2000; ++i) {
        auto z = TimeZone::Find(i % 2 ? "Europe/Berlin" : "Asia/Tokyo");
        // 1800000000 falls in January 2027 and the loop adds under an hour, so New York stays at
        // -5 hours throughout.
        if (!z || ny->OffsetAt(1800000000 + i) != -5 * 3600) ++wrong[t];
      }
    });
  }
  for (auto& th : threads) th.join();
  for (int w : wrong) EXPECT_EQ(w, 0);
}

}  // namespace
}  // namespace orvanta::platform
