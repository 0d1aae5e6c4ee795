/*
 * Turns status codes into reason phrases, escapes text for HTML and for URLs, trims spaces and
 * tabs, and writes and reads HTTP dates. The functions share only constant tables, so calls need
 * no order and may run on several threads at once. The three URL escapers write bytes through one
 * helper and differ in which bytes they let through, above all in how they treat a percent sign.
 * Date parsing runs a cursor over the text once per accepted format, then hands the numbers to a
 * range check and calendar arithmetic that ignores the local time zone.
 */
#include "internal/platform/http/text.hpp"

#include <array>
#include <cstdio>

namespace orvanta::platform::http {

namespace {

// Sunday comes first because http_date indexes this table with tm_wday, which counts from Sunday
// as 0. The views cover whole string literals, so data() ends in a null byte and can go to a "%s".
constexpr std::array<std::string_view, 7> kDays = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
constexpr std::array<std::string_view, 7> kLongDays = {"Sunday",   "Monday", "Tuesday", "Wednesday",
                                                       "Thursday", "Friday", "Saturday"};
// A month's index is its number less one, as in tm_mon; to_time expects the same 0 to 11.
constexpr std::array<std::string_view, 12> kMonths = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                                      "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

// A small cursor over the date text.
struct Scan {
  // The text not yet read; each successful step cuts its match off the front.
  std::string_view s;
  // Once false it stays false and later steps consume nothing, so a caller can run a whole format
  // and check once at the end.
  bool ok = true;

