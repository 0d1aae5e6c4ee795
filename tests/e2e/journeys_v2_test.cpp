// The /v2/ API of the real binary on the example feed: journeys with legs,
// places, departures, every error as problem details naming the parameter,
// and the OpenAPI description held against the real answers.

#include <gtest/gtest.h>

#include <boost/json.hpp>
#include <chrono>
#include <ctime>
#include <set>
#include <string>
#include <thread>

#include "tests/support/api_server.hpp"
#include "tests/support/process.hpp"
#include "tests/support/redis_server.hpp"

namespace orvanta::testing {
namespace {

namespace json = boost::json;

// One server shared by the tests here that do not need their own. The static local starts it on
// first use and keeps it until the process ends; the lambda is there because the options must be
// filled in before the constructor runs. A test that changes the service's state should not use
// it.
ApiServer& server() {
  static ApiServer api([] {
    ApiServer::Options o;
    o.env["ORVANTA_GTFS"] = source_path("examples/gtfs");
    o.env["ORVANTA_GTFS_TOWNS"] = source_path("examples/gtfs-towns.csv");
    o.unset_env = {"ORVANTA_GRAPH_FILE"};
    return o;
  }());
  return api;
}

json::value getJson(const std::string& target, int status = 200) {
  const auto r = server().get(target);
  EXPECT_EQ(r.status, status) << target << "\n" << r.body;
  return json::parse(r.body);
}

constexpr const char* kDay = "2030-01-08";  // a Tuesday

TEST(JourneysV2, MoscowToKazanHasRidesWithTimesAndLegs) {
  const auto doc = getJson(std::string("/v2/journeys?from=1&to=3&date=") + kDay +
                           "&time=06:00&window_minutes=1440");
  const auto& list = doc.at("journeys").as_array();
  ASSERT_FALSE(list.empty());
  EXPECT_TRUE(doc.at("reason").is_null());
  bool sawTransfer = false;
  std::string previous;
  for (const auto& jv : list) {
    const auto& j = jv.as_object();
    // A time such as 2030-01-08T06:00:00+03:00 has the date and T in its first 11 characters and
    // the offset from position 19.
    const std::string dep(j.at("departure").as_string());
    EXPECT_EQ(dep.substr(0, 11), "2030-01-08T") << dep;
    EXPECT_EQ(dep.substr(19), "+03:00");
    // Text order equals time order here because the width and the offset are the same throughout.
    EXPECT_GE(dep, previous);  // ordered by departure
    previous = dep;
    const auto& legs = j.at("legs").as_array();
    // Each change adds a transfer leg and another ride: no change gives 1 leg, and one change
    // gives ride, transfer, ride, so 2 * 1 + 1 = 3.
    EXPECT_EQ(static_cast<std::int64_t>(legs.size()), 2 * j.at("transfers").as_int64() + 1);
    EXPECT_EQ(legs.front().at("departure"), j.at("departure"));
    EXPECT_EQ(legs.back().at("arrival"), j.at("arrival"));
    for (const auto& leg : legs) sawTransfer |= leg.at("type") == "transfer";
  }
  EXPECT_TRUE(sawTransfer) << "the example feed should need a change on some journey";
}

TEST(JourneysV2, NoJourneyIsAnEmptyListWithAReason) {
  auto doc = getJson("/v2/journeys?from=1&to=3&date=2040-01-08&time=06:00");
  EXPECT_TRUE(doc.at("journeys").as_array().empty());
  EXPECT_EQ(doc.at("reason"), "no service on that date");
  // Going from 2 to 3 needs a change on this day, so a limit of zero leaves nothing and the reason
  // names the limit.
  doc =
      getJson(std::string("/v2/journeys?from=2&to=3&date=") + kDay + "&time=06:00&max_transfers=0");
  EXPECT_TRUE(doc.at("journeys").as_array().empty());
  EXPECT_EQ(doc.at("reason"), "no connection within the transfer limit");
}

TEST(JourneysV2, BadParametersAreProblemsNamingTheParameter) {
  // A valid date and time, added where the fault lies elsewhere, so that the parameter named is
  // the only thing wrong with the query.
  const std::string ok = std::string("&date=") + kDay + "&time=06:00";
  const struct {
    std::string query;
    std::string parameter;
  } cases[] = {
      {"to=3" + ok, "from"},
      {"from=nowhere&to=3" + ok, "from"},
      {"from=1&to=1" + ok, "to"},
      {"from=1&to=3&time=06:00", "date"},
      {"from=1&to=3&date=2030-02-30&time=06:00", "date"},
      {"from=1&to=3&date=2020-01-08&time=06:00", "date"},
      {"from=1&to=3&date=08.01.2030&time=06:00", "date"},
      {std::string("from=1&to=3&date=") + kDay + "&time=24:00", "time"},
      {std::string("from=1&to=3&date=") + kDay, "time"},
      {"from=1&to=3" + ok + "&window_minutes=ten", "window_minutes"},
      {"from=1&to=3" + ok + "&window_minutes=-5", "window_minutes"},
      {"from=1&to=3" + ok + "&max_transfers=99", "max_transfers"},
      {"from=1&to=3" + ok + "&modes=train,rocket", "modes"},
      {"from=1&to=3" + ok + "&sort=cheapest", "sort"},
  };
  // Of the dates in the list, 2030-02-30 is well formed but is no calendar day, and 2020-01-08 is
  // refused although it is real, whereas the test above gets an empty answer with a reason for
  // 2040. Equal ends are blamed on to, not on from.
  for (const auto& c : cases) {
    const auto r = server().get("/v2/journeys?" + c.query);
    EXPECT_EQ(r.status, 400) << c.query;
    EXPECT_EQ(r.header("Content-Type").value_or(""), "application/problem+json") << c.query;
    const auto doc = json::parse(r.body).as_object();
    EXPECT_EQ(doc.at("parameter"), c.parameter.c_str()) << c.query << " " << r.body;
    EXPECT_EQ(doc.at("status"), 400);
    EXPECT_EQ(doc.at("title"), "Bad Request");
    EXPECT_FALSE(doc.at("detail").as_string().empty());
  }
  EXPECT_EQ(server().request("POST", "/v2/journeys?from=1&to=3" + ok).status, 405);
  EXPECT_EQ(server().get("/v2/stations/nowhere/departures").status, 404);
  EXPECT_EQ(server().get("/v2/places").status, 400);
}

TEST(JourneysV2, PlacesByWordPrefixIgnoringCaseAndDiacritics) {
  auto doc = getJson("/v2/places?query=KAZ");
  const auto& kaz = doc.at("places").as_array();
  ASSERT_GE(kaz.size(), 2u);
  EXPECT_EQ(kaz[0].at("kind"), "town");
  EXPECT_EQ(kaz[0].at("name"), "Kazan");
  EXPECT_EQ(kaz[1].at("town"), kaz[0].at("id"));
  // Translated names, and ё written as е.
  doc = getJson("/v2/places?query=%D0%BC%D0%BE%D1%81%D0%BA%D0%B2%D0%B0");  // москва
  ASSERT_FALSE(doc.at("places").as_array().empty());
  EXPECT_EQ(doc.at("places").as_array()[0].at("name"), "Moscow");
  EXPECT_TRUE(getJson("/v2/places?query=zzzz").at("places").as_array().empty());
  // Diacritics are ignored: "KAZÁN".
  doc = getJson("/v2/places?query=KAZ%C3%81N");
  ASSERT_FALSE(doc.at("places").as_array().empty());
  EXPECT_EQ(doc.at("places").as_array()[0].at("name"), "Kazan");
}

TEST(JourneysV2, EveryTownAndStationWithItsPosition) {
  const auto doc = getJson("/v2/stations");
  std::set<std::string> towns, stations;
  bool stationSeen = false;
  for (const auto& pv : doc.at("places").as_array()) {
    const auto& p = pv.as_object();
    const std::string id(p.at("id").as_string());
    if (p.at("kind") == "town") {
      EXPECT_FALSE(stationSeen) << id << ": towns come first";
      towns.insert(id);
    } else {
      // Once a station has been seen no town may follow. That order also lets the check below work
      // in one pass, since the station's town must already be in the set.
      stationSeen = true;
      stations.insert(id);
      ASSERT_TRUE(p.at("town").is_string()) << id;
      EXPECT_TRUE(towns.contains(std::string(p.at("town").as_string()))) << id;
    }
  }
  EXPECT_EQ(towns, (std::set<std::string>{"1", "2", "3", "4", "town-tver", "town-bologoye",
                                          "town-vladimir"}));
  EXPECT_EQ(stations.size(), 13u);  // the feed's stops less the two platforms
  EXPECT_TRUE(stations.contains("msk-leningradsky"));
  EXPECT_FALSE(stations.contains("msk-leningradsky-1")) << "platforms are not listed";
}

TEST(JourneysV2, CallingPointsHaveTheirPositions) {
  const auto doc = getJson(std::string("/v2/journeys?from=1&to=2&date=") + kDay +
                           "&time=06:00&window_minutes=1440");
  // Guards against passing on nothing: if no ride called at Tver, the position checks in the loops
  // would not run at all.
  bool sawTver = false;
  for (const auto& j : doc.at("journeys").as_array()) {
    for (const auto& leg : j.at("legs").as_array()) {
      if (leg.at("type") != "ride") continue;
      for (const auto& stop : leg.at("stops").as_array()) {
        if (stop.at("id") != "tver-rail") continue;
        sawTver = true;
        // to_number accepts integer as well as floating-point JSON numbers, where as_double would
        // throw on a value parsed as an integer.
        EXPECT_DOUBLE_EQ(stop.at("lat").to_number<double>(), 56.835);
        EXPECT_DOUBLE_EQ(stop.at("lon").to_number<double>(), 35.896);
      }
    }
  }
  EXPECT_TRUE(sawTver) << "a Moscow - Saint Petersburg train calls at Tver";
}

// The feed's zone and the time now there, as a traveller's "now" at the station.
TEST(JourneysV2, ClockTellsTheFeedsZoneAndNowInIt) {
  const auto before = std::chrono::system_clock::now();
  const auto doc = getJson("/v2/clock").as_object();
  EXPECT_EQ(doc.at("timezone"), "Europe/Moscow");
  const std::string now(doc.at("now").as_string());
  ASSERT_EQ(now.size(), 25u) << now;
  EXPECT_EQ(now.substr(19), "+03:00");
  // The local wall time of that moment in Moscow (UTC+3, no summer time).
  const auto expected = [](std::chrono::system_clock::time_point t) {
    // Adding three hours and then formatting as UTC gives Moscow wall time whatever zone the test
    // machine is in: 10:00 UTC becomes 13:00.
    const std::time_t local = std::chrono::system_clock::to_time_t(t) + 3 * 3600;
    std::tm parts{};
    gmtime_r(&local, &parts);
    char text[32];
    std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%S", &parts);
    return std::string(text);
  };
  const auto after = std::chrono::system_clock::now();
  // The answer has whole seconds, and so have both bounds, so text comparison works and a request
  // answered within one second gives equality.
  EXPECT_GE(now.substr(0, 19), expected(before)) << now;
  EXPECT_LE(now.substr(0, 19), expected(after)) << now;
  EXPECT_EQ(server().request("POST", "/v2/clock", "").status, 405);
}

TEST(JourneysV2, DeparturesInTimeOrder) {
  const auto doc = getJson(std::string("/v2/stations/msk-leningradsky/departures?date=") + kDay +
                           "&time=06:00&limit=3");
  const auto& list = doc.at("departures").as_array();
  ASSERT_EQ(list.size(), 3u);
  EXPECT_LE(list[0].at("departure").as_string(), list[1].at("departure").as_string());
  EXPECT_LE(list[1].at("departure").as_string(), list[2].at("departure").as_string());
  EXPECT_GE(std::string(list[0].at("departure").as_string()), "2030-01-08T06:00:00+03:00");
}

TEST(JourneysV2, ClosedStationsAreLeftOutOfJourneysAndDepartures) {
  // This test closes a station, so it has its own service and Redis instead of the shared server,
  // which is started without an admin key. Redis is declared first so that it starts before the
  // service and is destroyed after it.
  RedisServer redis;
  ApiServer api([&] {
    ApiServer::Options o;
    o.env["ORVANTA_GTFS"] = source_path("examples/gtfs");
    o.env["ORVANTA_GTFS_TOWNS"] = source_path("examples/gtfs-towns.csv");
    o.env["ORVANTA_REDIS_ADDR"] = redis.address();
    o.env["ORVANTA_ADMIN_API_KEY"] = "v2-key";
    o.unset_env = {"ORVANTA_GRAPH_FILE"};
    return o;
  }());
  const std::string toSpb = std::string("/v2/journeys?from=1&to=2&date=") + kDay + "&time=06:00";
  const auto count = [&] {
    return json::parse(api.get(toSpb).body).at("journeys").as_array().size();
  };
  const auto set = [&](const char* status) {
    return api
        .request("POST", "/internal/admin/stations/spb-moskovsky",
                 std::string(R"({"status":")") + status + R"(","source":"manual"})",
                 {{"X-Admin-Api-Key", "v2-key"}})
        .status;
  };
  // The change is not required to show in the very next answer, so the condition is polled: up to
  // 300 rounds of 10 ms, about 3 seconds plus the requests. The call after the loop gives the
  // final verdict.
  const auto waitFor = [&](auto done) {
    for (int i = 0; i < 300 && !done(); ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    return done();
  };
  // Journeys must exist beforehand, or the later count of zero would prove nothing.
  ASSERT_GT(count(), 0u);
  ASSERT_EQ(set("closed"), 200);
  EXPECT_TRUE(waitFor([&] { return count() == 0; }));
  const auto board = json::parse(
      api.get(std::string("/v2/stations/spb-moskovsky/departures?date=") + kDay + "&time=06:00")
          .body);
  EXPECT_EQ(board.at("closed"), true);
  EXPECT_TRUE(board.at("departures").as_array().empty());
  ASSERT_EQ(set("active"), 200);
  EXPECT_TRUE(waitFor([&] { return count() > 0; }));
}

// Holds a value to a schema of the description: every object has exactly
// the members it documents. Records the schemas it used.
class SchemaCheck {
 public:
  // Keeps a reference into the description, so the parsed document must outlive the checker.
  explicit SchemaCheck(const json::object& doc)
      : schemas_(doc.at("components").at("schemas").as_object()) {}

  // Walks the value and its schema together, calling itself for members and items. References,
  // choices and constants are settled first and return early, because such a schema need not have
  // a type of its own. The where text grows into a path, with referenced names in angle brackets,
  // so a failure tells which part of the answer is off.
  void Check(const json::value& v, const json::object& schema, const std::string& where) {
    if (const auto* ref = schema.if_contains("$ref")) {
      const std::string name(
          ref->as_string().subview().substr(std::string("#/components/schemas/").size()));
      used.insert(name);
      return Check(v, schemas_.at(name).as_object(), where + "<" + name + ">");
    }
    if (const auto* one = schema.if_contains("oneOf")) {
      for (const auto& option : one->as_array()) {
        // 21 is the length of #/components/schemas/, so what remains is the bare schema name.
        const auto& target =
            schemas_.at(std::string(option.at("$ref").as_string().subview().substr(21)))
                .as_object();
        // The choice is made by the type member: a value whose type is ride is held to the option
        // whose type constant is ride.
        if (target.at("properties").at("type").at("const") == v.at("type")) {
          // Passing the option and not target sends the call through the reference branch, so the
          // chosen name is recorded in used.
          return Check(v, option.as_object(), where);
        }
      }
      ADD_FAILURE() << where << ": no oneOf choice for " << json::serialize(v);
      return;
    }
    if (const auto* c = schema.if_contains("const")) {
      EXPECT_EQ(v, *c) << where;
      return;
    }
    // type may be one name or a list of names, as in OpenAPI 3.1, where a list with null marks a
    // value that may be null.
    std::set<std::string> types;
    if (const auto* t = schema.if_contains("type")) {
      if (t->is_string()) types.insert(std::string(t->as_string()));
      for (const auto& x : t->is_array() ? t->as_array() : json::array{}) {
        types.insert(std::string(x.as_string()));
      }
    }
    // Null is settled before the kind checks, since a nullable object or array has no members to
    // look at.
    if (v.is_null()) {
      EXPECT_TRUE(types.contains("null")) << where << " is null";
      return;
    }
    if (v.is_object()) {
      EXPECT_TRUE(types.contains("object")) << where;
      const auto& props = schema.at("properties").as_object();
      std::set<std::string> documented, present;
      for (const auto& [k, s] : props) documented.insert(std::string(k));
      for (const auto& [k, x] : v.as_object()) present.insert(std::string(k));
      // Equality works both ways: with a and b documented, an answer holding only a fails, and so
      // does one holding a, b and c. A member that is sometimes left out would therefore fail
      // here.
      EXPECT_EQ(present, documented) << where;
      for (const auto& [k, x] : v.as_object()) {
        // An undocumented member has already failed above; skipping it lets the others still be
        // checked.
        if (const auto* s = props.if_contains(k))
          Check(x, s->as_object(), where + "." + std::string(k));
      }
    } else if (v.is_array()) {
      EXPECT_TRUE(types.contains("array")) << where;
      // An empty array passes without its item schema being used, so the schemas inside it are not
      // recorded either.
      for (const auto& x : v.as_array()) Check(x, schema.at("items").as_object(), where + "[]");
    } else if (v.is_string()) {
      EXPECT_TRUE(types.contains("string")) << where;
    } else if (v.is_bool()) {
      EXPECT_TRUE(types.contains("boolean")) << where;
    } else if (v.is_int64() || v.is_uint64()) {
      EXPECT_TRUE(types.contains("integer") || types.contains("number")) << where;
    } else {
      EXPECT_TRUE(types.contains("number")) << where;
    }
  }

  std::set<std::string> used;

 private:
  const json::object& schemas_;
};

// Each at throws when its key is missing, so a path, status or media type absent from the
// description fails the test. The result refers into doc and must not outlive it.
const json::object& answerSchema(const json::object& doc, const std::string& path,
                                 const std::string& status, const std::string& type) {
  return doc.at("paths")
      .at(path)
      .at("get")
      .at("responses")
      .at(status)
      .at("content")
      .at(type)
      .at("schema")
      .as_object();
}

TEST(JourneysV2, TheOpenAPIDescriptionMatchesTheRealAnswers) {
  const auto r = server().get("/v2/openapi.json");
  ASSERT_EQ(r.status, 200);
  const auto doc = json::parse(r.body).as_object();
  EXPECT_EQ(doc.at("openapi"), "3.1.0");
  SchemaCheck check(doc);
  const std::string day = std::string("&date=") + kDay;
  // Journeys with changes, prices known and not.
  for (const std::string& q : {"from=1&to=3" + day + "&time=06:00&window_minutes=1440",
                               "from=1&to=2" + day + "&time=06:00&sort=price",
                               std::string("from=1&to=3&date=2040-01-08&time=06:00")}) {
    check.Check(getJson("/v2/journeys?" + q),
                answerSchema(doc, "/v2/journeys", "200", "application/json"), q);
  }
  check.Check(getJson("/v2/stations"), answerSchema(doc, "/v2/stations", "200", "application/json"),
              "stations");
  check.Check(getJson("/v2/clock"), answerSchema(doc, "/v2/clock", "200", "application/json"),
              "clock");
  check.Check(getJson("/v2/places?query=mos"),
              answerSchema(doc, "/v2/places", "200", "application/json"), "places");
  check.Check(getJson("/v2/stations/msk-leningradsky/departures?time=06:00" + day),
              answerSchema(doc, "/v2/stations/{id}/departures", "200", "application/json"),
              "departures");
  // The status is kept as text because it is a key in the description; stoi turns it into the
  // number for the request check.
  for (const auto& [path, target, status] :
       {std::tuple{"/v2/journeys", "/v2/journeys?from=x", "400"},
        std::tuple{"/v2/places", "/v2/places", "400"},
        std::tuple{"/v2/stations/{id}/departures", "/v2/stations/x/departures", "404"}}) {
    check.Check(getJson(target, std::stoi(status)),
                answerSchema(doc, path, status, "application/problem+json"), target);
  }
  // Every documented schema was seen in a real answer.
  for (const auto& [name, s] : doc.at("components").at("schemas").as_object()) {
    // used gathers names across the calls above, nested references included. A schema added to the
    // description therefore needs a request here whose answer contains it.
    EXPECT_TRUE(check.used.contains(std::string(name))) << name << " never checked";
  }
}

}  // namespace
}  // namespace orvanta::testing
