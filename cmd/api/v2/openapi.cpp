/*
 * Serves the OpenAPI 3.1 description of the /v2/ endpoints from one string compiled into the
 * program. The handler checks the method through Params and then hands the finished text to
 * WriteJSON; it builds nothing per request and shares no state that changes. The text repeats by
 * hand what the other code does: the parameter names, their ranges and defaults, and the members
 * of each answer. A change to an answer's members or to a parameter's limits therefore needs the
 * same change here.
 */
#include "cmd/api/v2/handlers.hpp"
#include "cmd/api/v2/params.hpp"
#include "internal/platform/http/forms.hpp"

namespace orvanta::api::v2 {

// Every object lists all its members as required and allows no others: the
// end-to-end test holds the service's real answers to exactly this.
std::string_view OpenAPIDocument() {
  // To the compiler this is only a string, so a stray comma or a $ref to a missing schema still
  // builds. The raw literal ends at the first )json" and its text must stay plain JSON, which has
  // no comments. A new member goes into both "properties" and "required" of its schema: a fifth
  // member written by WriteStop would break Stop, and with it each leg end, departure and station
  // that refers to Stop. Values that may be missing are listed as required but typed with "null",
  // so writers must emit the key with null rather than leave it out.
  return R"json({
  "openapi": "3.1.0",
  "info": {
    "title": "Orvanta timetable journeys",
    "version": "2.0.0",
    "description": "Journeys over the loaded GTFS timetable, places by name and station departures. Times are RFC 3339 with the timetable's UTC offset; errors are RFC 9457 problem details."
  },
  "paths": {
    "/v2/journeys": {
      "get": {
        "summary": "Journeys leaving at or after a time, or within a window",
        "parameters": [
          {"name": "from", "in": "query", "required": true, "schema": {"type": "string"}, "description": "a town, station or stop ID"},
          {"name": "to", "in": "query", "required": true, "schema": {"type": "string"}, "description": "a town, station or stop ID, not the same as from"},
          {"name": "date", "in": "query", "required": true, "schema": {"type": "string", "format": "date"}, "description": "YYYY-MM-DD, not before today in the timetable's zone"},
          {"name": "time", "in": "query", "required": true, "schema": {"type": "string", "pattern": "^[0-2][0-9]:[0-5][0-9]$"}, "description": "HH:MM in the timetable's zone"},
          {"name": "window_minutes", "in": "query", "schema": {"type": "integer", "minimum": 0, "maximum": 1440, "default": 0}, "description": "also every journey leaving up to this many minutes later"},
          {"name": "max_transfers", "in": "query", "schema": {"type": "integer", "minimum": 0, "maximum": 8, "default": 4}},
          {"name": "modes", "in": "query", "schema": {"type": "string"}, "description": "comma-separated: train, bus, plane, tram, subway, ferry, cable_tram, aerial_lift, funicular, monorail, other"},
          {"name": "sort", "in": "query", "schema": {"type": "string", "enum": ["departure", "duration", "transfers", "price"], "default": "departure"}, "description": "price also searches for the cheapest journeys"}
        ],
        "responses": {
          "200": {"description": "the journeys no other beats; empty with a reason when there is none", "content": {"application/json": {"schema": {"$ref": "#/components/schemas/JourneysAnswer"}}}},
          "400": {"description": "a bad parameter", "content": {"application/problem+json": {"schema": {"$ref": "#/components/schemas/Problem"}}}},
          "503": {"description": "no timetable is loaded", "content": {"application/problem+json": {"schema": {"$ref": "#/components/schemas/Problem"}}}}
        }
      }
    },
    "/v2/places": {
      "get": {
        "summary": "Towns and stations whose name or translated name starts with the query's words",
        "parameters": [
          {"name": "query", "in": "query", "required": true, "schema": {"type": "string", "maxLength": 200}}
        ],
        "responses": {
          "200": {"description": "at most 20, best first", "content": {"application/json": {"schema": {"$ref": "#/components/schemas/PlacesAnswer"}}}},
          "400": {"description": "no query", "content": {"application/problem+json": {"schema": {"$ref": "#/components/schemas/Problem"}}}}
        }
      }
    },
    "/v2/stations": {
      "get": {
        "summary": "Every town and station, for a map or a list: towns first, then stations, each by name",
        "responses": {
          "200": {"description": "all of them", "content": {"application/json": {"schema": {"$ref": "#/components/schemas/PlacesAnswer"}}}},
          "503": {"description": "no timetable is loaded", "content": {"application/problem+json": {"schema": {"$ref": "#/components/schemas/Problem"}}}}
        }
      }
    },
    "/v2/stations/{id}/departures": {
      "get": {
        "summary": "The next departures from a station or stop",
        "parameters": [
          {"name": "id", "in": "path", "required": true, "schema": {"type": "string"}},
          {"name": "date", "in": "query", "schema": {"type": "string", "format": "date"}, "description": "default: today"},
          {"name": "time", "in": "query", "schema": {"type": "string"}, "description": "HH:MM, default: now"},
          {"name": "limit", "in": "query", "schema": {"type": "integer", "minimum": 1, "maximum": 100, "default": 10}}
        ],
        "responses": {
          "200": {"description": "departures in time order", "content": {"application/json": {"schema": {"$ref": "#/components/schemas/DeparturesAnswer"}}}},
          "400": {"description": "a bad parameter", "content": {"application/problem+json": {"schema": {"$ref": "#/components/schemas/Problem"}}}},
          "404": {"description": "no such station", "content": {"application/problem+json": {"schema": {"$ref": "#/components/schemas/Problem"}}}}
        }
      }
    },
    "/v2/clock": {
      "get": {
        "summary": "The time zone every date and time of /v2/ is read and written in (the feed's agency_timezone), and the time now there",
        "responses": {
          "200": {"description": "the zone and now", "content": {"application/json": {"schema": {"$ref": "#/components/schemas/ClockAnswer"}}}},
          "503": {"description": "no timetable is loaded", "content": {"application/problem+json": {"schema": {"$ref": "#/components/schemas/Problem"}}}}
        }
      }
    },
    "/v2/openapi.json": {
      "get": {
        "summary": "This description",
        "responses": {"200": {"description": "OpenAPI 3.1", "content": {"application/json": {}}}}
      }
    }
  },
  "components": {
    "schemas": {
      "Stop": {
        "type": "object", "additionalProperties": false,
        "required": ["id", "name", "lat", "lon"],
        "properties": {
          "id": {"type": "string", "description": "the feed's stop_id"},
          "name": {"type": "string"},
          "lat": {"type": "number"},
          "lon": {"type": "number"}
        }
      },
      "Route": {
        "type": "object", "additionalProperties": false,
        "required": ["id", "short_name", "long_name", "color"],
        "properties": {
          "id": {"type": "string"},
          "short_name": {"type": "string"},
          "long_name": {"type": "string"},
          "color": {"type": ["string", "null"], "description": "#RRGGBB"}
        }
      },
      "CallingPoint": {
        "type": "object", "additionalProperties": false,
        "required": ["id", "name", "lat", "lon", "arrival", "departure"],
        "properties": {
          "id": {"type": "string"},
          "name": {"type": "string"},
          "lat": {"type": "number", "description": "where a map draws the leg through it"},
          "lon": {"type": "number"},
          "arrival": {"type": "string", "format": "date-time"},
          "departure": {"type": "string", "format": "date-time"}
        }
      },
      "RideLeg": {
        "type": "object", "additionalProperties": false,
        "required": ["type", "mode", "route", "trip_id", "headsign", "from", "to", "departure", "arrival", "stops"],
        "properties": {
          "type": {"const": "ride"},
          "mode": {"type": "string"},
          "route": {"$ref": "#/components/schemas/Route"},
          "trip_id": {"type": "string"},
          "headsign": {"type": "string"},
          "from": {"$ref": "#/components/schemas/Stop"},
          "to": {"$ref": "#/components/schemas/Stop"},
          "departure": {"type": "string", "format": "date-time"},
          "arrival": {"type": "string", "format": "date-time"},
          "stops": {"type": "array", "items": {"$ref": "#/components/schemas/CallingPoint"}, "description": "the stops in between"}
        }
      },
      "TransferLeg": {
        "type": "object", "additionalProperties": false,
        "required": ["type", "from", "to", "duration"],
        "properties": {
          "type": {"const": "transfer"},
          "from": {"$ref": "#/components/schemas/Stop"},
          "to": {"$ref": "#/components/schemas/Stop"},
          "duration": {"type": "integer", "description": "seconds the change takes by its rule"}
        }
      },
      "Journey": {
        "type": "object", "additionalProperties": false,
        "required": ["departure", "arrival", "duration", "transfers", "price", "currency", "legs"],
        "properties": {
          "departure": {"type": "string", "format": "date-time"},
          "arrival": {"type": "string", "format": "date-time"},
          "duration": {"type": "integer", "description": "seconds"},
          "transfers": {"type": "integer"},
          "price": {"type": ["number", "null"]},
          "currency": {"type": ["string", "null"], "description": "ISO 4217"},
          "legs": {"type": "array", "items": {"oneOf": [{"$ref": "#/components/schemas/RideLeg"}, {"$ref": "#/components/schemas/TransferLeg"}], "discriminator": {"propertyName": "type"}}}
        }
      },
      "JourneysAnswer": {
        "type": "object", "additionalProperties": false,
        "required": ["journeys", "reason"],
        "properties": {
          "journeys": {"type": "array", "items": {"$ref": "#/components/schemas/Journey"}},
          "reason": {"type": ["string", "null"], "description": "why there is none: no service on that date, or no connection within the transfer limit"}
        }
      },
      "Place": {
        "type": "object", "additionalProperties": false,
        "required": ["id", "kind", "name", "lat", "lon", "town"],
        "properties": {
          "id": {"type": "string"},
          "kind": {"type": "string", "enum": ["town", "station"]},
          "name": {"type": "string"},
          "lat": {"type": "number"},
          "lon": {"type": "number"},
          "town": {"type": ["string", "null"], "description": "a station's town"}
        }
      },
      "PlacesAnswer": {
        "type": "object", "additionalProperties": false,
        "required": ["places"],
        "properties": {"places": {"type": "array", "items": {"$ref": "#/components/schemas/Place"}}}
      },
      "Departure": {
        "type": "object", "additionalProperties": false,
        "required": ["departure", "mode", "route", "trip_id", "headsign", "platform", "stop"],
        "properties": {
          "departure": {"type": "string", "format": "date-time"},
          "mode": {"type": "string"},
          "route": {"$ref": "#/components/schemas/Route"},
          "trip_id": {"type": "string"},
          "headsign": {"type": "string"},
          "platform": {"type": ["string", "null"]},
          "stop": {"$ref": "#/components/schemas/Stop"}
        }
      },
      "ClockAnswer": {
        "type": "object", "additionalProperties": false,
        "required": ["timezone", "now"],
        "properties": {
          "timezone": {"type": "string", "description": "IANA time zone name, e.g. Europe/Moscow"},
          "now": {"type": "string", "format": "date-time", "description": "RFC 3339 with the zone's offset then in force"}
        }
      },
      "DeparturesAnswer": {
        "type": "object", "additionalProperties": false,
        "required": ["station", "closed", "departures"],
        "properties": {
          "station": {"$ref": "#/components/schemas/Stop"},
          "closed": {"type": "boolean"},
          "departures": {"type": "array", "items": {"$ref": "#/components/schemas/Departure"}}
        }
      },
      "Problem": {
        "type": "object", "additionalProperties": false,
        "required": ["type", "title", "status", "detail", "parameter"],
        "properties": {
          "type": {"type": "string"},
          "title": {"type": "string"},
          "status": {"type": "integer"},
          "detail": {"type": "string"},
          "parameter": {"type": ["string", "null"], "description": "the query parameter at fault"}
        }
      }
    }
  }
})json";
}

// Needs neither the handler context nor a loaded timetable, so it never calls ServiceOr503 and the
// description can be fetched even while the endpoints that need a timetable answer 503. It reads
// no query parameters, so extra ones have no effect. The text is the same for each request: the
// literal has static storage, and the string_view over it stays valid for the whole run, whatever
// WriteJSON does with it.
void OpenAPI(HandlerContext& /*hc*/, ResponseWriter& w, const Request& r) {
  // Params only holds references to the request and the response writer, so it costs nothing to
  // make here and must not outlive this call.
  Params p{r, w};
  // On false the 405 answer is already written, with its Allow header. A POST, for instance, has
  // been told "POST is not allowed here; use GET", and going on would write a second answer after
  // it. HEAD passes the check and takes the same path as GET.
  if (!p.Get()) return;
  // The document is already serialized JSON, so it goes out as it stands and not through
  // json::Writer, which would quote it as a string.
  platform::http::WriteJSON(w, OpenAPIDocument());
}

}  // namespace orvanta::api::v2
