// The token bucket and the circuit breaker on a fake clock.

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <optional>
#include <thread>
#include <vector>

#include "internal/platform/hardware.hpp"
#include "internal/yandex/client.hpp"
#include "tests/support/fake_clock.hpp"

namespace orvanta::yandex {
namespace {

using namespace std::chrono_literals;
using ::orvanta::testing::FakeClock;

// ---------------------------------------------------------------------------
// tokenBucket

TEST(TokenBucket, NewBucketGrantsItsCapacityThenRefusesWithTheConfiguredRate) {
  FakeClock clock;
  auto bucket = newTokenBucket(10, 1, clock);
  // A new bucket starts full, so the clock can stand still while all ten tokens are taken.
  for (int i = 0; i < 10; ++i) EXPECT_TRUE(bucket->acquire()) << "acquisition " << i;
  // Taken once the bucket is empty, to show below that a refused call leaves the refill time
  // untouched.
  const auto before = bucket->read();

  // One millisecond short of a whole second, so at one token per second nothing is added yet.
  clock.advance(999ms);
  auto refused = bucket->acquire();
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().text(), "rate limit: rate exceeded (1.0 TPS configured)");
  const auto after = bucket->read();
  EXPECT_EQ(after.tokens, 0);
  EXPECT_EQ(after.lastRefill, before.lastRefill);
  EXPECT_EQ(after.capacity, 10);
  EXPECT_EQ(after.refillPerSec, 1);
}

// The rate in the text comes from the second argument, 25, not from the capacity of 1, and is
// printed with one decimal.
TEST(TokenBucket, MessageNamesTheRefillRate) {
  FakeClock clock;
  auto bucket = newTokenBucket(1, 25, clock);
  ASSERT_TRUE(bucket->acquire());
  auto refused = bucket->acquire();
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().text(), "rate limit: rate exceeded (25.0 TPS configured)");
}

// An empty bucket, then `wait`, then one acquisition.
TEST(TokenBucket, RefillCountsWholeSecondsOnly) {
  // One row of the table. If lastRefillMoves is set, lastRefill is expected to advance by the full
  // wait, including the fraction that earned no token.
  struct Case {
    std::chrono::nanoseconds wait;
    bool granted;
    std::int64_t tokensAfter;
    bool lastRefillMoves;
  };
  // Tokens left are the whole seconds waited, capped at 10, minus the one taken: 2500ms adds 2 and
  // leaves 1, 7s adds 7 and leaves 6. The last row is 3,153,600,000 seconds, more than a signed
  // 32-bit count can hold, and must still end at the cap.
  const Case cases[] = {
      {999ms, false, 0, false},
      {999'999'999ns, false, 0, false},
      {1s, true, 0, true},
      {1999ms, true, 0, true},
      {2500ms, true, 1, true},
      {7s, true, 6, true},
      {60s, true, 9, true},  // capped at the capacity of 10, then one taken
      {std::chrono::hours(24 * 365 * 100), true, 9, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << "wait " << c.wait.count() << "ns");
    // Each row gets its own clock and bucket, so no tokens or elapsed time carry over from the row
    // before.
    FakeClock clock;
    auto bucket = newTokenBucket(10, 1, clock);
    for (int i = 0; i < 10; ++i) ASSERT_TRUE(bucket->acquire());
    const auto start = bucket->read().lastRefill;
    clock.advance(c.wait);
    EXPECT_EQ(bool(bucket->acquire()), c.granted);
    const auto s = bucket->read();
    EXPECT_EQ(s.tokens, c.tokensAfter);
    // For 1999ms this expects start + 1999ms, not start + 1s, which is how the left-over 999ms
    // gets dropped.
    EXPECT_EQ(s.lastRefill, c.lastRefillMoves ? start + c.wait : start);
  }
}

TEST(TokenBucket, FractionOfASecondIsLostAndTheNextRefillCountsFromTheLast) {
  FakeClock clock;
  auto bucket = newTokenBucket(10, 1, clock);
  for (int i = 0; i < 10; ++i) ASSERT_TRUE(bucket->acquire());
  clock.advance(1900ms);
  ASSERT_TRUE(bucket->acquire());  // one token for 1.9 s; 0.9 s dropped
  clock.advance(900ms);            // 2.8 s since creation, 0.9 s since the refill
  // If the 0.9 s had been carried over, 1.8 s would have been credited by now and this call would
  // be granted.
  EXPECT_FALSE(bucket->acquire());
  clock.advance(100ms);
  // Exactly one second after the last refill, one token is due. The second call shows that it was
  // only one.
  EXPECT_TRUE(bucket->acquire());
  EXPECT_FALSE(bucket->acquire());
}

