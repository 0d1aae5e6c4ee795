// The schedule client against a local stand-in of the schedule service.

#include "internal/yandex/client.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <mutex>
#include <thread>
#include <vector>

#include "internal/metrics/metrics.hpp"
#include "internal/platform/clock.hpp"
#include "internal/platform/context.hpp"
#include "internal/platform/hardware.hpp"
#include "internal/yandex/client_internal.hpp"
#include "tests/support/fake_clock.hpp"
#include "tests/support/ports.hpp"
#include "tests/support/schedule_standin.hpp"

namespace orvanta::yandex {
namespace {

using namespace std::chrono_literals;
using ::orvanta::testing::ScheduleStandin;
using ::orvanta::testing::search_answer;
using ::orvanta::testing::StandinAnswer;
using ::orvanta::testing::StandinSegment;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::Not;
using ::testing::StartsWith;

// A text that would not turn up in an error message by chance, so finding it there means that the
// key leaked.
constexpr const char* kKey = "k3y-Secret-123";
const Query kSearch{{"from", "s9600213"}, {"to", "s2000006"}, {"date", "2026-03-01"}};
// kSearch as it is sent: the keys are sorted, so date comes before from and to, whatever order the
// query was written in.
constexpr const char* kSearchQuery = "date=2026-03-01&from=s9600213&to=s2000006";

// A fake clock that also keeps every span it was asked to sleep.
class RecordingClock final : public platform::Clock {
 public:
  std::chrono::system_clock::time_point wall_now() const override { return fake_.wall_now(); }
  std::chrono::steady_clock::time_point mono_now() const override { return fake_.mono_now(); }
  std::string local_date() const override { return fake_.local_date(); }
  // The span is noted first and the lock released before the fake clock sleeps, so other threads
  // can record or read in the meantime.
  void sleep(std::chrono::nanoseconds span) override {
    {
      std::lock_guard lock(mu_);
      sleeps_.push_back(span);
    }
    fake_.sleep(span);
  }
  // Not recorded: sleeps() holds what the client asked for, not the steps a test takes.
  void advance(std::chrono::nanoseconds span) { fake_.advance(span); }
  // Returns a copy made under the lock, so the caller can walk through it while other threads go
  // on sleeping.
  std::vector<std::chrono::nanoseconds> sleeps() const {
    std::lock_guard lock(mu_);
    return sleeps_;
  }

 private:
  ::orvanta::testing::FakeClock fake_;
  // Mutable because the const reader locks it too; the tests with concurrent callers use one clock
  // from many threads.
  mutable std::mutex mu_;
  std::vector<std::chrono::nanoseconds> sleeps_;
};

std::string twoSegments() {
  return search_answer({{"s9600213", "Moscow Leningradsky", "s9602494", "Tver", 3600, false},
                        {"s9602494", "Tver", "s2000006", "St Petersburg", 1800, true}});
}

// Each test gets its own server, clock and registry. Clients are locals of the test body, so they
// are gone before the fixture's members they were given.
class ClientTest : public ::testing::Test {
 protected:
  // The client works with the fixture's registry and clock, so it must not outlive them. The
  // timeout is the exception to the fake time: it runs in real time while an answer is awaited.
  std::unique_ptr<Client> makeClient(std::string key, std::string base,
                                     std::chrono::nanoseconds timeout = 5s) {
    return NewClient(std::move(key), WithMetrics(registry.get()), withClock(clock),
                     withBaseURL(std::move(base)), withTimeout(timeout));
  }
  std::unique_ptr<Client> makeClient() { return makeClient(kKey, server.base_url()); }

  // Reads the breaker's counts without making a call, which could itself change them.
  circuitBreaker::snapshot breakerOf(Client& c) { return clientAccess::circuitBreaker(c).read(); }
  // Counts calls that were given up, which is not the same as how often the breaker opened; later
  // tests show the difference.
  std::int64_t trips() { return registry->GetMetricsJSON().circuit_breaker_trips; }

  // Every error text must leave the key out.
  void expectNoKey(const platform::Error& e) { EXPECT_THAT(e.text(), Not(HasSubstr(kKey))); }

