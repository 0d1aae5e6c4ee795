#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "cmd/api/handlers.hpp"
#include "internal/cache/preferences.hpp"
#include "internal/platform/http/forms.hpp"

namespace orvanta::api {
namespace {

namespace http = platform::http;
namespace json = platform::json;

std::string userOf(const Request& r) {
  auto user = r.query("user_id");
  return user && !user->empty() ? *user : "default";
}

// {"message": ...} with "data" only when the operation read a list.
template <class List>
void answer(ResponseWriter& w, std::string_view message, const List* data) {
  json::Writer jw;
  jw.begin_object();
  jw.member("message", message);
  if (data != nullptr) jw.member("data", *data);
  jw.end_object();
  http::WriteJSON(w, jw.str());
}

void answer(ResponseWriter& w, std::string_view message) {
  answer<std::vector<int>>(w, message, nullptr);
}

// The same answer with "data" given as the JSON text of the list, built in
// one buffer that becomes the body.
void answerWithJSON(ResponseWriter& w, std::string_view message, std::string_view list) {
  // {"message":"<message>","data":<list>} and the line feed; a message that
  // needs escapes only grows the buffer once more.
  constexpr std::string_view kFrame = R"({"message":"","data":})";
  json::Writer jw;
  jw.reserve(kFrame.size() + message.size() + list.size() + 1);
  jw.begin_object();
  jw.member("message", message);
  jw.key("data");
  jw.raw_value(list);
  jw.end_object();
  http::WriteOwnedJSON(w, jw.take());
}

void storeFailure(ResponseWriter& w, std::string_view prefix, const platform::Error& e) {
  http::Error(w, 500, std::string(prefix) + e.text());
}

// A change past one of a user's storage bounds is the client's to fix: 400
// for a field too long, 409 for a full list; the text names the bound.
bool refusedOverLimit(ResponseWriter& w, const platform::Error& e) {
  const auto* limit = e.payload<cache::PreferenceLimit>();
  if (limit == nullptr) return false;
  http::Error(w, *limit == cache::PreferenceLimit::too_many_saved_cities ? 409 : 400, e.text());
  return true;
}

// The completion of a list read on the I/O thread: the stored list as the
// answer's data, or the store's failure.
auto answerWhenRead(Responder respond, std::string_view failed, std::string_view retrieved) {
  return [respond = std::move(respond), failed,
          retrieved](platform::Result<std::string> list) mutable {
    ResponseWriter& w = respond.writer();
    if (!list) {
      storeFailure(w, failed, list.error());
    } else {
      answerWithJSON(w, retrieved, *list);
    }
    respond.send();
  };
}

}  // namespace

void GetSavedCities(HandlerContext& hc, ResponseWriter& w, const Request& r) {
  auto list = hc.Preferences->GetSavedCities(r.context, userOf(r));
  if (!list) return storeFailure(w, "failed to get saved cities: ", list.error());
  answer(w, "saved cities retrieved", &*list);
}

void GetSavedCitiesAsync(HandlerContext& hc, const Request& r, Responder respond) {
  platform::EventLoop& loop = respond.loop();
  hc.Preferences->GetSavedCitiesJSONAsync(
      loop, r.context, userOf(r),
      answerWhenRead(std::move(respond), "failed to get saved cities: ", "saved cities retrieved"));
}

void AddSavedCity(HandlerContext& hc, ResponseWriter& w, const Request& r) {
  std::string cityCode;
  std::string name;
  if (!http::ReadJSONBody(r, json::Fields().text("city_code", cityCode).text("name", name))) {
    return http::Error(w, 400, "invalid request body");
  }
  if (auto st = hc.Preferences->AddSavedCity(r.context, userOf(r), cityCode, name); !st) {
    if (refusedOverLimit(w, st.error())) return;
    return storeFailure(w, "failed to add saved city: ", st.error());
  }
  answer(w, "saved city added");
}

void RemoveSavedCity(HandlerContext& hc, ResponseWriter& w, const Request& r) {
  auto pieces = r.path_pieces();
  if (pieces.size() < 5) return http::Error(w, 400, "missing city code");
  if (auto st = hc.Preferences->RemoveSavedCity(r.context, userOf(r), pieces[4]); !st) {
    return storeFailure(w, "failed to remove saved city: ", st.error());
  }
  answer(w, "saved city removed");
}

void GetSearchHistory(HandlerContext& hc, ResponseWriter& w, const Request& r) {
  auto list = hc.Preferences->GetSearchHistory(r.context, userOf(r));
  if (!list) return storeFailure(w, "failed to get search history: ", list.error());
  answer(w, "search history retrieved", &*list);
}

void GetSearchHistoryAsync(HandlerContext& hc, const Request& r, Responder respond) {
  platform::EventLoop& loop = respond.loop();
  hc.Preferences->GetSearchHistoryJSONAsync(
      loop, r.context, userOf(r),
      answerWhenRead(std::move(respond),
                     "failed to get search history: ", "search history retrieved"));
}

void AddSearchHistory(HandlerContext& hc, ResponseWriter& w, const Request& r) {
  std::string fromCity;
  std::string toCity;
  std::string date;
  if (!http::ReadJSONBody(
          r,
          json::Fields().text("from_city", fromCity).text("to_city", toCity).text("date", date))) {
    return http::Error(w, 400, "invalid request body");
  }
  if (fromCity.size() > 100 || toCity.size() > 100 || date.size() > 20) {
    return http::Error(w, 400, "invalid city or date format");
  }
  if (auto st = hc.Preferences->AddSearchHistory(r.context, userOf(r), fromCity, toCity, date);
      !st) {
    return storeFailure(w, "failed to add search history: ", st.error());
  }
  answer(w, "search history added");
}

}  // namespace orvanta::api