TEST(TokenBucket, IdleBucketHoldsNoMoreThanItsCapacity) {
  FakeClock clock;
  auto bucket = newTokenBucket(10, 1, clock);
  // Sixty seconds at one token per second would add 60 to a bucket that is already full.
  clock.advance(60s);
  for (int i = 0; i < 10; ++i) EXPECT_TRUE(bucket->acquire()) << "acquisition " << i;
  EXPECT_FALSE(bucket->acquire());
}

TEST(TokenBucket, WallClockChangesAddNothing) {
  FakeClock clock;
  auto bucket = newTokenBucket(1, 1, clock);
  ASSERT_TRUE(bucket->acquire());
  // Only the wall time jumps. A bucket that measured by it would see 18,000 seconds pass and grant
  // the next call.
  clock.set_wall(clock.wall_now() + std::chrono::hours(5));
  EXPECT_FALSE(bucket->acquire());
}

// ---------------------------------------------------------------------------
// circuitBreaker

enum class Event { allow, success, failure };

// One row of the transition table. The loop runs setUp, takes a snapshot, waits, fires the event,
// then compares the new state with the remaining fields.
struct BreakerCase {
  const char* name;
  std::function<void(circuitBreaker&, FakeClock&)> setUp;
  std::chrono::nanoseconds waitBefore;
  Event event;
  // Must hold a value in each allow row, because the loop dereferences it there. The other events
  // have no result to compare.
  std::optional<bool> allowed;  // for Event::allow
  state next;
  std::int64_t failures;
  std::int64_t successes;
  bool openSinceIsNow;  // else unchanged
};

void failTimes(circuitBreaker& b, int n) {
  for (int i = 0; i < n; ++i) b.recordFailure();
}

// The unused clock parameter gives this the signature that BreakerCase::setUp needs.
void toOpen(circuitBreaker& b, FakeClock&) { failTimes(b, 3); }

// Waiting is not the whole step: the allow() call after the 30 s is what moves the breaker to
// halfOpen. The failure count stays at 3 through this. The return type must be void because
// ASSERT_TRUE returns from the function on failure.
void toHalfOpen(circuitBreaker& b, FakeClock& clock) {
  failTimes(b, 3);
  clock.advance(30s);
  ASSERT_TRUE(b.allow());
}

// Covers allow, success and failure in each of the three states, with extra rows on both sides of
// the thresholds and of the timeout.
TEST(CircuitBreaker, EveryTransitionOfTheTable) {
  // clang-format off
  const BreakerCase cases[] = {
      {"closed allow", [](auto& b, auto&) { failTimes(b, 2); }, 0s, Event::allow, true,
       state::closed, 2, 0, false},
      {"closed success keeps failures", [](auto& b, auto&) { failTimes(b, 2); }, 0s,
       Event::success, std::nullopt, state::closed, 2, 0, false},
      {"closed failure below threshold", [](auto& b, auto&) { failTimes(b, 1); }, 0s,
       Event::failure, std::nullopt, state::closed, 2, 0, false},
      {"closed failure reaches threshold", [](auto& b, auto&) { failTimes(b, 2); }, 5s,
       Event::failure, std::nullopt, state::open, 3, 0, true},
      {"open allow before timeout", toOpen, 29999ms, Event::allow, false, state::open, 3, 0,
       false},
      {"open allow at timeout", toOpen, 30s, Event::allow, true, state::halfOpen, 3, 0, false},
      {"open allow after timeout", toOpen, 45s, Event::allow, true, state::halfOpen, 3, 0, false},
      {"open success", toOpen, 1s, Event::success, std::nullopt, state::open, 3, 0, false},
      {"open failure does not move openSince", toOpen, 10s, Event::failure, std::nullopt,
       state::open, 3, 0, false},
      {"halfOpen allow", toHalfOpen, 0s, Event::allow, true, state::halfOpen, 3, 0, false},
      {"halfOpen success below three",
       [](auto& b, auto& c) {
         toHalfOpen(b, c);
         // With the event's own success this makes two, one short of the three needed to close.
         b.recordSuccess();
       },
       0s, Event::success, std::nullopt, state::halfOpen, 3, 2, false},
      {"halfOpen third success closes",
       [](auto& b, auto& c) {
         toHalfOpen(b, c);
         // Two here and the event makes the third. Closing sets failures back to 0 but leaves
         // successes at 3.
         b.recordSuccess();
         b.recordSuccess();
       },
       0s, Event::success, std::nullopt, state::closed, 0, 3, false},
      {"halfOpen failure reopens",
       [](auto& b, auto& c) {
         toHalfOpen(b, c);
         // This success must still be counted after the reopening, and a single failure reopens
         // the breaker however many successes came before it.
         b.recordSuccess();
       },
       2s, Event::failure, std::nullopt, state::open, 3, 1, true},
  };
  // clang-format on
  for (const BreakerCase& c : cases) {
    SCOPED_TRACE(c.name);
    FakeClock clock;
    auto b = newCircuitBreaker(clock);
    c.setUp(*b, clock);
    // Read after setUp, so an opening that happened during the preparation counts as the old
    // openSince.
    const auto before = b->read();
    clock.advance(c.waitBefore);
    switch (c.event) {
      case Event::allow:
        EXPECT_EQ(b->allow(), *c.allowed);
        break;
      case Event::success:
        b->recordSuccess();
        break;
      case Event::failure:
        b->recordFailure();
        break;
    }
    const auto after = b->read();
    EXPECT_EQ(after.state, c.next);
    EXPECT_EQ(after.failures, c.failures);
    EXPECT_EQ(after.successes, c.successes);
    // The clock has not moved since the event, so exact equality holds. The waits of 5s and 2s in
    // the rows that open the breaker keep the new time distinct from the old one.
    EXPECT_EQ(after.openSince, c.openSinceIsNow ? clock.mono_now() : before.openSince);
  }
}