  ScheduleStandin server;
  RecordingClock clock;
  std::unique_ptr<metrics::Metrics> registry = metrics::New();
};

// ---------------------------------------------------------------------------
// URLs, retry classification, jitter

TEST_F(ClientTest, BuildURLEncodesTheQueryInKeyOrder) {
  auto c = makeClient(kKey, "https://schedule.example");
  struct Case {
    std::string path;
    Query query;
    std::string want;
  };
  // A space becomes "+", reserved characters and the bytes of UTF-8 text become "%" and two
  // capital hex digits, and "-_.~" stay as they are. Keys sort by byte value, so "B" comes before
  // "_" and "_" before "a". An empty query still leaves the "?", and an empty value keeps its "=".
  const Case cases[] = {
      {"/v3.0/search/", {}, "https://schedule.example/v3.0/search/?"},
      {"/v3.0/search/",
       {{"to", "s2"}, {"from", "s1"}, {"date", "2026-03-01"}},
       "https://schedule.example/v3.0/search/?date=2026-03-01&from=s1&to=s2"},
      {"/x", {{"q", "a b&c=d/e?f"}}, "https://schedule.example/x?q=a+b%26c%3Dd%2Fe%3Ff"},
      {"/x", {{"k y", "-_.~AZaz09+%"}}, "https://schedule.example/x?k+y=-_.~AZaz09%2B%25"},
      {"/x", {{"city", "\xD0\x9C\xD0\xBE"}}, "https://schedule.example/x?city=%D0%9C%D0%BE"},
      {"/x", {{"B", "1"}, {"a", "2"}, {"_", "3"}}, "https://schedule.example/x?B=1&_=3&a=2"},
      {"/x", {{"e", ""}}, "https://schedule.example/x?e="},
  };
  for (const Case& k : cases) EXPECT_EQ(clientAccess::buildURL(*c, k.path, k.query), k.want);
}

TEST_F(ClientTest, BaseURLComesFromTheSettingWithoutTrailingSlash) {
  ::unsetenv(baseURLSetting);
  // With the setting absent, a client falls back to the public service address.
  EXPECT_EQ(clientAccess::baseURL(*NewClient("")), "https://api.rasp.yandex.net");
  ::setenv(baseURLSetting, "http://127.0.0.1:9/", 1);
  // The setting is read while the client is built: it is removed again before the checks, and the
  // client still has it.
  auto c = NewClient("");
  ::unsetenv(baseURLSetting);
  // The slash at the end is cut because paths begin with one; otherwise the joined URL would hold
  // "//v3.0".
  EXPECT_EQ(clientAccess::baseURL(*c), "http://127.0.0.1:9");
  EXPECT_EQ(clientAccess::buildURL(*c, "/v3.0/search/", {}), "http://127.0.0.1:9/v3.0/search/?");
}

// The guards a new client is built with, as the calls they let through show
// them: a burst of ten, then one a second; three failures open the breaker
// for thirty seconds; then a trial call goes through.
TEST_F(ClientTest, DefaultGuardsAllowABurstOfTenThenOneASecondAndOpenForThirtySeconds) {
  auto c = makeClient();
  // The fake clock stands still during the loop, so no token comes back and exactly the burst is
  // used up.
  for (int i = 0; i < 10; ++i) {
    ASSERT_TRUE(c->Do(platform::Context{}, "GET", "/v3.0/search/", kSearch)) << "call " << i;
  }
  auto limited = c->Do(platform::Context{}, "GET", "/v3.0/search/", kSearch);
  ASSERT_FALSE(limited);
  EXPECT_EQ(limited.error().text(),
            "rate limit exceeded: rate limit: rate exceeded (1.0 TPS configured)");
  // One millisecond short of a token. The refused call costs nothing: after one more millisecond
  // the next call gets through.
  clock.advance(999ms);
  EXPECT_FALSE(c->Do(platform::Context{}, "GET", "/v3.0/search/", kSearch));
  clock.advance(1ms);
  EXPECT_TRUE(c->Do(platform::Context{}, "GET", "/v3.0/search/", kSearch));
  // Ten calls of the burst and one after the wait; the two refused calls sent nothing.
  EXPECT_EQ(server.request_count(), 11u);

  server.set_default(StandinAnswer::empty(503));
  clock.advance(10s);  // tokens for what follows
  // A single call is enough to open the breaker, because its retries count as well: three attempts
  // get 503 and the fourth is refused.
  auto failing = c->Do(platform::Context{}, "GET", "/v3.0/search/", kSearch);
  ASSERT_FALSE(failing);
  EXPECT_EQ(failing.error().text(), "circuit breaker is open");
  EXPECT_EQ(server.request_count(), 14u);  // the third failure opened it
  // Counted from the third failure; the pause after it has passed already.
  const auto reopens = breakerOf(*c).openSince + 30s;

  server.set_default(StandinAnswer::json(twoSegments()));
  // Stops one millisecond before the breaker lets a trial call through, to pin the edge from both
  // sides.
  clock.advance(reopens - 1ms - clock.mono_now());
  auto refused = c->Do(platform::Context{}, "GET", "/v3.0/search/", kSearch);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().text(), "circuit breaker is open");
  clock.advance(1ms);
  EXPECT_TRUE(c->Do(platform::Context{}, "GET", "/v3.0/search/", kSearch));
  // 14 requests so far and the trial call; the refused one did not reach the server.
  EXPECT_EQ(server.request_count(), 15u);
}

TEST(RetryPolicy, IsRetryableError) {
  using platform::Error;
  struct Case {
    std::optional<Error> err;
    bool want;
  };
  // Codes 500 to 599 are retried, and 499 and 600 mark the edges. Other errors are judged by their
  // text, in exact letter case: "connection refused" counts, "Connection Refused" does not. An
  // expired deadline is retried, a cancellation is not.
  const Case cases[] = {
      {std::nullopt, false},
      {newAPIError(500, "500 Internal Server Error"), true},
      {newAPIError(503, "503 Service Unavailable"), true},
      {newAPIError(599, "599"), true},
      {newAPIError(404, "404 Not Found"), false},
      {newAPIError(429, "429 Too Many Requests"), false},
      {newAPIError(499, "499"), false},
      {newAPIError(600, "600"), false},
      // Only an APIError itself counts by its code; a wrapper goes by its text.
      {platform::wrap("outer", newAPIError(503, "503 Service Unavailable")), false},
      {Error("request failed: Get \"u\": dial tcp 10.0.0.1:443: connect: no route to host"), true},
      {Error("request failed: Get \"u\": dial tcp: lookup x: could not resolve host"), true},
      {Error("request failed: Get \"u\": connection refused"), true},
      {Error("request failed: Get \"u\": timeout after 30000ms awaiting the answer"), true},
      {Error("request failed: Get \"u\": context deadline exceeded"), true},
      {Error("request failed: Get \"u\": context canceled"), false},
      {Error("request failed: Get \"u\": Timeout"), false},
      {Error("Connection Refused"), false},
      {Error("failed to decode response: json: unexpected end of input"), false},
      {Error("failed to create request: parse \"x\": bad"), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.err ? c.err->text() : "no error");
    // No error is passed as a null pointer, which must give false.
    EXPECT_EQ(isRetryableError(c.err ? &*c.err : nullptr), c.want);
  }
}

TEST(RetryPolicy, APIErrorText) {
  auto e = newAPIError(503, "503 Service Unavailable");
  EXPECT_EQ(e.text(), "API error 503: 503 Service Unavailable");
  // The payload is how callers get at the status code without parsing the text; it is null for
  // errors of another kind.
  ASSERT_NE(e.payload<APIError>(), nullptr);
  EXPECT_EQ(e.payload<APIError>()->Code, 503);
  EXPECT_EQ(e.payload<APIError>()->Message, "503 Service Unavailable");
  EXPECT_EQ(e.payload<APIError>()->Error(), e.text());
}

TEST(RetryPolicy, JitterStaysWithinTenPercent) {
  // The draw moves the span by up to a tenth either way: 0.0 gives 90 %, 0.5 leaves it alone, and
  // 0.75 adds half of the tenth, 105 ms.
  EXPECT_EQ(applyJitter(100ms, 0.0), 90ms);
  EXPECT_EQ(applyJitter(100ms, 0.5), 100ms);
  EXPECT_EQ(applyJitter(100ms, 0.75), 105ms);
  // The largest double below 1 still stays under the upper bound, so 110 ms itself is not reached.
  EXPECT_LT(applyJitter(100ms, std::nextafter(1.0, 0.0)), 110ms);
  // Truncated toward zero to whole nanoseconds, in both directions.
  EXPECT_EQ(applyJitter(std::chrono::nanoseconds(15), 0.0), std::chrono::nanoseconds(14));
  // The offset is truncated, not the sum. At 0.0 the offset is -1.5, cut to -1, which gives 14,
  // where cutting 13.5 would give 13. At 0.99 it is +1.47, cut to +1.
  EXPECT_EQ(applyJitter(std::chrono::nanoseconds(15), 0.99), std::chrono::nanoseconds(16));

  // Start values outside the possible range, so the first draw replaces both.
  std::chrono::nanoseconds lo = 1h, hi{0};
  double sum = 0;
  // With this many draws it is practically impossible to miss the lowest or highest twentieth of
  // the range, which the checks on 91 ms and 109 ms rely on.
  constexpr int n = 20000;
  for (int i = 0; i < n; ++i) {
    const double r = randFloat64();
    ASSERT_GE(r, 0.0);
    ASSERT_LT(r, 1.0);
    sum += r;
    const auto j = applyJitter(100ms);
    lo = std::min(lo, j);
    hi = std::max(hi, j);
  }
  EXPECT_GE(lo, 90ms);
  EXPECT_LT(hi, 110ms);
  // The draws spread over the whole range.
  EXPECT_LT(lo, 91ms);
  EXPECT_GT(hi, 109ms);
  // The mean of 20000 even draws strays by about 0.002, so 0.02 leaves ample room against a chance
  // failure.
  EXPECT_NEAR(sum / n, 0.5, 0.02);
}

// ---------------------------------------------------------------------------
// Decoding

TEST(Decoding, RealLookingSearchAnswer) {
  auto r = decodeResponse(twoSegments());
  ASSERT_TRUE(r) << r.error().text();
  EXPECT_EQ(r->Pagination.Total, 2);
  EXPECT_EQ(r->Pagination.Limit, 100);
  EXPECT_EQ(r->Search.Date, "2026-03-01");
  EXPECT_EQ(r->Search.From.Code, "s9600213");
  EXPECT_EQ(r->Search.To.Type, "station");
  EXPECT_EQ(r->Search.To.Title, "Arrival");
  EXPECT_TRUE(r->Intervals.empty());
  ASSERT_EQ(r->Segments.size(), 2u);
  const Segment& a = r->Segments[0];
  EXPECT_EQ(a.From.Code, "s9600213");
  EXPECT_EQ(a.From.Title, "Moscow Leningradsky");
  EXPECT_EQ(a.To.Code, "s9602494");
  EXPECT_EQ(a.To.Title, "Tver");
  // Taken from the answer's own field and not worked out from the times: 06:00 to 08:30 would be
  // 9000 s.
  EXPECT_EQ(a.Duration, 3600);
  EXPECT_FALSE(a.HasTransfers);
  // Times stay text, with their offset from UTC, and are not converted.
  EXPECT_EQ(a.Departure, "2026-03-01T06:00:00+03:00");
  EXPECT_EQ(a.Arrival, "2026-03-01T08:30:00+03:00");
  EXPECT_EQ(r->Segments[1].Duration, 1800);
  EXPECT_TRUE(r->Segments[1].HasTransfers);
}

TEST(Decoding, LenientFormsThatDecode) {
  // The first duration is compared only for cases that have a segment.
  struct Case {
    const char* name;
    std::string body;
    std::size_t segments;
    std::int64_t firstDuration;
  };
  // A null stands for the zero value wherever it appears: as the body, the list, a list item or a
  // member. Only the first JSON value is read, so whatever follows it is ignored, even a second
  // object with other segments. Unknown keys are skipped.
  const Case cases[] = {
      {"no segments key", R"({"pagination":{"total":0}})", 0, 0},
      {"null segments", R"({"segments":null})", 0, 0},
      {"null body", "null", 0, 0},
      {"empty object", "{}", 0, 0},
      {"trailing bytes after the first value", R"({"segments":[{"duration":60}]} trailing {"x")", 1,
       60},
      {"second value ignored", R"({"segments":[{"duration":1}]}{"segments":[]})", 1, 1},
      {"letter case of keys", R"({"SEGMENTS":[{"Duration":7,"From":{"CODE":"a"}}]})", 1, 7},
      {"unknown keys", R"({"segments":[{"duration":5,"thread":{"uid":"x"}}],"extra":[1,2]})", 1, 5},
      {"null members", R"({"segments":[{"duration":null,"from":null,"has_transfers":null}]})", 1,
       0},
      {"null list item", R"({"segments":[null]})", 1, 0},
      {"negative and zero integers", R"({"segments":[{"duration":-0}]})", 1, 0},
      {"white space first", " \n\t{\"segments\":[{\"duration\":9}]}", 1, 9},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto r = decodeResponse(c.body);
    ASSERT_TRUE(r) << r.error().text();
    ASSERT_EQ(r->Segments.size(), c.segments);
    if (c.segments > 0) {
      EXPECT_EQ(r->Segments[0].Duration, c.firstDuration);
    }
  }
  // Letter case is ignored for nested keys as well, which the loop above does not look at.
  auto cased = decodeResponse(R"({"SEGMENTS":[{"From":{"CODE":"a"}}]})");
  ASSERT_TRUE(cased);
  EXPECT_EQ(cased->Segments[0].From.Code, "a");
}

TEST(Decoding, AnswersThatFailAsAWhole) {
  // One bad value fails the whole answer: in the case of 3600 followed by 3600.5 the good first
  // segment is lost too. Whole numbers must be written as such, so 36e2 and 3600.0 fail, and
  // 9223372036854775808 is one more than 64 signed bits hold. An empty body fails, although the
  // body "null" decodes.
  const std::pair<const char*, std::string> cases[] = {
      {"empty body", ""},
      {"white space only", "  \n"},
      {"not JSON", "<html>busy</html>"},
      {"cut short", R"({"segments":[{"duration":1)"},
      {"fractional duration", R"({"segments":[{"duration":3600},{"duration":3600.5}]})"},
      {"exponent duration", R"({"segments":[{"duration":36e2}]})"},
      {"integral fraction", R"({"segments":[{"duration":3600.0}]})"},
      {"duration out of range", R"({"segments":[{"duration":9223372036854775808}]})"},
      {"duration as text", R"({"segments":[{"duration":"3600"}]})"},
      {"transfers as text", R"({"segments":[{"has_transfers":"false"}]})"},
      {"code as number", R"({"segments":[{"from":{"code":12}}]})"},
      {"station as text", R"({"segments":[{"to":"s1"}]})"},
      {"segments as object", R"({"segments":{"duration":1}})"},
      {"segment as array", R"({"segments":[[1]]})"},
      {"intervals as text", R"({"interval_segments":"none"})"},
      {"pagination fraction", R"({"pagination":{"total":1.5}})"},
      {"search city code as bool", R"({"search":{"from":{"code":true}}})"},
      {"top-level array", R"([{"segments":[]}])"},
      {"top-level number", "42"},
  };
  for (const auto& [name, body] : cases) {
    SCOPED_TRACE(name);
    auto r = decodeResponse(body);
    ASSERT_FALSE(r);
    // Do puts "failed to decode response: " in front of this text, so the prefix shows up again in
    // the tests of whole calls.
    EXPECT_THAT(r.error().text(), StartsWith("json: "));
  }
}

// ---------------------------------------------------------------------------
// Do against the stand-in

TEST_F(ClientTest, SearchCallWithADefaultContext) {
  server.push(StandinAnswer::json(twoSegments()));
  auto c = makeClient();
  auto r = c->Do(platform::Context{}, "GET", "/v3.0/search/", kSearch);
  ASSERT_TRUE(r) << r.error().text();
  ASSERT_EQ(r->Segments.size(), 2u);
  EXPECT_EQ(r->Segments[1].To.Code, "s2000006");

  auto reqs = server.requests();
  ASSERT_EQ(reqs.size(), 1u);
  EXPECT_EQ(reqs[0].method, "GET");
  EXPECT_EQ(reqs[0].path, "/v3.0/search/");
  EXPECT_EQ(reqs[0].query, kSearchQuery);
  EXPECT_EQ(breakerOf(*c).failures, 0);
  EXPECT_EQ(trips(), 0);
  EXPECT_TRUE(clock.sleeps().empty());
  // One call costs one of the ten tokens.
  EXPECT_EQ(clientAccess::rateLimiter(*c).read().tokens, 9);
}

TEST_F(ClientTest, MethodIsNotConsulted) {
  auto c = makeClient();
  // Asks for POST, yet the request goes out as GET.
  ASSERT_TRUE(c->Do(platform::Context{}, "POST", "/v3.0/search/", kSearch));
  ASSERT_EQ(server.request_count(), 1u);
  EXPECT_EQ(server.requests()[0].method, "GET");
}

TEST_F(ClientTest, HeaderSetWithAndWithoutAKey) {
  auto withKey = makeClient();
  ASSERT_TRUE(withKey->Do(platform::Context{}, "GET", "/v3.0/search/", kSearch));
  auto noKey = makeClient("", server.base_url());
  ASSERT_TRUE(noKey->Do(platform::Context{}, "GET", "/v3.0/search/", kSearch));

  auto reqs = server.requests();
  ASSERT_EQ(reqs.size(), 2u);
  // The full list of names is compared, so a header added by the transport library would fail
  // here.
  EXPECT_THAT(reqs[0].header_names(), ElementsAre("accept", "apikey", "host", "user-agent"));
  EXPECT_EQ(reqs[0].header("Accept"), "application/json");
  EXPECT_EQ(reqs[0].header("apikey"), kKey);
  // The key travels in the header and must not appear in the request's path or query, which tend
  // to end up in logs.
  EXPECT_THAT(reqs[0].target, Not(HasSubstr(kKey)));
  // Without a key the header is left out, not sent empty.
  EXPECT_THAT(reqs[1].header_names(), ElementsAre("accept", "host", "user-agent"));
  EXPECT_EQ(reqs[1].header("Accept"), "application/json");
}

TEST_F(ClientTest, KeyThatWouldBreakTheHeaderIsRefusedWithoutEchoingIt) {
  // Sent as it is, the line break would end the header and start a second one.
  auto c = makeClient("abc\r\nX-Injected: 1", server.base_url());
  auto r = c->Do(platform::Context{}, "GET", "/v3.0/search/", kSearch);
  ASSERT_FALSE(r);
  EXPECT_THAT(r.error().text(), StartsWith("request failed: "));
  // The error names the header but not its value, so even a malformed key stays out of the text.
  EXPECT_THAT(r.error().text(), HasSubstr("\"apikey\" header"));
  EXPECT_THAT(r.error().text(), Not(HasSubstr("abc")));
  EXPECT_EQ(server.request_count(), 0u);
  // Nothing was sent, but the refusal still counts as a failure for the breaker.
  EXPECT_EQ(breakerOf(*c).failures, 1);
}

TEST_F(ClientTest, EmptyBucketSendsNothingAndTouchesNeitherBreakerNorMetrics) {
  auto c = makeClient();
  // Drains the bucket directly, so that the server sees no requests from the preparation.
  for (int i = 0; i < 10; ++i) ASSERT_TRUE(clientAccess::rateLimiter(*c).acquire());
  // One failure beforehand makes both kinds of interference visible: a reset would show 0, another
  // failure 2.
  clientAccess::circuitBreaker(*c).recordFailure();
  auto r = c->Do(platform::Context{}, "GET", "/v3.0/search/", kSearch);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().text(),
            "rate limit exceeded: rate limit: rate exceeded (1.0 TPS configured)");
  // The limiter's own error is kept as the cause, without the prefix that Do adds.
  ASSERT_NE(r.error().cause(), nullptr);
  EXPECT_EQ(r.error().cause()->text(), "rate limit: rate exceeded (1.0 TPS configured)");
  EXPECT_EQ(server.request_count(), 0u);
  EXPECT_EQ(breakerOf(*c).failures, 1);
  EXPECT_EQ(breakerOf(*c).state, state::closed);
  EXPECT_EQ(trips(), 0);
}

