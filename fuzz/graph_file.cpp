// The graph-file loader on arbitrary bytes: it must either refuse the input
// with a message or give a graph whose every edge joins two of its own nodes,
// and a search over that graph must end with a well-formed route.
#include "internal/routing/graph_file.hpp"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "internal/routing/graph.hpp"

namespace {

using namespace orvanta::routing;

void check(bool ok) {
  if (!ok) std::abort();
}

void checkGraph(const Graph& g) {
  const auto nodes = g.Nodes();
  check(nodes.size() == g.NodeCount());
  for (const Edge* e : g.Edges()) {
    check(e->From != nullptr && e->To != nullptr);
    // The loader resolves an end to the first node with that ID.
    check(g.NodesByID(e->From->ID) == e->From);
    check(g.NodesByID(e->To->ID) == e->To);
    check(e->Duration >= 0);
  }
  if (nodes.empty()) return;
  const std::string& from = nodes.front()->ID;
  const std::string& to = nodes.back()->ID;
  const auto route = const_cast<Graph&>(g).FindRoute(from, to, SearchOptions{.MaxTransfers = 2},
                                                     ClosedStations{}, nullptr);
  if (!route) return;
  const Node* at = g.NodesByID(from);
  std::int64_t transfers = 0;
  for (const RouteLeg& leg : route->Legs) {
    check(leg.From == at);
    at = leg.To;
    transfers += leg.IsTransfer ? 1 : 0;
  }
  check(transfers == route->TotalTransfers && transfers <= 2);
  if (!route->Legs.empty()) check(at->ID == to);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  auto graph = LoadGraphJSON(text, "fuzz.json");
  if (!graph) {
    check(!graph.error().text().empty());
    return 0;
  }
  checkGraph(**graph);
  return 0;
}
