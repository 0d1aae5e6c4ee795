/*
 * Builds the timetable from the configured feeds and writes its stations and rides into the route
 * graph at start-up. The settings and town overrides are checked first, then the feeds are loaded,
 * and the graph is touched only when both have succeeded, so an error returned from here leaves
 * the graph as it was. The log gets a summary for each feed and then the totals.
 */
#include "cmd/api/gtfs_wiring.hpp"

#include <fmt/format.h>

#include <chrono>

#include "internal/gtfs/load.hpp"
#include "internal/platform/log.hpp"
#include "internal/platform/settings.hpp"
#include "internal/timetable_graph/timetable_graph.hpp"

namespace orvanta::api {
namespace {

void logFeed(const gtfs::FeedLoad& f) {
  // A duplicate feed gets this one line and no counts, because it was not read.
  if (!f.same_as.empty()) {
    platform::log_line(
        fmt::format("GTFS feed {}: the same as {}; not read again", f.name, f.same_as));
    return;
  }
  if (!f.note.empty()) platform::log_line(fmt::format("GTFS feed {}: {}", f.name, f.note));
  const auto& c = f.counts;
  std::string renamed;
  // When no id clashed, renamed stays empty and the summary line simply ends after the fares.
  if (c.renamed_ids > 0) {
    renamed = fmt::format("; {} ids already used by an earlier feed got the prefix {}",
                          c.renamed_ids, f.prefix);
  }
  platform::log_line(fmt::format(
      "GTFS feed {}: {} agencies, {} stops, {} routes, {} trips, {} stop times, {} transfers, "
      "{} fares{}",
      f.name, c.agencies, c.stops, c.routes, c.trips, c.stop_times, c.transfers, c.fares, renamed));
  if (f.report.Total() == 0) return;
  platform::log_line(
      fmt::format("GTFS feed {}: {} problems skipped or repaired:", f.name, f.report.Total()));
  for (const std::string& line : f.report.Lines()) {
    platform::log_line(fmt::format("GTFS feed {}:   {}", f.name, line));
  }
}

}  // namespace

platform::Result<std::shared_ptr<const timetable::Timetable>> initTimetable(routing::Graph& graph) {
  const auto paths = gtfs::SplitPaths(platform::env_or("ORVANTA_GTFS", ""));
  // Having no feeds is a success that holds a null pointer, so callers test the pointer as well as
  // the result. The other GTFS settings are not looked at in that case.
  if (paths.empty()) return nullptr;
  auto radius = platform::env_positive_int("ORVANTA_GTFS_TOWN_RADIUS_M", 5000);
  if (!radius) return platform::fail(radius.error());
  timetable_graph::TownOptions towns{.radius_m = static_cast<double>(*radius)};
  // Read before the feeds, so an unusable overrides file stops the start-up before any feed is
  // loaded.
  if (const std::string file = platform::env_or("ORVANTA_GTFS_TOWNS", ""); !file.empty()) {
    auto overrides = timetable_graph::ReadTownOverrides(file);
    if (!overrides) return platform::fail("ORVANTA_GTFS_TOWNS: " + overrides.error().text());
    towns.overrides = std::move(*overrides);
  }

  // The measured time covers both the feed load and the graph step, with the per-feed logging
  // between them.
  const auto start = std::chrono::steady_clock::now();
  auto loaded = gtfs::LoadFeeds(paths);
  if (!loaded) return platform::fail(loaded.error());
  for (const auto& f : loaded->feeds) logFeed(f);
  // Has to run before the return below, which moves the timetable out of loaded.
  const auto g = timetable_graph::AddToGraph(loaded->timetable, graph, towns);
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                      std::chrono::steady_clock::now() - start)
                      .count();
  platform::log_line(fmt::format(
      "GTFS: {} stations in {} new towns, {} ride edges, {} transfer edges, {} station-town "
      "edges added to the route graph in {} ms",
      g.stations, g.towns, g.ride_edges, g.transfer_edges, g.city_edges, ms));
  if (g.renamed_stations > 0) {
    platform::log_line(
        fmt::format("GTFS: {} station IDs were already in the graph and got the prefix gtfs:",
                    g.renamed_stations));
  }
  if (g.unknown_override_stops > 0) {
    platform::log_line(fmt::format("GTFS: {} rows of ORVANTA_GTFS_TOWNS name no station",
                                   g.unknown_override_stops));
  }
  return std::make_shared<const timetable::Timetable>(std::move(loaded->timetable));
}

}  // namespace orvanta::api