TEST_F(ClientTest, OpenBreakerSpendsATokenCountsATripAndSendsNothing) {
  auto c = makeClient();
  // Three recorded failures open the breaker without any request.
  for (int i = 0; i < 3; ++i) clientAccess::circuitBreaker(*c).recordFailure();
  auto r = c->Do(platform::Context{}, "GET", "/v3.0/search/", kSearch);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().text(), "circuit breaker is open");
  EXPECT_EQ(r.error().cause(), nullptr);
  EXPECT_EQ(server.request_count(), 0u);
  EXPECT_EQ(trips(), 1);
  // The limiter is asked before the breaker, so a call the breaker refuses has already spent its
  // token.
  EXPECT_EQ(clientAccess::rateLimiter(*c).read().tokens, 9);

  // Once the open period is over the next call goes through on trial.
  clock.advance(30s);
  EXPECT_TRUE(c->Do(platform::Context{}, "GET", "/v3.0/search/", kSearch));
  // One success on trial is counted but does not close the breaker yet.
  EXPECT_EQ(breakerOf(*c).state, state::halfOpen);
  EXPECT_EQ(breakerOf(*c).successes, 1);
}

TEST_F(ClientTest, NoMetricsRegistryStillRefusesCleanly) {
  // Without WithMetrics there is no registry to count the trip in; the refusal must come back all
  // the same.
  auto c = NewClient(kKey, withClock(clock), withBaseURL(server.base_url()));
  for (int i = 0; i < 3; ++i) clientAccess::circuitBreaker(*c).recordFailure();
  auto r = c->Do(platform::Context{}, "GET", "/v3.0/search/", kSearch);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().text(), "circuit breaker is open");
}

