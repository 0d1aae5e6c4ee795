#include "internal/journeys/search.hpp"

#include <algorithm>

#include "internal/journeys/price_search.hpp"
#include "internal/journeys/search_parts.hpp"

namespace orvanta::journeys {
namespace {

using timetable::Pattern;
using timetable::Timetable;

constexpr int kMaxRounds = 16;

}  // namespace

struct Searcher::Scratch {
  // How an arrival label was reached: a ride on the pattern's `trip`-th trip of
  // the service-day slot `slot`, boarded at position `board` (with the ready
  // label of the round before) and left at `alight`.
  struct ArrivalParent {
    PatternIdx pattern;
    std::uint32_t trip;
    std::uint16_t board;
    std::uint16_t alight;
    std::uint16_t slot;
  };

  // How a ready-to-board label was reached: a change from the arrival label of
  // `from` in round `round` (`from` is kNone at an origin).
  struct ReadyParent {
    StopIdx from;
    std::uint16_t round;
    Seconds seconds;
  };

  std::uint32_t stride = 0;  // rounds + 1 labels per stop, stop-major
  std::vector<std::int32_t> arrival, ready;
  std::vector<ArrivalParent> arrivalParent;
  std::vector<ReadyParent> readyParent;
  std::vector<std::int32_t> targetBest;  // per round: best arrival at a destination, <= k rides
  std::vector<std::int32_t> before;      // targetBest before the current departure's rounds
  std::vector<std::uint8_t> isTarget, closed, touched, arrivalMarked, readyMarked;
  std::vector<StopIdx> touchedList, arrivalList, readyList, nextReady;
  std::vector<std::uint32_t> queuePos;  // per pattern: first position to scan, or kNone
  std::vector<PatternIdx> queued;
  ServiceSlots slots;
  std::vector<std::int32_t> departures;
};

Searcher::Searcher(const Network& network)
    : network_(network), s_(std::make_unique<Scratch>()), ps_(std::make_unique<PriceScratch>()) {
  const std::size_t n = network.tt().stops.size();
  s_->isTarget.assign(n, 0);
  s_->closed.assign(n, 0);
  s_->touched.assign(n, 0);
  s_->arrivalMarked.assign(n, 0);
  s_->readyMarked.assign(n, 0);
  s_->queuePos.assign(network.tt().patterns.size(), kNone);
}

Searcher::~Searcher() = default;

namespace {

using ArrivalParent = Searcher::Scratch::ArrivalParent;
using ReadyParent = Searcher::Scratch::ReadyParent;

// The whole search of one query over the scratch of a Searcher.
class Pass {
 public:
  Pass(const Network& net, Searcher::Scratch& s, SearchStats& stats, const Query& q)
      : net_(net), tt_(net.tt()), s_(s), stats_(stats), q_(q) {}

  std::vector<Journey> Go();

 private:
  std::int32_t& arr(StopIdx p, int k) { return s_.arrival[p * s_.stride + k]; }
  std::int32_t& rdy(StopIdx p, int k) { return s_.ready[p * s_.stride + k]; }

  void setUp();
  void tearDown();
  void iterate(std::int32_t departure);
  void scan(PatternIdx p, std::uint32_t from, int k);
  void changes(int k);
  void touch(StopIdx p);
  void improveArrival(StopIdx p, int k, std::int32_t t, const ArrivalParent& parent);
  void improveReady(StopIdx p, int k, std::int32_t t, const ReadyParent& parent);
  Journey journeyTo(StopIdx target, int k) const;

