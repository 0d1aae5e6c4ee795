#pragma once

#include <cstdint>
#include <string>
#include <unordered_map>
#include <vector>

#include "internal/platform/json/writer.hpp"

namespace orvanta::storage {

// Default minimum connection time in seconds, used when a search asks for
// none (a value below 1).
inline constexpr std::int64_t DefaultMCT = 1800;

// One neighbouring station of a station or city. Source is "manual" for
// entries written by hand and "geo" for entries derived from the route graph.
struct StationNeighbor {
  std::string StationID;
  std::string Name;
  std::string CityCode;
  std::string Source;
  bool IsExcluded = false;

  friend bool operator==(const StationNeighbor&, const StationNeighbor&) = default;
};

// {"station_id":...,"name":...,"city_code":...,"source":...,"is_excluded":...}
void write_json(platform::json::Writer& w, const StationNeighbor& n);

// Neighbouring stations per city code, in the order they were added. Built
// per request; not safe for concurrent changes.
class StationNeighborsTable {
 public:
  // Appends a non-excluded entry under cityCode; no duplicate check.
  void Add(const std::string& cityCode, const std::string& stationID, const std::string& name,
           const std::string& source);

  // The entries under cityCode that are not excluded, in insertion order;
  // empty when the city has none.
  std::vector<StationNeighbor> GetNonExcluded(const std::string& cityCode) const;

 private:
  std::unordered_map<std::string, std::vector<StationNeighbor>> neighbors;
};

StationNeighborsTable NewStationNeighborsTable();

}  // namespace orvanta::storage