// A new breaker, as the attempts it allows show it: everything until the
// third failure, then nothing for exactly 30 s.
TEST(CircuitBreaker, NewBreakerOpensOnTheThirdFailureForThirtySeconds) {
  FakeClock clock;
  auto b = newCircuitBreaker(clock);
  for (int i = 0; i < 2; ++i) {
    EXPECT_TRUE(b->allow());
    b->recordFailure();
  }
  EXPECT_TRUE(b->allow());
  b->recordFailure();
  EXPECT_FALSE(b->allow());
  // One nanosecond short of the timeout is still refused. The next nanosecond makes it exactly 30
  // s, and the limit itself is enough.
  clock.advance(30s - 1ns);
  EXPECT_FALSE(b->allow());
  clock.advance(1ns);
  EXPECT_TRUE(b->allow());
}

TEST(CircuitBreaker, FailuresCountSinceClosingNotInARow) {
  FakeClock clock;
  auto b = newCircuitBreaker(clock);
  failTimes(*b, 2);
  // Successes in the closed state do not clear failures, so the two from before still count and
  // one more opens the breaker.
  for (int i = 0; i < 50; ++i) b->recordSuccess();
  EXPECT_TRUE(b->allow());
  b->recordFailure();
  EXPECT_EQ(b->read().state, state::open);
  EXPECT_FALSE(b->allow());
}

TEST(CircuitBreaker, ReopenedBreakerStartsANewTrialPeriod) {
  FakeClock clock;
  auto b = newCircuitBreaker(clock);
  failTimes(*b, 3);
  const auto firstOpen = b->read().openSince;
  clock.advance(30s);
  ASSERT_TRUE(b->allow());
  EXPECT_TRUE(b->allow());  // every caller passes in halfOpen
  b->recordSuccess();
  b->recordSuccess();
  clock.advance(1s);
  // Fails 31 s after the first opening, and openSince moves to that moment.
  b->recordFailure();
  auto s = b->read();
  EXPECT_EQ(s.state, state::open);
  EXPECT_EQ(s.openSince, firstOpen + 31s);
  // Reopening keeps the success count. It is cleared only when allow() next enters halfOpen, as
  // checked further down.
  EXPECT_EQ(s.successes, 2);

  // Now 60 s after the first opening but only 29 s after the second.
  clock.advance(29s);
  EXPECT_FALSE(b->allow());  // counted from the reopening, not from the first opening
  clock.advance(1s);
  ASSERT_TRUE(b->allow());
  EXPECT_EQ(b->read().successes, 0);
  // The two successes of the earlier trial no longer count, so two new ones are not enough and a
  // third is needed.
  b->recordSuccess();
  b->recordSuccess();
  EXPECT_EQ(b->read().state, state::halfOpen);
  b->recordSuccess();
  EXPECT_EQ(b->read().state, state::closed);
}

