// Loading route graphs from JSON files.

#include "internal/routing/graph_file.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <tuple>

#include "helpers.hpp"
#include "internal/routing/graph_impl.hpp"

namespace orvanta::routing {
namespace {

using testing::path;

// Falls back to the working directory when the variable is unset, so the example test then has to
// be started from the root of the source tree.
std::string sourceDir() {
  const char* dir = std::getenv("ORVANTA_SOURCE_DIR");
  return dir ? dir : ".";
}

// Holds a file on disk for as long as the object lives. The process ID in the name keeps parallel
// test processes apart, and the counter keeps apart several files made by one process.
class TempFile {
 public:
  explicit TempFile(const std::string& contents) {
    path_ =
        std::filesystem::temp_directory_path() / ("orvanta-graph-" + std::to_string(::getpid()) +
                                                  "-" + std::to_string(counter_++) + ".json");
    // The unnamed stream is destroyed at the end of this statement, which flushes and closes the
    // file before a loader opens it. Binary mode writes the bytes unchanged, so line ends are not
    // translated.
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
  // ASSERT leaves the test on failure, so the double dereference below is reached only when a
  // graph was loaded.
  ASSERT_TRUE(loaded) << loaded.error().text();
  Graph& g = **loaded;
  ASSERT_EQ(g.NodeCount(), 8u);
  ASSERT_EQ(g.EdgeCount(), 7u);

  const auto nodes = g.Nodes();
  EXPECT_EQ(nodes[0]->ID, "msk_lenin");
  EXPECT_EQ(nodes[0]->Name, "Leningradsky");
  EXPECT_EQ(nodes[0]->CityCode, "c_msk");
  // Compared as exact doubles: the number parsed from the file must round to the same value as the
  // literal here.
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
  // The closed-station set is empty, so no station is ruled out by it. Both the number of routes
  // and their order are checked.
  auto routes = g.FindRoutesPareto("msk_lenin", "kzn_main", o, ClosedStations{}, nullptr);
  ASSERT_EQ(routes.size(), 2u);
  EXPECT_EQ(path(routes[0]), "msk_lenin>msk_kazan>kzn_main");
  EXPECT_EQ(routes[0].TotalDuration, 43500);
  EXPECT_EQ(path(routes[1]), "msk_lenin>spb_mosk>svo>kzn_main");
  // 14400 is the duration of the first edge checked above and 1800 the connection time after it;
  // the other two terms are the remaining legs. The sum, 50400, is slower than the 43500 of the
  // first route, yet the route stays in the result because it needs no transfer.
  EXPECT_EQ(routes[1].TotalDuration, 14400 + 1800 + 28800 + 5400);
  EXPECT_EQ(routes[1].Cost, 3500 + 1200 + 7000);
}

// A random document, and the graph its nodes and edges make when added one by
// one in file order (each edge between the first nodes with its end IDs).
struct RandomDocument {
  std::string json;
  // The graph owns its nodes and edges on the heap, so moving the document out of the generator
  // leaves the pointers between them valid.
  std::unique_ptr<Graph> expected = NewGraph();
};

// Takes the generator by reference, so successive calls continue one random sequence and give
// different documents. The JSON text and the expected graph are built side by side from the same
// draws.
RandomDocument randomDocument(std::mt19937& rng) {
  // Texts as written in the file and as read; one needs unescaping.
  const std::vector<std::pair<std::string, std::string>> texts = {
      {"", ""},
      {"train", "train"},
      {"bus", "bus"},
      {"plane", "plane"},
      {"08:00", "08:00"},
      {"2024-05-01T08:00", "2024-05-01T08:00"},
      {"\\u00e9", "\xc3\xa9"},
      {std::string(40, 'q'), std::string(40, 'q')}};
  // Gives a value from 0 to n - 1. n must not be zero, which is why the node count below starts at
  // 1: the edge loop picks from the nodes.
  const auto pick = [&](std::size_t n) { return static_cast<std::size_t>(rng() % n); };
  RandomDocument doc;
  const std::size_t nodeCount = 1 + pick(12);
  std::vector<Node> nodes;
  std::string nodesJSON = "\"nodes\": [";
  for (std::size_t i = 0; i < nodeCount; ++i) {
    // Eight possible IDs for up to twelve nodes, so nine or more nodes are certain to contain a
    // duplicate.
    Node n{.ID = "n" + std::to_string(pick(8)),  // some IDs repeat
           .Type = pick(3) == 0 ? NodeTypeCity : NodeTypeStation,
           .Name = "Name " + std::to_string(i),
           .CityCode = "c" + std::to_string(pick(3)),
           .Position = std::nullopt};
    std::string position;
    // About half the nodes get a position, with latitudes from 0.5 to 89.5 and longitudes from
    // -179 to 0. Halves and whole numbers survive the six decimals of to_string exactly, for
    // example 89.5 as 89.500000, so positions can later be compared with ==.
    if (pick(2) == 0) {
      n.Position = GeoPoint{static_cast<double>(pick(90)) + 0.5, -static_cast<double>(pick(180))};
      position = ", \"lat\": " + std::to_string(n.Position->Lat) +
                 ", \"lon\": " + std::to_string(n.Position->Lon);
    }
    // One operand has to be a std::string, since two character pointers cannot be added. IDs and
    // names hold only letters, digits and spaces, so they go in without escaping.
    nodesJSON += (i ? ", " : "") + std::string("{\"id\": \"") + n.ID + "\", \"type\": \"" +
                 (n.Type == NodeTypeCity ? "city" : "station") + "\", \"name\": \"" + n.Name +
                 "\", \"city_code\": \"" + n.CityCode + "\"" + position + "}";
    nodes.push_back(n);
    // All nodes enter the expected graph before the first edge is made, so the ID look-ups in the
    // edge loop find their node.
    doc.expected->AddNode(n);
  }
  nodesJSON += "]";
  std::string edgesJSON = "\"edges\": [";
  // Zero to 39 edges, so an empty array occurs as well.
  const std::size_t edgeCount = pick(40);
  for (std::size_t i = 0; i < edgeCount; ++i) {
    // Plain references are enough, as the vector no longer grows. The node picked may be a later
    // duplicate; only its ID is used, and the look-up below turns that into the first node with
    // the ID.
    const Node& from = nodes[pick(nodes.size())];
    const Node& to = nodes[pick(nodes.size())];
    const auto& transport = texts[pick(texts.size())];
    const auto& type = texts[pick(texts.size())];
    // Departures from a large set too, so that the loader's memo of recent
    // texts sees texts that land in the same place.
    const std::string time = "t" + std::to_string(pick(5000));
    // One arm is an element of the table and the other a temporary, so the result is a temporary
    // pair, and binding it to a const reference keeps it alive to the end of the iteration.
    const auto& departure = pick(2) == 0 ? texts[pick(texts.size())] : std::pair{time, time};
    const auto& arrival = texts[pick(texts.size())];
    const bool synthetic = pick(4) == 0;
    // The second text of a pair, the one after unescaping, goes into the expected edge. Costs run
    // from -1000 to 999, so negative ones are covered, while durations start at 0 because the
    // loader refuses negative ones.
    const Edge e{.From = doc.expected->NodesByID(from.ID),
                 .To = doc.expected->NodesByID(to.ID),
                 .Kind = synthetic ? EdgeKindSynthetic : EdgeKindReal,
                 .Duration = static_cast<std::int64_t>(pick(10000)),
                 .Transport = transport.second,
                 .TransportType = type.second,
                 .IsTransfer = pick(3) == 0,
                 .Departure = departure.second,
                 .Arrival = arrival.second,
                 .Cost = static_cast<std::int64_t>(pick(2000)) - 1000,
                 .Synthetic = synthetic};
    // The first text of a pair, still escaped, goes into the file. Only the kind is written and no
    // separate synthetic member, so the loader has to derive that flag from the kind to match the
    // expected edge.
    edgesJSON += (i ? ", " : "") + std::string("{\"from\": \"") + from.ID + "\", \"to\": \"" +
                 to.ID + "\", \"kind\": \"" + (synthetic ? "synthetic" : "real") +
                 "\", \"duration\": " + std::to_string(e.Duration) + ", \"transport\": \"" +
                 transport.first + "\", \"transport_type\": \"" + type.first +
                 "\", \"is_transfer\": " + (e.IsTransfer ? "true" : "false") +
                 ", \"departure\": \"" + departure.first + "\", \"arrival\": \"" + arrival.first +
                 "\", \"cost\": " + std::to_string(e.Cost) + "}";
    doc.expected->AddEdge(e);
  }
  edgesJSON += "]";
  // Half the documents put the edges first, so the loader meets end IDs before the nodes they
  // name.
  doc.json =
      "{" + (pick(2) == 0 ? nodesJSON + ", " + edgesJSON : edgesJSON + ", " + nodesJSON) + "}";
  return doc;
}

using IndexEntries = std::vector<std::tuple<std::uint32_t, std::uint32_t, std::uint32_t>>;

// Lists the index entries of one slot in the order the index visits them. Comparing two such lists
// therefore checks the order of the out-edges as well as their contents.
IndexEntries outEdgesOfSlot(const Graph& g, std::uint32_t slot) {
  IndexEntries out;
  detail::GraphAccess::impl(g).slotOut.forEach(
      slot, [&](const OutEdge& e, std::uint32_t edge) { out.emplace_back(e.to, e.packed, edge); });
  return out;
}

// Loading gives the graph that adding the same nodes and edges one by one
// gives: the same records, the same ends, and the same out-edge index the
// searches read.
TEST(GraphFile, LoadsWhatAddingOneByOneBuilds) {
  // The fixed seed gives the same documents on a rerun, and most checks print the JSON so that a
  // failing round can be examined alone.
  std::mt19937 rng(21);
  for (int round = 0; round < 300; ++round) {
    RandomDocument doc = randomDocument(rng);
    auto loaded = LoadGraphJSON(doc.json, "mem");
    ASSERT_TRUE(loaded) << loaded.error().text() << "\n" << doc.json;
    const Graph& got = **loaded;
    const Graph& want = *doc.expected;
    const auto gotNodes = got.Nodes(), wantNodes = want.Nodes();
    ASSERT_EQ(gotNodes.size(), wantNodes.size());
    // The two graphs hold their nodes at different addresses, so edge ends are compared by
    // position in the node list. This also tells duplicates apart: with IDs n3, n5, n3 an edge
    // from n3 must give 0 in both graphs, where comparing IDs would accept 2 as well.
    const auto indexOf = [](const std::vector<const Node*>& ns, const Node* n) {
      return std::find(ns.begin(), ns.end(), n) - ns.begin();
    };
    for (std::size_t i = 0; i < gotNodes.size(); ++i) ASSERT_EQ(*gotNodes[i], *wantNodes[i]);
    const auto gotEdges = got.Edges(), wantEdges = want.Edges();
    ASSERT_EQ(gotEdges.size(), wantEdges.size()) << doc.json;
    for (std::size_t i = 0; i < gotEdges.size(); ++i) {
      // Copies, so that the ends, already compared by position, can be cleared. Left in place, the
      // pointers would differ between the graphs and make the whole-record comparison fail.
      Edge g = *gotEdges[i], w = *wantEdges[i];
      ASSERT_EQ(indexOf(gotNodes, g.From), indexOf(wantNodes, w.From)) << i << "\n" << doc.json;
      ASSERT_EQ(indexOf(gotNodes, g.To), indexOf(wantNodes, w.To)) << i << "\n" << doc.json;
      g.From = g.To = w.From = w.To = nullptr;
      ASSERT_EQ(g, w) << i << "\n" << doc.json;
    }
    const auto slots = static_cast<std::uint32_t>(detail::GraphAccess::impl(want).slotFirst.size());
    // The counts must agree before the loop, which uses one slot number for both graphs. Loading
    // must thus number the slots in the same way as adding one by one does.
    ASSERT_EQ(detail::GraphAccess::impl(got).slotFirst.size(), slots);
    for (std::uint32_t s = 0; s < slots; ++s) {
      ASSERT_EQ(outEdgesOfSlot(got, s), outEdgesOfSlot(want, s)) << s << "\n" << doc.json;
    }
  }
}

// Unknown members are skipped whole, nested arrays and objects included, and a null for a known
// member leaves its default: cost 0 and an empty name. Latitude -90 and longitude 180 show that
// the limits themselves are accepted.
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

