#pragma once

#include <string>
#include <string_view>

#include "internal/platform/http/handler.hpp"

// Serving files from disk.
namespace orvanta::platform::http {

// A handler serving the files under the directory `root` (relative to the
// working directory at request time, or absolute) by the request path:
//   - a file: with a Content-Type from its extension (sniffed from its first
//     bytes when the extension is unknown), Last-Modified, Accept-Ranges;
//     If-Modified-Since / If-None-Match: * (304), If-Unmodified-Since /
//     If-Match (412), If-Range; one byte range (206 with Content-Range), several
//     (206 multipart/byteranges), unsatisfiable ranges 416
//     "Content-Range: bytes */size"; HEAD gets the headers only;
//   - a directory path ending in "/": its index.html, else an HTML listing;
//   - a directory path without the "/": 301 to "<last segment>/"; a file path
//     ending in "/": 301 to "../<name>"; a path ending in "/index.html": 301 to
//     "./" (relative locations, so they stay right below a stripped prefix);
//   - anything missing: 404 "404 page not found".
// Nothing outside `root` is ever served: the path is cleaned, NUL bytes and
// backslashes are refused, and symlinks leading out of the root are refused.
// Only regular files and directories are served. Files up to 1 MiB are read
// into the response; larger ones are read while the response goes out.
Handler FileServer(std::string root);

// The static route: strips `prefix` (for example "/static/") from the decoded
// and the escaped path (404 "404 page not found" when either lacks it) and
// serves the rest with FileServer(root).
Handler StaticHandler(std::string prefix, std::string root);

// Serves the single file `file` (a path chosen by the program, not by the
// client) the way FileServer serves a file, conditional and range requests
// included; a request path ending in "/index.html" gets 301 "./" instead.
void ServeFile(ResponseWriter& w, const Request& req, const std::string& file);

// The home page: ServeFile(index_file) for the paths "/" and "/index.html"
// (the latter therefore redirected to "./"); every other path gets 404
// "404 page not found".
Handler HomeHandler(std::string index_file);

}  // namespace orvanta::platform::http
