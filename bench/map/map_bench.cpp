// The route map document on a graph of 100k edges, beside the cost of taking
// the edge snapshot alone and of copying every edge record, in one run; and
// a request served from the shared document.
//
//   build/release/bench/map/map_bench
#include <benchmark/benchmark.h>

#include <memory>
#include <random>
#include <string>

#include "cmd/api/handlers.hpp"
#include "cmd/api/route_map_cache.hpp"
#include "internal/platform/http/request.hpp"
#include "internal/routing/graph.hpp"

namespace {

using namespace orvanta;

std::unique_ptr<routing::Graph> makeGraph(int stations, int edges) {
  auto g = routing::NewGraph();
  std::vector<const routing::Node*> nodes;
  for (int i = 0; i < stations; ++i) {
    nodes.push_back(g->AddNode({.ID = "s" + std::to_string(i),
                                .Name = "Station " + std::to_string(i),
                                .CityCode = "c" + std::to_string(i % 100)}));
  }
  const char* modes[] = {"train", "bus", "plane"};
  std::mt19937 rng(42);
  for (int i = 0; i < edges; ++i) {
    const char* mode = modes[rng() % 3];
    g->AddEdge({.From = nodes[rng() % nodes.size()],
                .To = nodes[rng() % nodes.size()],
                .Kind = (i % 10 == 0) ? routing::EdgeKindSynthetic : routing::EdgeKindReal,
                .Duration = static_cast<std::int64_t>(rng() % 20000),
                .Transport = mode,
                .TransportType = mode,
                .IsTransfer = (i % 4 == 0),
                .Cost = static_cast<std::int64_t>(rng() % 5000),
                .Synthetic = (i % 10 == 0)});
  }
  return g;
}

routing::Graph& graph() {
  static auto g = makeGraph(10'000, 100'000);
  return *g;
}

void BM_EdgeSnapshot(benchmark::State& state) {
  for (auto _ : state) {
    auto edges = graph().Edges();
    benchmark::DoNotOptimize(edges.data());
  }
}
BENCHMARK(BM_EdgeSnapshot)->Unit(benchmark::kMicrosecond);

// The snapshot with every edge record copied too, its texts as strings of
// their own (the records hold interned texts, which copy as integers; the
// document writes their bytes, so the baseline copies them).
struct EdgeRecordCopy {
  routing::Edge record;
  std::string transport, transportType, departure, arrival;
};

void BM_EdgeRecordsCopy(benchmark::State& state) {
  for (auto _ : state) {
    std::vector<EdgeRecordCopy> copies;
    for (const routing::Edge* e : graph().Edges()) {
      copies.push_back(
          {*e, e->Transport.str(), e->TransportType.str(), e->Departure.str(), e->Arrival.str()});
    }
    benchmark::DoNotOptimize(copies.data());
  }
}
BENCHMARK(BM_EdgeRecordsCopy)->Unit(benchmark::kMillisecond);

// Making the document for a new graph state (what every request cost before
// documents were shared).
void BM_RouteMapDocument(benchmark::State& state) {
  std::int64_t bytes = 0;
  for (auto _ : state) {
    api::RouteMapCache cache;
    auto doc = cache.get(graph());
    bytes = doc->size;
    benchmark::DoNotOptimize(doc.get());
  }
  state.SetBytesProcessed(state.iterations() * bytes);
  state.counters["doc_bytes"] = static_cast<double>(bytes);
}
BENCHMARK(BM_RouteMapDocument)->Unit(benchmark::kMillisecond);

// One request while the graph does not change: the shared document.
void BM_RouteMapRequest(benchmark::State& state) {
  api::HandlerContext hc;
  hc.Router = &graph();
  platform::http::Request req;
  (void)platform::http::set_target(req, "/v1/routes/");
  for (auto _ : state) {
    api::ResponseWriter w;
    api::RouteGeoJSON(hc, w, req);
    benchmark::DoNotOptimize(w.file_part());
  }
}
BENCHMARK(BM_RouteMapRequest)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
