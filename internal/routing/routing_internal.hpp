#pragma once

// The route finder's inner operations, shared by the files of this library
// and by its tests and benchmarks. Not for use elsewhere.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "internal/routing/graph.hpp"
#include "internal/routing/search_scratch.hpp"

namespace orvanta::routing {

// optsMCT when above 0, else storage::DefaultMCT. The graph is not consulted.
std::int64_t getMCTForTransfer(std::int64_t optsMCT, const Graph& g);

// While it lives, the passes that run in `scratch` stop at their next check
// once `cancel` is cancelled, and find nothing.
class CancelScope {
 public:
  CancelScope(SearchScratch& scratch, const platform::Context& cancel);
  ~CancelScope();
  CancelScope(const CancelScope&) = delete;
  CancelScope& operator=(const CancelScope&) = delete;

 private:
  SearchScratch& scratch_;
};

// Which admission threshold a search pass applies to a successor: its own
// transfer count (first pass), or the expanded state's count plus one
// (second and third pass, whether or not the edge is a transfer).
enum class PassRule { First, Later };

// The slots of a search's two ends, found once for all its passes (a slot
// never changes: the graph only grows), and the graph's size and generation
// when they were found.
struct PassEnds {
  std::uint32_t origin;
  std::uint32_t dest;
  std::size_t graphSlots;
  std::uint64_t graphGeneration;
};

// The slots of the two IDs (with the graph's state, read under the same
// lock), or nullopt when either has no node.
std::optional<PassEnds> passEnds(const Graph& g, std::string_view originID,
                                 std::string_view destID);

// One search pass answering several transfer limits at once: element i is
// what runSearchPass with limits[i] (and the same `closed`) would give, as an
// Itinerary or as its RouteTotals. `limits` ascending; a negative one (no
// limit) only alone.
template <class Route = Itinerary>
std::vector<std::optional<Route>> runSearchPassLimits(const Graph& g, const std::string& originID,
                                                      const std::string& destID,
                                                      std::span<const std::int64_t> limits,
                                                      std::int64_t mct, PassRule rule,
                                                      SearchScratch& scratch,
                                                      const ClosedStations* closed = nullptr);

// runSearchPassLimits between two ends that have nodes, element i of its
// answer written to out[i] (one element per limit).
template <class Route>
void runSearchPassLimits(const Graph& g, PassEnds ends, std::span<const std::int64_t> limits,
                         std::int64_t mct, PassRule rule, SearchScratch& scratch,
                         const ClosedStations* closed, std::span<std::optional<Route>> out);

// One search pass from originID to destID: the best arrival by duration, then
// transfers, or nullopt when the destination is not reached. maxTransfers < 0
// means no limit; mct is the connection time in seconds charged for each edge
// taken after an edge with a non-empty Arrival. Stations that `closed` marks
// true are avoided: no edge enters one, and a closed origin or destination is
// left or reached only over synthetic edges. Holds the graph's lock shared for
// the whole pass; works in `scratch`, which no other pass may use meanwhile.
std::optional<Itinerary> runSearchPass(const Graph& g, const std::string& originID,
                                       const std::string& destID, std::int64_t maxTransfers,
                                       std::int64_t mct, PassRule rule, SearchScratch& scratch,
                                       const ClosedStations* closed = nullptr);

// What runSearchPassLimits<Route> gives for `limits` under the first rule,
// written to `out` as there; on a large graph (by the slot count of `ends`),
// when a CPU is free, the two largest limits are searched on a helper thread
// (in a scratch from the graph's pool, stopping when `cancel` ends) while the
// calling thread searches the others in `scratch`.
template <class Route>
void runFirstPassLimits(Graph& g, PassEnds ends, std::span<const std::int64_t> limits,
                        std::int64_t mct, SearchScratch& scratch, const ClosedStations* closed,
                        const platform::Context& cancel, std::span<std::optional<Route>> out);

// From how many slots on runFirstPassLimits splits; 0: always, even with no
// CPU free (for tests).
void setSplitFromSlots(Graph& g, std::size_t slots);

// From how many slots on a search pass fetches ahead (by default
// kPrefetchFromSlots, see GraphImpl::prefetchFromSlots); 0: always (for
// tests: the answers never depend on it).
inline constexpr std::size_t kPrefetchFromSlots = 16'384;
void setPrefetchFromSlots(Graph& g, std::size_t slots);

// The other stations of the station's city, as "geo" neighbours in node
// order; empty when no node has the ID.
std::vector<storage::StationNeighbor> getStationNeighbors(const std::string& stationID,
                                                          const Graph& g);

// For a station node: links it both ways with every city node of its city
// code (5400 s "plane" for "c_airport", 300 s "bus" for "c_bus", else 300 s
// "train"), adding each of the two edges only when an identical edge is not in
// the graph yet. Nothing for a city node.
void addSyntheticEdgesForNode(Graph& g, const Node* node);

// a is no worse than b in duration, transfers and cost, and better in one.
bool dominates(const Itinerary& a, const Itinerary& b);

// Sorts the routes by the ranking mode and keeps those no other kept route
// dominates (no worse in duration, transfers and cost, better in one).
std::vector<Itinerary> rankRoutes(std::vector<Itinerary> collected, const std::string& mode);

}  // namespace orvanta::routing
