// The route finder's schedule-service stage against a local stand-in of the
// schedule service.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <ctime>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "cmd/api/routing_adapters.hpp"
#include "internal/platform/clock.hpp"
#include "internal/platform/hardware.hpp"
#include "internal/platform/log.hpp"
#include "internal/routing/graph.hpp"
#include "internal/routing/schedule_expansion.hpp"
#include "internal/yandex/client.hpp"
#include "internal/yandex/client_internal.hpp"
#include "tests/support/fake_clock.hpp"
#include "tests/support/log_lines.hpp"
#include "tests/support/ports.hpp"
#include "tests/support/schedule_standin.hpp"

namespace orvanta::routing {
namespace {

using namespace std::chrono_literals;
using ::orvanta::testing::is_log_line;
using ::orvanta::testing::ScheduleStandin;
using ::orvanta::testing::search_answer;
using ::orvanta::testing::StandinAnswer;
using ::orvanta::testing::StandinRequest;
using ::orvanta::testing::StandinSegment;
using ::testing::AnyOf;
using ::testing::ElementsAre;
using ::testing::Eq;
using ::testing::IsEmpty;
using ::testing::SizeIs;

// The fixed start of the stage's log message; the client's error text follows it directly.
constexpr std::string_view kWarning = "WARNING: yandex search failed for route expansion: ";

// The query of a stand-in request as a map; the codes used here need no
// decoding.
std::map<std::string, std::string> queryOf(const StandinRequest& r) {
  // For "from=o&to=d" the first round cuts "from=o" at position 6 and removes 7 characters,
  // leaving "to=d". No "&" is found there, so that part is stored and the loop ends. A part
  // without "=" gets an empty value, and a repeated key keeps its last value.
  std::map<std::string, std::string> out;
  std::string_view rest = r.query;
  while (!rest.empty()) {
    auto amp = rest.find('&');
    std::string_view part = rest.substr(0, amp);
    auto eq = part.find('=');
    out[std::string(part.substr(0, eq))] =
        eq == std::string_view::npos ? "" : std::string(part.substr(eq + 1));
    if (amp == std::string_view::npos) break;
    rest.remove_prefix(amp + 1);
  }
  return out;
}

// The fields of an edge by value, its ends by ID, for comparing edge lists.
struct EdgeView {
  std::string from, to;
  EdgeKind kind;
  std::int64_t duration;
  Text transport, transportType;
  bool transfer;
  Text departure, arrival;
  std::int64_t cost;
  bool synthetic;
  friend bool operator==(const EdgeView&, const EdgeView&) = default;
  friend std::ostream& operator<<(std::ostream& os, const EdgeView& e) {
    return os << e.from << "->" << e.to << " kind=" << e.kind << " " << e.duration << "s "
              << e.transport << "/" << e.transportType << " transfer=" << e.transfer << " dep='"
              << e.departure << "' arr='" << e.arrival << "' cost=" << e.cost
              << " synthetic=" << e.synthetic;
  }
};

// The values are assigned by position, so their order must follow the members of EdgeView.
EdgeView viewOf(const Edge* e) {
  return {e->From->ID,   e->To->ID,    e->Kind,    e->Duration, e->Transport, e->TransportType,
          e->IsTransfer, e->Departure, e->Arrival, e->Cost,     e->Synthetic};
}

// A schedule-derived edge as the stage makes it.
EdgeView trainEdge(std::string from, std::string to, std::int64_t duration, bool transfer = false) {
  return {std::move(from),
          std::move(to),
          EdgeKindReal,
          duration,
          "train",
          "train",
          transfer,
          "",
          "",
          0,
          false};
}

// Keeps the order of Edges(), on which the ElementsAre checks rely to see that segments are added
// in the order of the answer.
std::vector<EdgeView> edgesOf(const Graph& g) {
  std::vector<EdgeView> out;
  for (const Edge* e : g.Edges()) out.push_back(viewOf(e));
  return out;
}

struct LegView {
  std::string from, to;
  std::int64_t duration;
  std::string transport;
  bool transfer;
  friend bool operator==(const LegView&, const LegView&) = default;
  friend std::ostream& operator<<(std::ostream& os, const LegView& l) {
    return os << l.from << "->" << l.to << " " << l.duration << "s " << l.transport
              << " transfer=" << l.transfer;
  }
};

// Reduces an itinerary to its legs by value; tests that care about node identity look at the From
// and To pointers themselves.
std::vector<LegView> legsOf(const Itinerary& it) {
  std::vector<LegView> out;
  for (const RouteLeg& l : it.Legs) {
    out.push_back({l.From->ID, l.To->ID, l.Duration, l.Transport, l.IsTransfer});
  }
  return out;
}

class ExpansionTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The sink keeps a pointer to this fixture, so TearDown has to remove it before the fixture is
    // destroyed. It locks because searches on several threads may log at once.
    platform::set_log_sink([this](std::string_view line) {
      std::lock_guard lock(logMu);
      logged.emplace_back(line);
    });
  }
  void TearDown() override { platform::set_log_sink({}); }

