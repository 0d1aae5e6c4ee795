// Loading route graphs from JSON files.

#include "internal/routing/graph_file.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "helpers.hpp"

namespace orvanta::routing {
namespace {

using testing::path;

std::string sourceDir() {
  const char* dir = std::getenv("ORVANTA_SOURCE_DIR");
  return dir ? dir : ".";
}

class TempFile {
 public:
  explicit TempFile(const std::string& contents) {
    path_ =
        std::filesystem::temp_directory_path() / ("orvanta-graph-" + std::to_string(::getpid()) +
                                                  "-" + std::to_string(counter_++) + ".json");
    std::ofstream(path_, std::ios::binary) << contents;
  }
  ~TempFile() { std::filesystem::remove(path_); }
  std::string path() const { return path_.string(); }

 private:
  static inline int counter_ = 0;
  std::filesystem::path path_;
};

TEST(GraphFile, LoadsTheSmallExample) {
  auto loaded = LoadGraphFile(sourceDir() + "/examples/graph-small.json");
  ASSERT_TRUE(loaded) << loaded.error().text();
  Graph& g = **loaded;
  ASSERT_EQ(g.NodeCount(), 8u);
  ASSERT_EQ(g.EdgeCount(), 7u);

  const auto nodes = g.Nodes();
  EXPECT_EQ(nodes[0]->ID, "msk_lenin");
  EXPECT_EQ(nodes[0]->Name, "Leningradsky");
  EXPECT_EQ(nodes[0]->CityCode, "c_msk");
  EXPECT_EQ(nodes[0]->Position, (GeoPoint{55.776, 37.655}));
  EXPECT_EQ(nodes[2]->Type, NodeTypeCity);
  EXPECT_EQ(nodes[3]->Type, NodeTypeStation);  // the default
  EXPECT_FALSE(nodes[4]->Position.has_value());

  const auto edges = g.Edges();
  const Edge& first = *edges[0];
  EXPECT_EQ(first.From, g.NodesByID("msk_lenin"));
  EXPECT_EQ(first.To, g.NodesByID("spb_mosk"));
  EXPECT_EQ(first.Kind, EdgeKindReal);
  EXPECT_EQ(first.Duration, 14400);
  EXPECT_EQ(first.Transport, "train");
  EXPECT_EQ(first.TransportType, "train");
  EXPECT_FALSE(first.IsTransfer);
  EXPECT_EQ(first.Departure, "2024-05-01T08:00");
  EXPECT_EQ(first.Arrival, "2024-05-01T12:00");
  EXPECT_EQ(first.Cost, 3500);
  EXPECT_FALSE(first.Synthetic);
  EXPECT_EQ(edges[2]->Kind, EdgeKindReal);  // the default
  EXPECT_TRUE(edges[2]->Departure.empty());
  EXPECT_EQ(edges[3]->Kind, EdgeKindSynthetic);
  EXPECT_TRUE(edges[3]->Synthetic);  // follows the kind
  EXPECT_TRUE(edges[3]->IsTransfer);
  EXPECT_TRUE(edges[3]->TransportType.empty());

  // Searchable as it stands: the one-transfer route through the other Moscow
  // station and the transfer-free one through Saint Petersburg and the airport
  // (with a connection time after the timetabled train).
  SearchOptions o;
  o.MaxTransfers = 1;
  auto routes = g.FindRoutesPareto("msk_lenin", "kzn_main", o, ClosedStations{}, nullptr);
  ASSERT_EQ(routes.size(), 2u);
  EXPECT_EQ(path(routes[0]), "msk_lenin>msk_kazan>kzn_main");
  EXPECT_EQ(routes[0].TotalDuration, 43500);
  EXPECT_EQ(path(routes[1]), "msk_lenin>spb_mosk>svo>kzn_main");
  EXPECT_EQ(routes[1].TotalDuration, 14400 + 1800 + 28800 + 5400);
  EXPECT_EQ(routes[1].Cost, 3500 + 1200 + 7000);
}

TEST(GraphFile, EdgesMayComeFirstAndUnknownMembersAreIgnored) {
  auto g = LoadGraphJSON(R"({"version": {"x": [1, 2]}, "edges": [{"from": "B", "to": "A",
      "duration": 7, "note": [null, {"a": 1}], "cost": null}],
      "nodes": [{"id": "A", "extra": {}}, {"id": "B", "name": null, "lat": -90, "lon": 180}]})",
                         "mem");
  ASSERT_TRUE(g) << g.error().text();
  ASSERT_EQ((*g)->EdgeCount(), 1u);
  const Edge& e = *(*g)->Edges()[0];
  EXPECT_EQ(e.From->ID, "B");
  EXPECT_EQ(e.To->ID, "A");
  EXPECT_EQ(e.Cost, 0);
  EXPECT_EQ(e.From->Position, (GeoPoint{-90, 180}));
  EXPECT_EQ(e.From->Name, "");

  auto empty = LoadGraphJSON(" {} \n", "mem");
  ASSERT_TRUE(empty);
  EXPECT_EQ((*empty)->NodeCount(), 0u);
}