  // Neither array is required, and white space around the document is allowed.
  auto empty = LoadGraphJSON(" {} \n", "mem");
  ASSERT_TRUE(empty);
  EXPECT_EQ((*empty)->NodeCount(), 0u);
}

// The second node is kept and counted, but no edge can reach it by ID.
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
    // The beginning of the expected message, not all of it: a case ending in a colon leaves the
    // parser's own wording open.
    std::string error;
  };
  // Entry indexes count from 0, lines and columns from 1. In the case with a stray x, the closing
  // brace is column 13 and the space column 14, so the fault is at column 15. The large cost is
  // 2^64 - 1, a whole number that does not fit in a signed 64-bit integer.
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
    // Cuts the message to the length of the expected text; the full message is printed if they
    // differ.
    EXPECT_EQ(g.error().text().substr(0, c.error.size()), c.error) << c.json << "\n"
                                                                   << g.error().text();
  }
  // The same through a file.
  TempFile f(R"({"nodes": [{"id": "A"}], "edges": [{"from": "A", "to": "B"}]})");
  // Here the message is compared in full, and the path takes the place of the name that the
  // in-memory cases pass in.
  auto g = LoadGraphFile(f.path());
  ASSERT_FALSE(g);
  EXPECT_EQ(g.error().text(), f.path() + ": edges[0]: unknown node \"B\" in \"to\"");
}

