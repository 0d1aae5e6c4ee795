#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>
#include <unordered_map>

#include "internal/platform/error.hpp"
#include "internal/platform/http/handler.hpp"
#include "internal/platform/http/path.hpp"

namespace orvanta::platform::http {

// Where the server runs a handler.
enum class Run {
  on_worker,  // on the worker pool: the handler may block (Redis, the schedule service, ...)
  compute,    // on the compute pool (one thread per usable CPU): CPU-bound work such as searches
  inline_io,  // on the connection's I/O thread: the handler only reads memory, briefly
  // on the connection's I/O thread as an AsyncHandler, which starts
  // asynchronous I/O on that thread's loop and answers when it completes
  async_io,
};

// The router. Patterns are paths: one ending in "/" is a subtree and matches
// itself and every path below it ("/" matches everything); any other pattern
// matches only its own path. The longest matching pattern wins. Paths are
// compared segment by segment, each segment decoded, so "%2F" inside a
// segment never splits it.
//
// Before any handler runs the router answers itself:
//   - a path not in clean form (repeated slashes, "." or ".." segments) with a
//     307 redirect to its clean form, query kept;
//   - a subtree root named without its slash ("/static" for "/static/") when
//     no exact pattern has that path, with a 307 redirect to the path with
//     "/" appended, query kept;
//   - a path no pattern matches with 404 "404 page not found".
//
// Register every route before serving starts; the router is read-only then
// and safe to use from many threads.
//
//   ServeMux mux;
//   mux.handle("/v1/cities", cities);                // exact, on a worker
//   mux.handle("/static/", files, Run::inline_io);   // subtree, on the I/O thread
//   mux.handle("/", home);                           // catch-all
class ServeMux {
 public:
  // Fails for an empty pattern, one not starting with "/", or one already
  // registered.
  Status handle(std::string_view pattern, Handler handler, Run run = Run::on_worker);

  // For a handler whose cost depends on the service's state (a search is
  // cheaper than a thread hop on a small graph): `choose` says where each
  // request runs when it is routed. It runs on the I/O thread and must be
  // quick.
  using RunChooser = std::function<Run()>;
  Status handle(std::string_view pattern, Handler handler, RunChooser choose);

  // For a route some of whose requests are answered asynchronously: `choose`
  // sees each request when it is routed and says where it runs; for
  // Run::async_io the server runs `async`, for any other place `handler`.
  // It runs on the I/O thread and must be quick.
  using RequestChooser = std::function<Run(const Request&)>;
  Status handle(std::string_view pattern, Handler handler, AsyncHandler async,
                RequestChooser choose);

  // The outcome of routing one request.
  struct Match {
    const Handler* handler = nullptr;  // the registered handler, or nullptr
    Run run = Run::inline_io;          // where `handler` wants to run
    // With Run::async_io: the asynchronous form to run instead of `handler`.
    const AsyncHandler* async = nullptr;
    std::string redirect;      // with no handler: 307 target, or "" for 404
    std::string_view pattern;  // the pattern that matched, or ""
  };
  Match match(const Request& req) const;

  // Runs the match on the calling thread: the handler (the blocking form of
  // an asynchronous route), or the router's own redirect or 404 answer.
  static void answer(const Match& m, ResponseWriter& w, const Request& req);

  // Routes and answers `req` on the calling thread.
  void operator()(ResponseWriter& w, const Request& req) const { answer(match(req), w, req); }

 private:
  struct Entry {
    std::string pattern;
    Handler handler;
    Run run;
    RunChooser choose;  // when set, decides instead of `run`
    AsyncHandler async;
    RequestChooser choose_for;  // when set, decides instead of `run` and `choose`
  };
  struct Hash {
    using is_transparent = void;
    std::size_t operator()(std::string_view s) const { return std::hash<std::string_view>{}(s); }
  };
  using Table = std::unordered_map<std::string, Entry, Hash, std::equal_to<>>;

  Status add(std::string_view pattern, Entry entry);

  Table exact_;    // keyed by the canonical path
  Table subtree_;  // keyed by the canonical path, ending in "/"
};

// The redirect form: sets Location to `location` (made safe for a header),
// writes `status`, and for GET and HEAD without a content type of their own
// adds "Content-Type: text/html; charset=utf-8" and, for GET, a short HTML
// body with the link.
void Redirect(ResponseWriter& w, const Request& req, std::string_view location, int status);

// The 404 answer of the router and the file server: 404 "404 page not found".
void NotFound(ResponseWriter& w, const Request& req);

}  // namespace orvanta::platform::http