TEST(GraphFile, DuplicateIDsResolveToTheFirstNode) {
  auto g = LoadGraphJSON(R"({"nodes": [{"id": "A", "name": "first"}, {"id": "A", "name": "second"}],
      "edges": [{"from": "A", "to": "A", "duration": 1}]})",
                         "mem");
  ASSERT_TRUE(g);
  EXPECT_EQ((*g)->Edges()[0]->From->Name, "first");
  EXPECT_EQ((*g)->NodeCount(), 2u);
}

TEST(GraphFile, BadInputNamesTheFileTheEntryAndTheFault) {
  const std::string node = R"({"id": "A"})";
  struct Case {
    std::string json;
    std::string error;
  };
  const Case cases[] = {
      {"", "g.json: invalid JSON at line 1, column 1:"},
      {"[]", "g.json: the document must be a JSON object"},
      {"\"text\"", "g.json: the document must be a JSON object"},
      {R"({"nodes": {}})", "g.json: \"nodes\" must be an array"},
      {R"({"edges": 3})", "g.json: \"edges\" must be an array"},
      {R"({"nodes": [1]})", "g.json: nodes[0] must be an object"},
      {R"({"nodes": [{"id": "A"}, []]})", "g.json: nodes[1] must be an object"},
      {R"({"nodes": [{"id": "A"}, {"name": "x"}]})", "g.json: nodes[1]: missing \"id\""},
      {R"({"nodes": [{"id": "A", "type": "town"}]})",
       "g.json: nodes[0]: unknown \"type\" \"town\" (expected \"station\" or \"city\")"},
      {R"({"nodes": [{"id": 5}]})", "g.json: nodes[0]: \"id\" must be a string"},
      {R"({"nodes": [{"id": {"a": 1}}]})", "g.json: nodes[0]: \"id\" must be a string"},
      {R"({"nodes": [{"id": "A", "lat": 91, "lon": 0}]})",
       "g.json: nodes[0]: \"lat\" must lie between -90 and 90 (got 91)"},
      {R"({"nodes": [{"id": "A", "lat": 0, "lon": -180.5}]})",
       "g.json: nodes[0]: \"lon\" must lie between -180 and 180 (got -180.5)"},
      {R"({"nodes": [{"id": "A", "lat": "55"}]})", "g.json: nodes[0]: \"lat\" must be a number"},
      {R"({"nodes": [{"id": "A", "lat": 55}]})", "g.json: nodes[0]: \"lat\" given without \"lon\""},
      {R"({"nodes": [{"id": "A"}], "nodes": []})", "g.json: \"nodes\" appears twice"},
      {R"({"nodes": [{"id": "A"}], "edges": [{"from": "A", "to": "A"}, {"from": "A", "to": "Z"}]})",
       "g.json: edges[1]: unknown node \"Z\" in \"to\""},
      {R"({"edges": [{"from": "Q", "to": "A"}], "nodes": [{"id": "A"}]})",
       "g.json: edges[0]: unknown node \"Q\" in \"from\""},
      {R"({"nodes": [{"id": "A"}], "edges": [{"to": "A"}]})", "g.json: edges[0]: missing \"from\""},
      {R"({"nodes": [{"id": "A"}], "edges": [{"from": "A"}]})", "g.json: edges[0]: missing \"to\""},
      {R"({"nodes": [{"id": "A"}], "edges": [{"from": "A", "to": "A", "duration": -5}]})",
       "g.json: edges[0]: \"duration\" must not be negative (got -5)"},
      {R"({"nodes": [{"id": "A"}], "edges": [{"from": "A", "to": "A", "duration": 1.5}]})",
       "g.json: edges[0]: \"duration\" must be a whole number"},
      {R"({"nodes": [{"id": "A"}], "edges": [{"from": "A", "to": "A", "cost": 18446744073709551615}]})",
       "g.json: edges[0]: \"cost\" is out of range (got 18446744073709551615)"},
      {R"({"nodes": [{"id": "A"}], "edges": [{"from": "A", "to": "A", "kind": "fake"}]})",
       "g.json: edges[0]: unknown \"kind\" \"fake\" (expected \"real\" or \"synthetic\")"},
      {R"({"nodes": [{"id": "A"}], "edges": [{"from": "A", "to": "A", "is_transfer": "yes"}]})",
       "g.json: edges[0]: \"is_transfer\" must be true or false"},
      {R"({"nodes": [{"id": "A"}], "edges": [{"from": "A", "to": "A", "arrival": 12}]})",
       "g.json: edges[0]: \"arrival\" must be a string"},
      {R"({"nodes": []} x)",
       "g.json: invalid JSON at line 1, column 15: unexpected data after the JSON value"},
      {"{\"nodes\": [\n", "g.json: invalid JSON at line 2, column 1:"},
      {"{\"nodes\": [\n  {\"id\": \"A\"},\n  {\"id\" \"B\"}]}",
       "g.json: invalid JSON at line 3, column 9:"},
  };
  for (const Case& c : cases) {
    auto g = LoadGraphJSON(c.json, "g.json");
    ASSERT_FALSE(g) << c.json;
    EXPECT_EQ(g.error().text().substr(0, c.error.size()), c.error) << c.json << "\n"
                                                                   << g.error().text();
  }
  // The same through a file.
  TempFile f(R"({"nodes": [{"id": "A"}], "edges": [{"from": "A", "to": "B"}]})");
  auto g = LoadGraphFile(f.path());
  ASSERT_FALSE(g);
  EXPECT_EQ(g.error().text(), f.path() + ": edges[0]: unknown node \"B\" in \"to\"");
}

