/*
 * Reads the tile server settings and accepts the address only when it has the shape of a tile
 * template and can go to the browser unescaped.
 */
#include "cmd/api/map_tiles.hpp"

#include <algorithm>
#include <string_view>

#include "internal/platform/settings.hpp"

namespace orvanta::api {
namespace {

constexpr std::size_t kMaxURL = 2048;

bool validTemplate(std::string_view url) {
  // The limit is inclusive: 2048 bytes pass and 2049 do not.
  if (url.size() > kMaxURL) return false;
  if (!url.starts_with("https://") && !url.starts_with("http://")) return false;
  // Nothing a URL may not hold as it is: the page hands it to the browser as it is.
  const bool plain = std::all_of(url.begin(), url.end(), [](char c) {
    auto u = static_cast<unsigned char>(c);
    // Accepts 0x21 to 0x7e, so spaces, control characters and non-ASCII bytes are refused, as are
    // the quoting characters listed.
    return u > 0x20 && u < 0x7f && c != '"' && c != '<' && c != '>' && c != '\\' && c != '`';
  });
  return plain && url.find("{z}") != std::string_view::npos &&
         url.find("{x}") != std::string_view::npos && url.find("{y}") != std::string_view::npos;
}

}  // namespace

platform::Result<MapTiles> mapTilesFromEnv() {
  MapTiles tiles;
  tiles.URL = platform::env_or("ORVANTA_TILE_URL", "");
  // An attribution set without a URL is ignored: both fields come back empty.
  if (tiles.URL.empty()) return tiles;
  if (!validTemplate(tiles.URL)) {
    return platform::fail(
        "ORVANTA_TILE_URL: want an http:// or https:// address of at most 2048 bytes with {z}, "
        "{x} and {y} in it");
  }
  tiles.Attribution =
      platform::env_or("ORVANTA_TILE_ATTRIBUTION", "\xC2\xA9 OpenStreetMap contributors");
  return tiles;
}

}  // namespace orvanta::api
