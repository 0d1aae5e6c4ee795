#include "internal/routing/schedule_expansion.hpp"

namespace orvanta::routing {

// Not wired to the schedule service yet: finds nothing and leaves the graph
// as it is.
std::optional<Itinerary> expandFromSchedule(Graph& /*graph*/, const std::string& /*originID*/,
                                            const std::string& /*destID*/,
                                            std::int64_t /*maxTransfers*/, std::int64_t /*mct*/,
                                            yandex::Client& /*client*/) {
  return std::nullopt;
}

}  // namespace orvanta::routing
