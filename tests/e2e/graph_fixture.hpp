#pragma once

#include <string>
#include <vector>

#include "tests/support/api_server.hpp"

namespace orvanta::testing {

// Writes a graph file from node and edge JSON objects and returns its path.
inline std::string writeGraph(const std::vector<std::string>& nodes,
                              const std::vector<std::string>& edges) {
  std::string doc = "{\"nodes\":[";
  for (std::size_t i = 0; i < nodes.size(); ++i) doc += (i ? "," : "") + nodes[i];
  doc += "],\"edges\":[";
  for (std::size_t i = 0; i < edges.size(); ++i) doc += (i ? "," : "") + edges[i];
  doc += "]}";
  std::string path = make_temp_dir("orvanta-graph") + "/graph.json";
  write_file(path, doc);
  return path;
}

inline ApiServer::Options withGraph(const std::string& file) {
  ApiServer::Options o;
  o.env["ORVANTA_GRAPH_FILE"] = file;
  return o;
}

}  // namespace orvanta::testing
