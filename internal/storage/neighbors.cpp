/*
 * Collects neighbour entries in one list per city code and writes a single entry as a JSON object.
 */
#include "internal/storage/neighbors.hpp"

namespace orvanta::storage {

void write_json(platform::json::Writer& w, const StationNeighbor& n) {
  w.begin_object();
  w.member("station_id", n.StationID);
  w.member("name", n.Name);
  w.member("city_code", n.CityCode);
  w.member("source", n.Source);
  w.member("is_excluded", n.IsExcluded);
  w.end_object();
}

void StationNeighborsTable::Add(const std::string& cityCode, const std::string& stationID,
                                const std::string& name, const std::string& source) {
  // The first entry for a city creates its list.
  neighbors[cityCode].push_back(StationNeighbor{.StationID = stationID,
                                                .Name = name,
                                                .CityCode = cityCode,
                                                .Source = source,
                                                .IsExcluded = false});
}

std::vector<StationNeighbor> StationNeighborsTable::GetNonExcluded(
    const std::string& cityCode) const {
  std::vector<StationNeighbor> out;
  auto it = neighbors.find(cityCode);
  // A look-up with find leaves the table unchanged for an unknown city, where operator[] would add
  // an empty list and could not be used in a const method.
  if (it == neighbors.end()) return out;
  for (const auto& n : it->second) {
    // Entries are copied, so the result stays valid when the table changes later.
    if (!n.IsExcluded) out.push_back(n);
  }
  return out;
}

StationNeighborsTable NewStationNeighborsTable() { return StationNeighborsTable{}; }

}  // namespace orvanta::storage
