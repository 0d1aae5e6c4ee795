#pragma once

#include "cmd/api/handler_context.hpp"

namespace orvanta::api {

// "/v1/cities?query=": two suggestions made from the query text.
void CityAutocomplete(HandlerContext& hc, ResponseWriter& w, const Request& r);
// "/v1/cities/<id>": the city's stations, and its alternative stations while
// one of them has no real edge in the graph.
void CityStations(HandlerContext& hc, ResponseWriter& w, const Request& r);
// "/v1/routes/search": ranked, non-dominated routes between two nodes that
// avoid the closed stations.
void RouteSearch(HandlerContext& hc, ResponseWriter& w, const Request& r);
// "/v1/routes/...": the graph's edges as a GeoJSON feature collection.
void RouteGeoJSON(HandlerContext& hc, ResponseWriter& w, const Request& r);
// "/v1/stations/<id>": closed when an administrator's kept status says so,
// else active when the station has a real edge, else closed.
void StationStatus(HandlerContext& hc, ResponseWriter& w, const Request& r);
// "/internal/admin/stations/<id>": an administrator's status submission,
// kept in Redis (500 when it cannot be) before it is acknowledged.
void AdminStationStatus(HandlerContext& hc, ResponseWriter& w, const Request& r);
// True when the request carries the administrator key; otherwise it has
// already been answered (500 when no key is configured, else 401).
bool adminAuth(HandlerContext& hc, ResponseWriter& w, const Request& r);
// "/v2/map/tiles": the tile server the front end draws its base map from,
// {"tile_url": ..., "attribution": ...}, both null when none is configured.
// GET and HEAD; other methods get a 405 problem document.
void MapTilesHandler(HandlerContext& hc, ResponseWriter& w, const Request& r);
// "/metrics": the metrics registry's report.
void MetricsHandler(HandlerContext& hc, ResponseWriter& w, const Request& r);

// "/v1/preferences/...": a user's saved cities and search history. The user
// is the "user_id" query value, or "default" when it is absent or empty.
void GetSavedCities(HandlerContext& hc, ResponseWriter& w, const Request& r);
void AddSavedCity(HandlerContext& hc, ResponseWriter& w, const Request& r);
void RemoveSavedCity(HandlerContext& hc, ResponseWriter& w, const Request& r);
void GetSearchHistory(HandlerContext& hc, ResponseWriter& w, const Request& r);
// The two reads without a thread hop: on the I/O thread, over its own
// pipelined Redis connection (see cache::Preferences::ReadsWithoutWaiting).
void GetSavedCitiesAsync(HandlerContext& hc, const Request& r, Responder respond);
void GetSearchHistoryAsync(HandlerContext& hc, const Request& r, Responder respond);
void AddSearchHistory(HandlerContext& hc, ResponseWriter& w, const Request& r);

}  // namespace orvanta::api
