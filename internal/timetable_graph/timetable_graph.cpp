/*
 * Turns a Timetable into nodes and edges of a routing graph, and reads the CSV file that assigns
 * stops to towns by hand. Stops are first folded into stations, stations are grouped into towns,
 * and both become nodes; then come the edges between station and town, the rides and the
 * transfers. The steps share vectors indexed by StopIdx and run in a fixed order, because each
 * reads what earlier ones filled: town ids are built from station node ids, and edges need the
 * node pointers. A ride edge stands for a pair of neighbouring calls in a pattern and carries the
 * times of its fastest trip.
 */
#include "internal/timetable_graph/timetable_graph.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <numeric>
#include <unordered_map>
#include <unordered_set>

#include "internal/gtfs/csv.hpp"
#include "internal/gtfs/source.hpp"

namespace orvanta::timetable_graph {
namespace {

using timetable::kNone;
using timetable::StopIdx;

constexpr double kEarthRadius = 6371000.0;
constexpr double kRad = 3.14159265358979323846 / 180.0;
// This speed and kMinWalk equal the defaults of timetable::FinishOptions but are not tied to them:
// other options given to Finish do not change the walks computed here.
constexpr double kWalkSpeed = 1.25;  // m/s
constexpr std::int64_t kMinWalk = 60;

struct Vec {
  double x, y, z;
};

// Takes degrees and gives metres from the Earth's centre. In these coordinates two points on
// either side of the 180th meridian are close together, which raw longitudes would not show.
Vec toVec(double lat, double lon) {
  return {kEarthRadius * std::cos(lat * kRad) * std::cos(lon * kRad),
          kEarthRadius * std::cos(lat * kRad) * std::sin(lon * kRad),
          kEarthRadius * std::sin(lat * kRad)};
}

// Straight-line (chord) distance: the great-circle one to well under a
// metre at town scale.
double chord(const Vec& a, const Vec& b) {
  return std::sqrt((a.x - b.x) * (a.x - b.x) + (a.y - b.y) * (a.y - b.y) +
                   (a.z - b.z) * (a.z - b.z));
}

// Hours are not wrapped at 24, so a call after midnight keeps its service-day time: 90000 becomes
// 25:00:00.
std::string clockText(timetable::Seconds s) {
  return fmt::format("{:02}:{:02}:{:02}", s / 3600, s / 60 % 60, s % 60);
}

// Founding stations of towns in a grid of radius-sized cubes, so that a
// station looks only at the 27 cubes around it.
class SeedGrid {
 public:
  // The cell must be positive and no smaller than the radius later passed to Nearest, or a seed
  // within reach could lie outside the 27 cubes searched.
  explicit SeedGrid(double cell) : cell_(cell) {}

  // The nearest seed within `radius` of v, or kNone.
  std::uint32_t Nearest(const Vec& v, double radius) const {
    std::uint32_t best = kNone;
    double bestD = radius;
    const auto [cx, cy, cz] = cellOf(v);
    for (std::int64_t dx = -1; dx <= 1; ++dx) {
      for (std::int64_t dy = -1; dy <= 1; ++dy) {
        for (std::int64_t dz = -1; dz <= 1; ++dz) {
          const auto it = cells_.find(key(cx + dx, cy + dy, cz + dz));
          if (it == cells_.end()) continue;
          for (const auto& [town, at] : it->second) {
            const double d = chord(v, at);
            // A seed at exactly the radius still counts. At equal distance the lower town index
            // wins, so the result does not depend on the order in which cubes and lists are
            // visited.
            if (d <= bestD && (best == kNone || d < bestD || town < best)) {
              best = town;
              bestD = d;
            }
          }
        }
      }
    }
    return best;
  }

  void Add(std::uint32_t town, const Vec& v) {
    const auto [cx, cy, cz] = cellOf(v);
    cells_[key(cx, cy, cz)].emplace_back(town, v);
  }

 private:
  std::tuple<std::int64_t, std::int64_t, std::int64_t> cellOf(const Vec& v) const {
    // Floor, not a plain cast: a cast rounds towards zero and would make the cell around zero
    // twice as wide as the others on each axis.
    return {static_cast<std::int64_t>(std::floor(v.x / cell_)),
            static_cast<std::int64_t>(std::floor(v.y / cell_)),
            static_cast<std::int64_t>(std::floor(v.z / cell_))};
  }
  static std::uint64_t key(std::int64_t x, std::int64_t y, std::int64_t z) {
    // Cells that share a key only share a list; distances are still checked.
    return static_cast<std::uint64_t>(x) * 73856093u ^ static_cast<std::uint64_t>(y) * 19349663u ^
           static_cast<std::uint64_t>(z) * 83492791u;
  }

