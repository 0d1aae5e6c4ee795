// Timetable search benchmark: the round-based search on one feed, side by
// side in one run with
//   - the time-dependent Dijkstra reference (tests/journeys), on the same
//     queries, boarding the first trip of each pattern (as fast as it goes);
//   - one plain earliest-arrival connection scan over the day's departures
//     (every connection of the day from the departure time on, in order,
//     with the same change rules): the simplest possible pass;
//   - the search over a two-hour departure window, and the price search.
//
//   bench/gtfs/make_feed.py --stop-times 1200000 --out /tmp/feed-1m2
//   ORVANTA_BENCH_GTFS=/tmp/feed-1m2 taskset -c 12 build/release/bench/journeys/journeys_bench
//
// Each benchmark runs the same list of random station-to-station queries
// (departures 05:00-20:00 on a Tuesday); after them the program prints the
// median and 99th percentile per query of each, and the ratios.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "internal/gtfs/load.hpp"
#include "internal/journeys/network.hpp"
#include "internal/journeys/search.hpp"
#include "tests/journeys/reference.hpp"

namespace {

using namespace orvanta;
using journeys::StopIdx;
using Clock = std::chrono::steady_clock;

// Loads one feed into a global fixture, then times several searches over the same queries. build()
// must finish before a benchmark runs, as it draws the queries and lays out the day's connections
// that the benchmarks read. Each benchmark passes a function for one query to runQueries, which
// stores its times in perQuery under a name. After the runs main looks these lists up by the same
// names for the percentiles and ratios.
struct QueryCase {
  std::vector<StopIdx> from, to;
  std::int64_t depart = 0;
};

struct Fixture {
  timetable::Timetable tt;
  std::unique_ptr<journeys::Network> net;
  std::vector<QueryCase> queries;
  journeys::reference::ChangeTable changes;
  // The day's connections, by departure.
  struct Connection {
    // Absolute Unix seconds, so connections of different service days and time zones compare
    // directly.
    std::int64_t dep, arr;
    StopIdx from, to;
    std::uint32_t run;  // one per trip and service day
    // Whether one may get on at from and get off at to.
    bool board, alight;
  };
  std::vector<Connection> connections;
};

Fixture* fixture = nullptr;
// Keyed by the name given to runQueries; the final table prints in the order of these names.
std::map<std::string, std::vector<double>> perQuery;  // microseconds

// The station's child stops that have patterns, or the station itself when there are none, so the
// result is never empty.
std::vector<StopIdx> platformsOf(const timetable::Timetable& tt, StopIdx station) {
  std::vector<StopIdx> out;
  for (const StopIdx c : tt.ChildrenOf(station)) {
    if (!tt.PatternsAt(c).empty()) out.push_back(c);
  }
  if (out.empty()) out.push_back(station);
  return out;
}

// Fills the fixture or ends the process, so the benchmarks use the pointer without checking it.
// The pointer is set last, when everything is in place.
void build(const std::string& path) {
  auto* f = new Fixture;
  const std::vector<std::string> paths{path};
  auto loaded = gtfs::LoadFeeds(paths);
  if (!loaded) {
    std::fprintf(stderr, "%s\n", loaded.error().text().c_str());
    std::exit(1);
  }
  // The timetable moves into the fixture before the network is built from it, so the network is
  // built from the object that stays for the whole run.
  f->tt = std::move(loaded->timetable);
  auto net = journeys::Network::Build(f->tt);
  if (!net) std::exit(1);
  f->net = std::make_unique<journeys::Network>(std::move(*net));
  f->changes = journeys::reference::NetworkChanges(*f->net);

  // Stations that trains call at.
  std::vector<StopIdx> stations;
  for (StopIdx s = 0; s < f->tt.stops.size(); ++s) {
    if (!f->tt.PatternsAt(s).empty() && f->tt.StationOf(s) == s) stations.push_back(s);
    // A platform stands for its station. The back() test only skips repeats that follow each
    // other; the sort and unique below remove the rest.
    if (!f->tt.PatternsAt(s).empty() && f->tt.StationOf(s) != s &&
        (stations.empty() || stations.back() != f->tt.StationOf(s))) {
      stations.push_back(f->tt.StationOf(s));
    }
  }
  std::sort(stations.begin(), stations.end());
  stations.erase(std::unique(stations.begin(), stations.end()), stations.end());

  // A Tuesday in the feed's first weeks.
  const auto& zone = f->net->Zones().front();
  // Starts a week after the feed's first day and steps forward at most six days. Day 0 gives (0 +
  // 4) % 7 = 4, Thursday; day 5 gives 2, Tuesday.
  timetable::Day day = f->tt.first_day + 7;
  while ((day + 4) % 7 != 2) ++day;  // 1970-01-01 was a Thursday
  // The fixed seed and the sorted station list give the same queries on each run over the same
  // feed.
  std::mt19937 rng(7);
  for (int i = 0; i < 200; ++i) {
    QueryCase q;
    const StopIdx a = stations[rng() % stations.size()];
    StopIdx b = stations[rng() % stations.size()];
    while (b == a) b = stations[rng() % stations.size()];
    q.from = platformsOf(f->tt, a);
    q.to = platformsOf(f->tt, b);
    // The offset is 18000 to 71999 seconds, that is 05:00:00 to 19:59:59 local time in the
    // network's first zone.
    q.depart = zone.LocalToUnix(day, 5 * 3600 + static_cast<int>(rng() % (15 * 3600)));
    f->queries.push_back(std::move(q));
  }

  // The connections of the day (and of the day before, for trips past midnight).
  std::uint32_t run = 0;
  for (timetable::PatternIdx p = 0; p < f->tt.patterns.size(); ++p) {
    const auto& pat = f->tt.patterns[p];
    const auto stops = f->tt.StopsOf(pat);
    const auto flags = f->tt.FlagsOf(pat);
    // A trip of the day before that leaves a stop at 25:10 is on the road at 01:10 of the chosen
    // day.
    for (timetable::Day d = day - 1; d <= day; ++d) {
      // Stop times count from this origin, which depends on the zone of the pattern.
      const std::int64_t origin = f->net->Zones()[f->net->ZoneOf(p)].ServiceDayOrigin(d);
      for (std::uint32_t t = 0; t < pat.trip_count; ++t) {
        if (!f->tt.Runs(f->net->TripService(pat, t), d)) continue;
        // Each pair of neighbouring stops is one connection: a trip of 4 stops gives 3, a trip of
        // one stop none.
        for (std::uint32_t i = 0; i + 1 < pat.stop_count; ++i) {
          f->connections.push_back({origin + f->tt.Departure(pat, t, i),
                                    origin + f->tt.Arrival(pat, t, i + 1), stops[i], stops[i + 1],
                                    run, timetable::CanBoard(flags[i]),
                                    timetable::CanAlight(flags[i + 1])});
        }
        // Counts only trips that run, so the numbers have no gaps. The same trip on two days gets
        // two numbers, so boarding one does not mark the other as boarded.
        ++run;
      }
    }
  }
  // The scan depends on this order, both for finding its start by binary search and for working in
  // a single pass.
  std::sort(f->connections.begin(), f->connections.end(),
            [](const auto& a, const auto& b) { return a.dep < b.dep; });
  std::fprintf(stderr,
               "feed %s: %zu stops, %zu stop times, %zu patterns; %zu connections on the day\n",
               path.c_str(), f->tt.stops.size(), f->tt.StopTimeCount(), f->tt.patterns.size(),
               f->connections.size());
  fixture = f;
}

template <class F>
void runQueries(benchmark::State& state, const std::string& name, F&& one) {
  // The library may call a benchmark again, for example for repetitions; clearing leaves only the
  // last call's times.
  auto& times = perQuery[name];
  times.clear();
  std::size_t i = 0;
  for (auto _ : state) {
    const auto& q = fixture->queries[i++ % fixture->queries.size()];
    // Timed here as well because the library reports totals and means, while the percentiles need
    // one value per query. The span includes making the Query, which the callbacks do themselves.
    const auto start = Clock::now();
    one(q);
    times.push_back(std::chrono::duration<double, std::micro>(Clock::now() - start).count());
  }
}

// The settings shared by the searches; the variants change only the window or by_price on top of
// them.
journeys::Query queryOf(const QueryCase& q) {
  return {.origins = q.from, .destinations = q.to, .depart_at = q.depart, .max_transfers = 4};
}

void BM_Raptor(benchmark::State& state) {
  // One searcher serves all queries, so constructing it stays outside the timed part.
  journeys::Searcher s(*fixture->net);
  runQueries(state, "raptor",
             [&](const QueryCase& q) { benchmark::DoNotOptimize(s.Run(queryOf(q))); });
}

void BM_RaptorWindow2h(benchmark::State& state) {
  journeys::Searcher s(*fixture->net);
  runQueries(state, "raptor 2h window", [&](const QueryCase& q) {
    auto query = queryOf(q);
    query.window = 2 * 3600;
    benchmark::DoNotOptimize(s.Run(query));
  });
}

void BM_RaptorByPriceWindow2h(benchmark::State& state) {
  journeys::Searcher s(*fixture->net);
  runQueries(state, "raptor by price 2h", [&](const QueryCase& q) {
    auto query = queryOf(q);
    query.by_price = true;
    query.window = 2 * 3600;
    benchmark::DoNotOptimize(s.Run(query));
  });
  state.counters["most_labels"] = static_cast<double>(s.stats().most_labels);
  state.counters["cut_short"] = static_cast<double>(s.stats().cut_short);
}

void BM_RaptorByPrice(benchmark::State& state) {
  journeys::Searcher s(*fixture->net);
  runQueries(state, "raptor by price", [&](const QueryCase& q) {
    auto query = queryOf(q);
    query.by_price = true;
    benchmark::DoNotOptimize(s.Run(query));
  });
  state.counters["most_labels"] = static_cast<double>(s.stats().most_labels);
  state.counters["cut_short"] = static_cast<double>(s.stats().cut_short);
}

void BM_DijkstraReference(benchmark::State& state) {
  runQueries(state, "dijkstra reference", [&](const QueryCase& q) {
    // queryOf leaves the horizon alone, so the reference stops at the same default horizon that
    // the round-based search is given.
    const auto query = queryOf(q);
    benchmark::DoNotOptimize(journeys::reference::EarliestByRides(
        *fixture->net, fixture->changes, query, q.depart, q.depart + query.horizon,
        {.first_trip_per_pattern = true, .days_around = 1}));
  });
}

// The plain pass: every connection of the day from the departure on.
void BM_ConnectionScan(benchmark::State& state) {
  const std::size_t n = fixture->tt.stops.size();
  // ready is the earliest time one can board at a stop, change time included; arrival is the
  // earliest time a ride gets there. They stay separate because a journey's end needs no change
  // time.
  std::vector<std::int64_t> ready(n), arrival(n);
  // One flag per run, set once it has been boarded.
  std::vector<std::uint8_t> reached;
  const auto& conns = fixture->connections;
  std::uint32_t runs = 0;
  for (const auto& c : conns) runs = std::max(runs, c.run + 1);
  reached.resize(runs);
  runQueries(state, "connection scan", [&](const QueryCase& q) {
    constexpr auto inf = std::numeric_limits<std::int64_t>::max();
    // The arrays are allocated once but refilled for each query, and that cost counts in its time.
    std::fill(ready.begin(), ready.end(), inf);
    std::fill(arrival.begin(), arrival.end(), inf);
    std::fill(reached.begin(), reached.end(), 0);
    // Boarding at an origin needs no change time.
    for (const StopIdx o : q.from) ready[o] = q.depart;
    auto it = std::lower_bound(conns.begin(), conns.end(), q.depart,
                               [](const auto& c, std::int64_t t) { return c.dep < t; });
    for (; it != conns.end(); ++it) {
      const auto& c = *it;
      // Boarding needs the flag and a traveller ready by the departure. Once aboard, later
      // connections of the run skip both tests, since staying seated is no change.
      if (!reached[c.run]) {
        if (!c.board || ready[c.from] > c.dep) continue;
        reached[c.run] = 1;
      }
      // Getting off here is not allowed or brings no earlier arrival. The run stays marked, so
      // riding on to later stops still works.
      if (!c.alight || c.arr >= arrival[c.to]) continue;
      arrival[c.to] = c.arr;
      // After the origins, ready changes only here, so boarding again at the same stop also needs
      // an entry in this list.
      for (const auto& ch : fixture->net->ChangesFrom(c.to)) {
        // With an arrival at 36000 and a change of 60 seconds, at_least_minimum gives 36120 and
        // otherwise 36060.
        const std::int64_t r =
            c.arr + (ch.at_least_minimum ? std::max(ch.seconds, 120) : ch.seconds);
        if (r < ready[ch.to]) ready[ch.to] = r;
      }
    }
    // Taken over the destination's platforms after the scan has gone through to the end of the
    // list; it stays at inf when none was reached.
    std::int64_t best = inf;
    for (const StopIdx t : q.to) best = std::min(best, arrival[t]);
    benchmark::DoNotOptimize(best);
  });
}

// Takes a copy, since it sorts. With 200 values, 0.5 picks index 100 and 0.99 index 198; the min
// keeps p = 1 on the last value, and an empty list gives 0.
double percentile(std::vector<double> v, double p) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  return v[std::min(v.size() - 1, static_cast<std::size_t>(p * static_cast<double>(v.size())))];
}

}  // namespace

