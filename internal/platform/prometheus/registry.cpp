/*
 * Keeps counters, gauges and histograms and renders them as one Prometheus text document.
 * Registering a family or callback stores it on the heap and appends a writer holding a raw
 * pointer to it, so expose only has to run the writers in order. Callers reach a series through
 * with, which locks the family's map, and then update its atomics without a lock. During expose
 * the registry's mutex is taken first and a family's mutex second; code that needs both must keep
 * that order.
 */
#include "internal/platform/prometheus/registry.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <type_traits>

namespace orvanta::platform::prometheus {
namespace {

// Quotes are escaped only in label values, where a bare one would end the value: a"b becomes a\"b
// there but stays as it is in help text.
void append_escaped(std::string& out, std::string_view text, bool quote) {
  for (char c : text) {
    if (c == '\\') {
      out += "\\\\";
    } else if (c == '\n') {
      out += "\\n";
    } else if (c == '"' && quote) {
      out += "\\\"";
    } else {
      out.push_back(c);
    }
  }
}

void append_head(std::string& out, std::string_view name, std::string_view help,
                 std::string_view type) {
  out += "# HELP ";
  out += name;
  out.push_back(' ');
  append_escaped(out, help, false);
  out += "\n# TYPE ";
  out += name;
  out.push_back(' ');
  out += type;
  out.push_back('\n');
}

// `{a="x",b="y"}`, with an extra label (the histogram's `le`) when given;
// nothing at all for a series without labels.
void append_labels(std::string& out, const std::vector<std::string>& names,
                   const std::vector<std::string>& values, std::string_view extra_name = {},
                   std::string_view extra_value = {}) {
  if (names.empty() && extra_name.empty()) return;
  out.push_back('{');
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (i > 0) out.push_back(',');
    out += names[i];
    out += "=\"";
    append_escaped(out, values[i], true);
    out.push_back('"');
  }
  if (!extra_name.empty()) {
    if (!names.empty()) out.push_back(',');
    out += extra_name;
    out += "=\"";
    // Written without escaping: the callers here pass only formatted numbers or "+Inf".
    out += extra_value;
    out.push_back('"');
  }
  out.push_back('}');
}

void append_sample(std::string& out, std::string_view name, const std::vector<std::string>& names,
                   const std::vector<std::string>& values, std::string_view value,
                   std::string_view extra_name = {}, std::string_view extra_value = {}) {
  out += name;
  append_labels(out, names, values, extra_name, extra_value);
  out.push_back(' ');
  out += value;
  out.push_back('\n');
}

template <class Series>
constexpr std::string_view type_name() {
  if constexpr (std::is_same_v<Series, Counter>) return "counter";
  if constexpr (std::is_same_v<Series, Gauge>) return "gauge";
  return "histogram";
}

}  // namespace

std::string format_value(double v) {
  if (std::isnan(v)) return "NaN";
  // Handled before to_chars, which would spell these values "inf" and "nan" in lower case.
  if (std::isinf(v)) return v > 0 ? "+Inf" : "-Inf";
  // The shortest round-trip form of a double takes at most 24 characters, so 32 is enough and ec
  // needs no check. For example, 0.25 gives "0.25" and 1000000 gives "1e+06".
  char buf[32];
  auto [end, ec] = std::to_chars(buf, buf + sizeof buf, v);
  return std::string(buf, end);
}

const std::vector<double>& default_seconds_buckets() {
  static const std::vector<double> bounds{0.001, 0.0025, 0.005, 0.01, 0.025, 0.05, 0.1,
                                          0.25,  0.5,    1,     2.5,  5,     10};
  return bounds;
}

// Keeps a reference to bounds, which must outlive the histogram; a family passes its own member.
// The extra slot counts values above the last bound.
Histogram::Histogram(const std::vector<double>& bounds)
    : bounds_(bounds), counts_(new std::atomic<std::uint64_t>[bounds.size() + 1]) {
  for (std::size_t i = 0; i <= bounds_.size(); ++i) counts_[i].store(0);
}

void Histogram::observe(double v) {
  // Finds the first bound not below v, so bounds are inclusive. With the default buckets 0.005
  // lands in slot 2, 0.006 in slot 3 (bound 0.01), and 12 in slot 13, past the last bound.
  auto slot = static_cast<std::size_t>(std::lower_bound(bounds_.begin(), bounds_.end(), v) -
                                       bounds_.begin());
  counts_[slot].fetch_add(1, std::memory_order_relaxed);
  sum_.fetch_add(v, std::memory_order_relaxed);
}

// Turns slot counts into running totals: 2, 0, 3 become 2, 2, 5, the last being the number of
// observations. The loads are separate, so an observe running meanwhile may show in the counts but
// not yet in the sum, or the reverse.
Histogram::Snapshot Histogram::snapshot() const {
  Snapshot s;
  std::uint64_t running = 0;
  for (std::size_t i = 0; i <= bounds_.size(); ++i) {
    running += counts_[i].load(std::memory_order_relaxed);
    s.cumulative.push_back(running);
  }
  s.sum = sum_.load(std::memory_order_relaxed);
  return s;
}

template <class Series>
Family<Series>::Family(std::string name, std::string help, std::vector<std::string> label_names,
                       std::vector<double> bounds)
    : name_(std::move(name)),
      help_(std::move(help)),
      label_names_(std::move(label_names)),
      bounds_(std::move(bounds)) {}

