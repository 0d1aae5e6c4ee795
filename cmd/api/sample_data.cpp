/*
 * Fills a new neighbour table with fixed rows, chosen by which city IDs the caller lists.
 */
#include "cmd/api/sample_data.hpp"

#include <algorithm>

namespace orvanta::api {

storage::StationNeighborsTable sampleNeighborTable(std::initializer_list<std::string> ids) {
  // Membership alone counts, so a repeated or unknown ID in the list changes nothing.
  auto names = [&](const char* city) { return std::ranges::find(ids, city) != ids.end(); };
  storage::StationNeighborsTable table = storage::NewStationNeighborsTable();
  if (names("1")) {
    table.Add("1", "s9600300", "Sheremetyvo Alternative", "manual");
    table.Add("1", "s9600400", "Vnukovo Alternative", "manual");
  }
  if (names("2")) table.Add("2", "s8700100", "Leningradsky Alternative", "manual");
  return table;
}

}  // namespace orvanta::api