TEST(CircuitBreaker, ClosedAgainItTakesThreeNewFailuresToOpen) {
  FakeClock clock;
  auto b = newCircuitBreaker(clock);
  failTimes(*b, 3);
  clock.advance(30s);
  ASSERT_TRUE(b->allow());
  for (int i = 0; i < 3; ++i) b->recordSuccess();
  ASSERT_EQ(b->read().state, state::closed);
  // Closing cleared the failure count. Had it stayed at 3, the first of these would already open
  // the breaker.
  failTimes(*b, 2);
  EXPECT_EQ(b->read().state, state::closed);
  b->recordFailure();
  EXPECT_EQ(b->read().state, state::open);
}

TEST(CircuitBreaker, WallClockChangesDoNotShortenTheOpenPeriod) {
  FakeClock clock;
  auto b = newCircuitBreaker(clock);
  failTimes(*b, 3);
  // An hour is far beyond the 30 s timeout, so a breaker that used wall time would let the next
  // call through.
  clock.set_wall(clock.wall_now() + std::chrono::hours(1));
  EXPECT_FALSE(b->allow());
}

TEST(CircuitBreaker, ResetReturnsToClosedWithZeroCounts) {
  FakeClock clock;
  auto b = newCircuitBreaker(clock);
  // Starts from halfOpen with a success recorded, so that state, both counts and openSince all
  // differ from their initial values before the reset.
  toHalfOpen(*b, clock);
  b->recordSuccess();
  b->ResetCircuitBreaker();
  auto s = b->read();
  EXPECT_EQ(s.state, state::closed);
  EXPECT_EQ(s.failures, 0);
  EXPECT_EQ(s.successes, 0);
  EXPECT_EQ(s.openSince, std::chrono::steady_clock::time_point{});
  // The settings survive the reset; only the running state is cleared.
  EXPECT_EQ(s.timeout, 30s);
  EXPECT_EQ(s.failThreshold, 3);
  failTimes(*b, 2);
  EXPECT_TRUE(b->allow());
  b->recordFailure();
  EXPECT_FALSE(b->allow());
}

// ---------------------------------------------------------------------------
// Concurrent use

int threadCount() { return std::max(4, 2 * static_cast<int>(platform::usable_cpus())); }

TEST(GuardsConcurrency, BucketGrantsExactlyItsTokensToConcurrentCallers) {
  FakeClock clock;
  auto bucket = newTokenBucket(10, 1, clock);
  std::atomic<int> granted{0};
  std::vector<std::thread> threads;
  // At least 4 threads with 200 attempts each give 800 or more calls, far beyond the tokens that
  // can exist.
  for (int t = 0; t < threadCount(); ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < 200; ++i) {
        if (bucket->acquire()) granted.fetch_add(1);
      }
    });
  }
  for (int step = 0; step < 5; ++step) {
    // The real sleep gives the workers time to run between steps, since the fake clock moves only
    // when told to.
    std::this_thread::sleep_for(1ms);
    clock.advance(1s);
  }
  // The workers hold references to the locals, so they must finish before the totals are read and
  // the test returns.
  for (auto& t : threads) t.join();
  // 10 at the start plus at most one per elapsed second.
  EXPECT_GE(granted.load(), 10);
  // The total is a range because a refill is only used if some worker is still calling after that
  // step.
  EXPECT_LE(granted.load(), 15);
  EXPECT_GE(bucket->read().tokens, 0);
}

TEST(GuardsConcurrency, BreakerCountsExactlyTheThresholdUnderConcurrentFailures) {
  // The clock is never advanced, so once open the breaker stays open for the rest of the test.
  FakeClock clock;
  auto b = newCircuitBreaker(clock);
  std::vector<std::thread> threads;
  for (int t = 0; t < threadCount(); ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < 100; ++i) {
        // Another thread may open the breaker between this check and the recording below, so
        // results can arrive late.
        if (b->allow()) {
          // Successes are mixed in at i = 0, 3, 6 and so on. They neither clear failures while
          // closed nor count while open, hence the 0 expected at the end.
          if (i % 3 == 0) {
            b->recordSuccess();
          } else {
            b->recordFailure();
          }
        }
      }
    });
  }
  for (auto& t : threads) t.join();
  auto s = b->read();
  EXPECT_EQ(s.state, state::open);
  EXPECT_EQ(s.failures, 3);  // failures arriving while open are ignored
  EXPECT_EQ(s.successes, 0);
}

}  // namespace
}  // namespace orvanta::yandex