  double cell_;
  std::unordered_map<std::uint64_t, std::vector<std::pair<std::uint32_t, Vec>>> cells_;
};

struct Town {
  std::string id;
  std::string name;
  // Stays null, and code stays empty, until addNodes runs.
  const routing::Node* city = nullptr;  // set once the node exists (or was found)
  std::string code;
  // The station whose position the town node takes if one has to be created.
  StopIdx founder = kNone;
};

// Does one conversion: its vectors and counts start empty and are filled by a single Run. It keeps
// references to the timetable, graph and options, so all three must outlive it.
class Adapter {
 public:
  Adapter(const timetable::Timetable& tt, routing::Graph& g, const TownOptions& o)
      : tt_(tt), g_(g), options_(o) {}

  GraphCounts Run() {
    findStations();
    nameStations();
    makeTowns();
    addNodes();
    addRides();
    addTransfers();
    return counts_;
  }

 private:
  bool isStationNode(StopIdx s) const {
    const auto& st = tt_.stops[s];
    return st.parent == kNone && (st.location_type == timetable::LocationType::Stop ||
                                  st.location_type == timetable::LocationType::Station);
  }

  // Stations, their stop times and their main mode.
  void findStations() {
    const std::size_t n = tt_.stops.size();
    stationOf_.assign(n, kNone);
    for (StopIdx s = 0; s < n; ++s) {
      const StopIdx st = tt_.StationOf(s);
      // Stops whose topmost stop is no station node, such as an entrance without a parent, keep
      // kNone, and later steps pass over them.
      if (isStationNode(st)) stationOf_[s] = st;
    }
    for (StopIdx s = 0; s < n; ++s) {
      if (isStationNode(s)) stations_.push_back(s);
    }
    calls_.assign(n, 0);
    std::vector<std::map<std::string_view, std::uint64_t>> modes(n);
    for (const auto& p : tt_.patterns) {
      const std::string_view mode = timetable::ModeName(tt_.routes[p.route].type);
      for (const StopIdx s : tt_.StopsOf(p)) {
        const StopIdx st = stationOf_[s];
        if (st == kNone) continue;
        // Counts trips per call, whatever days they run: a pattern of 10 trips that calls at two
        // platforms of one station adds 20 to it.
        calls_[st] += p.trip_count;
        modes[st][mode] += p.trip_count;
      }
    }
    mode_.assign(n, "train");
    for (const StopIdx st : stations_) {
      std::uint64_t best = 0;
      for (const auto& [m, count] : modes[st]) {
        // The map is in alphabetical order and the test is strict, so a tie goes to the first
        // name: 40 bus and 40 train calls make "bus". A station without calls keeps "train".
        if (count > best) {
          best = count;
          mode_[st] = std::string(m);
        }
      }
    }
  }

  // Finds an id that neither the graph nor an earlier call has taken, and reserves it in used_,
  // since its node may be added much later. If "A" is taken it tries "gtfs:A", then "gtfs:A~2",
  // "gtfs:A~3" and so on.
  std::string freeId(const std::string& id) {
    const auto taken = [&](const std::string& x) {
      return g_.NodesByID(x) != nullptr || used_.contains(x);
    };
    std::string out = id;
    if (taken(out)) out = "gtfs:" + id;
    for (int k = 2; taken(out); ++k) out = fmt::format("gtfs:{}~{}", id, k);
    used_.insert(out);
    return out;
  }

  void nameStations() {
    nodeId_.assign(tt_.stops.size(), {});
    for (const StopIdx st : stations_) {
      nodeId_[st] = freeId(tt_.stops[st].id);
      if (nodeId_[st] != tt_.stops[st].id) ++counts_.renamed_stations;
    }
  }