int main(int argc, char** argv) {
  const char* feed = std::getenv("ORVANTA_BENCH_GTFS");
  if (feed == nullptr || *feed == '\0') {
    std::fprintf(stderr, "set ORVANTA_BENCH_GTFS to a feed (see the comment at the top)\n");
    return 1;
  }
  build(feed);
  // A fixed count of one pass over the list times each query once, instead of letting the library
  // choose how many to run.
  const auto iterations = static_cast<benchmark::IterationCount>(fixture->queries.size());
  benchmark::RegisterBenchmark("raptor", BM_Raptor)
      ->Iterations(iterations)
      ->Unit(benchmark::kMillisecond);
  benchmark::RegisterBenchmark("connection_scan", BM_ConnectionScan)
      ->Iterations(iterations)
      ->Unit(benchmark::kMillisecond);
  benchmark::RegisterBenchmark("raptor_window_2h", BM_RaptorWindow2h)
      ->Iterations(iterations)
      ->Unit(benchmark::kMillisecond);
  benchmark::RegisterBenchmark("raptor_by_price", BM_RaptorByPrice)
      ->Iterations(iterations)
      ->Unit(benchmark::kMillisecond);
  // A quarter of the passes: with 200 queries, only the first 50 are run.
  benchmark::RegisterBenchmark("raptor_by_price_window_2h", BM_RaptorByPriceWindow2h)
      ->Iterations(iterations / 4)
      ->Unit(benchmark::kMillisecond);
  // Runs the first half of the list, 100 of 200 queries.
  benchmark::RegisterBenchmark("dijkstra_reference", BM_DijkstraReference)
      ->Iterations(iterations / 2)
      ->Unit(benchmark::kMillisecond);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();

  std::printf("\nper query (ms)            median      p99\n");
  for (const auto& [name, times] : perQuery) {
    // Times are kept in microseconds, so 2500 prints as 2.500.
    std::printf("%-22s %9.3f %9.3f\n", name.c_str(), percentile(times, 0.5) / 1000,
                percentile(times, 0.99) / 1000);
  }
  // Takes the names used in runQueries, such as "raptor 2h window", not the registered
  // "raptor_window_2h". A name with no times gives 0.
  const auto med = [](const char* name) { return percentile(perQuery[name], 0.5); };
  // Above 1 the reference is the slower one: medians of 30 ms and 1.5 ms print 20.0x.
  std::printf("\ndijkstra reference / raptor (median): %.1fx\n",
              med("dijkstra reference") / med("raptor"));
  std::printf("raptor / connection scan (median):    %.2fx\n",
              med("raptor") / med("connection scan"));
  std::printf("2h window / raptor (median):          %.2fx\n",
              med("raptor 2h window") / med("raptor"));
  std::printf("by price / raptor (median):           %.2fx\n",
              med("raptor by price") / med("raptor"));
  return 0;
}
