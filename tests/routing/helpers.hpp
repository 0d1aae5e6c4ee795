/*
 * Builds stations, cities and edges for the routing tests and turns a found route into text that
 * can be compared. An edge stores the node pointers it is given, so those nodes must outlive it.
 */
#pragma once

#include <string>

#include "internal/routing/graph.hpp"

namespace orvanta::routing::testing {

inline Node station(std::string id, std::string city = "") {
  Node n;
  n.ID = id;
  n.Type = NodeTypeStation;
  n.Name = "Station " + id;
  n.CityCode = std::move(city);
  return n;
}

inline Node city(std::string id, std::string code) {
  Node n;
  n.ID = std::move(id);
  n.Type = NodeTypeCity;
  n.Name = "City " + code;
  n.CityCode = std::move(code);
  return n;
}

inline constexpr bool kTransfer = true;

inline Edge edge(const Node* from, const Node* to, std::int64_t duration, bool transfer = false,
                 std::string arrival = "", std::int64_t cost = 0, std::string transport = "train") {
  Edge e;
  e.From = from;
  e.To = to;
  e.Duration = duration;
  e.IsTransfer = transfer;
  e.Arrival = std::move(arrival);
  e.Cost = cost;
  // Copied first, because the next line moves the string out; swapped, Transport would read a
  // moved-from value.
  e.Transport = transport;
  e.TransportType = std::move(transport);
  return e;
}

// The route as "A>B>C".
inline std::string path(const Itinerary& it) {
  // Without this check, front() on a route with no legs would be undefined.
  if (it.Legs.empty()) return "";
  std::string out = it.Legs.front().From->ID;
  for (const RouteLeg& leg : it.Legs) out += ">" + leg.To->ID;
  return out;
}

}  // namespace orvanta::routing::testing