  // Places each station in one town. Overrides go first and are final; the other stations join the
  // nearest founding station within the radius or found a town of their own.
  void makeTowns() {
    townOf_.assign(tt_.stops.size(), kNone);
    std::unordered_map<std::string, std::uint32_t> byId;
    for (const TownOverride& o : options_.overrides) {
      const StopIdx s = tt_.FindStop(o.stop_id);
      // An override may name a platform; it then moves the whole station.
      const StopIdx st = s == kNone ? kNone : stationOf_[s];
      if (st == kNone) {
        ++counts_.unknown_override_stops;
        continue;
      }
      // Overrides with the same town_id share one town, which takes its name and founder from the
      // first of them.
      auto [it, added] = byId.try_emplace(o.town_id, static_cast<std::uint32_t>(towns_.size()));
      if (added) {
        towns_.push_back({.id = o.town_id,
                          .name = o.town_name.empty() ? o.town_id : o.town_name,
                          .founder = st});
      }
      townOf_[st] = it->second;
    }
    // The rest, busiest first.
    std::vector<StopIdx> order;
    for (const StopIdx st : stations_) {
      if (townOf_[st] == kNone) order.push_back(st);
    }
    // Busy stations come first so that they become the founders and give towns their names. The
    // stable sort leaves equally busy ones in stop order, which keeps the result repeatable.
    std::stable_sort(order.begin(), order.end(),
                     [&](StopIdx a, StopIdx b) { return calls_[a] > calls_[b]; });
    // A radius of zero or less turns grouping off, and each remaining station gets its own town.
    // The cell size of at least 1 keeps cellOf from dividing by zero.
    const double radius = std::max(options_.radius_m, 0.0);
    SeedGrid grid(std::max(radius, 1.0));
    for (const StopIdx st : order) {
      const Vec v = toVec(tt_.stops[st].lat, tt_.stops[st].lon);
      std::uint32_t town = radius > 0 ? grid.Nearest(v, radius) : kNone;
      if (town == kNone) {
        town = static_cast<std::uint32_t>(towns_.size());
        towns_.push_back({.id = "town:" + nodeId_[st], .name = tt_.stops[st].name, .founder = st});
        // Only founders enter the grid, so towns do not grow by chaining. With a radius of 1000 m
        // and stations at 0, 800 and 1600 m on a line, the first being busiest and the last least
        // busy, the second joins the first and the third founds a new town. Override towns are not
        // entered, so they gain no stations by distance.
        grid.Add(town, v);
      }
      townOf_[st] = town;
    }
  }

  void addNodes() {
    for (Town& t : towns_) {
      const routing::Node* existing = g_.NodesByID(t.id);
      // A city already in the graph under this id is reused, which links the stations to it. A
      // node of another type with that id is left alone, and the town gets a fresh id from freeId.
      if (existing != nullptr && existing->Type == routing::NodeTypeCity) {
        t.city = existing;
        t.code = existing->CityCode.empty() ? existing->ID : existing->CityCode;
        continue;
      }
      const auto& f = tt_.stops[t.founder];
      const std::string id = freeId(t.id);
      t.code = id;
      t.city = g_.AddNode({.ID = id,
                           .Type = routing::NodeTypeCity,
                           .Name = t.name,
                           .CityCode = id,
                           .Position = routing::GeoPoint{f.lat, f.lon}});
      ++counts_.towns;
    }
    node_.assign(tt_.stops.size(), nullptr);
    for (const StopIdx st : stations_) {
      const auto& s = tt_.stops[st];
      const Town& t = towns_[townOf_[st]];
      node_[st] = g_.AddNode({.ID = nodeId_[st],
                              .Type = routing::NodeTypeStation,
                              .Name = s.name,
                              .CityCode = t.code,
                              .Position = routing::GeoPoint{s.lat, s.lon}});
      ++counts_.stations;
      const bool air = mode_[st] == "plane";
      const std::int64_t d = air ? routing::AirportToCity : routing::CityToStation;
      // One edge each way, so a journey can enter and leave the town through this station.
      for (const auto& [from, to] : {std::pair{node_[st], t.city}, std::pair{t.city, node_[st]}}) {
        g_.AddEdge({.From = from,
                    .To = to,
                    .Kind = routing::EdgeKindSynthetic,
                    .Duration = d,
                    .Transport = mode_[st],
                    .TransportType = mode_[st],
                    .IsTransfer = true,
                    .Synthetic = true});
        ++counts_.city_edges;
      }
    }
  }

