#pragma once

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <map>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace orvanta::platform::prometheus {

// A value that only goes up.
class Counter {
 public:
  void inc(std::uint64_t by = 1) { value_.fetch_add(by, std::memory_order_relaxed); }
  std::uint64_t value() const { return value_.load(std::memory_order_relaxed); }

 private:
  std::atomic<std::uint64_t> value_{0};
};

// A value that is set, or moved up and down.
class Gauge {
 public:
  void set(double v) { value_.store(v, std::memory_order_relaxed); }
  void add(double by) { value_.fetch_add(by, std::memory_order_relaxed); }
  double value() const { return value_.load(std::memory_order_relaxed); }

 private:
  std::atomic<double> value_{0};
};

// Observations counted into fixed buckets (upper bounds, ascending), with
// their sum. Buckets are kept per bucket, not cumulative; the text form sums
// them.
class Histogram {
 public:
  explicit Histogram(const std::vector<double>& bounds);
  void observe(double v);

  struct Snapshot {
    std::vector<std::uint64_t> cumulative;  // one per bound, then +Inf
    double sum = 0;
  };
  Snapshot snapshot() const;

 private:
  const std::vector<double>& bounds_;
  std::unique_ptr<std::atomic<std::uint64_t>[]> counts_;  // bounds_.size() + 1
  std::atomic<double> sum_{0};
};

// Upper bounds for request and search durations in seconds, from 1 ms to 10 s.
const std::vector<double>& default_seconds_buckets();

// One metric name with a fixed list of label names, and a series per
// combination of label values seen. Series live as long as the family, so a
// reference taken once may be kept (callers on hot paths do).
template <class Series>
class Family {
 public:
  Family(std::string name, std::string help, std::vector<std::string> label_names,
         std::vector<double> bounds = {});

  // The series for these label values (as many as label names), made on
  // first use. Label values must come from a bounded set: route patterns,
  // methods, status codes, kinds, never raw paths or user input.
  Series& with(std::initializer_list<std::string_view> values);

  void write(std::string& out) const;

 private:
  std::string name_;
  std::string help_;
  std::vector<std::string> label_names_;
  std::vector<double> bounds_;
  // Orders lists of label values, and compares a kept list with the values
  // looked up, so that finding a series copies no text.
  struct ValuesLess {
    using is_transparent = void;
    template <class A, class B>
    bool operator()(const A& a, const B& b) const {
      return std::lexicographical_compare(
          a.begin(), a.end(), b.begin(), b.end(),
          [](std::string_view x, std::string_view y) { return x < y; });
    }
  };
  mutable std::mutex mu_;
  std::map<std::vector<std::string>, std::unique_ptr<Series>, ValuesLess> series_;
};

// The metrics of one process, written in the Prometheus text exposition
// format (version 0.0.4). Families are registered at start-up; values move
// from any thread without a lock on the common path.
class Registry {
 public:
  Family<Counter>& counter(std::string name, std::string help,
                           std::vector<std::string> label_names = {});
  Family<Gauge>& gauge(std::string name, std::string help,
                       std::vector<std::string> label_names = {});
  Family<Histogram>& histogram(std::string name, std::string help,
                               std::vector<std::string> label_names,
                               std::vector<double> bounds = default_seconds_buckets());
  // A gauge read when the document is written (queue depths, graph sizes).
  void gauge_callback(std::string name, std::string help, std::function<double()> read);
  // A counter kept elsewhere, read when the document is written.
  void counter_callback(std::string name, std::string help, std::function<double()> read);
  // Counters kept elsewhere, one series per value of one label.
  using Series = std::vector<std::pair<std::string, std::function<double()>>>;
  void counter_callback(std::string name, std::string help, std::string label, Series series);

  // The whole document, families in registration order.
  std::string expose() const;

 private:
  struct Callback {
    std::string name, help, type;
    std::string label;  // empty: one series without labels
    Series series;
  };
  void add_callback(Callback c);
  mutable std::mutex mu_;
  std::vector<std::function<void(std::string&)>> writers_;
  std::vector<std::unique_ptr<Family<Counter>>> counters_;
  std::vector<std::unique_ptr<Family<Gauge>>> gauges_;
  std::vector<std::unique_ptr<Family<Histogram>>> histograms_;
  std::vector<std::unique_ptr<Callback>> callbacks_;
};

// A number as the text format writes it: shortest round-trip digits, "+Inf",
// "-Inf" and "NaN".
std::string format_value(double v);

}  // namespace orvanta::platform::prometheus
