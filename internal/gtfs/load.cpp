/*
 * Reads several feeds into one timetable in two passes. The first compares fingerprints, marks
 * repeated feeds and reads the calendars, since the builder needs the common day range when it is
 * made. The second reads each remaining feed into that one builder, in the same order, so the ids
 * of earlier feeds are taken before later feeds ask for them. The sources, names, calendars and
 * out.feeds share one index throughout.
 */
#include "internal/gtfs/load.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <memory>

#include "internal/timetable/builder.hpp"

namespace orvanta::gtfs {
namespace {

std::string dateText(timetable::Day d) {
  const auto c = timetable::CivilFromDay(d);
  return fmt::format("{:04}-{:02}-{:02}", c.year, c.month, c.day);
}

}  // namespace

std::vector<std::string> SplitPaths(std::string_view setting) {
  std::vector<std::string> out;
  while (!setting.empty()) {
    const auto comma = setting.find(',');
    std::string_view item = setting.substr(0, comma);
    // Without a comma the rest is emptied by hand: npos + 1 wraps to 0, and substr(0) would give
    // the same text again and loop for ever.
    setting = comma == std::string_view::npos ? std::string_view() : setting.substr(comma + 1);
    while (!item.empty() && (item.front() == ' ' || item.front() == '\t')) item.remove_prefix(1);
    while (!item.empty() && (item.back() == ' ' || item.back() == '\t')) item.remove_suffix(1);
    if (!item.empty()) out.emplace_back(item);
  }
  return out;
}

std::string FeedPrefix(std::string_view path) {
  while (path.size() > 1 && path.back() == '/') path.remove_suffix(1);
  if (const auto slash = path.rfind('/'); slash != std::string_view::npos) {
    path.remove_prefix(slash + 1);
  }
  // "/data/Regional.ZIP/" becomes "Regional:", while a name that is just ".zip" is kept whole. The
  // result ends in a colon even for "/", so it is never empty; FeedReader relies on that to know a
  // later feed.
  if (path.size() > 4) {
    std::string tail(path.substr(path.size() - 4));
    std::transform(tail.begin(), tail.end(), tail.begin(),
                   [](unsigned char ch) { return static_cast<char>(std::tolower(ch)); });
    if (tail == ".zip") path.remove_suffix(4);
  }
  return std::string(path) + ":";
}

platform::Result<LoadedFeeds> LoadFeedSources(std::span<FeedSource* const> sources,
                                              std::span<const std::string> names,
                                              const ReadOptions& options) {
  LoadedFeeds out;
  std::vector<FeedCalendar> calendars(sources.size());
  std::vector<std::string> fingerprints;
  // first after last means that no dates are known yet.
  timetable::Day first = 0, last = -1;
  for (std::size_t i = 0; i < sources.size(); ++i) {
    FeedLoad& load = out.feeds.emplace_back();
    load.name = names[i];
    load.prefix = i == 0 ? std::string() : FeedPrefix(names[i]);
    load.note = sources[i]->note();
    const auto fail = [&](const platform::Error& e) {
      return platform::fail(fmt::format("GTFS feed {}: {}", names[i], e.text()));
    };
    // Fingerprints cost a pass over a folder's files: taken only when there
    // is another feed to compare with.
    if (sources.size() > 1) {
      auto fingerprint = sources[i]->Fingerprint();
      if (!fingerprint) return fail(fingerprint.error());
      if (const auto same = std::find(fingerprints.begin(), fingerprints.end(), *fingerprint);
          same != fingerprints.end()) {
        load.same_as = names[static_cast<std::size_t>(same - fingerprints.begin())];
      }
      // Pushed for a repeated feed too, so that a position in fingerprints is also the position in
      // names.
      fingerprints.push_back(*fingerprint);
    }
    if (!load.same_as.empty()) continue;
    auto cal = ReadCalendar(*sources[i], options, load.report);
    if (!cal) return fail(cal.error());
    calendars[i] = std::move(*cal);
    if (first > last) {
      first = calendars[i].first;
      last = calendars[i].last;
    } else {
      first = std::min(first, calendars[i].first);
      last = std::max(last, calendars[i].last);
    }
  }
  // Both ends count: 1 January to 31 December 2025 is 365 days.
  std::uint32_t days = first > last ? 0 : static_cast<std::uint32_t>(last - first + 1);
  if (days > options.max_days) {
    days = options.max_days;
    for (std::size_t i = 0; i < sources.size(); ++i) {
      // first + days is the first day dropped, so only a feed whose own dates reach it gets the
      // note.
      if (out.feeds[i].same_as.empty() &&
          calendars[i].last >= first + static_cast<timetable::Day>(days)) {
        out.feeds[i].report.Add(
            "calendar: service dates past the kept range (not kept)", {"calendar.txt"},
            fmt::format("days after {} are dropped", dateText(first + days - 1)));
      }
    }
  }

  timetable::Builder builder(first, days);
  for (std::size_t i = 0; i < sources.size(); ++i) {
    FeedLoad& load = out.feeds[i];
    if (!load.same_as.empty()) continue;
    auto counts = ReadFeed(*sources[i], calendars[i], builder, options, load.report, load.prefix);
    if (!counts)
      return platform::fail(fmt::format("GTFS feed {}: {}", names[i], counts.error().text()));
    load.counts = std::move(*counts);
  }
  // The first feed, in the order given, that names a publisher describes the whole timetable.
  for (const FeedLoad& load : out.feeds) {
    if (!load.counts.feed_info.publisher_name.empty()) {
      builder.SetFeedInfo(load.counts.feed_info);
      break;
    }
  }
  out.timetable = std::move(builder).Finish();
  return out;
}

platform::Result<LoadedFeeds> LoadFeeds(std::span<const std::string> paths,
                                        const ReadOptions& options) {
  // Keeps the sources alive during the load. Moving a unique_ptr does not move the source it owns,
  // so the raw pointers stay good.
  std::vector<std::unique_ptr<FeedSource>> owned;
  std::vector<FeedSource*> sources;
  for (const std::string& path : paths) {
    auto source = OpenFeed(path);
    if (!source)
      return platform::fail(fmt::format("GTFS feed {}: {}", path, source.error().text()));
    sources.push_back(source->get());
    owned.push_back(std::move(*source));
  }
  return LoadFeedSources(sources, paths, options);
}

}  // namespace orvanta::gtfs
