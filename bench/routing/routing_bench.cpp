// Route search and graph loading on generated city-scale graphs.
//
// Stations lie on a square grid, grouped 4x4 into cities (each with a city
// node); every station has 10 outgoing edges to stations at most 3 grid steps
// away, with durations growing with the distance; 25 % of the edges carry an
// Arrival time and a given share of them (the second argument, in percent;
// 20 unless said otherwise) are transfers. The same 64 origin-destination
// pairs (drawn at random over the whole grid) serve every search benchmark of
// a graph, each run over whole rounds of them, so the figures compare side by
// side:
//
//   BM_PlainDijkstra     binary heap over a compact copy of the graph,
//                        stopping at the destination: the floor
//   BM_FindRoute         the route finder, no transfer limit
//   BM_FindRouteLimit5   the route finder, at most 5 transfers
//   BM_FindRouteVsDijkstra
//                        BM_FindRoute and BM_PlainDijkstra on each query in
//                        turn; counters: the mean time of each and their
//                        ratio, side by side (steadier than the ratio of the
//                        two benchmarks, run minutes apart)
//   BM_RankedVsDijkstra  BM_FindRoutesPareto and BM_PlainDijkstra the same way
//   BM_FetchAhead        BM_FindRoute's queries, each searched in turn with
//                        the pass fetching ahead and without (by default it
//                        does from 16,384 node slots on); counters as above
//   BM_FindRoutesPareto  the ranked search (limits 0..5), on one thread
//   BM_LiteralPass       the step-by-step pass of the tests (first pass, no
//                        limit): the ceiling; a size is given up as soon as
//                        one query takes over 10 s
//   BM_LoadGraphFile     loading a file of 100,000 nodes and 1,000,000 edges
//   BM_ParseGraphFile    the same file through the same JSON parser with a
//                        handler that keeps nothing, read in the same pieces
//                        (on one thread; the loader reads ahead on another)
//
// Counters: `found` is the share of queries answered; `settled` the nodes
// Dijkstra took from its heap per query, `expanded` the states the route
// finder's last pass expanded per query (the search keeps states per node and
// transfer count, so it expands more than one per node), `queued` and
// `popped` the states that pass queued and took from its queue per query;
// `bytes_per_edge` the resident memory a loaded graph adds, per edge.

#include <benchmark/benchmark.h>
#include <unistd.h>

#include <algorithm>
#include <boost/json/basic_parser_impl.hpp>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <limits>
#include <map>
#include <memory>
#include <queue>
#include <random>
#include <string>
#include <unordered_map>
#include <vector>

#include "internal/routing/graph.hpp"
#include "internal/routing/graph_file.hpp"
#include "internal/routing/routing_internal.hpp"
#include "internal/routing/search_pass_internal.hpp"
#include "tests/routing/oracle.hpp"