  void lit(std::string_view l) {
    if (ok && s.substr(0, l.size()) == l) {
      s.remove_prefix(l.size());
    } else {
      ok = false;
    }
  }
  // Reads at most `max` digits and fails on fewer than `min`. Further digits stay in the text,
  // where the next literal or the final emptiness check rejects them. Callers pass a `max` of 4 or
  // less, so `v` cannot overflow.
  int digits(std::size_t min, std::size_t max) {
    int v = 0;
    std::size_t n = 0;
    while (ok && n < max && n < s.size() && s[n] >= '0' && s[n] <= '9') {
      v = v * 10 + (s[n] - '0');
      ++n;
    }
    if (n < min) ok = false;
    s.remove_prefix(n);
    return v;
  }
  // Returns the index of the first word that starts the text, matching case exactly. Failure
  // returns 0, which is also a valid index, so the result means nothing until `ok` is checked.
  template <std::size_t N>
  int word(const std::array<std::string_view, N>& words) {
    for (std::size_t i = 0; ok && i < N; ++i) {
      if (s.substr(0, words[i].size()) == words[i]) {
        s.remove_prefix(words[i].size());
        return static_cast<int>(i);
      }
    }
    ok = false;
    return 0;
  }
};

// Days since 1970-01-01 of a proleptic Gregorian date.
std::int64_t days_from_civil(std::int64_t y, unsigned m, unsigned d) {
  // Counts years from March, so that a leap day falls at the end of its year; January and February
  // belong to the year before.
  y -= m <= 2;
  // Division truncates toward zero, so negative years are shifted by 399 to round down, which
  // keeps `yoe` within 0 to 399.
  const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
  const unsigned yoe = static_cast<unsigned>(y - era * 400);
  // Day of the March-based year: 1 January gives (153 * 10 + 2) / 5 + 0 = 306.
  const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  // An era of 400 years has 146097 days. For 1970-01-01, era 4 and doe 135080 make 584388 + 135080
  // = 719468, which the last term brings to 0.
  return era * 146097 + static_cast<std::int64_t>(doe) - 719468;
}

// `month` runs from 0 to 11. Hours, minutes and seconds have no lower check because Scan::digits
// yields no negative number. A leap second, 60, is accepted and gives the same time as the first
// second of the next minute.
std::optional<std::time_t> to_time(int year, int month, int day, int h, int m, int sec) {
  static constexpr int kMonthDays[] = {31, 29, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  if (month < 0 || month > 11 || day < 1 || day > kMonthDays[month] || h > 23 || m > 59 ||
      sec > 60) {
    return std::nullopt;
  }
  std::int64_t days =
      days_from_civil(year, static_cast<unsigned>(month + 1), static_cast<unsigned>(day));
  return static_cast<std::time_t>(days * 86400 + h * 3600 + m * 60 + sec);
}

}  // namespace

// An unlisted code gives an empty view. The views refer to string literals, so they stay valid for
// the life of the program.
std::string_view status_text(int status) {
  switch (status) {
    case 100:
      return "Continue";
    case 101:
      return "Switching Protocols";
    case 200:
      return "OK";
    case 201:
      return "Created";
    case 202:
      return "Accepted";
    case 203:
      return "Non-Authoritative Information";
    case 204:
      return "No Content";
    case 205:
      return "Reset Content";
    case 206:
      return "Partial Content";
    case 300:
      return "Multiple Choices";
    case 301:
      return "Moved Permanently";
    case 302:
      return "Found";
    case 303:
      return "See Other";
    case 304:
      return "Not Modified";
    case 307:
      return "Temporary Redirect";
    case 308:
      return "Permanent Redirect";
    case 400:
      return "Bad Request";
    case 401:
      return "Unauthorized";
    case 402:
      return "Payment Required";
    case 403:
      return "Forbidden";
    case 404:
      return "Not Found";
    case 405:
      return "Method Not Allowed";
    case 406:
      return "Not Acceptable";
    case 408:
      return "Request Timeout";
    case 409:
      return "Conflict";
    case 410:
      return "Gone";
    case 411:
      return "Length Required";
    case 412:
      return "Precondition Failed";
    case 413:
      return "Request Entity Too Large";
    case 414:
      return "Request URI Too Long";
    case 415:
      return "Unsupported Media Type";
    case 416:
      return "Requested Range Not Satisfiable";
    case 417:
      return "Expectation Failed";
    case 422:
      return "Unprocessable Entity";
    case 429:
      return "Too Many Requests";
    case 431:
      return "Request Header Fields Too Large";
    case 500:
      return "Internal Server Error";
    case 501:
      return "Not Implemented";
    case 502:
      return "Bad Gateway";
    case 503:
      return "Service Unavailable";
    case 504:
      return "Gateway Timeout";
    case 505:
      return "HTTP Version Not Supported";
    default:
      return "";
  }
}

// Works in one pass, so the ampersands it inserts are not escaped again; text that is already
// escaped will be.
std::string html_escape(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (char c : s) {
    switch (c) {
      case '&':
        out += "&amp;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      case '"':
        out += "&#34;";
        break;
      case '\'':
        out += "&#39;";
        break;
      default:
        out.push_back(c);
    }
  }
  return out;
}

namespace {

constexpr char kHex[] = "0123456789ABCDEF";

// Takes an unsigned byte because a negative char would index outside the table. A slash, 0x2F,
// becomes "%2F".
void append_escaped(std::string& out, unsigned char c) {
  out.push_back('%');
  out.push_back(kHex[c >> 4]);
  out.push_back(kHex[c & 15]);
}

}  // namespace

// Leaves "%" alone, so existing escapes survive, as do delimiters such as "?" and "#". Control
// bytes, space and everything from 0x7F up are escaped, so a line break becomes "%0D%0A".
std::string escape_location(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (char ch : s) {
    auto c = static_cast<unsigned char>(ch);
    bool unsafe = c <= 0x20 || c >= 0x7f;
    switch (c) {
      case '"':
      case '<':
      case '>':
      case '\\':
      case '^':
      case '`':
      case '{':
      case '|':
      case '}':
        unsafe = true;
        break;
      default:
        break;
    }
    if (unsafe) {
      append_escaped(out, c);
    } else {
      out.push_back(ch);
    }
  }
  return out;
}

namespace {

bool is_hex(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

// A byte a path segment holds as it is: RFC 3986 unreserved, and the
// sub-delimiters and "@" that need no escape inside one segment.
bool segment_char(unsigned char c) {
  if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) return true;
  switch (c) {
    case '-':
    case '.':
    case '_':
    case '~':
    case '!':
    case '$':
    case '&':
    case '\'':
    case '(':
    case ')':
    case '*':
    case '+':
    case ',':
    case '=':
    case '@':
      return true;
    default:
      return false;
  }
}

// A byte a URL path holds as it is (RFC 3986 pchar and "/", "%" aside).
bool path_char(unsigned char c) { return segment_char(c) || c == ';' || c == ':' || c == '/'; }

}  // namespace

// Keeps escapes already made and escapes a stray percent sign: "a%20b c%" becomes "a%20b%20c%25".
// Running it on its own output changes nothing.
std::string escape_url_path(std::string_view path) {
  std::string out;
  out.reserve(path.size());
  for (std::size_t i = 0; i < path.size(); ++i) {
    auto c = static_cast<unsigned char>(path[i]);
    // The bound keeps both digits inside the text. Only the percent sign is decided here; the two
    // digits pass as ordinary path bytes on the next turns.
    const bool escape_made =
        c == '%' && i + 2 < path.size() && is_hex(path[i + 1]) && is_hex(path[i + 2]);
    if (path_char(c) || escape_made) {
      out.push_back(path[i]);
    } else {
      append_escaped(out, c);
    }
  }
  return out;
}

// Expects raw text, since "%" is escaped too: "a/b%20" becomes "a%2Fb%2520". Escaping the slash
// keeps the text within one segment.
std::string escape_path_segment(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (char ch : s) {
    auto c = static_cast<unsigned char>(ch);
    if (segment_char(c)) {
      out.push_back(ch);
    } else {
      append_escaped(out, c);
    }
  }
  return out;
}

// Line breaks are not trimmed. The result points into the caller's text and must not outlive it.
std::string_view trim_ows(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

std::string http_date(std::time_t t) {
  std::tm tm{};
  gmtime_r(&t, &tm);
  char buf[40];
  int n = std::snprintf(buf, sizeof buf, "%s, %02d %s %04d %02d:%02d:%02d GMT",
                        kDays[tm.tm_wday].data(), tm.tm_mday, kMonths[tm.tm_mon].data(),
                        tm.tm_year + 1900, tm.tm_hour, tm.tm_min, tm.tm_sec);
  return std::string(buf, n > 0 ? static_cast<std::size_t>(n) : 0);
}

// Tries each format from the start of the text and accepts it only when nothing is left over.
// "Sunday, ..." passes the first word as "Sun" but fails at the comma, so it falls through to the
// second format. The weekday must be a known name but is not compared with the date.
std::optional<std::time_t> parse_http_date(std::string_view s) {
  {  // IMF-fixdate: "Sun, 06 Nov 1994 08:49:37 GMT"
    Scan sc{s};
    sc.word(kDays);
    sc.lit(", ");
    int day = sc.digits(2, 2);
    sc.lit(" ");
    int mon = sc.word(kMonths);
    sc.lit(" ");
    int year = sc.digits(4, 4);
    sc.lit(" ");
    int h = sc.digits(2, 2);
    sc.lit(":");
    int m = sc.digits(2, 2);
    sc.lit(":");
    int sec = sc.digits(2, 2);
    sc.lit(" GMT");
    if (sc.ok && sc.s.empty()) return to_time(year, mon, day, h, m, sec);
  }
  {  // RFC 850: "Sunday, 06-Nov-94 08:49:37 GMT"
    Scan sc{s};
    sc.word(kLongDays);
    sc.lit(", ");
    int day = sc.digits(2, 2);
    sc.lit("-");
    int mon = sc.word(kMonths);
    sc.lit("-");
    int year = sc.digits(2, 2);
    sc.lit(" ");
    int h = sc.digits(2, 2);
    sc.lit(":");
    int m = sc.digits(2, 2);
    sc.lit(":");
    int sec = sc.digits(2, 2);
    sc.lit(" GMT");
    // Two-digit years from 69 up belong to the 1900s, lower ones to the 2000s: 94 gives 1994 and
    // 68 gives 2068.
    year += year < 69 ? 2000 : 1900;
    if (sc.ok && sc.s.empty()) return to_time(year, mon, day, h, m, sec);
  }
  {  // asctime: "Sun Nov  6 08:49:37 1994"
    Scan sc{s};
    sc.word(kDays);
    sc.lit(" ");
    int mon = sc.word(kMonths);
    sc.lit(" ");
    // A one-digit day is padded with a second space, as in "Nov  6"; a two-digit day has none to
    // drop.
    if (!sc.s.empty() && sc.s.front() == ' ') sc.s.remove_prefix(1);
    int day = sc.digits(1, 2);
    sc.lit(" ");
    int h = sc.digits(2, 2);
    sc.lit(":");
    int m = sc.digits(2, 2);
    sc.lit(":");
    int sec = sc.digits(2, 2);
    sc.lit(" ");
    int year = sc.digits(4, 4);
    if (sc.ok && sc.s.empty()) return to_time(year, mon, day, h, m, sec);
  }
  return std::nullopt;
}

}  // namespace orvanta::platform::http