// The sequence of attempts for each kind of answer, on a new client.
TEST_F(ClientTest, AttemptsPausesAndTripsPerAnswerKind) {
  // What one call does with a script of answers. For 503 every time, three attempts fail and each
  // is followed by a pause; the third failure opens the breaker and the fourth attempt is refused:
  // 3 requests, 3 pauses, 1 trip. For 503, 500 and then 200 there are 3 requests but 2 pauses.
  struct Case {
    const char* name;
    std::vector<StandinAnswer> script;  // then the stand-in's default: 200, no segments
    std::size_t requests;
    std::string error;  // empty: success; otherwise the text, or its start when ending in '*'
    // 0 when the final error carries no APIError. That includes the open breaker, whose error does
    // not hold the 503 that led to it.
    std::int64_t apiCode;
    std::size_t pauses;
    std::int64_t trips;
    state finalState;
    // Failures left at the end. A success does not clear them while the breaker is closed, so 503
    // then 200 still ends with 1.
    std::int64_t failures;
  };
  // Six copies are more than any call uses up, so the successful default is not reached by
  // accident.
  auto always = [](StandinAnswer a) { return std::vector<StandinAnswer>(6, a); };
  // clang-format off
  const std::vector<Case> cases = {
      {"200 with segments", {StandinAnswer::json(twoSegments())}, 1, "", 0, 0, 0, state::closed, 0},
      {"404", {StandinAnswer::json("{}", 404)}, 1, "API error 404: 404 Not Found", 404, 0, 0,
       state::closed, 1},
      {"429", {StandinAnswer::empty(429)}, 1, "API error 429: 429 Too Many Requests", 429, 0, 0,
       state::closed, 1},
      {"400 with a reason of its own",
       {[] {
         // The reason sent by the server ends up in the error text, in place of the usual phrase
         // for the code.
         auto a = StandinAnswer::empty(400);
         a.reason = "Bad Station Code";
         return a;
       }()},
       1, "API error 400: 400 Bad Station Code", 400, 0, 0, state::closed, 1},
      {"503 every time", always(StandinAnswer::empty(503)), 3, "circuit breaker is open", 0, 3, 1,
       state::open, 3},
      {"500 every time", always(StandinAnswer::json("{}", 500)), 3, "circuit breaker is open", 0,
       3, 1, state::open, 3},
      {"503 then 200", {StandinAnswer::empty(503), StandinAnswer::json(twoSegments())}, 2, "", 0,
       1, 0, state::closed, 1},
      {"503, 500 then 200",
       {StandinAnswer::empty(503), StandinAnswer::empty(500), StandinAnswer::json(twoSegments())},
       3, "", 0, 2, 0, state::closed, 2},
      {"503 then 404", {StandinAnswer::empty(503), StandinAnswer::empty(404)}, 2,
       "API error 404: 404 Not Found", 404, 1, 0, state::closed, 2},
      {"200 empty body", {StandinAnswer::json("")}, 1,
       "failed to decode response: json: unexpected end of input", 0, 0, 0, state::closed, 1},
      {"204", {StandinAnswer::empty(204)}, 1,
       "failed to decode response: json: unexpected end of input", 0, 0, 0, state::closed, 1},
      {"200 not JSON", {StandinAnswer::json("<html>maintenance</html>")}, 1,
       "failed to decode response: json: *", 0, 0, 0, state::closed, 1},
      {"200 fractional duration", {StandinAnswer::json(R"({"segments":[{"duration":5400.5}]})")},
       1, "failed to decode response: json: *", 0, 0, 0, state::closed, 1},
      {"200 trailing bytes", {StandinAnswer::json(R"({"segments":[{"duration":5}]}<!-- -->)")}, 1,
       "", 0, 0, 0, state::closed, 0},
      {"202 with a body", {StandinAnswer::json(R"({"segments":[]})", 202)}, 1, "", 0, 0, 0,
       state::closed, 0},
      {"302 without a location is the answer",
       {[] {
         // With nowhere to go, the 302 is treated as the final answer and its body is decoded.
         auto a = StandinAnswer::json(R"({"segments":[]})");
         a.status = 302;
         return a;
       }()},
       1, "", 0, 0, 0, state::closed, 0},
      {"301 same origin, then 200",
       {StandinAnswer::redirect(301, "/v3.0/moved/"), StandinAnswer::json(twoSegments())}, 2, "",
       0, 0, 0, state::closed, 0},
      {"302 then 503 every time",
       {StandinAnswer::redirect(302, "/v3.0/moved/"), StandinAnswer::empty(503),
        StandinAnswer::empty(503), StandinAnswer::empty(503)},
       4, "circuit breaker is open", 0, 3, 1, state::open, 3},
  };
  // clang-format on
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    // A server, clock and registry for each case, so that all counts start at zero and no answer
    // left over from a script reaches the next case.
    ScheduleStandin standin;
    for (const auto& a : k.script) standin.push(a);
    RecordingClock clk;
    auto reg = metrics::New();
    auto c = NewClient(kKey, WithMetrics(reg.get()), withClock(clk),
                       withBaseURL(standin.base_url()), withTimeout(5s));
    auto r = c->Do(platform::Context{}, "GET", "/v3.0/search/", kSearch);

    EXPECT_EQ(standin.request_count(), k.requests);
    if (k.error.empty()) {
      EXPECT_TRUE(r) << r.error().text();
    } else {
      ASSERT_FALSE(r);
      // The star marks texts whose ending depends on the JSON parser; it is cut off before the
      // comparison.
      if (k.error.back() == '*') {
        EXPECT_THAT(r.error().text(), StartsWith(k.error.substr(0, k.error.size() - 1)));
      } else {
        EXPECT_EQ(r.error().text(), k.error);
      }
      const APIError* api = r.error().payload<APIError>();
      EXPECT_EQ(api ? api->Code : 0, k.apiCode);
      expectNoKey(r.error());
    }
    const auto sleeps = clk.sleeps();
    EXPECT_EQ(sleeps.size(), k.pauses);
    // The same bounds for every pause: 100 ms with a tenth of jitter, not growing from one attempt
    // to the next.
    for (auto s : sleeps) {
      EXPECT_GE(s, 90ms);
      EXPECT_LT(s, 110ms);
    }
    EXPECT_EQ(reg->GetMetricsJSON().circuit_breaker_trips, k.trips);
    const auto b = clientAccess::circuitBreaker(*c).read();
    EXPECT_EQ(b.state, k.finalState);
    EXPECT_EQ(b.failures, k.failures);
  }
}

