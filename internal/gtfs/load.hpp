#pragma once

// Loading one or more GTFS feeds into one timetable.
//
// Feeds are read in the order given. The first feed's ids are kept as they
// are; an id of a later feed that an earlier feed already uses (per kind:
// stops, routes, trips, services, agencies, fares, zones) is given the prefix
// "<name>:", where <name> is the later feed's file or folder name without a
// ".zip" ending ("regional.zip" -> "regional:"). A feed whose content equals
// one read before (the same file twice, or a copy) is not read again.
//
// All feeds share one range of service days: from the earliest date any
// calendar names, at most ReadOptions::max_days long.

#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "internal/gtfs/reader.hpp"
#include "internal/gtfs/report.hpp"
#include "internal/gtfs/source.hpp"
#include "internal/platform/error.hpp"
#include "internal/timetable/timetable.hpp"

namespace orvanta::gtfs {

struct FeedLoad {
  std::string name;     // the path, as given
  std::string prefix;   // put before this feed's ids that collided
  std::string note;     // how the feed was found, when worth saying
  std::string same_as;  // non-empty: equal to that earlier feed, so not read
  FeedCounts counts;
  Report report;
};

struct LoadedFeeds {
  timetable::Timetable timetable;
  std::vector<FeedLoad> feeds;
};

// The feeds at these paths (each a .zip file or a folder). A fatal problem in
// any feed is the error: "GTFS feed <path>: <file> line <n>, column <c>: <what>".
platform::Result<LoadedFeeds> LoadFeeds(std::span<const std::string> paths,
                                        const ReadOptions& options = {});

// The same over sources already open; `names` stand for them in messages
// and give the prefixes.
platform::Result<LoadedFeeds> LoadFeedSources(std::span<FeedSource* const> sources,
                                              std::span<const std::string> names,
                                              const ReadOptions& options = {});

// The paths of a comma-separated setting, spaces around them trimmed,
// empty items dropped.
std::vector<std::string> SplitPaths(std::string_view setting);

// "<name>:" for a feed path.
std::string FeedPrefix(std::string_view path);

}  // namespace orvanta::gtfs
