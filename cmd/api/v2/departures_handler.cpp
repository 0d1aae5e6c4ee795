/*
 * Lists the next departures from one station or stop. The handler resolves the place and the local
 * date and time, checks whether the station is closed, and has the timetable expanded into
 * absolute departure times, which it then writes as JSON. Trips are stored as offsets from a
 * service day's origin, so each one is tried on several days around the requested moment.
 */
#include <fmt/format.h>

#include <algorithm>
#include <tuple>
#include <vector>

#include "cmd/api/v2/handlers.hpp"
#include "cmd/api/v2/json_parts.hpp"
#include "cmd/api/v2/params.hpp"
#include "cmd/api/v2/problem.hpp"
#include "internal/platform/http/forms.hpp"

namespace orvanta::api::v2 {
namespace {

struct Departure {
  std::int64_t time;
  timetable::TripIdx trip;
  timetable::StopIdx stop;
  // Ties in time are broken by trip index, so the order does not depend on how stops and patterns
  // were visited.
  friend bool operator<(const Departure& a, const Departure& b) {
    return std::tie(a.time, a.trip) < std::tie(b.time, b.trip);
  }
};

// Departures from the stops at or after `from`, over the service days that
// can still run then, the first `limit` of them.
std::vector<Departure> nextDepartures(const Service& s,
                                      const std::vector<timetable::StopIdx>& stops,
                                      std::int64_t from, std::size_t limit) {
  const auto& tt = *s.tt;
  std::vector<Departure> out;
  // Rounds the latest timetable time up to whole days, because a trip of an earlier service day
  // may still be running. With a MaxTime of 93600 (26 hours) this is 179999 / 86400 = 2, so the
  // days tried run from two days ago to tomorrow.
  const std::int32_t back = (s.net->MaxTime() + 86399) / 86400;
  for (const auto stop : stops) {
    for (const auto pi : tt.PatternsAt(stop)) {
      const auto& pat = tt.patterns[pi];
      const auto& zone = s.net->Zones()[s.net->ZoneOf(pi)];
      const auto seq = tt.StopsOf(pat);
      // The last stop of a pattern is left out, as no trip departs from it. The loop goes on after
      // a match because a pattern may call at the same stop twice.
      for (std::uint32_t i = 0; i + 1 < pat.stop_count; ++i) {
        if (seq[i] != stop || !timetable::CanBoard(tt.FlagsOf(pat)[i])) continue;
        const timetable::Day today = zone.LocalDay(from);
        for (timetable::Day d = today - back; d <= today + 1; ++d) {
          // The origin comes from the pattern's own zone, which need not be the zone the answer is
          // written in.
          const std::int64_t origin = zone.ServiceDayOrigin(d);
          for (std::uint32_t t = 0; t < pat.trip_count; ++t) {
            const std::int64_t dep = origin + tt.Departure(pat, t, i);
            if (dep < from || !tt.Runs(s.net->TripService(pat, t), d)) continue;
            out.push_back({dep, tt.pattern_trips[pat.first_trip + t], stop});
          }
        }
      }
    }
  }
  // Candidates arrive grouped by stop, pattern and day, not by time, so the limit can be applied
  // only after sorting them all.
  std::sort(out.begin(), out.end());
  if (out.size() > limit) out.resize(limit);
  return out;
}

}  // namespace

void Departures(HandlerContext& hc, ResponseWriter& w, const Request& r) {
  Params p{r, w};
  if (!p.Get()) return;
  const Service* s = ServiceOr503(hc, w);
  if (!s) return;
  const auto pieces = r.path_pieces();
  if (pieces.size() != 5 || pieces[4] != "departures" || pieces[3].empty()) {
    return WriteProblem(w, 404, "no such resource; try /v2/stations/{id}/departures");
  }
  const Place* place = s->places.Find(pieces[3]);
  // Towns are refused like unknown IDs: this resource covers single stations and stops.
  if (!place || place->kind == Place::Kind::Town) {
    return WriteProblem(w, 404, fmt::format("no station or stop has the ID \"{}\"", pieces[3]));
  }
  std::int32_t day = 0, time = 0;
  std::int64_t limit = 10;
  if (!p.Date(*s, "date", true, day) || !p.Time(*s, "time", true, time)) return;
  if (!p.Int("limit", 1, 100, limit)) return;

  bool closed = false;
  if (s->closed_station_ids) {
    const auto self = s->tt->FindStop(place->id);
    const auto station = s->tt->StationOf(self);
    for (const auto& id : s->closed_station_ids()) {
      const auto stop = s->tt->FindStop(id);
      // A place is closed when the closed list names either itself or the station it belongs to,
      // so a platform follows its station.
      closed = closed || stop == station || stop == self;
    }
  }
  // A closed station is still a normal answer, with "closed" true and an empty list.
  const auto list = closed ? std::vector<Departure>{}
                           : nextDepartures(*s, place->stops, s->Zone().LocalToUnix(day, time),
                                            static_cast<std::size_t>(limit));

  const auto& tt = *s->tt;
  platform::json::Writer jw;
  jw.begin_object();
  jw.key("station");
  jw.begin_object();
  jw.member("id", place->id);
  jw.member("name", place->name);
  jw.member("lat", place->lat);
  jw.member("lon", place->lon);
  jw.end_object();
  jw.member("closed", closed);
  jw.key("departures");
  jw.begin_array();
  for (const auto& d : list) {
    const auto& trip = tt.trips[d.trip];
    const auto& route = tt.routes[trip.route];
    const auto& pat = tt.patterns[trip.pattern];
    jw.begin_object();
    jw.key("departure");
    WriteTime(jw, *s, d.time);
    jw.member("mode", timetable::ModeName(route.type));
    jw.key("route");
    WriteRoute(jw, route);
    jw.member("trip_id", trip.id);
    // Without a headsign the name of the pattern's last stop stands in.
    jw.member("headsign",
              trip.headsign.empty() ? tt.stops[tt.StopsOf(pat).back()].name : trip.headsign);
    jw.key("platform");
    if (tt.stops[d.stop].platform_code.empty()) {
      jw.null_value();
    } else {
      jw.string(tt.stops[d.stop].platform_code);
    }
    jw.key("stop");
    WriteStop(jw, tt, d.stop);
    jw.end_object();
  }
  jw.end_array();
  jw.end_object();
  if (jw.failed()) return WriteProblem(w, 500, "failed to encode the departures");
  platform::http::WriteJSON(w, jw.str());
}

}  // namespace orvanta::api::v2
