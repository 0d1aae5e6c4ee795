/*
 * Checks the metric registry from registration to exposed text. A family is registered once with
 * its label names, with() turns label values into a reference to one series, and expose() prints
 * the families with their series. Much of the testing concerns series identity: equal values,
 * after padding or cutting to the label count, must reach the same object, also from several
 * threads. Callback metrics have no series to update and take their values from functions.
 */
#include "internal/platform/prometheus/registry.hpp"

#include <gtest/gtest.h>

#include <initializer_list>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace orvanta::platform::prometheus {
namespace {

TEST(Prometheus, DocumentInTextFormat) {
  Registry r;
  // These references are used after more families have been registered, so registration must not
  // move existing families.
  auto& requests = r.counter("app_requests_total", "Requests answered.", {"route", "code"});
  auto& sizes = r.histogram("app_size_seconds", "Sizes.", {"route"}, {0.5, 1});
  r.gauge("app_up", "1 while up.").with({}).set(1);
  r.gauge_callback("app_queue_depth", "Work waiting.", [] { return 3.0; });
  r.counter_callback("app_errors_total", "Errors.", "kind",
                     {{"io", [] { return 2.0; }}, {"reply", [] { return 0.0; }}});

  requests.with({"/v1/cities", "200"}).inc();
  requests.with({"/v1/cities", "200"}).inc(2);
  requests.with({"a\"b\\c\nd", "500"}).inc();
  // Buckets are cumulative: 0.25 and 0.5 fall under le="0.5", nothing is added up to 1, and 7
  // counts only in +Inf. That gives 2, 2, 3 and a sum of 7.75.
  sizes.with({"/x"}).observe(0.25);
  sizes.with({"/x"}).observe(0.5);  // a bound is inclusive
  sizes.with({"/x"}).observe(7);

  // Families appear in order of registration and series in order of first use, neither sorted by
  // name. Quote, backslash and newline are escaped in label values, and a metric without labels is
  // printed without braces.
  EXPECT_EQ(r.expose(),
            "# HELP app_requests_total Requests answered.\n"
            "# TYPE app_requests_total counter\n"
            "app_requests_total{route=\"/v1/cities\",code=\"200\"} 3\n"
            "app_requests_total{route=\"a\\\"b\\\\c\\nd\",code=\"500\"} 1\n"
            "# HELP app_size_seconds Sizes.\n"
            "# TYPE app_size_seconds histogram\n"
            "app_size_seconds_bucket{route=\"/x\",le=\"0.5\"} 2\n"
            "app_size_seconds_bucket{route=\"/x\",le=\"1\"} 2\n"
            "app_size_seconds_bucket{route=\"/x\",le=\"+Inf\"} 3\n"
            "app_size_seconds_sum{route=\"/x\"} 7.75\n"
            "app_size_seconds_count{route=\"/x\"} 3\n"
            "# HELP app_up 1 while up.\n"
            "# TYPE app_up gauge\n"
            "app_up 1\n"
            "# HELP app_queue_depth Work waiting.\n"
            "# TYPE app_queue_depth gauge\n"
            "app_queue_depth 3\n"
            "# HELP app_errors_total Errors.\n"
            "# TYPE app_errors_total counter\n"
            "app_errors_total{kind=\"io\"} 2\n"
            "app_errors_total{kind=\"reply\"} 0\n");
}

// Values are found without copies when there is one per label, and cut or
// padded with empty values otherwise: both ways reach the same series, and
// values that only share a prefix or differ in a later label never do.
TEST(Prometheus, SeriesFoundByTheirValuesWhicheverWayAsked) {
  Registry r;
  auto& c = r.counter("n_total", "n", {"route", "code"});
  struct Case {
    std::initializer_list<std::string_view> first, second;
    bool same;
  };
  // The family has two labels, so one value is padded with an empty one and a third is cut off.
  // The rows share one registry, which means later rows may find series that earlier ones created.
  const Case cases[] = {
      {{"/a", "200"}, {"/a", "200"}, true},
      {{"/a"}, {"/a", ""}, true},
      {{}, {"", ""}, true},
      {{"/a", "200", "extra"}, {"/a", "200"}, true},
      {{"/a", "200"}, {"/a", "500"}, false},
      {{"/a", "200"}, {"/ab", "200"}, false},
      {{"/a"}, {"/a", "200"}, false},
      {{"/v1/preferences/saved-cities", "200"}, {"/v1/preferences/saved-cities", "2000"}, false},
  };
  // Brackets make empty values visible in a failure message: {"/a", ""} prints as [/a][].
  auto text = [](std::initializer_list<std::string_view> values) {
    std::string out;
    for (std::string_view v : values) out.append("[").append(v).append("]");
    return out;
  };
  for (const Case& k : cases) {
    // Comparing addresses tests identity: two separate counters would both read 0 here and look
    // equal by value.
    EXPECT_EQ(&c.with(k.first) == &c.with(k.second), k.same)
        << text(k.first) << " vs " << text(k.second);
  }
}

TEST(Prometheus, ValuesFormattedAsTheTextFormatReadsThem) {
  EXPECT_EQ(format_value(0.1), "0.1");
  EXPECT_EQ(format_value(1e21), "1e+21");
  EXPECT_EQ(format_value(1.0 / 0.0), "+Inf");
  EXPECT_EQ(format_value(-1.0 / 0.0), "-Inf");
  EXPECT_EQ(format_value(0.0 / 0.0), "NaN");
}

TEST(Prometheus, CountsFromManyThreadsAddUp) {
  Registry r;
  auto& c = r.counter("n_total", "n", {"k"});
  auto& h = r.histogram("d_seconds", "d", {});
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < 10000; ++i) {
        // The threads also race to create the two series on first use. A duplicate series would
        // lose increments, and the sum would fall short of 8 x 10000.
        c.with({t % 2 ? "odd" : "even"}).inc();
        h.with({}).observe(0.001);
      }
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(c.with({"odd"}).value() + c.with({"even"}).value(), 80000u);
  // The last cumulative entry counts all observations, whatever the bucket bounds are.
  EXPECT_EQ(h.with({}).snapshot().cumulative.back(), 80000u);
}

TEST(Prometheus, SeriesFoundByItsValuesHoweverGiven) {
  Registry r;
  auto& c = r.counter("n_total", "n", {"route", "code"});
  // Created with its empty second value spelled out, then looked up with that value missing and
  // with one too many.
  Counter& full = c.with({"/v1/routes/search-long-enough-for-the-heap", ""});
  EXPECT_EQ(&c.with({"/v1/routes/search-long-enough-for-the-heap"}), &full);  // missing: empty
  EXPECT_EQ(&c.with({"/v1/routes/search-long-enough-for-the-heap", "", "extra"}), &full);
  EXPECT_NE(&c.with({"/v1/routes/search-long-enough-for-the-heap", "200"}), &full);
  // This route is a prefix of the longer one, so a match on the leading characters alone would
  // return the wrong counter.
  Counter& shorter = c.with({"/v1/routes", ""});
  EXPECT_NE(&shorter, &full);
  EXPECT_EQ(&c.with({"/v1/routes", ""}), &shorter);
}

}  // namespace
}  // namespace orvanta::platform::prometheus