TEST_F(ClientTest, AttemptsRunOutWhenTheBreakerAllowsMore) {
  // A breaker that needs more failures to open lets all four attempts through;
  // then the trip is counted and the last error comes back unchanged.
  server.set_default(StandinAnswer::empty(503));
  auto c = makeClient();
  // Ten tokens as usual, but a breaker that opens only at 100 failures, so the limit on attempts
  // is what ends the call.
  clientAccess::setGuards(*c, newTokenBucket(10, 1, clock),
                          std::make_unique<circuitBreaker>(30s, 100, clock));
  auto r = c->Do(platform::Context{}, "GET", "/v3.0/search/", kSearch);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().text(), "API error 503: 503 Service Unavailable");
  ASSERT_NE(r.error().payload<APIError>(), nullptr);
  // The first attempt and three retries.
  EXPECT_EQ(server.request_count(), 4u);
  EXPECT_EQ(clock.sleeps().size(), 3u);  // no pause after the last attempt
  // A trip is counted although the breaker is still closed, with 4 failures out of 100: the metric
  // marks a call that ran out of attempts.
  EXPECT_EQ(trips(), 1);
  EXPECT_EQ(breakerOf(*c).failures, 4);
}

TEST_F(ClientTest, PauseWithoutJitterIsTheBaseBackoffEveryTime) {
  server.set_default(StandinAnswer::empty(502));
  auto c = makeClient();
  // Has to be changed before the call, which then uses the plain 100 ms each time.
  clientAccess::retryConfig(*c).jitter = false;
  ASSERT_FALSE(c->Do(platform::Context{}, "GET", "/v3.0/search/", kSearch));
  EXPECT_THAT(clock.sleeps(), ElementsAre(100ms, 100ms, 100ms));
}

TEST_F(ClientTest, FailuresAlreadyCountedOpenTheBreakerSooner) {
  server.set_default(StandinAnswer::empty(503));
  auto c = makeClient();
  // With two failures on record, the first 503 of the call is the third and opens the breaker.
  clientAccess::circuitBreaker(*c).recordFailure();
  clientAccess::circuitBreaker(*c).recordFailure();
  auto r = c->Do(platform::Context{}, "GET", "/v3.0/search/", kSearch);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().text(), "circuit breaker is open");
  EXPECT_EQ(server.request_count(), 1u);
  // The pause comes before the breaker is asked again, so even a call that is about to be refused
  // waits once.
  EXPECT_EQ(clock.sleeps().size(), 1u);
  EXPECT_EQ(trips(), 1);
}

