// The ranked search's first pass with its limits split over two threads.
//
// One pass answers every limit, but it runs until the smallest limit is
// answered, so on a large graph it takes about as long as the pass for the
// two largest limits (which explore the most states per node) plus what the
// smaller limits add beyond them. Split in two, the two largest limits on a
// helper thread and the others on the calling one, the answer comes after
// the longer of the two: about three quarters of the time on the grid of the
// country-scale benchmark, for about a third more work. Each part gives
// exactly what the whole pass gives for its limits (what a pass per limit
// would give), so the answers are the same; like the route finder's
// successive passes, each part reads the graph under its own shared lock.

#include <exception>
#include <thread>

#include "internal/routing/graph_impl.hpp"
#include "internal/routing/routing_internal.hpp"

namespace orvanta::routing {

template <class Route>
void runFirstPassLimits(Graph& graph, PassEnds ends, std::span<const std::int64_t> limits,
                        std::int64_t mct, SearchScratch& scratch, const ClosedStations* closed,
                        const platform::Context& cancel, std::span<std::optional<Route>> out) {
  GraphImpl& g = detail::GraphAccess::impl(graph);
  const bool force = g.splitFromSlots == 0;
  if (limits.size() < 3 || ends.graphSlots < g.splitFromSlots) {
    return runSearchPassLimits<Route>(graph, ends, limits, mct, PassRule::First, scratch, closed,
                                      out);
  }
  // The helper's place among the searching threads, given back when it is done.
  struct Borrowed {
    SearchThreads* threads;
    ~Borrowed() {
      if (threads != nullptr) threads->giveBack();
    }
  } borrowed{g.searchThreads.borrow() ? &g.searchThreads : nullptr};
  if (borrowed.threads == nullptr && !force) {
    return runSearchPassLimits<Route>(graph, ends, limits, mct, PassRule::First, scratch, closed,
                                      out);
  }
  const std::span<const std::int64_t> low = limits.first(limits.size() - 2);
  const std::span<const std::int64_t> high = limits.last(2);
  std::exception_ptr helperFailed;
  {
    std::jthread helper([&] {
      try {
        auto lease = g.scratchPool.lease();
        CancelScope scope(*lease, cancel);
        runSearchPassLimits<Route>(graph, ends, high, mct, PassRule::First, *lease, closed,
                                   out.last(2));
      } catch (...) {
        helperFailed = std::current_exception();
      }
    });
    runSearchPassLimits<Route>(graph, ends, low, mct, PassRule::First, scratch, closed,
                               out.first(low.size()));
  }
  if (helperFailed) std::rethrow_exception(helperFailed);
}

template void runFirstPassLimits<Itinerary>(Graph&, PassEnds, std::span<const std::int64_t>,
                                            std::int64_t, SearchScratch&, const ClosedStations*,
                                            const platform::Context&,
                                            std::span<std::optional<Itinerary>>);
template void runFirstPassLimits<RouteTotals>(Graph&, PassEnds, std::span<const std::int64_t>,
                                              std::int64_t, SearchScratch&, const ClosedStations*,
                                              const platform::Context&,
                                              std::span<std::optional<RouteTotals>>);

void setSplitFromSlots(Graph& graph, std::size_t slots) {
  detail::GraphAccess::impl(graph).splitFromSlots = slots;
}

}  // namespace orvanta::routing