namespace orvanta::routing {
namespace {

struct Query {
  std::string from;
  std::string to;
};

// A compact copy of the graph for the Dijkstra baseline.
struct Csr {
  std::vector<std::uint32_t> offset;
  std::vector<std::uint32_t> to;
  std::vector<std::int64_t> duration;
  std::unordered_map<std::string, std::uint32_t> index;
};

struct BenchGraph {
  std::unique_ptr<Graph> graph;
  std::vector<Query> queries;
  Csr csr;
};

BenchGraph makeGraph(int stations, int transferPercent) {
  BenchGraph b;
  b.graph = NewGraph();
  std::mt19937_64 rng(42);
  std::mt19937_64 flags(43);  // apart, so that the share changes nothing else
  const int side = static_cast<int>(std::ceil(std::sqrt(stations)));
  std::vector<const Node*> nodes;
  std::map<std::string, bool> cities;
  for (int i = 0; i < stations; ++i) {
    const int x = i % side, y = i / side;
    const std::string code = "c" + std::to_string(x / 4) + "_" + std::to_string(y / 4);
    if (!cities[code]) {
      cities[code] = true;
      Node c;
      c.ID = "city_" + code;
      c.Type = NodeTypeCity;
      c.CityCode = code;
      b.graph->AddNode(c);
    }
    Node n;
    n.ID = "st" + std::to_string(i);
    n.Name = "Station " + std::to_string(i);
    n.CityCode = code;
    nodes.push_back(b.graph->AddNode(n));
  }
  for (int i = 0; i < stations; ++i) {
    const int x = i % side, y = i / side;
    for (int k = 0; k < 10; ++k) {
      int j;
      do {
        const int nx = x + static_cast<int>(rng() % 7) - 3;
        const int ny = y + static_cast<int>(rng() % 7) - 3;
        j = ny * side + nx;
        if (nx < 0 || ny < 0 || nx >= side || j >= stations) j = -1;
      } while (j < 0 || j == i);
      const double dist = std::hypot(j % side - x, j / side - y);
      Edge e;
      e.From = nodes[i];
      e.To = nodes[j];
      e.Duration =
          120 + static_cast<std::int64_t>(300 * dist) + static_cast<std::int64_t>(rng() % 120);
      e.Transport = rng() % 3 == 0 ? "bus" : "train";
      e.TransportType = e.Transport;
      e.IsTransfer = static_cast<int>(flags() % 100) < transferPercent;
      e.Arrival = rng() % 4 == 0 ? "08:00" : "";
      e.Cost = static_cast<std::int64_t>(rng() % 500);
      b.graph->AddEdge(std::move(e));
    }
  }
  for (int q = 0; q < 64; ++q) {
    b.queries.push_back(
        Query{"st" + std::to_string(rng() % stations), "st" + std::to_string(rng() % stations)});
  }
  // The baseline's copy.
  const auto all = b.graph->Nodes();
  for (std::uint32_t i = 0; i < all.size(); ++i) b.csr.index.emplace(all[i]->ID, i);
  std::vector<std::vector<std::pair<std::uint32_t, std::int64_t>>> out(all.size());
  for (const Edge* e : b.graph->Edges()) {
    out[b.csr.index[e->From->ID]].emplace_back(b.csr.index[e->To->ID], e->Duration);
  }
  b.csr.offset.push_back(0);
  for (const auto& list : out) {
    for (auto [to, d] : list) {
      b.csr.to.push_back(to);
      b.csr.duration.push_back(d);
    }
    b.csr.offset.push_back(static_cast<std::uint32_t>(b.csr.to.size()));
  }
  return b;
}

BenchGraph& graphOf(const benchmark::State& state) {
  static std::map<std::pair<int, int>, std::unique_ptr<BenchGraph>> cache;
  const int stations = static_cast<int>(state.range(0));
  const int transfers = static_cast<int>(state.range(1));
  auto& slot = cache[{stations, transfers}];
  if (!slot) slot = std::make_unique<BenchGraph>(makeGraph(stations, transfers));
  return *slot;
}

// Shortest duration from `from` to `to`, or -1; `settled` counts nodes taken.
std::int64_t dijkstra(const Csr& g, std::uint32_t from, std::uint32_t to, std::int64_t& settled) {
  constexpr std::int64_t kInf = std::numeric_limits<std::int64_t>::max();
  std::vector<std::int64_t> dist(g.offset.size() - 1, kInf);
  using Item = std::pair<std::int64_t, std::uint32_t>;
  std::priority_queue<Item, std::vector<Item>, std::greater<>> heap;
  dist[from] = 0;
  heap.emplace(0, from);
  while (!heap.empty()) {
    auto [d, u] = heap.top();
    heap.pop();
    if (d != dist[u]) continue;
    ++settled;
    if (u == to) return d;
    for (std::uint32_t k = g.offset[u]; k < g.offset[u + 1]; ++k) {
      const std::int64_t nd = d + g.duration[k];
      if (nd < dist[g.to[k]]) {
        dist[g.to[k]] = nd;
        heap.emplace(nd, g.to[k]);
      }
    }
  }
  return -1;
}

// Runs `f` on every query in turn, one iteration each, for as many whole
// rounds of the queries as the time needs: each benchmark of a graph then
// averages over the same queries, whatever its number of iterations.
template <class F>
void forEachQuery(benchmark::State& state, const std::vector<Query>& queries, F&& f) {
  while (state.KeepRunningBatch(static_cast<benchmark::IterationCount>(queries.size()))) {
    for (const Query& query : queries) f(query);
  }
}

void setCounters(benchmark::State& state, std::int64_t found, const char* name = nullptr,
                 std::int64_t count = 0) {
  const double n = static_cast<double>(state.iterations());
  state.counters["found"] = static_cast<double>(found) / n;
  if (name != nullptr) state.counters[name] = static_cast<double>(count) / n;
}

void BM_PlainDijkstra(benchmark::State& state) {
  BenchGraph& b = graphOf(state);
  std::int64_t found = 0, settled = 0;
  forEachQuery(state, b.queries, [&](const Query& query) {
    const std::int64_t d =
        dijkstra(b.csr, b.csr.index.at(query.from), b.csr.index.at(query.to), settled);
    found += d >= 0;
    benchmark::DoNotOptimize(d);
  });
  setCounters(state, found, "settled", settled);
}

void runFindRoute(benchmark::State& state, std::int64_t limit) {
  BenchGraph& b = graphOf(state);
  SearchOptions opts;
  opts.MaxTransfers = limit;
  const ClosedStations closed;
  SearchScratch scratch;
  // Warm up once over every query so that the station-city links a failed
  // first pass adds are in place before timing.
  for (const Query& query : b.queries)
    b.graph->FindRoute(query.from, query.to, opts, closed, nullptr, {}, &scratch);
  std::int64_t found = 0, expanded = 0, queued = 0, popped = 0;
  forEachQuery(state, b.queries, [&](const Query& query) {
    auto r = b.graph->FindRoute(query.from, query.to, opts, closed, nullptr, {}, &scratch);
    found += r.has_value();
    const PassStats stats = lastPassStats(scratch);
    expanded += static_cast<std::int64_t>(stats.expanded);
    queued += static_cast<std::int64_t>(stats.queued);
    popped += static_cast<std::int64_t>(stats.popped);
    benchmark::DoNotOptimize(r);
  });
  setCounters(state, found, "expanded", expanded);
  state.counters["queued"] = static_cast<double>(queued) / static_cast<double>(state.iterations());
  state.counters["popped"] = static_cast<double>(popped) / static_cast<double>(state.iterations());
}

void BM_FindRoute(benchmark::State& state) { runFindRoute(state, -1); }
void BM_FindRouteLimit5(benchmark::State& state) { runFindRoute(state, 5); }

// Runs `a` and `b` on every query in turn, each first every other time, so
// that the machine's swings (and the caches one leaves to the other) fall on
// both alike, and reports the mean time of each (`<a>_us`, `<b>_us`) and
// their ratio (`<a>/<b>`).
template <class A, class B>
void sideBySide(benchmark::State& state, const std::vector<Query>& queries, const std::string& an,
                A&& a, const std::string& bn, B&& b) {
  using Clock = std::chrono::steady_clock;
  Clock::duration ta{}, tb{};
  const auto timed = [](auto& f, const Query& query, Clock::duration& sum) {
    const auto start = Clock::now();
    f(query);
    sum += Clock::now() - start;
  };
  std::size_t n = 0;
  forEachQuery(state, queries, [&](const Query& query) {
    if (n++ % 2 == 0) {
      timed(a, query, ta);
      timed(b, query, tb);
    } else {
      timed(b, query, tb);
      timed(a, query, ta);
    }
  });
  const auto us = [&](Clock::duration d) {
    return std::chrono::duration<double, std::micro>(d).count() / static_cast<double>(n);
  };
  state.counters[an + "_us"] = us(ta);
  state.counters[bn + "_us"] = us(tb);
  state.counters[an + "/" + bn] = us(ta) / us(tb);
}

// `search` and BM_PlainDijkstra's search on each query, side by side.
template <class Search>
void againstDijkstra(benchmark::State& state, BenchGraph& b, const std::string& name,
                     Search&& search) {
  std::int64_t settled = 0;
  sideBySide(state, b.queries, name, search, "dijkstra", [&](const Query& query) {
    benchmark::DoNotOptimize(
        dijkstra(b.csr, b.csr.index.at(query.from), b.csr.index.at(query.to), settled));
  });
}

// The route finder as BM_FindRoute runs it (no transfer limit), warmed up
// once over every query.
class UnlimitedFindRoute {
 public:
  explicit UnlimitedFindRoute(BenchGraph& b) : b_(b) {
    opts_.MaxTransfers = -1;
    for (const Query& query : b_.queries) (*this)(query);
  }
  void operator()(const Query& query) {
    benchmark::DoNotOptimize(
        b_.graph->FindRoute(query.from, query.to, opts_, closed_, nullptr, {}, &scratch_));
  }

