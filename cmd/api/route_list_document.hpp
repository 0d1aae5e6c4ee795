#pragma once

#include <span>
#include <string>

#include "internal/routing/graph.hpp"

namespace orvanta::api {

// The route search's answer, {"routes":[{"duration":...,"transfers":...,
// "cost":...,"id":"","price_note":...},...],"count":N}, in json::Writer's
// exact form, written straight into one buffer sized for it up front: only
// the numbers differ from route to route (the route finder gives routes no
// ID), so every other piece is laid down as text escaped once.
std::string routeListDocument(std::span<const routing::RouteTotals> routes);

}  // namespace orvanta::api
