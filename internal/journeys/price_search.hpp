#pragma once

// The search with price as a third criterion (McRAPTOR, Delling, Pajor and
// Werneck): each stop keeps bags of labels no other beats on (arrival, price,
// rides), rounds scan the patterns of stops with new labels, and a pattern
// carries a bag of the trips boarded along it. Rides whose fare is unknown
// count as dearer than any known price.

#include <cstdint>
#include <vector>

#include "internal/journeys/search.hpp"
#include "internal/journeys/search_parts.hpp"

namespace orvanta::journeys {

struct PriceLabel {
  std::int32_t time;  // seconds from the query's departure
  std::int32_t cost;  // hundredths
  std::uint16_t rides;
  std::uint8_t kind;  // 0 at an origin, 1 arrival by a ride, 2 ready after a change
  StopIdx stop;
  std::uint32_t parent;  // the label this one was made from (none at an origin)
  // Arrivals: the ride. Changes: `board` holds the seconds of the change.
  PatternIdx pattern;
  std::uint32_t trip;
  std::uint32_t slot;
  std::uint32_t board;
  std::uint32_t alight;
};

struct Searcher::PriceScratch {
  std::vector<PriceLabel> labels;  // every label of the query, parents by index
  std::vector<std::vector<std::uint32_t>> arrivals, ready;  // per stop: label bags
  std::vector<std::vector<std::uint32_t>> fresh;  // per stop: ready labels of the last round
  std::vector<std::uint32_t> targets;             // arrival labels at destinations
  std::vector<std::uint8_t> closed, isTarget, touched;
  std::vector<StopIdx> touchedList, freshList, nextFresh;
  std::vector<std::uint32_t> newArrivals;
  std::vector<std::uint32_t> queuePos;
  std::vector<PatternIdx> queued;
  struct RouteLabel {
    std::uint32_t trip, slot, board, parent;
    std::int32_t origin, cost;
  };
  std::vector<RouteLabel> routeBag;
  ServiceSlots slots;
  std::vector<std::int32_t> departures;
  std::vector<Journey> found;
};

std::vector<Journey> SearchByPrice(const Network& net, Searcher::PriceScratch& s,
                                   SearchStats& stats, const Query& q);

}  // namespace orvanta::journeys