  // Returns a copy made under the lock, so callers can go through the lines while others are being
  // added.
  std::vector<std::string> logLines() {
    std::lock_guard lock(logMu);
    return logged;
  }

  std::unique_ptr<yandex::Client> makeClient(std::string base) {
    return yandex::NewClient("", yandex::withClock(clock), yandex::withBaseURL(std::move(base)),
                             yandex::withTimeout(5s));
  }
  std::unique_ptr<yandex::Client> makeClient() { return makeClient(server.base_url()); }

  const Node* station(Graph& g, std::string id, std::string name = "") {
    // The returned pointer is the graph's own node, which lets tests check that later searches
    // keep the same object and do not replace it.
    return g.AddNode(Node{.ID = std::move(id), .Type = NodeTypeStation, .Name = std::move(name)});
  }

  // The clients as schedule sources, a null client as a null source.
  std::optional<Itinerary> find(Graph& g, const std::string& from, const std::string& to,
                                std::int64_t maxTransfers, std::vector<yandex::Client*> clients) {
    // This vector owns the adapters while the list holds plain pointers to them. Both live until
    // FindRoute returns, and growing the vector moves only the owning pointers, so addresses
    // already in the list stay valid.
    std::vector<std::unique_ptr<api::YandexScheduleSource>> sources;
    std::vector<ScheduleSource*> list;
    for (yandex::Client* c : clients) {
      if (c != nullptr) sources.push_back(std::make_unique<api::YandexScheduleSource>(*c));
      // A null client keeps its place in the list, because the position decides which source is
      // used.
      list.push_back(c != nullptr ? sources.back().get() : nullptr);
    }
    return g.FindRoute(from, to, SearchOptions{.MaxTransfers = maxTransfers}, {}, nullptr, list);
  }

  std::optional<Itinerary> expand(Graph& g, yandex::Client& client, const platform::Clock& today) {
    // Bypasses FindRoute so that the test can pass its own clock for the query date; searches made
    // through find() take the date from the system clock.
    api::YandexScheduleSource source(client);
    SearchScratch scratch;
    return expandFromSchedule(g, "o", "d", 5, 1800, source, scratch, today);
  }

  ScheduleStandin server;
  testing::FakeClock clock;  // the client's: retries pause on it without sleeping
  std::mutex logMu;
  // Guarded by logMu.
  std::vector<std::string> logged;
};

// ---------------------------------------------------------------------------
// When the stage runs at all