 private:
  BenchGraph& b_;
  SearchOptions opts_;
  const ClosedStations closed_;
  SearchScratch scratch_;
};

// BM_FindRoute against BM_PlainDijkstra, side by side.
void BM_FindRouteVsDijkstra(benchmark::State& state) {
  BenchGraph& b = graphOf(state);
  UnlimitedFindRoute findRoute(b);
  againstDijkstra(state, b, "findroute", findRoute);
}

// BM_FindRoutesPareto against BM_PlainDijkstra, side by side.
void BM_RankedVsDijkstra(benchmark::State& state) {
  BenchGraph& b = graphOf(state);
  setSplitFromSlots(*b.graph, std::numeric_limits<std::size_t>::max());  // one thread
  SearchOptions opts;
  opts.MaxTransfers = 5;
  const ClosedStations closed;
  for (const Query& query : b.queries)
    b.graph->FindRoutesPareto(query.from, query.to, opts, closed, nullptr);
  againstDijkstra(state, b, "ranked", [&](const Query& query) {
    benchmark::DoNotOptimize(
        b.graph->FindRoutesPareto(query.from, query.to, opts, closed, nullptr));
  });
}

// BM_FindRoute with the pass fetching ahead and without, side by side.
void BM_FetchAhead(benchmark::State& state) {
  BenchGraph& b = graphOf(state);
  UnlimitedFindRoute findRoute(b);
  // The graph serves the other benchmarks too: its setting is put back.
  struct Restore {
    Graph& g;
    ~Restore() { setPrefetchFromSlots(g, kPrefetchFromSlots); }
  } restore{*b.graph};
  const auto search = [&](std::size_t fromSlots) {
    return [&, fromSlots](const Query& query) {
      setPrefetchFromSlots(*b.graph, fromSlots);
      findRoute(query);
    };
  };
  sideBySide(state, b.queries, "ahead", search(0), "without",
             search(std::numeric_limits<std::size_t>::max()));
}

void BM_FindRoutesPareto(benchmark::State& state) {
  BenchGraph& b = graphOf(state);
  // All on this thread: the figure is the search's work, to set beside
  // Dijkstra's (with a CPU free, a large graph's ranked search would run part
  // of it on a helper thread).
  setSplitFromSlots(*b.graph, std::numeric_limits<std::size_t>::max());
  SearchOptions opts;
  opts.MaxTransfers = 5;
  const ClosedStations closed;
  for (const Query& query : b.queries)
    b.graph->FindRoutesPareto(query.from, query.to, opts, closed, nullptr);
  std::int64_t found = 0;
  forEachQuery(state, b.queries, [&](const Query& query) {
    auto routes = b.graph->FindRoutesPareto(query.from, query.to, opts, closed, nullptr);
    found += !routes.empty();
    benchmark::DoNotOptimize(routes);
  });
  setCounters(state, found);
}

// One first pass, no transfer limit, as in BM_FindRoute.
void BM_LiteralPass(benchmark::State& state) {
  BenchGraph& b = graphOf(state);
  std::size_t q = 0;
  std::int64_t found = 0;
  for (auto _ : state) {
    const Query& query = b.queries[q++ % b.queries.size()];
    bool gaveUp = false;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    auto r = testing::literalPassUntil(*b.graph, query.from, query.to, -1, storage::DefaultMCT,
                                       PassRule::First, deadline, gaveUp);
    if (gaveUp) {
      state.SkipWithError("gave up: a query took over 10 s");
      break;
    }
    found += r.has_value();
    benchmark::DoNotOptimize(r);
  }
  setCounters(state, found);
}

// The file is written once per run, next to the system's temporary files,
// under a name of this process (runs at the same time do not write into each
// other's), and removed when the run ends.
struct RemovedAtExit {
  std::string path;
  ~RemovedAtExit() {
    if (!path.empty()) std::filesystem::remove(path);
  }
};

std::string graphFile() {
  static RemovedAtExit file;
  std::string& path = file.path;
  if (!path.empty()) return path;
  path = (std::filesystem::temp_directory_path() /
          ("orvanta-bench-graph-1m-" + std::to_string(::getpid()) + ".json"))
             .string();
  std::FILE* f = std::fopen(path.c_str(), "wb");
  std::mt19937_64 rng(3);
  constexpr int kNodes = 100000;
  constexpr int kEdges = 1000000;
  std::fputs("{\"nodes\": [\n", f);
  for (int i = 0; i < kNodes; ++i) {
    std::fprintf(f,
                 "%s{\"id\":\"st%d\",\"type\":\"station\",\"name\":\"Station %d\",\"city_code\":"
                 "\"c%d\",\"lat\":%.4f,\"lon\":%.4f}",
                 i ? ",\n" : "", i, i, i / 16, 40 + (i % 1000) * 0.02, 30 + (i / 1000) * 0.3);
  }
  std::fputs("\n], \"edges\": [\n", f);
  for (int i = 0; i < kEdges; ++i) {
    const int from = i / 10;
    const int to = static_cast<int>(rng() % kNodes);
    std::fprintf(f,
                 "%s{\"from\":\"st%d\",\"to\":\"st%d\",\"kind\":\"real\",\"duration\":%d,"
                 "\"transport\":\"train\",\"transport_type\":\"train\",\"is_transfer\":%s,"
                 "\"departure\":\"\",\"arrival\":\"%s\",\"cost\":%d,\"synthetic\":false}",
                 i ? ",\n" : "", from, to, 600 + static_cast<int>(rng() % 5000),
                 rng() % 5 == 0 ? "true" : "false", rng() % 4 == 0 ? "08:00" : "",
                 static_cast<int>(rng() % 900));
  }
  std::fputs("\n]}\n", f);
  std::fclose(f);
  return path;
}

// Resident memory of the process in bytes.
double residentBytes() {
  long pages = 0, resident = 0;
  if (std::FILE* f = std::fopen("/proc/self/statm", "r")) {
    if (std::fscanf(f, "%ld %ld", &pages, &resident) != 2) resident = 0;
    std::fclose(f);
  }
  return static_cast<double>(resident) * 4096;
}

void BM_LoadGraphFile(benchmark::State& state) {
  const std::string path = graphFile();
  std::size_t edges = 0;
  double perEdge = 0;
  for (auto _ : state) {
    const double before = residentBytes();
    auto g = LoadGraphFile(path);
    if (!g) {
      state.SkipWithError(g.error().text().c_str());
      break;
    }
    edges = (*g)->EdgeCount();
    // What the loaded graph keeps resident (nodes included), per edge: the
    // first load, before freed memory is at hand for the next ones.
    perEdge = std::max(perEdge, (residentBytes() - before) / static_cast<double>(edges));
  }
  state.counters["edges"] = static_cast<double>(edges);
  state.counters["MB"] = static_cast<double>(std::filesystem::file_size(path)) / 1e6;
  state.counters["bytes_per_edge"] = perEdge;
}

// Accepts every event of the parser and keeps nothing.
struct NullHandler {
  using ec = boost::json::error_code;
  using sv = boost::json::string_view;
  static constexpr std::size_t max_array_size = static_cast<std::size_t>(-1);
  static constexpr std::size_t max_object_size = static_cast<std::size_t>(-1);
  static constexpr std::size_t max_string_size = static_cast<std::size_t>(-1);
  static constexpr std::size_t max_key_size = static_cast<std::size_t>(-1);
  bool on_document_begin(ec&) { return true; }
  bool on_document_end(ec&) { return true; }
  bool on_object_begin(ec&) { return true; }
  bool on_object_end(std::size_t, ec&) { return true; }
  bool on_array_begin(ec&) { return true; }
  bool on_array_end(std::size_t, ec&) { return true; }
  bool on_key_part(sv, std::size_t, ec&) { return true; }
  bool on_key(sv, std::size_t, ec&) { return true; }
  bool on_string_part(sv, std::size_t, ec&) { return true; }
  bool on_string(sv, std::size_t, ec&) { return true; }
  bool on_number_part(sv, ec&) { return true; }
  bool on_int64(std::int64_t, sv, ec&) { return true; }
  bool on_uint64(std::uint64_t, sv, ec&) { return true; }
  bool on_double(double, sv, ec&) { return true; }
  bool on_bool(bool, ec&) { return true; }
  bool on_null(ec&) { return true; }
  bool on_comment_part(sv, ec&) { return true; }
  bool on_comment(sv, ec&) { return true; }
};

void BM_ParseGraphFile(benchmark::State& state) {
  const std::string path = graphFile();
  std::vector<char> buf(std::size_t{1} << 20);  // as the loader reads
  for (auto _ : state) {
    std::FILE* f = std::fopen(path.c_str(), "rb");
    boost::json::basic_parser<NullHandler> parser(boost::json::parse_options{});
    boost::json::error_code ec;
    while (!ec) {
      const std::size_t n = std::fread(buf.data(), 1, buf.size(), f);
      const bool last = n < buf.size();
      parser.write_some(!last, buf.data(), n, ec);
      if (last) break;
    }
    std::fclose(f);
    if (ec || !parser.done()) {
      state.SkipWithError("the file does not parse");
      break;
    }
  }
  state.counters["MB"] = static_cast<double>(std::filesystem::file_size(path)) / 1e6;
}

// Sizes with the default transfer share, then the largest size with fewer
// transfers (how much of the gap to Dijkstra is the transfer dimension).
void searchSizes(benchmark::internal::Benchmark* b) {
  for (int n : {8, 1000, 10000, 100000}) b->Args({n, 20});
  b->Args({100000, 5});
  b->Args({100000, 0});
}

void bigSizes(benchmark::internal::Benchmark* b) {
  for (int n : {1000, 10000, 100000}) b->Args({n, 20});
}

// Around the size from which the pass fetches ahead.
void fetchAheadSizes(benchmark::internal::Benchmark* b) {
  for (int n : {1000, 10000, 20000, 40000, 60000, 100000}) b->Args({n, 20});
}

void tinySizes(benchmark::internal::Benchmark* b) {
  for (int n : {4, 6, 8, 10}) b->Args({n, 20});
}

BENCHMARK(BM_PlainDijkstra)->Apply(searchSizes)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_FindRoute)->Apply(searchSizes)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_FindRouteLimit5)->Apply(bigSizes)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_FindRouteVsDijkstra)->Apply(searchSizes)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_RankedVsDijkstra)->Apply(bigSizes)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_FetchAhead)->Apply(fetchAheadSizes)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_FindRoutesPareto)->Apply(bigSizes)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_LiteralPass)->Apply(tinySizes)->Unit(benchmark::kMillisecond)->Iterations(64);
BENCHMARK(BM_LoadGraphFile)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_ParseGraphFile)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace
}  // namespace orvanta::routing

BENCHMARK_MAIN();
