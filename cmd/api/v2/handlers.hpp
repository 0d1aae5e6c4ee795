#pragma once

#include "cmd/api/handler_context.hpp"

namespace orvanta::api::v2 {

// GET /v2/journeys?from=&to=&date=&time=[&window_minutes=][&max_transfers=]
// [&modes=][&sort=]: timetable journeys with their legs.
void Journeys(HandlerContext& hc, ResponseWriter& w, const Request& r);
// GET /v2/places?query=: towns and stations by name.
void PlacesSearch(HandlerContext& hc, ResponseWriter& w, const Request& r);
// GET /v2/stations: every town and station with its position.
void AllStations(HandlerContext& hc, ResponseWriter& w, const Request& r);
// GET /v2/stations/{id}/departures?date=&time=&limit=: the next departures.
void Departures(HandlerContext& hc, ResponseWriter& w, const Request& r);
// GET /v2/clock: the timetable's time zone and the time now in it.
void Clock(HandlerContext& hc, ResponseWriter& w, const Request& r);
// GET /v2/openapi.json: the OpenAPI 3.1 description of /v2/.
void OpenAPI(HandlerContext& hc, ResponseWriter& w, const Request& r);

// The OpenAPI document itself.
std::string_view OpenAPIDocument();

}  // namespace orvanta::api::v2