  const Network& net_;
  const Timetable& tt_;
  Searcher::Scratch& s_;
  SearchStats& stats_;
  const Query& q_;
  int rounds_ = 0;
  std::int64_t base_ = 0;
  std::vector<Journey> found_;
};

void Pass::touch(StopIdx p) {
  if (s_.touched[p]) return;
  s_.touched[p] = 1;
  s_.touchedList.push_back(p);
}

// A label improved in round k also bounds every later round (a journey with
// fewer rides is allowed wherever more are), so it is written through them:
// round k's label always holds the best with at most k rides.
void Pass::improveArrival(StopIdx p, int k, std::int32_t t, const ArrivalParent& parent) {
  touch(p);
  for (int r = k; r <= rounds_ && t < arr(p, r); ++r) {
    arr(p, r) = t;
    s_.arrivalParent[p * s_.stride + r] = parent;
  }
  if (s_.isTarget[p]) {
    for (int r = k; r <= rounds_ && t < s_.targetBest[r]; ++r) s_.targetBest[r] = t;
  }
  if (!s_.arrivalMarked[p]) {
    s_.arrivalMarked[p] = 1;
    s_.arrivalList.push_back(p);
  }
}

void Pass::improveReady(StopIdx p, int k, std::int32_t t, const ReadyParent& parent) {
  touch(p);
  // Over a window an origin's label is not written through: being there
  // before any ride lets the first ride leave only within the window, which
  // does not bound arriving there later by a ride.
  const int last = k == 0 && q_.window > 0 ? 0 : rounds_;
  for (int r = k; r <= last && t < rdy(p, r); ++r) {
    rdy(p, r) = t;
    s_.readyParent[p * s_.stride + r] = parent;
  }
  if (!s_.readyMarked[p]) {
    s_.readyMarked[p] = 1;
    s_.nextReady.push_back(p);
  }
}

void Pass::setUp() {
  rounds_ = std::clamp(q_.max_transfers, 0, kMaxRounds - 1) + 1;
  const std::size_t n = tt_.stops.size();
  const auto stride = static_cast<std::uint32_t>(rounds_ + 1);
  if (s_.stride != stride) {
    // Sized on the first query and when the round count changes; the labels
    // of every stop are at their initial values between queries.
    s_.stride = stride;
    s_.arrival.assign(n * stride, kInf);
    s_.ready.assign(n * stride, kInf);
    s_.arrivalParent.resize(n * stride);
    s_.readyParent.resize(n * stride);
  }
  s_.targetBest.assign(stride, kInf);
  base_ = q_.depart_at;
  const std::int64_t limit = std::int64_t{q_.window} + q_.horizon;
  std::fill(s_.targetBest.begin(), s_.targetBest.end(),
            static_cast<std::int32_t>(std::min<std::int64_t>(limit, kInf - 1) + 1));

  MarkClosed(tt_, q_.closed_stations, s_.closed, 1);
  for (const StopIdx t : q_.destinations) {
    if (t < n) s_.isTarget[t] = 1;
  }

  s_.slots.Fill(net_, base_, limit);
}

void Pass::tearDown() {
  for (const StopIdx p : s_.touchedList) {
    std::fill_n(s_.arrival.begin() + p * s_.stride, s_.stride, kInf);
    std::fill_n(s_.ready.begin() + p * s_.stride, s_.stride, kInf);
    s_.touched[p] = 0;
  }
  s_.touchedList.clear();
  MarkClosed(tt_, q_.closed_stations, s_.closed, 0);
  for (const StopIdx t : q_.destinations) {
    if (t < s_.isTarget.size()) s_.isTarget[t] = 0;
  }
}

void Pass::scan(PatternIdx pi, std::uint32_t from, int k) {
  const Pattern& pat = tt_.patterns[pi];
  const StopIdx* stops = tt_.pattern_stops.data() + pat.first_stop;
  const timetable::StopFlags* flags = tt_.pattern_flags.data() + pat.first_stop;
  const Seconds* arrivals = tt_.arrivals.data() + pat.first_time;
  const Seconds* departures = tt_.departures.data() + pat.first_time;
  const std::uint32_t n = pat.stop_count;
  const std::int32_t* origins = s_.slots.OriginsOf(net_.ZoneOf(pi));

  std::uint32_t trip = kNone, slot = 0, board = 0;
  std::int32_t origin = 0;
  const Seconds* arrRow = nullptr;  // the current trip's times
  const Seconds* depRow = nullptr;
  for (std::uint32_t i = from; i < n; ++i) {
    const StopIdx p = stops[i];
    if (trip != kNone) {
      const std::int32_t a = origin + arrRow[i];
      if (timetable::CanAlight(flags[i]) && !s_.closed[p] && a < arr(p, k) &&
          a < s_.targetBest[k]) {
        improveArrival(p, k, a,
                       {pi, trip, static_cast<std::uint16_t>(board), static_cast<std::uint16_t>(i),
                        static_cast<std::uint16_t>(slot)});
      }
    }
    const std::int32_t ready = rdy(p, k - 1);
    if (ready == kInf || !timetable::CanBoard(flags[i]) || s_.closed[p]) continue;
    const std::int32_t current = trip == kNone ? kInf : origin + depRow[i];
    if (ready > current) continue;
    // The earliest trip leaving here at or after `ready`, over the service days.
    // Over a window, the first ride leaves within it.
    const std::int32_t before =
        k == 1 && q_.window > 0 ? std::min(current, q_.window + 1) : current;
    const Boarding found = EarliestTrip(net_, s_.slots, pi, i, ready, before);
    if (found.trip != kNone) {
      trip = found.trip;
      slot = found.slot;
      origin = origins[slot];
      board = i;
      arrRow = arrivals + trip * n;
      depRow = departures + trip * n;
    }
  }
}

void Pass::changes(int k) {
  for (const StopIdx p : s_.arrivalList) {
    s_.arrivalMarked[p] = 0;
    const std::int32_t a = arr(p, k);
    for (const Change& c : net_.ChangesFrom(p)) {
      if (s_.closed[c.to]) continue;
      const Seconds d = c.at_least_minimum ? std::max(c.seconds, q_.min_change) : c.seconds;
      const std::int32_t r = a + d;
      if (r < rdy(c.to, k) && r < s_.targetBest[k]) {
        improveReady(c.to, k, r, {p, static_cast<std::uint16_t>(k), d});
      }
    }
  }
  s_.arrivalList.clear();
}

void Pass::iterate(std::int32_t departure) {
  ++stats_.iterations;
  s_.before = s_.targetBest;
  const std::vector<std::int32_t>& before = s_.before;
  for (const StopIdx o : q_.origins) {
    if (o < tt_.stops.size() && !s_.closed[o] && departure < rdy(o, 0)) {
      improveReady(o, 0, departure, {kNone, 0, 0});
    }
  }
  for (int k = 1; k <= rounds_; ++k) {
    s_.readyList.swap(s_.nextReady);
    s_.nextReady.clear();
    if (s_.readyList.empty()) break;
    ++stats_.rounds;
    for (const StopIdx p : s_.readyList) {
      s_.readyMarked[p] = 0;
      QueuePatternsAt(net_, p, q_.modes, s_.queuePos, s_.queued);
    }
    for (const PatternIdx pi : s_.queued) {
      ++stats_.patterns_scanned;
      scan(pi, s_.queuePos[pi], k);
      s_.queuePos[pi] = kNone;
    }
    s_.queued.clear();
    changes(k);
  }
  for (const StopIdx p : s_.nextReady) s_.readyMarked[p] = 0;
  s_.nextReady.clear();
  s_.readyList.clear();

  for (int k = 1; k <= rounds_; ++k) {
    if (s_.targetBest[k] >= before[k] || s_.targetBest[k] >= s_.targetBest[k - 1]) continue;
    for (const StopIdx t : q_.destinations) {
      if (t < tt_.stops.size() && s_.isTarget[t] && arr(t, k) == s_.targetBest[k]) {
        found_.push_back(journeyTo(t, k));
        break;
      }
    }
  }
}

Journey Pass::journeyTo(StopIdx target, int k) const {
  Journey j;
  StopIdx stop = target;
  int round = k;
  while (true) {
    const ArrivalParent& ap = s_.arrivalParent[stop * s_.stride + round];
    const Pattern& pat = tt_.patterns[ap.pattern];
    const std::uint32_t zone = net_.ZoneOf(ap.pattern);
    const std::int64_t origin = base_ + s_.slots.OriginsOf(zone)[ap.slot];
    Ride ride{.trip = tt_.pattern_trips[pat.first_trip + ap.trip],
              .pattern = ap.pattern,
              .board = ap.board,
              .alight = ap.alight,
              .service_day = s_.slots.DaysOf(zone)[ap.slot],
              .departure = origin + tt_.Departure(pat, ap.trip, ap.board),
              .arrival = origin + tt_.Arrival(pat, ap.trip, ap.alight)};
    j.rides.push_back(ride);
    const StopIdx boardStop = tt_.StopsOf(pat)[ap.board];
    const ReadyParent& rp = s_.readyParent[boardStop * s_.stride + round - 1];
    if (rp.from == kNone) break;
    j.transfers.push_back({rp.from, boardStop, rp.seconds});
    stop = rp.from;
    round = rp.round;
  }
  std::reverse(j.rides.begin(), j.rides.end());
  std::reverse(j.transfers.begin(), j.transfers.end());
  j.departure = j.rides.front().departure;
  j.arrival = j.rides.back().arrival;
  return j;
}

std::vector<Journey> Pass::Go() {
  setUp();
  if (q_.window > 0) {
    CollectDepartures(net_, s_.slots, q_, s_.closed, s_.departures);
    for (const std::int32_t d : s_.departures) iterate(d);
  } else {
    iterate(0);
  }
  tearDown();

  KeepParetoOptimal(found_, q_.window > 0, false);
  return std::move(found_);
}

}  // namespace

std::vector<Journey> Searcher::Run(const Query& query) {
  if (query.by_price && network_.Fares().Known()) {
    return SearchByPrice(network_, *ps_, stats_, query);
  }
  auto journeys = Pass(network_, *s_, stats_, query).Go();
  for (auto& j : journeys) PriceJourney(network_, j);
  return journeys;
}

void PriceJourney(const Network& net, Journey& j) {
  const Timetable& tt = net.tt();
  j.cost = 0;
  j.price.reset();
  bool known = true;
  for (const Ride& r : j.rides) {
    const Pattern& pat = tt.patterns[r.pattern];
    const auto fare =
        net.Fares().Ride(pat.route, tt.StopsOf(pat).subspan(r.board, r.alight - r.board + 1));
    j.cost += fare ? fare->cents : kUnknownFare;
    if (!fare || (j.price && j.price->currency != fare->currency)) known = false;
    if (known) j.price = Price{(j.price ? j.price->cents : 0) + fare->cents, fare->currency};
  }
  if (!known) j.price.reset();
}

bool AnyServiceOn(const Timetable& tt, timetable::Day day) {
  for (timetable::ServiceIdx s = 0; s < tt.services.size(); ++s) {
    if (tt.Runs(s, day)) return true;
  }
  return false;
}

}  // namespace orvanta::journeys
