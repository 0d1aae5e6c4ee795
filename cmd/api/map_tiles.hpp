#pragma once

#include <string>

#include "internal/platform/error.hpp"

namespace orvanta::api {

// The base map the web front end draws under the network: the operator's tile
// server, when one is configured, else the outlines that ship with the page.
struct MapTiles {
  std::string URL;          // a {z}/{x}/{y} template; empty: no tile server
  std::string Attribution;  // the credit the tile server asks for, as plain text
};

// From ORVANTA_TILE_URL and ORVANTA_TILE_ATTRIBUTION (default "© OpenStreetMap
// contributors" when a URL is set). Fails, without repeating the value (it may
// hold a key), when the URL is set but is not an http:// or https:// template
// with {z}, {x} and {y}, or is longer than 2048 bytes.
platform::Result<MapTiles> mapTilesFromEnv();

}  // namespace orvanta::api