template <class Series>
Series& Family<Series>::with(std::initializer_list<std::string_view> values) {
  // Held across look-up and insertion, so two threads asking for a new series get the same one.
  std::lock_guard lock(mu_);
  if (values.size() == label_names_.size()) {
    auto it = series_.find(std::span<const std::string_view>(values.begin(), values.size()));
    if (it != series_.end()) return *it->second;
  }
  // Missing values are empty; extra ones are dropped.
  std::vector<std::string> key(values.begin(), values.end());
  // Pads or cuts to the number of label names, then looks again, as the adjusted key may already
  // exist. With the labels method and status, {"GET"} becomes {"GET", ""}.
  key.resize(label_names_.size());
  auto it = series_.find(key);
  if (it != series_.end()) return *it->second;
  std::unique_ptr<Series> made;
  if constexpr (std::is_same_v<Series, Histogram>) {
    made = std::make_unique<Histogram>(bounds_);
  } else {
    made = std::make_unique<Series>();
  }
  // The map owns the series through a pointer and never erases it, which keeps the returned
  // reference valid as others are added.
  return *series_.emplace(std::move(key), std::move(made)).first->second;
}

template <class Series>
void Family<Series>::write(std::string& out) const {
  append_head(out, name_, help_, type_name<Series>());
  // Keeps with from adding to the map during the walk; updates through references already handed
  // out go on.
  std::lock_guard lock(mu_);
  for (const auto& [values, series] : series_) {
    if constexpr (std::is_same_v<Series, Counter>) {
      append_sample(out, name_, label_names_, values, std::to_string(series->value()));
    } else if constexpr (std::is_same_v<Series, Gauge>) {
      append_sample(out, name_, label_names_, values, format_value(series->value()));
    } else {
      // One snapshot feeds the buckets, the sum and the count, so _count equals the +Inf bucket
      // even while observations arrive.
      Histogram::Snapshot s = series->snapshot();
      std::string bucket = name_ + "_bucket";
      for (std::size_t i = 0; i < s.cumulative.size(); ++i) {
        // The last total has no bound of its own. Bounds 0.1 and 1 with totals 2, 2, 5 give
        // le="0.1" 2, le="1" 2 and le="+Inf" 5.
        std::string le = i < bounds_.size() ? format_value(bounds_[i]) : "+Inf";
        append_sample(out, bucket, label_names_, values, std::to_string(s.cumulative[i]), "le", le);
      }
      append_sample(out, name_ + "_sum", label_names_, values, format_value(s.sum));
      append_sample(out, name_ + "_count", label_names_, values,
                    std::to_string(s.cumulative.back()));
    }
  }
}

// The member templates are defined in this source file, so a further series type needs its own
// instantiation here.
template class Family<Counter>;
template class Family<Gauge>;
template class Family<Histogram>;

Family<Counter>& Registry::counter(std::string name, std::string help,
                                   std::vector<std::string> label_names) {
  std::lock_guard lock(mu_);
  // Each call makes a new family, even for a name already registered, so callers should keep the
  // reference.
  auto& f = counters_.emplace_back(
      std::make_unique<Family<Counter>>(std::move(name), std::move(help), std::move(label_names)));
  // The pointer stays good when the vector grows, because only the owning unique_ptr moves, not
  // the family.
  writers_.push_back([p = f.get()](std::string& out) { p->write(out); });
  return *f;
}

Family<Gauge>& Registry::gauge(std::string name, std::string help,
                               std::vector<std::string> label_names) {
  std::lock_guard lock(mu_);
  auto& f = gauges_.emplace_back(
      std::make_unique<Family<Gauge>>(std::move(name), std::move(help), std::move(label_names)));
  writers_.push_back([p = f.get()](std::string& out) { p->write(out); });
  return *f;
}

Family<Histogram>& Registry::histogram(std::string name, std::string help,
                                       std::vector<std::string> label_names,
                                       std::vector<double> bounds) {
  std::lock_guard lock(mu_);
  auto& f = histograms_.emplace_back(std::make_unique<Family<Histogram>>(
      std::move(name), std::move(help), std::move(label_names), std::move(bounds)));
  writers_.push_back([p = f.get()](std::string& out) { p->write(out); });
  return *f;
}

void Registry::gauge_callback(std::string name, std::string help, std::function<double()> read) {
  // The empty label makes the writer emit one series without labels; the empty value beside the
  // reader is then ignored.
  add_callback({std::move(name), std::move(help), "gauge", "", {{"", std::move(read)}}});
}

void Registry::counter_callback(std::string name, std::string help, std::function<double()> read) {
  add_callback({std::move(name), std::move(help), "counter", "", {{"", std::move(read)}}});
}

void Registry::counter_callback(std::string name, std::string help, std::string label,
                                Series series) {
  add_callback({std::move(name), std::move(help), "counter", std::move(label), std::move(series)});
}

void Registry::add_callback(Callback c) {
  std::lock_guard lock(mu_);
  auto& kept = callbacks_.emplace_back(std::make_unique<Callback>(std::move(c)));
  writers_.push_back([p = kept.get()](std::string& out) {
    append_head(out, p->name, p->help, p->type);
    // The readers run on each expose with the registry's mutex held, so they must not register
    // metrics on this registry or call its expose.
    for (const auto& [value, read] : p->series) {
      if (p->label.empty()) {
        append_sample(out, p->name, {}, {}, format_value(read()));
      } else {
        append_sample(out, p->name, {p->label}, {value}, format_value(read()));
      }
    }
  });
}

std::string Registry::expose() const {
  std::string out;
  // Registration waits until the whole document is written, so the list of writers can't change
  // during the loop.
  std::lock_guard lock(mu_);
  for (const auto& write : writers_) write(out);
  return out;
}

}  // namespace orvanta::platform::prometheus
