// Our HTTP stack as the service runs it, for the load script: the router,
// the response forms and the static file route, all on one Server.
//
//   http_bench_ours <listen address> <static dir>
// prints the bound port on standard output once it listens.
#include <cstdio>
#include <string>

#include "internal/metrics/metrics.hpp"
#include "internal/platform/http/file_server.hpp"
#include "internal/platform/http/forms.hpp"
#include "internal/platform/http/server.hpp"
#include "internal/platform/json/writer.hpp"

namespace http = orvanta::platform::http;
namespace json = orvanta::platform::json;

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: %s <listen address> <static dir>\n", argv[0]);
    return 2;
  }
  std::string root = argv[2];
  auto registry = orvanta::metrics::New();

  auto metrics = [&registry](http::ResponseWriter& w, const http::Request&) {
    json::Writer jw;
    write_json(jw, registry->GetMetricsJSON());
    if (jw.failed()) return http::Error(w, 500, "failed to encode response");
    http::WriteJSON(w, jw.str());
  };
  json::Writer fixed;
  write_json(fixed, registry->GetMetricsJSON());
  std::string doc = fixed.take();
  auto fixed_json = [doc](http::ResponseWriter& w, const http::Request&) {
    http::WriteJSON(w, doc);
  };

  http::ServeMux mux;
  (void)mux.handle("/metrics", metrics, http::Run::inline_io);
  (void)mux.handle("/json", fixed_json, http::Run::inline_io);
  (void)mux.handle("/worker/json", fixed_json, http::Run::on_worker);
  (void)mux.handle("/static/", http::StaticHandler("/static/", root), http::Run::inline_io);
  (void)mux.handle("/", http::HomeHandler(root + "/index.html"));

  auto options = http::ServerOptions::from_env();
  if (!options) {
    std::fprintf(stderr, "%s\n", options.error().text().c_str());
    return 1;
  }
  http::Server server(mux, *options);
  if (auto st = server.listen(argv[1]); !st) {
    std::fprintf(stderr, "%s\n", st.error().text().c_str());
    return 1;
  }
  std::printf("%u\n", static_cast<unsigned>(server.port()));
  std::fflush(stdout);
  auto st = server.serve();
  if (!st) std::fprintf(stderr, "%s\n", st.error().text().c_str());
  return st ? 0 : 1;
}
