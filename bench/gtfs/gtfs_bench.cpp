// GTFS load benchmark: loading feeds into a timetable, against the bare CSV
// pass over the same files (libcsv, no model), and the resident memory the
// loaded timetable keeps per stop time.
//
//   bench/gtfs/make_feed.py --stop-times 1000000 --out /tmp/feed-1m
//   ORVANTA_BENCH_GTFS=/tmp/feed-100k,/tmp/feed-1m,/tmp/feed-5m
//       taskset -c 12 build/release/bench/gtfs/gtfs_bench
//
// Feeds are folders or zip files. Before the timed runs each feed is loaded
// once to measure resident memory: the growth of the process's resident set
// from before the load to after it, with freed heap handed back first, and
// the bytes the timetable's own containers hold.

#include <benchmark/benchmark.h>
#include <malloc.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "internal/gtfs/csv.hpp"
#include "internal/gtfs/load.hpp"

namespace {

using namespace orvanta;

std::size_t residentBytes() {
  long pages = 0, resident = 0;
  std::FILE* f = std::fopen("/proc/self/statm", "r");
  if (f == nullptr) return 0;
  if (std::fscanf(f, "%ld %ld", &pages, &resident) != 2) resident = 0;
  std::fclose(f);
  return static_cast<std::size_t>(resident) * static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
}

template <class T>
std::size_t bytesOf(const std::vector<T>& v) {
  return v.capacity() * sizeof(T);
}

std::size_t stringBytes(const std::string& s) {
  return s.capacity() > 15 ? s.capacity() + 1 : 0;  // beyond the small-string buffer
}

// What the timetable's containers hold (hash tables counted by node).
std::size_t modelBytes(const timetable::Timetable& tt) {
  std::size_t n = bytesOf(tt.patterns) + bytesOf(tt.pattern_stops) + bytesOf(tt.pattern_flags) +
                  bytesOf(tt.pattern_trips) + bytesOf(tt.arrivals) + bytesOf(tt.departures) +
                  bytesOf(tt.stop_pattern_index) + bytesOf(tt.stop_patterns) +
                  bytesOf(tt.footpath_index) + bytesOf(tt.footpaths) + bytesOf(tt.child_index) +
                  bytesOf(tt.children) + bytesOf(tt.transfers) + bytesOf(tt.fare_rules) +
                  bytesOf(tt.trips) + bytesOf(tt.stops) + bytesOf(tt.routes) + bytesOf(tt.services);
  for (const auto& t : tt.trips)
    n += stringBytes(t.id) + stringBytes(t.headsign) + stringBytes(t.short_name);
  for (const auto& s : tt.stops) n += stringBytes(s.id) + stringBytes(s.name);
  for (const auto& s : tt.services) n += bytesOf(s.days);
  for (const auto* index :
       {&tt.stop_by_id, &tt.route_by_id, &tt.trip_by_id, &tt.agency_by_id, &tt.service_by_id}) {
    n += index->bucket_count() * sizeof(void*);
    for (const auto& [id, idx] : *index) n += 48 + stringBytes(id);
  }
  return n;
}

void load(benchmark::State& state, const std::string& path) {
  std::size_t stopTimes = 0;
  for (auto _ : state) {
    auto loaded = gtfs::LoadFeeds(std::vector<std::string>{path});
    if (!loaded) {
      state.SkipWithError(loaded.error().text().c_str());
      return;
    }
    stopTimes = loaded->timetable.StopTimeCount();
    benchmark::DoNotOptimize(loaded->timetable.arrivals.data());
    // Freeing the timetable is not part of loading it.
    state.PauseTiming();
    loaded = platform::fail("freed");
    state.ResumeTiming();
  }
  state.counters["stop_times"] = static_cast<double>(stopTimes);
  state.counters["stop_times_per_s"] =
      benchmark::Counter(static_cast<double>(stopTimes) * static_cast<double>(state.iterations()),
                         benchmark::Counter::kIsRate);
}

// The baseline: every file of the feed through the CSV reader, rows counted.
void csvOnly(benchmark::State& state, const std::string& path) {
  std::size_t rows = 0;
  for (auto _ : state) {
    auto feed = gtfs::OpenFeed(path);
    if (!feed) {
      state.SkipWithError(feed.error().text().c_str());
      return;
    }
    rows = 0;
    gtfs::Report report;
    for (const char* name :
         {"agency.txt", "stops.txt", "routes.txt", "trips.txt", "stop_times.txt", "calendar.txt",
          "calendar_dates.txt", "transfers.txt", "fare_attributes.txt", "fare_rules.txt"}) {
      if (!(*feed)->Has(name)) continue;
      auto in = (*feed)->Open(name);
      if (!in) continue;
      auto s = gtfs::ReadCsv(
          **in, name, {}, report, [](const gtfs::CsvHeader&) -> platform::Status { return {}; },
          [&](const gtfs::CsvRow& r) { rows += r.size() > 0; });
      benchmark::DoNotOptimize(s);
    }
  }
  state.counters["rows"] = static_cast<double>(rows);
}

void reportMemory(const std::string& path) {
  malloc_trim(0);
  const std::size_t before = residentBytes();
  auto loaded = gtfs::LoadFeeds(std::vector<std::string>{path});
  if (!loaded) {
    std::fprintf(stderr, "%s: %s\n", path.c_str(), loaded.error().text().c_str());
    return;
  }
  malloc_trim(0);
  const std::size_t after = residentBytes();
  const auto& tt = loaded->timetable;
  const double n = static_cast<double>(tt.StopTimeCount());
  std::printf(
      "%s: %zu stop times, %zu trips, %zu patterns, %zu stops; resident growth %.1f bytes per "
      "stop time; timetable containers %.1f bytes per stop time\n",
      path.c_str(), tt.StopTimeCount(), tt.trips.size(), tt.patterns.size(), tt.stops.size(),
      static_cast<double>(after - before) / n, static_cast<double>(modelBytes(tt)) / n);
}

}  // namespace

int main(int argc, char** argv) {
  const char* feeds = std::getenv("ORVANTA_BENCH_GTFS");
  if (feeds == nullptr || *feeds == '\0') {
    std::fprintf(stderr,
                 "set ORVANTA_BENCH_GTFS to feed paths (comma-separated); make them with "
                 "bench/gtfs/make_feed.py\n");
    return 2;
  }
  const auto paths = gtfs::SplitPaths(feeds);
  for (const auto& p : paths) reportMemory(p);
  for (const auto& p : paths) {
    benchmark::RegisterBenchmark(("load/" + p).c_str(), load, p)->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark(("csv_only/" + p).c_str(), csvOnly, p)
        ->Unit(benchmark::kMillisecond);
  }
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