  // The lowest Fares v1 price for a ride on a route between two stops, or 0.
  std::int64_t fare(timetable::RouteIdx route, StopIdx from, StopIdx to) const {
    const timetable::ZoneIdx zf = tt_.stops[from].zone, zt = tt_.stops[to].zone;
    double best = -1;
    for (const std::vector<std::uint32_t>* rules : {&rulesAny_, rulesFor(route)}) {
      if (rules == nullptr) continue;
      for (const std::uint32_t i : *rules) {
        const auto& r = tt_.fare_rules[i];
        if ((r.origin != kNone && r.origin != zf) ||
            (r.destination != kNone && r.destination != zt) ||
            (r.contains != kNone && r.contains != zf && r.contains != zt)) {
          continue;
        }
        const double price = tt_.fares[r.fare].price;
        if (best < 0 || price < best) best = price;
      }
    }
    return best < 0 ? 0 : static_cast<std::int64_t>(std::llround(best));
  }
  const std::vector<std::uint32_t>* rulesFor(timetable::RouteIdx route) const {
    const auto it = rulesByRoute_.find(route);
    return it == rulesByRoute_.end() ? nullptr : &it->second;
  }

  // Adds the edge unless one with the same ends, duration, mode, cost, clock times and transfer
  // mark was added through here before. False also covers an edge the graph turned down, so
  // callers count only edges really added.
  bool addOnce(routing::Edge e) {
    const std::string key = fmt::format("{}|{}|{}|{}|{}|{}|{}|{}", static_cast<const void*>(e.From),
                                        static_cast<const void*>(e.To), e.Duration, e.Transport,
                                        e.Cost, e.Departure, e.Arrival, e.IsTransfer);
    if (!edgeKeys_.insert(key).second) return false;
    return g_.AddEdge(std::move(e)) != nullptr;
  }

  void addRides() {
    // The rules must be sorted into these lists before the pattern loop, because fare() reads
    // nothing else to find them.
    for (std::uint32_t i = 0; i < tt_.fare_rules.size(); ++i) {
      const auto route = tt_.fare_rules[i].route;
      (route == kNone ? rulesAny_ : rulesByRoute_[route]).push_back(i);
    }
    std::vector<std::uint32_t> used;
    for (const auto& p : tt_.patterns) {
      const auto stops = tt_.StopsOf(p);
      const auto flags = tt_.FlagsOf(p);
      used.clear();
      for (std::uint32_t i = 0; i < p.stop_count; ++i) {
        // A call where one can neither board nor leave is dropped and its neighbours are joined:
        // A, B, C with such a B gives the ride A to C.
        if ((timetable::CanBoard(flags[i]) || timetable::CanAlight(flags[i])) &&
            stationOf_[stops[i]] != kNone) {
          used.push_back(i);
        }
      }
      const std::string mode(timetable::ModeName(tt_.routes[p.route].type));
      for (std::size_t k = 0; k + 1 < used.size(); ++k) {
        const std::uint32_t i = used[k], j = used[k + 1];
        const StopIdx a = stationOf_[stops[i]], b = stationOf_[stops[j]];
        // Two calls in a row at one station, such as at two platforms, would make an edge from a
        // node to itself.
        if (a == b) continue;
        std::uint32_t fastest = 0;
        for (std::uint32_t t = 1; t < p.trip_count; ++t) {
          // With trips 08:00-09:00 and 10:00-10:50 the second wins, 3000 s against 3600 s, and the
          // edge shows 10:00:00 and 10:50:00. On a tie the earlier trip in the pattern stays.
          if (tt_.Arrival(p, t, j) - tt_.Departure(p, t, i) <
              tt_.Arrival(p, fastest, j) - tt_.Departure(p, fastest, i)) {
            fastest = t;
          }
        }
        const timetable::Seconds dep = tt_.Departure(p, fastest, i);
        const timetable::Seconds arr = tt_.Arrival(p, fastest, j);
        if (addOnce({.From = node_[a],
                     .To = node_[b],
                     .Kind = routing::EdgeKindReal,
                     .Duration = arr - dep,
                     .Transport = mode,
                     .TransportType = mode,
                     .Departure = clockText(dep),
                     .Arrival = clockText(arr),
                     .Cost = fare(p.route, stops[i], stops[j])})) {
          ++counts_.ride_edges;
        }
      }
    }
  }

