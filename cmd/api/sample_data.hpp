#pragma once

#include <initializer_list>
#include <string>

#include "internal/storage/neighbors.hpp"

namespace orvanta::api {

// A fresh neighbour table holding the hand-written alternative stations of
// the sample cities "1" and "2", each added once when one of `ids` names
// its city.
storage::StationNeighborsTable sampleNeighborTable(std::initializer_list<std::string> ids);

}  // namespace orvanta::api
