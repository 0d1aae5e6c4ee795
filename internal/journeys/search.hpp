#pragma once

// Round-based timetable search (RAPTOR, Delling, Pajor and Werneck): round k
// scans the patterns calling at the stops improved in round k - 1 and gives
// the earliest arrivals with k rides. Its answer for one departure time is the
// Pareto set over (arrival, transfers); over a departure window it repeats the
// rounds for each departure from the latest to the earliest, keeping the
// labels (range RAPTOR), and answers every journey that no other beats in
// departure, arrival and transfers at once.
//
// Times are Unix seconds. Trips run on the service days their calendar gives,
// each counted from that day's noon minus 12 h in its agency's zone, so a trip
// past midnight belongs to the day it started on and a late query finds the
// next day's trains.

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include "internal/journeys/network.hpp"

namespace orvanta::journeys {

struct Query {
  // Where the traveller may start and end: stops (platforms).
  std::span<const StopIdx> origins;
  std::span<const StopIdx> destinations;
  std::int64_t depart_at = 0;   // Unix time: leave at or after
  std::int32_t window = 0;      // seconds: also every departure up to depart_at + window
  int max_transfers = 4;        // at most this many changes (at most 15)
  Seconds min_change = 120;     // the minimum connection time where a change needs one
  Seconds horizon = 24 * 3600;  // arrivals later than this after the last departure are not sought
  // Stations neither boarded, left nor changed at (station StopIdx; their
  // platforms are closed with them).
  std::span<const StopIdx> closed_stations;
  // The modes that may be used (ModeBit), all by default.
  std::uint32_t modes = ~0u;
  // With fares known, also keep every journey no other beats on price
  // (McRAPTOR-style bags of (arrival, price) labels per stop).
  bool by_price = false;
};

// One ride: trip `trip` boarded at its pattern's position `board` and left at
// `alight`, on the service day `service_day`.
struct Ride {
  timetable::TripIdx trip = kNone;
  PatternIdx pattern = kNone;
  std::uint32_t board = 0;
  std::uint32_t alight = 0;
  timetable::Day service_day = 0;
  std::int64_t departure = 0;  // Unix time at the boarding stop
  std::int64_t arrival = 0;    // Unix time at the alighting stop
};

// A change between two rides: leave at `from`, board at `to` (which may be
// the same stop); `seconds` is the time the rule asks for.
struct Transfer {
  StopIdx from = kNone;
  StopIdx to = kNone;
  Seconds seconds = 0;
};

struct Journey {
  std::int64_t departure = 0;  // boarding of the first ride
  std::int64_t arrival = 0;    // alighting from the last ride
  std::vector<Ride> rides;
  std::vector<Transfer> transfers;  // transfers[i] is between rides[i] and rides[i + 1]
  // The sum of the rides' fares, when every ride has one in one currency.
  std::optional<Price> price;
  // What the price search compares: the rides' fares in hundredths, a ride
  // with no known fare counted as kUnknownFare.
  std::int64_t cost = 0;
  int Transfers() const { return static_cast<int>(rides.size()) - 1; }
};

// The cost of a ride whose fare is unknown: dearer than any priced journey.
inline constexpr std::int32_t kUnknownFare = 100'000'000;

// Sets the journey's price and cost from its rides' fares (see FareTable).
void PriceJourney(const Network& net, Journey& j);

struct SearchStats {
  std::uint64_t rounds = 0;
  std::uint64_t patterns_scanned = 0;
  std::uint64_t iterations = 0;   // departures tried (1 without a window)
  std::uint64_t most_labels = 0;  // the price search: the most labels one query held
  std::uint64_t cut_short = 0;    // the price search: queries that reached the label bound
};

// The most labels one price search holds (about 40 bytes each); a search that
// reaches it keeps the journeys found so far and stops making labels.
inline constexpr std::size_t kMaxPriceLabels = 1'000'000;

// Holds the scratch memory of searches over one network: labels for every
// stop and round, the marked stops and the queued patterns. It is sized once
// and reused by every Run; one Searcher serves one thread at a time.
class Searcher {
 public:
  explicit Searcher(const Network& network);
  ~Searcher();
  Searcher(const Searcher&) = delete;
  Searcher& operator=(const Searcher&) = delete;

  // The Pareto-optimal journeys for the query, ordered by departure, then
  // arrival, then transfers. Empty when none exists within the limits.
  std::vector<Journey> Run(const Query& query);

  const SearchStats& stats() const { return stats_; }

  struct Scratch;
  struct PriceScratch;

 private:
  const Network& network_;
  std::unique_ptr<Scratch> s_;
  std::unique_ptr<PriceScratch> ps_;
  SearchStats stats_;
};

// Whether any trip runs on the service day `day`.
bool AnyServiceOn(const timetable::Timetable& tt, timetable::Day day);

}  // namespace orvanta::journeys