// ---------------------------------------------------------------------------
// Redirects and where the key goes

TEST_F(ClientTest, SameOriginRedirectKeepsTheKey) {
  // A relative location is resolved against the address of the service, and its query replaces the
  // first one: x=1 is all that the second request carries.
  server.push(StandinAnswer::redirect(302, "/v3.0/search/mirror?x=1"));
  server.push(StandinAnswer::json(twoSegments()));
  auto c = makeClient();
  auto r = c->Do(platform::Context{}, "GET", "/v3.0/search/", kSearch);
  ASSERT_TRUE(r) << r.error().text();
  EXPECT_EQ(r->Segments.size(), 2u);
  auto reqs = server.requests();
  ASSERT_EQ(reqs.size(), 2u);
  EXPECT_EQ(reqs[1].path, "/v3.0/search/mirror");
  EXPECT_EQ(reqs[1].query, "x=1");
  EXPECT_EQ(reqs[0].header("apikey"), kKey);
  EXPECT_EQ(reqs[1].header("apikey"), kKey);
  EXPECT_EQ(reqs[1].header("accept"), "application/json");
}

TEST_F(ClientTest, RedirectToAnotherPortOrHostDropsTheKey) {
  // A second server on the same machine, which differs from the first in its port alone.
  ScheduleStandin other;
  other.push(StandinAnswer::json(twoSegments()));
  server.push(StandinAnswer::redirect(307, other.base_url() + "/elsewhere/"));
  auto c = makeClient();
  auto r = c->Do(platform::Context{}, "GET", "/v3.0/search/", kSearch);
  ASSERT_TRUE(r) << r.error().text();
  EXPECT_EQ(r->Segments.size(), 2u);
  ASSERT_EQ(server.request_count(), 1u);
  EXPECT_EQ(server.requests()[0].header("apikey"), kKey);
  auto reqs = other.requests();
  ASSERT_EQ(reqs.size(), 1u);
  EXPECT_EQ(reqs[0].path, "/elsewhere/");
  // Absent, not empty. The Accept header below is still sent, so just the key is held back.
  EXPECT_EQ(reqs[0].header("apikey"), std::nullopt);
  EXPECT_EQ(reqs[0].header("accept"), "application/json");

  // Same port, another host name for the same machine: still another origin.
  server.push(StandinAnswer::redirect(
      301, "http://localhost:" + std::to_string(server.port()) + "/v3.0/search/"));
  server.push(StandinAnswer::json(twoSegments()));
  ASSERT_TRUE(c->Do(platform::Context{}, "GET", "/v3.0/search/", kSearch));
  reqs = server.requests();
  // One request from the first call and two from the second, whose first hop still carries the
  // key.
  ASSERT_EQ(reqs.size(), 3u);
  EXPECT_EQ(reqs[1].header("apikey"), kKey);
  EXPECT_EQ(reqs[2].header("apikey"), std::nullopt);
}

TEST_F(ClientTest, RedirectBackToTheServiceCarriesTheKeyAgain) {
  ScheduleStandin other;
  // Sends the client back to where it came from, so the hops go service, other, service.
  other.push(StandinAnswer::redirect(302, server.base_url() + "/v3.0/back/"));
  server.push(StandinAnswer::redirect(302, other.base_url() + "/hop/"));
  server.push(StandinAnswer::json(twoSegments()));
  auto c = makeClient();
  ASSERT_TRUE(c->Do(platform::Context{}, "GET", "/v3.0/search/", kSearch));
  EXPECT_EQ(other.requests().at(0).header("apikey"), std::nullopt);
  EXPECT_EQ(server.requests().at(1).path, "/v3.0/back/");
  // The key is decided anew at each hop by comparing with the service's origin; a hop without it
  // does not take it away for good.
  EXPECT_EQ(server.requests().at(1).header("apikey"), kKey);
}

TEST_F(ClientTest, FinalAnswerAfterARedirectDecides) {
  server.push(StandinAnswer::redirect(308, "/gone"));
  // The redirect itself is neither an error nor an answer; the call fails with the status at its
  // end.
  server.push(StandinAnswer::empty(404));
  auto c = makeClient();
  auto r = c->Do(platform::Context{}, "GET", "/v3.0/search/", kSearch);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().text(), "API error 404: 404 Not Found");
  EXPECT_EQ(server.request_count(), 2u);
}

TEST_F(ClientTest, TenRedirectsAreFollowedAndTheEleventhStops) {
  auto c = makeClient();
  // The script ends after ten redirects, so the eleventh request gets the successful default.
  for (int i = 0; i < 10; ++i) server.push(StandinAnswer::redirect(302, "/r" + std::to_string(i)));
  ASSERT_TRUE(c->Do(platform::Context{}, "GET", "/v3.0/search/", kSearch));
  EXPECT_EQ(server.request_count(), 11u);

  // From here on every answer redirects, so the chain has no end of its own.
  server.set_default(StandinAnswer::redirect(302, "/loop"));
  auto r = c->Do(platform::Context{}, "GET", "/v3.0/search/", kSearch);
  ASSERT_FALSE(r);
  // The error names the address reached last, not the one the call began with.
  EXPECT_THAT(r.error().text(),
              StartsWith("request failed: Get \"" + server.base_url() + "/loop\""));
  EXPECT_THAT(r.error().text(), HasSubstr("stopped after 10 redirects"));
  // 11 requests from the first call and 11 from this one; a retry would have added another 11.
  EXPECT_EQ(server.request_count(), 22u);  // not retried
  EXPECT_EQ(breakerOf(*c).failures, 1);
}

TEST_F(ClientTest, RedirectToAnotherSchemeIsRefused) {
  // A location outside HTTP must stop the call before anything is opened at that address.
  server.push(StandinAnswer::redirect(302, "ftp://127.0.0.1/file"));
  auto c = makeClient();
  auto r = c->Do(platform::Context{}, "GET", "/v3.0/search/", kSearch);
  ASSERT_FALSE(r);
  EXPECT_THAT(r.error().text(), StartsWith("request failed: "));
  EXPECT_THAT(r.error().text(), HasSubstr("unsupported protocol scheme \"ftp\""));
  EXPECT_EQ(server.request_count(), 1u);

  // The bracket is not closed, so this location cannot even be parsed; it fails like the foreign
  // scheme, after one request and without a retry.
  server.push(StandinAnswer::redirect(302, "http://[not-a-host/x"));
  r = c->Do(platform::Context{}, "GET", "/v3.0/search/", kSearch);
  ASSERT_FALSE(r);
  EXPECT_THAT(r.error().text(), StartsWith("request failed: "));
  EXPECT_EQ(server.request_count(), 2u);
}

// ---------------------------------------------------------------------------
// Broken exchanges

TEST_F(ClientTest, MalformedBaseURLFailsToCreateTheRequest) {
  // The base is joined to the path unchecked, so the mistake shows at the first call and not when
  // the client is built.
  auto c = makeClient(kKey, "not a url");
  auto r = c->Do(platform::Context{}, "GET", "/v3.0/search/", kSearch);
  ASSERT_FALSE(r);
  EXPECT_THAT(r.error().text(),
              StartsWith("failed to create request: parse \"not a url/v3.0/search/?"));
  ASSERT_NE(r.error().cause(), nullptr);
  // Counts as a failure although no request existed, but it is not retried: there are no pauses.
  EXPECT_EQ(breakerOf(*c).failures, 1);
  EXPECT_TRUE(clock.sleeps().empty());
}

