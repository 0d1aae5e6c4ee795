#pragma once

#include <ctime>
#include <optional>
#include <string>
#include <string_view>

// Small text helpers shared by the router, the file server and the server.
namespace orvanta::platform::http {

// The reason phrase of a status code ("Not Found"), or "" when unknown.
std::string_view status_text(int status);

// Escapes & < > " ' for HTML text and attribute values.
std::string html_escape(std::string_view s);

// Makes `s` safe as a Location header value: percent-escapes control bytes,
// space, non-ASCII bytes and the characters " < > \ ^ ` { | }, keeping
// existing escapes as they are.
std::string escape_location(std::string_view s);

// Makes an already escaped path a valid URL path: keeps what a path may hold
// (letters, digits, - . _ ~ ! $ & ' ( ) * + , ; = : @ /) and escapes made
// already ("%" and two hex digits), and percent-escapes every other byte:
// "#" and "?" (which would end the path), a "%" that starts no escape, space,
// control and non-ASCII bytes, and " < > [ ] \ ^ ` { | }.
std::string escape_url_path(std::string_view path);

// Percent-escapes one path segment for use in a URL (unreserved characters
// and sub-delims other than ";" stay as they are, as do ":" and "@").
std::string escape_path_segment(std::string_view s);

// `s` without the spaces and tabs around it (a header field's optional
// whitespace).
std::string_view trim_ows(std::string_view s);

// An HTTP date in IMF-fixdate form: "Sun, 06 Nov 1994 08:49:37 GMT".
std::string http_date(std::time_t t);
// Reads an HTTP date in IMF-fixdate, RFC 850 or asctime form; nullopt when
// `s` is none of them.
std::optional<std::time_t> parse_http_date(std::string_view s);

}  // namespace orvanta::platform::http