TEST(GraphFile, UnreadableFiles) {
  auto missing = LoadGraphFile("/nonexistent/graph.json");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().text(),
            "/nonexistent/graph.json: cannot open the file: No such file or directory");
  auto dir = LoadGraphFile(std::filesystem::temp_directory_path().string());
  ASSERT_FALSE(dir);
  EXPECT_NE(dir.error().text().find("cannot"), std::string::npos) << dir.error().text();
}

// A file larger than the reader's buffer: strings, keys and numbers cut at
// buffer boundaries come out whole.
TEST(GraphFile, LargeFilesReadInPieces) {
  std::string json = "{\"nodes\": [";
  const int n = 40000;
  for (int i = 0; i < n; ++i) {
    if (i) json += ",\n";
    json += "{\"id\": \"node-" + std::to_string(i) + "\", \"name\": \"" + std::string(i % 97, 'x') +
            "\\u00e9\", \"lat\": " + std::to_string(i % 90) + ".25, \"lon\": -1.5}";
  }
  json += "], \"edges\": [";
  for (int i = 1; i < n; ++i) {
    if (i > 1) json += ",";
    json += "{\"from\": \"node-" + std::to_string(i - 1) + "\", \"to\": \"node-" +
            std::to_string(i) + "\", \"duration\": " + std::to_string(i * 1000003LL) +
            ", \"arrival\": \"a\"}";
  }
  json += "]}";
  ASSERT_GT(json.size(), 3u << 20);
  TempFile f(json);
  auto g = LoadGraphFile(f.path());
  ASSERT_TRUE(g) << g.error().text();
  ASSERT_EQ((*g)->NodeCount(), static_cast<std::size_t>(n));
  ASSERT_EQ((*g)->EdgeCount(), static_cast<std::size_t>(n - 1));
  const auto nodes = (*g)->Nodes();
  for (int i = 0; i < n; ++i) {
    ASSERT_EQ(nodes[i]->ID, "node-" + std::to_string(i));
    ASSERT_EQ(nodes[i]->Name, std::string(i % 97, 'x') + "\xc3\xa9");
    ASSERT_EQ(nodes[i]->Position, (GeoPoint{i % 90 + 0.25, -1.5}));
  }
  const auto edges = (*g)->Edges();
  for (int i = 1; i < n; ++i) ASSERT_EQ(edges[i - 1]->Duration, i * 1000003LL);
}

}  // namespace
}  // namespace orvanta::routing