// One kind of broken exchange per case, the same on every attempt: first the
// text of one attempt, then what Do makes of it. Retryable failures use every
// attempt the breaker allows (its three failures open it); the others end the
// call at once.
TEST(TransportFailures, EachKindReadsAndIsRetriedAsItsOwn) {
  struct Case {
    const char* name;
    std::optional<StandinAnswer> answer;  // nullopt: the URL goes to `base`, not the stand-in
    std::string base;                     // for nullopt answers
    std::chrono::nanoseconds timeout;
    std::string start;             // the attempt's error text starts so
    std::vector<std::string> has;  // and holds each of these
    bool retryable;
  };
  // Starts from a good answer and changes one thing, so the failure can come from that change
  // alone.
  auto with = [](auto change) {
    StandinAnswer a = StandinAnswer::json(twoSegments());
    change(a);
    return a;
  };
  // A port that was just found free has no listener, so connecting to it is refused.
  const std::string closedPort =
      "http://127.0.0.1:" + std::to_string(::orvanta::testing::free_port());
  // The start of the text tells how far the exchange got: "request failed" before a status
  // arrived, "failed to decode response" while the body was being read. A body that stalls is
  // retried, as its text speaks of a timeout; one that is cut short or a hang-up is not.
  const std::vector<Case> cases = {
      {"connection refused",
       std::nullopt,
       closedPort,
       5s,
       "request failed: Get \"" + closedPort + "/v3.0/search/?",
       {"dial tcp 127.0.0.1:", "connect: connection refused"},
       true},
      {"unknown host",
       std::nullopt,
       "http://no-such-host.invalid",
       3s,
       "request failed: Get \"http://no-such-host.invalid/v3.0/search/?",
       {"dial tcp"},
       true},
      {"slow answer",
       with([](auto& a) { a.delay = 10s; }),
       "",
       150ms,
       "request failed: Get \"",
       {"timeout after 150ms awaiting the answer"},
       true},
      {"body stalls",
       with([](auto& a) { a.body_delay = 10s; }),
       "",
       200ms,
       "failed to decode response: timeout after 200ms reading the answer's body",
       {},
       true},
      {"cut mid-body",
       with([](auto& a) { a.cut_after = 40; }),
       "",
       5s,
       "failed to decode response: unexpected EOF",
       {},
       false},
      {"hang-up",
       with([](auto& a) { a.hang_up = true; }),
       "",
       5s,
       "request failed: Get \"",
       {"EOF: the connection closed before an answer"},
       false},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    ScheduleStandin standin;
    // Set as the default and not pushed, so every attempt meets the same fault.
    if (k.answer) standin.set_default(*k.answer);
    const std::string base = k.answer ? standin.base_url() : k.base;
    RecordingClock clk;
    auto reg = metrics::New();
    auto c = NewClient(kKey, WithMetrics(reg.get()), withClock(clk), withBaseURL(base),
                       withTimeout(k.timeout));

    // A single attempt past the limiter, the breaker and the retries: the failures counted at the
    // end are those of Do alone.
    auto one = clientAccess::executeRequest(*c, platform::Context{},
                                            clientAccess::buildURL(*c, "/v3.0/search/", {}));
    ASSERT_FALSE(one);
    EXPECT_THAT(one.error().text(), StartsWith(k.start));
    for (const auto& part : k.has) EXPECT_THAT(one.error().text(), HasSubstr(part));
    // The client's own timeout must not read like the end of the caller's context, which has texts
    // of its own.
    EXPECT_THAT(one.error().text(), Not(HasSubstr("context")));
    EXPECT_NE(one.error().cause(), nullptr);
    EXPECT_EQ(isRetryableError(&one.error()), k.retryable);
    EXPECT_THAT(one.error().text(), Not(HasSubstr(kKey)));

    const std::size_t before = standin.request_count();
    auto r = c->Do(platform::Context{}, "GET", "/v3.0/search/", kSearch);
    ASSERT_FALSE(r);
    const std::size_t attempts = k.retryable ? 3 : 1;
    EXPECT_THAT(r.error().text(),
                k.retryable ? StartsWith("circuit breaker is open") : StartsWith(k.start));
    if (k.answer) {
      EXPECT_EQ(standin.request_count() - before, attempts);
    }
    // A pause follows every failed attempt while retries are left, the
    // third included: the breaker refuses the fourth only after it.
    EXPECT_EQ(clk.sleeps().size(), k.retryable ? 3u : 0u);
    EXPECT_EQ(reg->GetMetricsJSON().circuit_breaker_trips, k.retryable ? 1 : 0);
    EXPECT_EQ(clientAccess::circuitBreaker(*c).read().failures,
              static_cast<std::int64_t>(attempts));
  }
}

TEST_F(ClientTest, ErrorAnswerWhoseBodyStallsIsStillAnAPIError) {
  // The status line arrives at once and only the body hangs, for much longer than the timeout of
  // 200 ms.
  StandinAnswer stall = StandinAnswer::json("{\"error\":\"busy\"}", 503);
  stall.body_delay = 10s;
  server.push(stall);
  auto c = makeClient(kKey, server.base_url(), 200ms);
  auto r = clientAccess::executeRequest(*c, platform::Context{},
                                        clientAccess::buildURL(*c, "/v3.0/search/", kSearch));
  ASSERT_FALSE(r);
  // For an error status the code is enough; the timeout while reading the body must not hide it.
  EXPECT_EQ(r.error().text(), "API error 503: 503 Service Unavailable");
}

// A first value that arrived whole still counts, as the rest would be ignored.
TEST_F(ClientTest, ConnectionCutAfterACompleteFirstValueStillAnswers) {
  StandinAnswer whole = StandinAnswer::json(R"({"segments":[{"duration":42}]}  and more to come)");
  // The first value is 30 bytes long, so the connection breaks one space after it. A cut inside
  // the value would give "unexpected EOF".
  whole.cut_after = 31;
  server.push(whole);
  auto c = makeClient();
  auto ok = c->Do(platform::Context{}, "GET", "/v3.0/search/", kSearch);
  ASSERT_TRUE(ok) << ok.error().text();
  ASSERT_EQ(ok->Segments.size(), 1u);
  EXPECT_EQ(ok->Segments[0].Duration, 42);
  EXPECT_EQ(breakerOf(*c).failures, 0);
}