TEST_F(ExpansionTest, WithoutAUsableClientNothingIsAsked) {
  // This answer would join o and d directly, so a search that did ask the service would return a
  // route and fail the test.
  server.set_default(StandinAnswer::json(search_answer({{"o", "O", "d", "D", 60, false}})));
  auto client = makeClient();
  struct Case {
    const char* name;
    std::vector<yandex::Client*> clients;
  };
  // The last case shows that only the first source counts: a null there ends the stage even though
  // a usable one follows.
  const Case cases[] = {
      {"no clients", {}},
      {"null first client", {nullptr}},
      {"null first, real second", {nullptr, client.get()}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto g = NewGraph();
    station(*g, "o");
    station(*g, "d");
    EXPECT_EQ(find(*g, "o", "d", 5, c.clients), std::nullopt);
    EXPECT_EQ(g->NodeCount(), 2u);
    EXPECT_EQ(g->EdgeCount(), 0u);
  }
  EXPECT_EQ(server.request_count(), 0u);
  EXPECT_THAT(logLines(), IsEmpty());
}

TEST_F(ExpansionTest, UnknownEndsStopTheSearchBeforeTheService) {
  auto client = makeClient();
  auto g = NewGraph();
  station(*g, "o");
  // The unknown end is tried as destination and then as origin; either one ends the search before
  // a request is sent.
  EXPECT_EQ(find(*g, "o", "nowhere", 5, {client.get()}), std::nullopt);
  EXPECT_EQ(find(*g, "nowhere", "o", 5, {client.get()}), std::nullopt);
  EXPECT_EQ(server.request_count(), 0u);
  EXPECT_THAT(logLines(), IsEmpty());
}

// ---------------------------------------------------------------------------
// Failures of the service

TEST_F(ExpansionTest, AServiceFailureLogsOneWarningAndLeavesTheGraphAlone) {
  // Reference texts come from a second client making the same call, so the
  // line is checked to carry exactly the client's error text.
  auto referenceError = [](yandex::Client& c) {
    // The date is fixed here while the search sends the current day, so the texts can match only
    // as long as the error does not include the query.
    auto r = c.Do(platform::Context{}, "GET", "/v3.0/search/",
                  {{"from", "o"}, {"to", "d"}, {"date", "2026-01-01"}});
    EXPECT_FALSE(r.has_value());
    return r ? std::string("(no error)") : r.error().text();
  };
  const std::string unreachable = "http://127.0.0.1:" + std::to_string(testing::free_port());
  struct Case {
    const char* name;
    std::optional<StandinAnswer> answer;  // none: nothing listens at the address
    std::string literal;                  // the expected error text, when fixed
  };
  const Case cases[] = {
      {"client error status", StandinAnswer::empty(400), "API error 400: 400 Bad Request"},
      {"server error on every attempt", StandinAnswer::empty(503), ""},
      {"undecodable body", StandinAnswer::json(R"({"segments": [{"duration": "long"}]})"), ""},
      {"nothing listening", std::nullopt, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    {
      // The log is emptied for each case so that exactly one line can be expected. The block
      // releases the mutex before the search, whose warning passes through the sink and takes the
      // same mutex.
      std::lock_guard lock(logMu);
      logged.clear();
    }
    const std::string base = c.answer ? server.base_url() : unreachable;
    if (c.answer) server.set_default(*c.answer);
    const std::string want = c.literal.empty() ? referenceError(*makeClient(base)) : c.literal;

    auto g = NewGraph();
    station(*g, "o", "Origin");
    station(*g, "d", "Destination");
    const auto nodesBefore = g->Nodes();
    const auto edgesBefore = g->Edges();
    // A new client, so that the failures of the reference call have not touched its circuit
    // breaker or its retries.
    auto client = makeClient(base);
    EXPECT_EQ(find(*g, "o", "d", 5, {client.get()}), std::nullopt);

    const auto lines = logLines();
    ASSERT_THAT(lines, SizeIs(1));
    EXPECT_TRUE(is_log_line(lines[0], std::string(kWarning) + want)) << lines[0];
    // Nodes and edges are compared as pointer lists, so replacing one by an equal copy would fail
    // as well.
    EXPECT_EQ(g->Nodes(), nodesBefore);
    EXPECT_EQ(g->Edges(), edgesBefore);
  }
}

// ---------------------------------------------------------------------------
// What the stage adds and finds

TEST_F(ExpansionTest, AddsTheSegmentsAndFindsTheRouteOverThem) {
  // Neither segment joins s1 and s3 alone. The route exists only through sB, which the graph
  // learns from this answer, and takes 3600 + 1800 = 5400 s.
  server.push(
      StandinAnswer::json(search_answer({{"s1", "Origin", "sB", "Bologoye", 3600, false},
                                         {"sB", "Bologoye", "s3", "Destination", 1800, false}})));
  auto client = makeClient();
  auto g = NewGraph();
  const Node* origin = station(*g, "s1", "Origin");
  const Node* dest = station(*g, "s3", "Destination");

  // The search reads the real date, so the day is taken before and after it, and either is
  // accepted in case midnight falls between.
  const std::string dayBefore = platform::system_clock().local_date();
  auto route = find(*g, "s1", "s3", 5, {client.get()});
  const std::string dayAfter = platform::system_clock().local_date();

  ASSERT_TRUE(route.has_value());
  EXPECT_THAT(legsOf(*route), ElementsAre(LegView{"s1", "sB", 3600, "train", false},
                                          LegView{"sB", "s3", 1800, "train", false}));
  EXPECT_EQ(route->TotalDuration, 5400);
  EXPECT_EQ(route->TotalTransfers, 0);
  EXPECT_EQ(route->Cost, 0);
  EXPECT_EQ(route->Legs.front().From, origin);
  EXPECT_EQ(route->Legs.back().To, dest);

  const auto nodes = g->Nodes();
  ASSERT_THAT(nodes, SizeIs(3));
  EXPECT_EQ(nodes[0], origin);
  EXPECT_EQ(nodes[1], dest);
  EXPECT_EQ(*nodes[2], (Node{.ID = "sB", .Type = NodeTypeStation, .Name = "Bologoye"}));
  EXPECT_THAT(edgesOf(*g), ElementsAre(trainEdge("s1", "sB", 3600), trainEdge("sB", "s3", 1800)));
  EXPECT_EQ(g->Edges()[0]->From, origin);
  EXPECT_EQ(g->Edges()[1]->To, dest);

  const auto requests = server.requests();
  ASSERT_THAT(requests, SizeIs(1));
  EXPECT_EQ(requests[0].method, "GET");
  EXPECT_EQ(requests[0].path, "/v3.0/search/");
  const auto q = queryOf(requests[0]);
  // Exactly three parameters are sent; an additional one would fail here even if the three values
  // were right.
  EXPECT_THAT(q, SizeIs(3));
  EXPECT_EQ(q.at("from"), "s1");
  EXPECT_EQ(q.at("to"), "s3");
  EXPECT_THAT(q.at("date"), AnyOf(Eq(dayBefore), Eq(dayAfter)));
  EXPECT_THAT(logLines(), IsEmpty());
}

TEST_F(ExpansionTest, SegmentsWithTransfersCountAgainstTheLimit) {
  struct Case {
    std::int64_t limit;
    bool found;
  };
  // Only the first segment is a transfer, so the route needs a limit of at least 1. A limit of -1
  // sets no bound.
  for (const Case c : {Case{0, false}, Case{1, true}, Case{-1, true}}) {
    SCOPED_TRACE(c.limit);
    server.push(StandinAnswer::json(
        search_answer({{"o", "O", "m", "M", 1000, true}, {"m", "M", "d", "D", 500, false}})));
    auto client = makeClient();
    auto g = NewGraph();
    station(*g, "o");
    station(*g, "d");
    auto route = find(*g, "o", "d", c.limit, {client.get()});
    // The edges are expected even with limit 0, where no route is found: segments enter the graph
    // before the limit is applied to the search.
    EXPECT_THAT(edgesOf(*g),
                ElementsAre(trainEdge("o", "m", 1000, true), trainEdge("m", "d", 500, false)));
    ASSERT_EQ(route.has_value(), c.found);
    if (route) {
      EXPECT_EQ(route->TotalDuration, 1500);
      EXPECT_EQ(route->TotalTransfers, 1);
      EXPECT_THAT(legsOf(*route), ElementsAre(LegView{"o", "m", 1000, "train", true},
                                              LegView{"m", "d", 500, "train", false}));
    }
  }
  EXPECT_EQ(server.request_count(), 3u);
}

// The third pass applies the admission threshold of the second pass (the
// expanded state's transfers plus one): the arrival at X from Y is refused, so
// the slower direct route wins; the first pass's rule would give O-Y-X-D.
TEST_F(ExpansionTest, TheThirdPassUsesTheSecondPassAdmissionRule) {
  // Both ways from O to D have one transfer. O-Y-X-D would take 10 + 10 + 10 = 30 s and O-X-D
  // takes 500 + 10 = 510 s, so the duration tells which admission rule was applied.
  server.push(StandinAnswer::json(search_answer({{"O", "", "X", "", 500, true},
                                                 {"O", "", "Y", "", 10, true},
                                                 {"Y", "", "X", "", 10, false},
                                                 {"X", "", "D", "", 10, false}})));
  auto client = makeClient();
  auto g = NewGraph();
  station(*g, "O");
  station(*g, "D");
  auto route = find(*g, "O", "D", -1, {client.get()});
  ASSERT_TRUE(route.has_value());
  EXPECT_THAT(legsOf(*route), ElementsAre(LegView{"O", "X", 500, "train", true},
                                          LegView{"X", "D", 10, "train", false}));
  EXPECT_EQ(route->TotalDuration, 510);
  EXPECT_EQ(route->TotalTransfers, 1);
}

TEST_F(ExpansionTest, KnownStationsGetAnEdgeButNoNewNode) {
  server.push(StandinAnswer::json(
      search_answer({{"a", "Title from the service", "b", "Other title", 700, false}})));
  auto client = makeClient();
  auto g = NewGraph();
  station(*g, "o");
  station(*g, "d");
  const Node* a = station(*g, "a", "Our A");
  // A city node, unlike a: segment ends are matched by ID whatever the type of the node.
  const Node* b =
      g->AddNode(Node{.ID = "b", .Type = NodeTypeCity, .Name = "Our B", .CityCode = "c_b"});
  const auto nodesBefore = g->Nodes();

  // The new edge joins a and b only, so o and d remain unconnected although the graph has changed.
  EXPECT_EQ(find(*g, "o", "d", 5, {client.get()}), std::nullopt);
  EXPECT_EQ(g->Nodes(), nodesBefore);
  // The pointer lists would still be equal if a node had been renamed in place, so the names are
  // checked separately.
  EXPECT_EQ(a->Name, "Our A");
  EXPECT_EQ(b->Name, "Our B");
  const auto edges = g->Edges();
  ASSERT_THAT(edges, SizeIs(1));
  EXPECT_EQ(edges[0]->From, a);
  EXPECT_EQ(edges[0]->To, b);
  EXPECT_EQ(viewOf(edges[0]), trainEdge("a", "b", 700));
}

TEST_F(ExpansionTest, SegmentsOfTheAnswerAreAddedInOrder) {
  // A station new in the first segment is known by the second; an empty
  // segment list adds nothing.
  server.push(StandinAnswer::json(search_answer({{"n1", "New 1", "n2", "New 2", 10, false},
                                                 {"n2", "Other name", "n1", "Again", 20, true},
                                                 {"n3", "New 3", "n2", "", 30, false}})));
  server.push(StandinAnswer::json(search_answer({})));
  auto client = makeClient();
  auto g = NewGraph();
  station(*g, "o");
  station(*g, "d");
  EXPECT_EQ(find(*g, "o", "d", 5, {client.get()}), std::nullopt);

  std::vector<std::string> names;
  for (const Node* n : g->Nodes()) names.push_back(n->ID + ":" + n->Name);
  // The name given at the first mention stays: neither "Other name" nor the empty title of the
  // third segment changes n2.
  EXPECT_THAT(names, ElementsAre("o:", "d:", "n1:New 1", "n2:New 2", "n3:New 3"));
  EXPECT_THAT(edgesOf(*g), ElementsAre(trainEdge("n1", "n2", 10), trainEdge("n2", "n1", 20, true),
                                       trainEdge("n3", "n2", 30)));

  const auto nodesBefore = g->Nodes();
  const auto edgesBefore = g->Edges();
  EXPECT_EQ(find(*g, "o", "d", 5, {client.get()}), std::nullopt);
  EXPECT_EQ(g->Nodes(), nodesBefore);
  EXPECT_EQ(g->Edges(), edgesBefore);
  EXPECT_EQ(server.request_count(), 2u);
}

// Every search that reaches the stage gets the day's segments again; a segment
// already in the graph is not added a second time, so the graph stops growing.
TEST_F(ExpansionTest, RepeatedExpansionsDoNotGrowTheGraph) {
  // Four segments give three edges. The second repeats the first and is dropped, while the third
  // differs in its transfer flag alone and is kept as a parallel edge. Nothing joins x and y, so
  // each search goes on to the service.
  const std::string answer = search_answer({{"o", "O", "x", "X", 100, false},
                                            {"o", "O", "x", "X", 100, false},  // listed twice
                                            {"o", "O", "x", "X", 100, true},   // differs
                                            {"y", "Y", "d", "D", 100, false}});
  server.set_default(StandinAnswer::json(answer));
  auto client = makeClient();
  auto g = NewGraph();
  station(*g, "o");
  station(*g, "d");

  EXPECT_EQ(find(*g, "o", "d", 5, {client.get()}), std::nullopt);
  const auto nodes = g->Nodes();
  const auto edges = g->Edges();
  EXPECT_THAT(edgesOf(*g), ElementsAre(trainEdge("o", "x", 100), trainEdge("o", "x", 100, true),
                                       trainEdge("y", "d", 100)));
  for (int i = 0; i < 3; ++i) EXPECT_EQ(find(*g, "o", "d", 5, {client.get()}), std::nullopt);
  // One request from the first search and three from the loop: the service is asked each time,
  // even though nothing new comes back.
  EXPECT_EQ(server.request_count(), 4u);
  EXPECT_EQ(g->Nodes(), nodes);
  EXPECT_EQ(g->Edges(), edges);
}

// ---------------------------------------------------------------------------
// The date of the query

// Sets the process's time zone for the life of the guard.
class TimeZone {
 public:
  // setenv changes only the environment; the tzset call that follows makes the C library read the
  // zone again. Both act on the whole process, so the guard must not overlap with threads that use
  // local time.
  explicit TimeZone(const char* tz) {
    // The old value is copied into a string because the pointer from getenv may become invalid
    // once the variable is set.
    if (const char* old = std::getenv("TZ")) old_ = old;
    ::setenv("TZ", tz, 1);
    ::tzset();
  }
  ~TimeZone() {
    if (old_) {
      ::setenv("TZ", old_->c_str(), 1);
    } else {
      ::unsetenv("TZ");
    }
    ::tzset();
  }

 private:
  // Empty when TZ was not set at all, in which case the destructor removes the variable instead of
  // setting it to an empty string.
  std::optional<std::string> old_;
};

TEST_F(ExpansionTest, TheQueryDateIsTheLocalDateAtTheCall) {
  // Fourteen hours east of UTC: at noon UTC it is already the next day.
  TimeZone tz("ORV-14");
  testing::FakeClock today;
  // POSIX zone strings count hours west of UTC as positive, so "-14" lies east. Noon UTC on 1
  // March is therefore 02:00 on 2 March local time.
  today.set_wall(std::chrono::sys_days{std::chrono::year{2026} / 3 / 1} + 12h);
  auto client = makeClient();
  auto g = NewGraph();
  station(*g, "o");
  station(*g, "d");

  EXPECT_EQ(expand(*g, *client, today), std::nullopt);
  today.advance(21h + 59min);  // 23:59 local, still 2 March
  EXPECT_EQ(expand(*g, *client, today), std::nullopt);
  // From 23:59 to 00:01 on 3 March, while in UTC it is still 2 March; a date taken in UTC would
  // fail here.
  today.advance(2min);  // past local midnight
  EXPECT_EQ(expand(*g, *client, today), std::nullopt);
  // 300 days after 3 March 2026 is 28 December.
  today.advance(24h * 300);
  EXPECT_EQ(expand(*g, *client, today), std::nullopt);

  std::vector<std::string> dates;
  for (const auto& r : server.requests()) dates.push_back(queryOf(r).at("date"));
  EXPECT_THAT(dates, ElementsAre("2026-03-02", "2026-03-02", "2026-03-03", "2026-12-28"));
}

// ---------------------------------------------------------------------------
// Concurrency

// Searches that reach the stage run side by side with readers of the graph.
// The segments overlap across searches (they name the same new stations), so
// each station must still be added once and each edge once, and no reader may
// see an edge whose end is missing from the graph.
TEST_F(ExpansionTest, ConcurrentExpansionsAndReaders) {
  // At least two searchers, so that expansions can overlap even on a single processor, and at most
  // four.
  const std::size_t searchers = std::clamp<std::size_t>(platform::usable_cpus(), 2, 4);
  constexpr std::size_t kReaders = 2;
  constexpr int kRounds = 6;

  // o0 -> x1 -> x2 -> x3 -> d0, with a cycle x3 -> x1; no other pair is joined.
  server.set_default(StandinAnswer::json(search_answer({{"x1", "X1", "x2", "X2", 100, false},
                                                        {"x2", "X2", "x3", "X3", 100, false},
                                                        {"x3", "X3", "x1", "X1", 100, false},
                                                        {"o0", "O0", "x1", "X1", 50, false},
                                                        {"x3", "X3", "d0", "D0", 50, true}})));
  auto client = makeClient();
  // A bucket large enough that no search is refused by the rate limiter.
  yandex::clientAccess::setGuards(*client, yandex::newTokenBucket(1000, 1, clock),
                                  yandex::newCircuitBreaker(clock));

  auto g = NewGraph();
  // Pair 0 is the one the segments join and is searched by all threads. Pairs 1 to searchers
  // belong to one thread each and stay unconnected, so searching them always leads to the service.
  for (std::size_t i = 0; i <= searchers; ++i) {
    station(*g, "o" + std::to_string(i));
    station(*g, "d" + std::to_string(i));
  }
  const std::size_t startNodes = g->NodeCount();

  std::atomic<bool> done{false};
  // Worker threads only count what went wrong; the main thread checks the counters after joining
  // them.
  std::atomic<int> badRoutes{0};
  std::atomic<int> badSnapshots{0};
  std::atomic<long> snapshots{0};
  std::vector<std::thread> threads;
  for (std::size_t t = 1; t <= searchers; ++t) {
    // t is captured by value because the loop changes it while the thread runs. The other captures
    // are references to locals that stay alive until the joins below.
    threads.emplace_back([&, t] {
      const std::string own = std::to_string(t);
      for (int round = 0; round < kRounds; ++round) {
        auto joined = find(*g, "o0", "d0", 5, {client.get()});
        // The joined route is o0-x1-x2-x3-d0: four legs, 50 + 100 + 100 + 50 = 300 s, with its one
        // transfer on the last leg. It must be found whichever thread added the edges.
        if (!joined || joined->TotalDuration != 300 || joined->TotalTransfers != 1 ||
            joined->Legs.size() != 4) {
          ++badRoutes;
        }
        if (find(*g, "o" + own, "d" + own, 5, {client.get()})) ++badRoutes;
      }
    });
  }
  for (std::size_t r = 0; r < kReaders; ++r) {
    threads.emplace_back([&] {
      std::size_t lastEdges = 0;
      while (!done.load()) {
        const auto edges = g->Edges();
        const auto nodes = g->Nodes();  // taken after: holds every end of those edges
        // Edges are never removed, so a reader may not see fewer than before, and the answer holds
        // only five different segments.
        bool ok = edges.size() >= lastEdges && edges.size() <= 5;
        for (const Edge* e : edges) {
          ok = ok && e->From != nullptr && e->To != nullptr &&
               std::find(nodes.begin(), nodes.end(), e->From) != nodes.end() &&
               std::find(nodes.begin(), nodes.end(), e->To) != nodes.end() &&
               e->Transport == "train";
        }
        // x1 is missing until the first expansion adds it; from then on its name must already be
        // set when it is found.
        if (const Node* x1 = g->NodesByID("x1")) ok = ok && x1->Name == "X1";
        lastEdges = edges.size();
        if (!ok) ++badSnapshots;
        ++snapshots;
      }
    });
  }
  // The searchers are joined first and only then are the readers told to stop. Joining a reader
  // before done is set would wait forever.
  for (std::size_t t = 0; t < searchers; ++t) threads[t].join();
  done = true;
  for (std::size_t t = searchers; t < threads.size(); ++t) threads[t].join();

  EXPECT_EQ(badRoutes.load(), 0);
  EXPECT_EQ(badSnapshots.load(), 0);
  EXPECT_GT(snapshots.load(), 0);
  EXPECT_THAT(logLines(), IsEmpty());
  // Every search of an unjoined pair asked the service.
  EXPECT_GE(server.request_count(), searchers * kRounds);

  std::vector<std::string> added;
  for (const Node* n : g->Nodes()) {
    if (n->ID[0] == 'x') added.push_back(n->ID);
  }
  std::sort(added.begin(), added.end());
  EXPECT_THAT(added, ElementsAre("x1", "x2", "x3"));
  EXPECT_EQ(g->NodeCount(), startNodes + 3);
  auto edges = edgesOf(*g);
  // Threads may add edges in different orders, so they are sorted by their joined end IDs. These
  // keys are all different ("o0x1", "x1x2", "x2x3", "x3d0", "x3x1"), which gives one fixed order
  // to compare.
  std::sort(edges.begin(), edges.end(),
            [](const EdgeView& a, const EdgeView& b) { return a.from + a.to < b.from + b.to; });
  EXPECT_THAT(edges, ElementsAre(trainEdge("o0", "x1", 50), trainEdge("x1", "x2", 100),
                                 trainEdge("x2", "x3", 100), trainEdge("x3", "d0", 50, true),
                                 trainEdge("x3", "x1", 100)));
}

}  // namespace
}  // namespace orvanta::routing
