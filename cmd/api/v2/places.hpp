#pragma once

// The places a traveller names: towns, stations and stops of the timetable.
// Towns are the route graph's city nodes that the timetable's stations were
// grouped into; stations are parent stations and stops without one; stops
// are the platforms trains call at.

#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "internal/routing/graph.hpp"
#include "internal/timetable/timetable.hpp"

namespace orvanta::api::v2 {

struct Place {
  enum class Kind : std::uint8_t { Town, Station, Stop };
  Kind kind = Kind::Station;
  std::string id;  // town: the city node's ID; station, stop: the stop_id
  std::string name;
  double lat = 0, lon = 0;
  std::vector<std::string> words;         // folded words of the name and its translations
  std::vector<std::string> leads;         // the first of those words of each
  std::vector<timetable::StopIdx> stops;  // the platforms it stands for
  std::uint64_t calls = 0;                // stop times at those platforms
  std::uint32_t town = 0xffffffffu;       // a station's town (an index), if any
};

class Places {
 public:
  Places() = default;
  Places(const timetable::Timetable& tt, const routing::Graph& graph);

  // By ID: a town's, a station's or a stop's; null when unknown.
  const Place* Find(std::string_view id) const;

  // Towns and stations whose words start with every word of the query
  // (ignoring case and diacritics), best first: names that begin with the
  // query's first word before the rest, then busier first, a town before its
  // stations; at most `limit`.
  std::vector<const Place*> Search(std::string_view query, std::size_t limit) const;

  const std::vector<Place>& All() const { return places_; }

 private:
  void buildIndex();

  std::vector<Place> places_;
  std::unordered_map<std::string, std::uint32_t> byId_;
  // Every (word, place) of towns and stations, by word: a query word's
  // places are one range.
  std::vector<std::pair<std::string, std::uint32_t>> index_;
};

// Lower-case, without diacritics: "Ёлка Świnoujście" -> "елка swinoujscie".
std::string Fold(std::string_view text);

}  // namespace orvanta::api::v2