TEST(GraphFile, UnreadableFiles) {
  auto missing = LoadGraphFile("/nonexistent/graph.json");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().text(),
            "/nonexistent/graph.json: cannot open the file: No such file or directory");
  // On Linux a directory can be opened for reading and fails only when it is read, so the test
  // accepts any message containing "cannot" and does not fix the step that fails.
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
    // Name lengths cycle from 0 to 96, which keeps shifting where tokens fall relative to the
    // buffer, escapes included. Node 100, for example, gets three x's, an escaped letter and
    // latitude 10.25, a value that a double holds exactly.
    json += "{\"id\": \"node-" + std::to_string(i) + "\", \"name\": \"" + std::string(i % 97, 'x') +
            "\\u00e9\", \"lat\": " + std::to_string(i % 90) + ".25, \"lon\": -1.5}";
  }
  json += "], \"edges\": [";
  for (int i = 1; i < n; ++i) {
    if (i > 1) json += ",";
    // The edges form a chain from each node to the next. The LL suffix is needed because the
    // products outgrow 32 bits: the last duration is 39999 * 1000003 = 39999119997.
    json += "{\"from\": \"node-" + std::to_string(i - 1) + "\", \"to\": \"node-" +
            std::to_string(i) + "\", \"duration\": " + std::to_string(i * 1000003LL) +
            ", \"arrival\": \"a\"}";
  }
  json += "]}";
  // Guards the purpose of the test: the text must exceed 3 MiB (3145728 bytes), so that shrinking
  // the generated data cannot quietly turn this into a small-file test.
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
  // Edge numbering starts at i = 1 while the list starts at 0, hence the shift by one.
  for (int i = 1; i < n; ++i) ASSERT_EQ(edges[i - 1]->Duration, i * 1000003LL);
}

}  // namespace
}  // namespace orvanta::routing
