/*
 * Finds the best route by keeping a queue of partial routes ordered by duration, then by
 * transfers. The state at the front either competes for the best route, if it is at the
 * destination, or is extended along its out-edges. One visited map, shared by all states of a
 * pass, decides which extensions are admitted. The loop runs until the queue is empty, so a later
 * arrival can still replace the best.
 */
#include "oracle.hpp"

#include <algorithm>
#include <map>
#include <memory>
#include <vector>

namespace orvanta::routing::testing {
namespace {

// Durations add up as 64-bit integers that wrap, like the fast pass.
std::int64_t add(std::int64_t a, std::int64_t b) {
  // Unsigned addition wraps by definition, while signed overflow would be undefined.
  return static_cast<std::int64_t>(static_cast<std::uint64_t>(a) + static_cast<std::uint64_t>(b));
}

// A partial route waiting in the queue. An empty lastArrival means that the next edge owes no
// connection time.
struct bfsState {
  std::string nodeID;
  std::int64_t transfers = 0;
  std::int64_t duration = 0;
  std::string lastArrival;
  std::unique_ptr<Itinerary> itinerary;
};

// With duplicate IDs, the first node in list order is returned.
const Node* scanNodesByID(const Graph& g, const std::string& id) {
  for (const Node* n : g.Nodes()) {
    if (n->ID == id) return n;
  }
  return nullptr;
}

}  // namespace

std::unordered_map<std::string, std::vector<const Edge*>> buildAdjacencyList(const Graph& g) {
  std::unordered_map<std::string, std::vector<const Edge*>> adj;
  for (const Edge* e : g.Edges()) adj[e->From->ID].push_back(e);
  return adj;
}

std::optional<Itinerary> literalPass(const Graph& g, const std::string& originID,
                                     const std::string& destID, std::int64_t maxTransfers,
                                     std::int64_t mct, PassRule rule) {
  bool gaveUp = false;
  // The maximum time point turns the clock check off, so gaveUp stays false and can be dropped.
  return literalPassUntil(g, originID, destID, maxTransfers, mct, rule,
                          std::chrono::steady_clock::time_point::max(), gaveUp);
}

std::optional<Itinerary> literalPassUntil(const Graph& g, const std::string& originID,
                                          const std::string& destID, std::int64_t maxTransfers,
                                          std::int64_t mct, PassRule rule,
                                          std::chrono::steady_clock::time_point deadline,
                                          bool& gaveUp) {
  gaveUp = false;
  const bool timed = deadline != std::chrono::steady_clock::time_point::max();
  std::uint64_t steps = 0;
  // 1.
  const auto adj = buildAdjacencyList(g);
  std::map<std::string, std::int64_t> visited;
  // 2.
  std::vector<bfsState> queue;
  queue.push_back(bfsState{.nodeID = originID,
                           .transfers = 0,
                           .duration = 0,
                           .lastArrival = "",
                           .itinerary = std::make_unique<Itinerary>()});
  std::unique_ptr<Itinerary> best;
  // 3.
  while (!queue.empty()) {
    // The clock is read once every 64 states. Giving up discards even a route already found.
    if (timed && ++steps % 64 == 0 && std::chrono::steady_clock::now() > deadline) {
      gaveUp = true;
      return std::nullopt;
    }
    bfsState current = std::move(queue.front());
    queue.erase(queue.begin());
    // 4.
    if (current.nodeID == destID) {
      // The comparison is strict, so of two arrivals equal in both values the one dequeued first
      // stays.
      if (!best || current.duration < best->TotalDuration ||
          (current.duration == best->TotalDuration && current.transfers < best->TotalTransfers)) {
        best = std::move(current.itinerary);
        best->TotalDuration = current.duration;
        best->TotalTransfers = current.transfers;
      }
      continue;
    }
    // 5.
    auto it = adj.find(current.nodeID);
    if (it != adj.end()) {
      for (const Edge* edge : it->second) {
        // 6.1
        const Node* nextNode = edge->To;
        // The cycle rule.
        bool revisit = nextNode->ID == originID;
        // The origin is tested apart from the legs because it starts the route and is not the end
        // of a leg.
        for (const RouteLeg& leg : current.itinerary->Legs)
          revisit = revisit || leg.To->ID == nextNode->ID;
        if (revisit) continue;
        // 6.2
        const std::int64_t transferTime = current.lastArrival.empty() ? 0 : mct;
        const std::int64_t newDurationWithMCT =
            add(add(current.duration, edge->Duration), transferTime);
        // 6.3
        const std::int64_t newTransfers = current.transfers + (edge->IsTransfer ? 1 : 0);
        // From a state with 0 transfers, a non-transfer edge gives 0 under First but 1 under the
        // other rule, which counts each edge as a transfer.
        const std::int64_t threshold =
            rule == PassRule::First ? newTransfers : current.transfers + 1;
        // 6.4
        const std::string& visKey = nextNode->ID;
        // Duration plays no part here: with an entry of 1, a threshold of 2 is refused however
        // fast the route, while 1 passes. Entries therefore never rise.
        if (auto v = visited.find(visKey); v != visited.end() && v->second < threshold) continue;
        visited[visKey] = threshold;
        // 6.5
        std::vector<RouteLeg> newLegs = current.itinerary->Legs;
        RouteLeg leg;
        // The edge's own From may be another node with the same ID, so the start comes from the
        // previous leg, or from the scan for the first leg.
        leg.From = current.itinerary->Legs.empty() ? scanNodesByID(g, originID)
                                                   : current.itinerary->Legs.back().To;
        leg.To = nextNode;
        leg.Duration = edge->Duration;
        leg.Transport = edge->Transport;
        leg.IsTransfer = edge->IsTransfer;
        newLegs.push_back(std::move(leg));
        // 6.6
        auto newItinerary = std::make_unique<Itinerary>();
        newItinerary->Legs = std::move(newLegs);
        newItinerary->TotalDuration = newDurationWithMCT;
        newItinerary->TotalTransfers = newTransfers;
        newItinerary->Cost = add(current.itinerary->Cost, edge->Cost);
        // 6.7
        if (maxTransfers < 0 || newTransfers <= maxTransfers) {
          queue.push_back(bfsState{.nodeID = nextNode->ID,
                                   .transfers = newTransfers,
                                   .duration = newDurationWithMCT,
                                   .lastArrival = edge->Arrival.str(),
                                   .itinerary = std::move(newItinerary)});
        }
      }
    }
    // 7.
    std::stable_sort(queue.begin(), queue.end(), [](const bfsState& a, const bfsState& b) {
      // Full ties fall to the stable sort: new states were appended at the back, so those queued
      // earlier leave first.
      if (a.duration != b.duration) return a.duration < b.duration;
      return a.transfers < b.transfers;
    });
  }
  // 8.
  if (!best) return std::nullopt;
  return *best;
}

}  // namespace orvanta::routing::testing