  void addTransfers() {
    std::vector<std::pair<StopIdx, StopIdx>> order;
    std::map<std::pair<StopIdx, StopIdx>, std::int64_t> best;
    for (const auto& t : tt_.transfers) {
      if (t.type == timetable::TransferType::NotPossible) continue;
      // Both stops of a rule must be valid indices, as they are used unchecked. Rules between
      // platforms of one station are dropped here, since both ends fall on the same node.
      const StopIdx a = stationOf_[t.from], b = stationOf_[t.to];
      if (a == kNone || b == kNone || a == b) continue;
      std::int64_t d = t.min_transfer_time;
      if (d < 0) {
        const double m = chord(toVec(tt_.stops[t.from].lat, tt_.stops[t.from].lon),
                               toVec(tt_.stops[t.to].lat, tt_.stops[t.to].lon));
        // Without a given time the walk is measured between the stops the rule names, not their
        // stations: 200 m takes 160 s, and 50 m takes the minimum of 60 s instead of 40 s.
        d = std::max<std::int64_t>(kMinWalk, static_cast<std::int64_t>(std::ceil(m / kWalkSpeed)));
      }
      // Several rules can fall on one pair of stations; the shortest time is kept. The separate
      // order list makes edges appear in the order of the rules, not in the map's order.
      const auto [it, added] = best.try_emplace({a, b}, d);
      if (added) {
        order.emplace_back(a, b);
      } else {
        it->second = std::min(it->second, d);
      }
    }
    for (const auto& ab : order) {
      if (addOnce({.From = node_[ab.first],
                   .To = node_[ab.second],
                   .Kind = routing::EdgeKindSynthetic,
                   .Duration = best[ab],
                   .Transport = "walk",
                   .IsTransfer = true,
                   .Synthetic = true})) {
        ++counts_.transfer_edges;
      }
    }
  }

  const timetable::Timetable& tt_;
  routing::Graph& g_;
  const TownOptions& options_;
  GraphCounts counts_;

  std::vector<StopIdx> stations_;
  std::vector<StopIdx> stationOf_;  // per stop: its station node's stop, or kNone
  // Filled only at station entries; calls at platforms are added to their station.
  std::vector<std::uint64_t> calls_;
  std::vector<std::string> mode_;
  std::vector<std::string> nodeId_;
  std::unordered_set<std::string> used_;
  std::vector<Town> towns_;
  std::vector<std::uint32_t> townOf_;
  // Null for stops that are not station nodes.
  std::vector<const routing::Node*> node_;
  std::vector<std::uint32_t> rulesAny_;
  std::unordered_map<timetable::RouteIdx, std::vector<std::uint32_t>> rulesByRoute_;
  std::unordered_set<std::string> edgeKeys_;
};

}  // namespace

GraphCounts AddToGraph(const timetable::Timetable& tt, routing::Graph& graph,
                       const TownOptions& options) {
  return Adapter(tt, graph, options).Run();
}

// Reads the whole file or fails: one bad row rejects it, so no partial list of overrides is
// returned.
platform::Result<std::vector<TownOverride>> ReadTownOverrides(const std::string& path) {
  auto in = gtfs::OpenFile(path);
  if (!in) return platform::fail(in.error());
  std::vector<TownOverride> out;
  gtfs::Report report;
  int stop = -1, town = -1, name = -1;
  std::string error;
  std::unordered_set<std::string> seen;
  auto s = gtfs::ReadCsv(
      **in, path, {}, report,
      [&](const gtfs::CsvHeader& h) -> platform::Status {
        stop = h.Find("stop_id");
        town = h.Find("town_id");
        name = h.Find("town_name");
        // Only these two columns are required. An empty town_name is accepted, and makeTowns then
        // uses the town id as the name.
        for (const auto& [col, label] : {std::pair{stop, "stop_id"}, std::pair{town, "town_id"}}) {
          if (col == gtfs::CsvHeader::kAbsent) {
            return platform::fail(
                fmt::format("{}: the required column {} is missing", path, label));
          }
        }
        return {};
      },
      [&](const gtfs::CsvRow& r) {
        // The first error is kept and later rows are skipped, so the message points at the
        // earliest bad row.
        if (!error.empty()) return;
        const std::string_view col = r[stop].empty() ? "stop_id" : r[town].empty() ? "town_id" : "";
        if (!col.empty()) {
          error = fmt::format("{}: {} is empty", gtfs::Describe({path, r.line(), col}), col);
          return;
        }
        // A stop may appear once, as it can belong to one town only, while a town_id may repeat:
        // that is how several stations are put together.
        if (!seen.emplace(r[stop]).second) {
          error = fmt::format("{}: {} is listed twice", gtfs::Describe({path, r.line(), "stop_id"}),
                              gtfs::Quoted(r[stop]));
          return;
        }
        out.push_back({std::string(r[stop]), std::string(r[town]), std::string(r[name])});
      });
  if (!s) return platform::fail(s.error());
  if (!error.empty()) return platform::fail(error);
  // Problems that the CSV reader only notes in the report count as failures here too, and the
  // first one becomes the message.
  if (report.Total() > 0) return platform::fail(report.Lines().front());
  return out;
}

}  // namespace orvanta::timetable_graph
