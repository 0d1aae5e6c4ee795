// Fuzz target: the GTFS reader, from bytes to a finished timetable.
//
// An input starting with "PK" is read as a zip archive. Any other input is
// a folder of files: sections separated by NUL bytes become, in order,
// agency.txt, stops.txt, routes.txt, trips.txt, stop_times.txt, calendar.txt,
// calendar_dates.txt, frequencies.txt, transfers.txt, fare_attributes.txt,
// fare_rules.txt, translations.txt and feed_info.txt; a section of exactly
// "-" leaves its file out. Whatever the bytes, the read must end with a
// timetable or an error, and a timetable must keep the model's promises
// (indices in range, no trip overtaking another, times in order).

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <map>
#include <memory>
#include <string>
#include <string_view>

#include "internal/gtfs/load.hpp"

namespace {

using namespace orvanta;

constexpr const char* kFiles[] = {"agency.txt",          "stops.txt",       "routes.txt",
                                  "trips.txt",           "stop_times.txt",  "calendar.txt",
                                  "calendar_dates.txt",  "frequencies.txt", "transfers.txt",
                                  "fare_attributes.txt", "fare_rules.txt",  "translations.txt",
                                  "feed_info.txt"};

void check(bool ok) {
  if (!ok) std::abort();
}

void checkTimetable(const timetable::Timetable& tt) {
  const std::size_t stops = tt.stops.size();
  check(tt.stop_pattern_index.size() == stops + 1 && tt.footpath_index.size() == stops + 1 &&
        tt.child_index.size() == stops + 1);
  for (const auto& s : tt.stops) check(s.parent == timetable::kNone || s.parent < stops);
  for (timetable::StopIdx s = 0; s < stops; ++s) {
    check(tt.StationOf(s) < stops);
    for (const auto p : tt.PatternsAt(s)) check(p < tt.patterns.size());
    for (const auto& f : tt.FootpathsFrom(s)) check(f.from == s && f.to < stops && f.duration >= 0);
  }
  std::size_t times = 0;
  for (const auto& p : tt.patterns) {
    check(p.stop_count >= 2 && p.trip_count >= 1 && p.route < tt.routes.size());
    for (const auto s : tt.StopsOf(p)) check(s < stops);
    for (std::uint32_t t = 0; t < p.trip_count; ++t) {
      check(tt.TripsOf(p)[t] < tt.trips.size());
      for (std::uint32_t s = 0; s < p.stop_count; ++s) {
        check(tt.Arrival(p, t, s) <= tt.Departure(p, t, s));
        if (s > 0) check(tt.Departure(p, t, s - 1) <= tt.Arrival(p, t, s));
        if (t > 0) {
          check(tt.Arrival(p, t - 1, s) <= tt.Arrival(p, t, s));
          check(tt.Departure(p, t - 1, s) <= tt.Departure(p, t, s));
        }
      }
    }
    times += std::size_t{p.stop_count} * p.trip_count;
  }
  check(times == tt.arrivals.size() && times == tt.departures.size());
  for (const auto& t : tt.trips) check(t.service < tt.services.size());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  std::unique_ptr<gtfs::FeedSource> source;
  if (input.starts_with("PK")) {
    auto zip = gtfs::ZipFeedFromMemory(input);
    if (!zip) return 0;
    source = std::move(*zip);
  } else {
    std::map<std::string, std::string, std::less<>> files;
    std::string_view rest = input;
    for (const char* name : kFiles) {
      const auto nul = rest.find('\0');
      const std::string_view section = rest.substr(0, nul);
      if (section != "-") files.emplace(name, section);
      if (nul == std::string_view::npos) break;
      rest.remove_prefix(nul + 1);
    }
    source = gtfs::MemoryFeed(std::move(files));
  }
  gtfs::ReadOptions options;
  options.limits = {.max_field_bytes = 1 << 12, .max_row_bytes = 1 << 14};
  options.max_days = 800;
  options.max_frequency_trips = 2000;
  options.max_frequency_stop_times = 20000;
  options.max_stop_times = 50000;
  gtfs::FeedSource* sources[] = {source.get()};
  const std::string names[] = {"fuzz"};
  auto loaded = gtfs::LoadFeedSources(sources, names, options);
  if (loaded) checkTimetable(loaded->timetable);
  return 0;
}
