/*
 * Answers a journey search between two places. The handler validates the parameters one by one,
 * returning at the first bad one, and turns them into a query in stop indices, Unix time and
 * seconds. A borrowed searcher runs the query; the result is then sorted, cut to the maximum and
 * written as JSON, one leg after another. An empty result is not an error: it carries a reason
 * instead.
 */
#include <algorithm>
#include <string>
#include <vector>

#include "cmd/api/v2/handlers.hpp"
#include "cmd/api/v2/json_parts.hpp"
#include "cmd/api/v2/params.hpp"
#include "cmd/api/v2/problem.hpp"
#include "internal/platform/http/forms.hpp"

namespace orvanta::api::v2 {
namespace {

using journeys::Journey;
namespace json = platform::json;

// At most this many journeys in one answer.
constexpr std::size_t kMaxJourneys = 100;
// The highest max_transfers a client may ask for; the default of 4 in the handler has to stay
// within it.
constexpr int kMaxTransfers = 8;

void writeRide(json::Writer& w, const Service& s, const journeys::Ride& ride) {
  const auto& tt = *s.tt;
  const auto& pat = tt.patterns[ride.pattern];
  const auto& trip = tt.trips[ride.trip];
  const auto& route = tt.routes[pat.route];
  const auto stops = tt.StopsOf(pat);
  // Timetable times are offsets from the service day's origin in the pattern's zone, whereas
  // ride.departure and ride.arrival are already absolute. Only the stops in between need the
  // origin added.
  const std::int64_t origin =
      s.net->Zones()[s.net->ZoneOf(ride.pattern)].ServiceDayOrigin(ride.service_day);
  w.begin_object();
  w.member("type", "ride");
  w.member("mode", timetable::ModeName(route.type));
  w.key("route");
  WriteRoute(w, route);
  w.member("trip_id", trip.id);
  w.member("headsign", trip.headsign.empty() ? tt.stops[stops.back()].name : trip.headsign);
  w.key("from");
  WriteStop(w, tt, stops[ride.board]);
  w.key("to");
  WriteStop(w, tt, stops[ride.alight]);
  w.key("departure");
  WriteTime(w, s, ride.departure);
  w.key("arrival");
  WriteTime(w, s, ride.arrival);
  w.key("stops");
  w.begin_array();
  // Boarding and alighting stops are excluded, since "from" and "to" hold them. Boarding at 2 and
  // alighting at 5 lists positions 3 and 4; neighbouring positions give an empty array.
  for (std::uint32_t i = ride.board + 1; i < ride.alight; ++i) {
    const auto& stop = tt.stops[stops[i]];
    w.begin_object();
    w.member("id", stop.id);
    w.member("name", stop.name);
    w.key("arrival");
    WriteTime(w, s, origin + tt.Arrival(pat, trip.index_in_pattern, i));
    w.key("departure");
    WriteTime(w, s, origin + tt.Departure(pat, trip.index_in_pattern, i));
    w.end_object();
  }
  w.end_array();
  w.end_object();
}

void writeJourney(json::Writer& w, const Service& s, const Journey& j) {
  w.begin_object();
  w.key("departure");
  WriteTime(w, s, j.departure);
  w.key("arrival");
  WriteTime(w, s, j.arrival);
  w.member("duration", j.arrival - j.departure);
  w.member("transfers", j.Transfers());
  w.key("price");
  // Price and currency are both null when no price is known, so a client never sees one without
  // the other. The amount is kept in cents: 1250 is written as 12.5.
  if (j.price) {
    w.number(static_cast<double>(j.price->cents) / 100);
  } else {
    w.null_value();
  }
  w.key("currency");
  if (j.price) {
    w.string(s.net->Fares().Currency(j.price->currency));
  } else {
    w.null_value();
  }
  w.key("legs");
  w.begin_array();
  for (std::size_t i = 0; i < j.rides.size(); ++i) {
    if (i > 0) {
      // transfers[i - 1] joins ride i - 1 to ride i, so three rides need two transfers, and the
      // legs alternate ride, transfer, ride, transfer, ride.
      const auto& t = j.transfers[i - 1];
      w.begin_object();
      w.member("type", "transfer");
      w.key("from");
      WriteStop(w, *s.tt, t.from);
      w.key("to");
      WriteStop(w, *s.tt, t.to);
      w.member("duration", t.seconds);
      w.end_object();
    }
    writeRide(w, s, j.rides[i]);
  }
  w.end_array();
  w.end_object();
}

// The modes of a comma-separated list; false for a name no route type has.
bool parseModes(std::string_view list, std::uint32_t& modes) {
  // Each name adds its bit, so repeats do no harm: "train,bus,train" equals "train,bus". A
  // trailing comma leaves an empty rest and is accepted, while an empty list sets no bit and is
  // refused.
  modes = 0;
  while (!list.empty()) {
    const auto comma = list.find(',');
    const auto name = list.substr(0, comma);
    const std::uint32_t bit = journeys::ModeBitOf(name);
    if (!bit) return false;
    modes |= bit;
    list = comma == std::string_view::npos ? std::string_view() : list.substr(comma + 1);
  }
  return modes != 0;
}

void sortJourneys(std::vector<Journey>& js, std::string_view by) {
  const auto key = [&](const Journey& j) -> std::int64_t {
    if (by == "duration") return j.arrival - j.departure;
    if (by == "transfers") return j.Transfers();
    // Uses cost, not the optional price, so every journey has a key to compare.
    if (by == "price") return j.cost;
    return j.departure;
  };
  // Stable, so journeys with equal keys keep the order the search returned them in.
  std::stable_sort(js.begin(), js.end(),
                   [&](const Journey& a, const Journey& b) { return key(a) < key(b); });
}

}  // namespace

void Journeys(HandlerContext& hc, ResponseWriter& w, const Request& r) {
  Params p{r, w};
  if (!p.Get()) return;
  const Service* s = ServiceOr503(hc, w);
  if (!s) return;
  const Place *from = nullptr, *to = nullptr;
  std::int32_t day = 0, time = 0;
  std::int64_t window = 0, maxTransfers = 4;
  if (!p.Place(*s, "from", from) || !p.Place(*s, "to", to)) return;
  // Compares the looked-up places, not the text of the two parameters, so different spellings that
  // resolve to one place are caught too.
  if (from == to) return WriteProblem(w, 400, "from and to are the same place", "to");
  if (!p.Date(*s, "date", false, day) || !p.Time(*s, "time", false, time)) return;
  if (!p.Int("window_minutes", 0, 24 * 60, window)) return;
  if (!p.Int("max_transfers", 0, kMaxTransfers, maxTransfers)) return;
  // All bits set means no restriction, which holds when the parameter is absent. A parameter that
  // is present must parse, or the request fails.
  std::uint32_t modes = ~0u;
  if (const auto m = r.query("modes"); m && !parseModes(*m, modes)) {
    return WriteProblem(w, 400,
                        "modes must be a comma-separated list of train, bus, plane, tram, "
                        "subway, ferry, cable_tram, aerial_lift, funicular, monorail, other",
                        "modes");
  }
  const std::string sort = r.query("sort").value_or("departure");
  if (sort != "departure" && sort != "duration" && sort != "transfers" && sort != "price") {
    return WriteProblem(w, 400, "sort must be departure, duration, transfers or price", "sort");
  }

  std::vector<timetable::StopIdx> closed;
  if (s->closed_station_ids) {
    for (const auto& id : s->closed_station_ids()) {
      // A closed ID the timetable does not know is skipped, as there is no stop to exclude.
      if (const auto stop = s->tt->FindStop(id); stop != timetable::kNone) closed.push_back(stop);
    }
  }
  const journeys::Query q{.origins = from->stops,
                          .destinations = to->stops,
                          .depart_at = s->Zone().LocalToUnix(day, time),
                          .window = static_cast<std::int32_t>(window * 60),
                          .max_transfers = static_cast<int>(maxTransfers),
                          .min_change = s->min_change,
                          .closed_stations = closed,
                          .modes = modes,
                          .by_price = sort == "price"};
  std::vector<Journey> found;
  {
    // The block ends the searcher handle's lifetime before sorting and encoding, which do not need
    // it.
    auto searcher = s->searchers->Acquire();
    found = searcher->Run(q);
  }
  sortJourneys(found, sort);
  // Cutting after the sort keeps the first journeys in the order the client asked for, not in
  // search order.
  if (found.size() > kMaxJourneys) found.resize(kMaxJourneys);

  json::Writer jw;
  jw.begin_object();
  jw.key("journeys");
  jw.begin_array();
  for (const auto& j : found) writeJourney(jw, *s, j);
  jw.end_array();
  jw.key("reason");
  if (!found.empty()) {
    jw.null_value();
  } else if (!journeys::AnyServiceOn(*s->tt, day)) {
    jw.string("no service on that date");
  } else {
    jw.string("no connection within the transfer limit");
  }
  jw.end_object();
  if (jw.failed()) return WriteProblem(w, 500, "failed to encode the journeys");
  platform::http::WriteJSON(w, jw.str());
}

}  // namespace orvanta::api::v2
