#pragma once

// Reading GTFS feeds into a timetable.
//
// Files read: agency.txt, stops.txt, routes.txt, trips.txt, stop_times.txt
// (required), calendar.txt and/or calendar_dates.txt (one of them required),
// and, when present, frequencies.txt, transfers.txt, fare_attributes.txt,
// fare_rules.txt, translations.txt (stop names) and feed_info.txt. Other
// files (shapes.txt, ...) are not read.
//
// Problems are told apart as a validator does:
//  - fatal: the feed cannot be used. A required file or a required column
//    of a required file missing, an empty required file, a file that cannot
//    be read, a field or row past the size bounds, no service dates, no
//    agency, or no trip left to run. The error names the file (and line and
//    column where there is one).
//  - skipped: a row (or a trip) that breaks a rule is left out and counted
//    in the Report with its file, line and column: a duplicate id, a
//    reference to an unknown id, a malformed value (a time not H:MM:SS or
//    HH:MM:SS, a date not YYYYMMDD, a bad number), stop times that run
//    backwards (the whole trip is left out), a trip with fewer than two
//    stop times. Optional files that lack a required column are ignored as a
//    whole and counted.

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "internal/gtfs/csv.hpp"
#include "internal/gtfs/report.hpp"
#include "internal/gtfs/source.hpp"
#include "internal/platform/error.hpp"
#include "internal/timetable/builder.hpp"
#include "internal/timetable/timetable.hpp"

namespace orvanta::gtfs {

struct ReadOptions {
  CsvLimits limits;
  // Service days are kept for at most this many days from the earliest
  // date of the feeds (a calendar "until 2099" would otherwise cost a bit
  // per day per service for a lifetime).
  std::uint32_t max_days = 3660;
  // Trips and stop times made from frequencies.txt, over all its rows, at most.
  std::uint64_t max_frequency_trips = 1'000'000;
  std::uint64_t max_frequency_stop_times = 20'000'000;
  // Rows of stop_times.txt kept, at most; a feed with more is refused (the
  // national networks of large countries hold a few tens of millions).
  std::uint64_t max_stop_times = 100'000'000;
};

// The service calendar of one feed, read ahead of the rest so that several
// feeds can share one range of days.
struct FeedCalendar {
  struct Weekly {
    std::string service;
    timetable::Day start = 0;
    timetable::Day end = 0;
    std::uint8_t weekdays = 0;  // bit 0 Monday ... bit 6 Sunday
  };
  struct Exception {
    std::string service;
    timetable::Day day = 0;
    bool added = true;  // exception_type 1; 2 removes the day
  };
  std::vector<Weekly> weekly;
  std::vector<Exception> exceptions;
  // The earliest and latest date named; first > last when none.
  timetable::Day first = 1;
  timetable::Day last = 0;
};

platform::Result<FeedCalendar> ReadCalendar(FeedSource& feed, const ReadOptions& options,
                                            Report& report);

// What one feed added.
struct FeedCounts {
  std::uint64_t agencies = 0, stops = 0, routes = 0, trips = 0, stop_times = 0, transfers = 0,
                fares = 0;
  std::uint64_t renamed_ids = 0;  // ids that got the prefix
  timetable::FeedInfo feed_info;  // empty without feed_info.txt
};

// Reads the rest of the feed into `builder`, whose day range should cover
// the calendar's. Ids already in the builder (from an earlier feed) get
// `prefix` in front of them; ids repeated within the feed are duplicates.
// An empty prefix says that no feed was read into the builder before.
platform::Result<FeedCounts> ReadFeed(FeedSource& feed, const FeedCalendar& calendar,
                                      timetable::Builder& builder, const ReadOptions& options,
                                      Report& report, std::string_view prefix);

}  // namespace orvanta::gtfs