TEST_F(ClientTest, CancelledContextFailsAtOnceAndIsNotRetried) {
  auto c = makeClient();
  auto ctx = platform::Context::cancellable();
  // Cancelled before the call, so not even the first request goes out.
  ctx.cancel();
  auto r = c->Do(ctx, "GET", "/v3.0/search/", kSearch);
  ASSERT_FALSE(r);
  EXPECT_THAT(r.error().text(), StartsWith("request failed: Get \""));
  EXPECT_THAT(r.error().text(), HasSubstr("context canceled"));
  EXPECT_FALSE(isRetryableError(&r.error()));
  EXPECT_EQ(server.request_count(), 0u);
  // The cancellation is counted by the breaker like any other failure, though the service had no
  // part in it.
  EXPECT_EQ(breakerOf(*c).failures, 1);
  EXPECT_TRUE(clock.sleeps().empty());
  EXPECT_EQ(trips(), 0);
}

TEST_F(ClientTest, CancellingTheContextStopsATransferInFlight) {
  StandinAnswer slow = StandinAnswer::json(twoSegments());
  slow.delay = 30s;
  server.set_default(slow);
  auto c = makeClient(kKey, server.base_url(), 60s);
  auto ctx = platform::Context::cancellable();
  // Waits until the request has reached the server, so the cancellation hits a transfer under way
  // and not a call that has yet to start.
  std::thread canceller([&] {
    while (server.request_count() == 0) std::this_thread::sleep_for(5ms);
    ctx.cancel();
  });
  auto r = c->Do(ctx, "GET", "/v3.0/search/", kSearch);
  // Joined before the first ASSERT: a failed ASSERT leaves the function, and destroying a thread
  // that is still joinable ends the whole program.
  canceller.join();
  ASSERT_FALSE(r);
  // Ended by the cancellation, long before either time-out.
  EXPECT_THAT(r.error().text(), HasSubstr("context canceled"));
  EXPECT_EQ(server.request_count(), 1u);
  EXPECT_EQ(breakerOf(*c).failures, 1);
}

TEST_F(ClientTest, ExpiredDeadlineIsRetriedAndFailsAtOnceAfterwards) {
  StandinAnswer slow = StandinAnswer::json(twoSegments());
  slow.delay = 30s;
  server.set_default(slow);
  auto c = makeClient(kKey, server.base_url(), 60s);
  // The deadline is set on the real steady clock; moving the fake clock has no effect on it.
  auto ctx = platform::Context::cancellable(std::chrono::steady_clock::now() + 150ms);
  // This attempt uses up the deadline, so the call below begins with a context that has already
  // expired.
  auto one =
      clientAccess::executeRequest(*c, ctx, clientAccess::buildURL(*c, "/v3.0/search/", kSearch));
  ASSERT_FALSE(one);
  EXPECT_THAT(one.error().text(), HasSubstr("context deadline exceeded"));
  EXPECT_TRUE(isRetryableError(&one.error()));
  EXPECT_EQ(server.request_count(), 1u);

  auto r = c->Do(ctx, "GET", "/v3.0/search/", kSearch);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().text(), "circuit breaker is open");
  EXPECT_EQ(server.request_count(), 1u);  // later attempts never reach the service
  // An expired deadline counts as retryable, so Do still goes through three failures and their
  // pauses until the breaker opens; the pauses pass on the fake clock.
  EXPECT_EQ(clock.sleeps().size(), 3u);
}

// ---------------------------------------------------------------------------
// Concurrent callers

int callerCount() { return std::max(4, 2 * static_cast<int>(platform::usable_cpus())); }

TEST_F(ClientTest, ConcurrentCallsNeverGetMoreThanTheBucketGrants) {
  server.set_default(StandinAnswer::json(twoSegments()));
  auto c = makeClient();
  // Worker threads only count. The verdicts are left to the main thread after the joins, when the
  // numbers no longer change.
  std::atomic<int> ok{0}, limited{0}, other{0};
  std::atomic<bool> done{false};
  std::vector<std::thread> callers;
  for (int t = 0; t < callerCount(); ++t) {
    callers.emplace_back([&] {
      for (int i = 0; i < 8; ++i) {
        auto r = c->Do(platform::Context{}, "GET", "/v3.0/search/", kSearch);
        if (r) {
          ok.fetch_add(1);
          // A success must bring its own full answer; a mix-up between concurrent transfers would
          // show here.
          if (r->Segments.size() != 2) other.fetch_add(1);
        } else if (r.error().text().starts_with("rate limit exceeded: ")) {
          limited.fetch_add(1);
        } else {
          other.fetch_add(1);
        }
      }
    });
  }
  constexpr int refills = 3;
  // Moves the clock during the calls, so that refills compete with callers taking tokens. It stops
  // early once the callers are done, so fewer than three refills may happen.
  std::thread ticker([&] {
    for (int i = 0; i < refills && !done; ++i) {
      std::this_thread::sleep_for(2ms);
      clock.advance(1s);
    }
  });
  for (auto& t : callers) t.join();
  done = true;
  ticker.join();

  EXPECT_EQ(other.load(), 0);
  // At least 4 callers with 8 calls each make 32 or more, well above the 13 tokens there can be,
  // so some calls must be refused.
  EXPECT_EQ(ok.load() + limited.load(), callerCount() * 8);
  EXPECT_GE(ok.load(), 10);
  // An upper bound only: a refill may come after the last call, or while the bucket is still full.
  EXPECT_LE(ok.load(), 10 + refills);
  // Each success cost exactly one request, and the refused calls sent none.
  EXPECT_EQ(server.request_count(), static_cast<std::size_t>(ok.load()));
  EXPECT_EQ(breakerOf(*c).failures, 0);
  EXPECT_EQ(trips(), 0);
}

TEST_F(ClientTest, ConcurrentFailuresOpenTheBreakerOnce) {
  server.set_default(StandinAnswer::empty(503));
  auto c = makeClient();
  // A bucket of 1000 keeps the rate limit out of the way, so that refusals come from the breaker.
  clientAccess::setGuards(*c, newTokenBucket(1000, 1, clock), newCircuitBreaker(clock));
  std::atomic<int> refused{0}, other{0};
  std::vector<std::thread> callers;
  for (int t = 0; t < callerCount(); ++t) {
    callers.emplace_back([&] {
      for (int i = 0; i < 3; ++i) {
        auto r = c->Do(platform::Context{}, "GET", "/v3.0/search/", kSearch);
        if (!r && r.error().text() == "circuit breaker is open") {
          refused.fetch_add(1);
        } else if (!r && r.error().payload<APIError>() != nullptr) {
          other.fetch_add(1);  // all four attempts let through before the breaker opened
        } else {
          // ADD_FAILURE records the problem and lets the thread go on, where an ASSERT would leave
          // the lambda early and spoil the totals.
          ADD_FAILURE() << (r ? std::string("success") : r.error().text());
        }
      }
    });
  }
  for (auto& t : callers) t.join();
  const auto b = breakerOf(*c);
  EXPECT_EQ(b.state, state::open);
  // Failures that arrive when the breaker is already open are not added, so the count stays at
  // three however many callers were under way.
  EXPECT_EQ(b.failures, 3);
  // Not exactly three: requests sent before the breaker opened still arrive.
  EXPECT_GE(server.request_count(), 3u);
  EXPECT_EQ(refused.load() + other.load(), callerCount() * 3);
  // Every call that gave up counted one trip.
  EXPECT_EQ(trips(), callerCount() * 3);
}

}  // namespace
}  // namespace orvanta::yandex
