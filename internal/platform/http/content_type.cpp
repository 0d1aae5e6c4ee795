/*
 * Picks a media type from a file name's extension or from the leading bytes of a body. Both ways
 * search constant tables in order and take the first match, and the views they return refer to
 * string literals, so they stay valid for the whole run. An unknown extension gives an empty view,
 * while sniffing always ends in a type: it tries HTML, XML, WebP and the other signatures, then
 * decides between plain text and binary.
 */
#include "internal/platform/http/content_type.hpp"

#include <array>

#include "internal/platform/ascii.hpp"

namespace orvanta::platform::http {

namespace {

struct Ext {
  std::string_view ext;
  std::string_view type;
};

// The size is written out, so it has to change with the entries: one too many does not compile.
constexpr std::array<Ext, 40> kTypes = {{
    {".avif", "image/avif"},
    {".bmp", "image/bmp"},
    {".css", "text/css; charset=utf-8"},
    {".csv", "text/csv; charset=utf-8"},
    {".geojson", "application/geo+json"},
    {".gif", "image/gif"},
    {".gz", "application/gzip"},
    {".htm", "text/html; charset=utf-8"},
    {".html", "text/html; charset=utf-8"},
    {".ico", "image/vnd.microsoft.icon"},
    {".jpeg", "image/jpeg"},
    {".jpg", "image/jpeg"},
    {".js", "text/javascript; charset=utf-8"},
    {".json", "application/json"},
    {".map", "application/json"},
    {".md", "text/markdown; charset=utf-8"},
    {".mjs", "text/javascript; charset=utf-8"},
    {".mp3", "audio/mpeg"},
    {".mp4", "video/mp4"},
    {".oga", "audio/ogg"},
    {".ogg", "audio/ogg"},
    {".ogv", "video/ogg"},
    {".otf", "font/otf"},
    {".pdf", "application/pdf"},
    {".png", "image/png"},
    {".svg", "image/svg+xml"},
    {".tar", "application/x-tar"},
    {".ttf", "font/ttf"},
    {".txt", "text/plain; charset=utf-8"},
    {".wasm", "application/wasm"},
    {".wav", "audio/wav"},
    {".webm", "video/webm"},
    {".webmanifest", "application/manifest+json"},
    {".webp", "image/webp"},
    {".woff", "font/woff"},
    {".woff2", "font/woff2"},
    {".xhtml", "application/xhtml+xml"},
    {".xml", "text/xml; charset=utf-8"},
    {".yaml", "application/yaml"},
    {".zip", "application/zip"},
}};

}  // namespace

std::string_view content_type_for(std::string_view file_name) {
  // The directory part goes first, so that a dot in it is not taken for an extension:
  // "v1.2/readme" has none.
  std::size_t slash = file_name.rfind('/');
  if (slash != std::string_view::npos) file_name.remove_prefix(slash + 1);
  // The last dot counts: "a.tar.gz" is looked up as ".gz", and "name." as ".", which matches
  // nothing.
  std::size_t dot = file_name.rfind('.');
  if (dot == std::string_view::npos) return {};
  std::string_view ext = file_name.substr(dot);
  for (const auto& t : kTypes) {
    if (ascii::iequals(t.ext, ext)) return t.type;
  }
  return {};
}

std::string_view sniff_content_type(std::string_view head) {
  head = head.substr(0, kSniffBytes);
  struct Magic {
    std::string_view bytes;
    std::string_view type;
  };
  // The signatures that start with a zero byte carry an explicit length; a view made from the bare
  // literal would stop at that zero, be empty and match every body.
  static constexpr std::array<Magic, 18> kMagic = {{
      {"\xEF\xBB\xBF", "text/plain; charset=utf-8"},
      {"\xFE\xFF", "text/plain; charset=utf-16be"},
      {"\xFF\xFE", "text/plain; charset=utf-16le"},
      {"%PDF-", "application/pdf"},
      {"%!PS-Adobe-", "application/postscript"},
      {"GIF87a", "image/gif"},
      {"GIF89a", "image/gif"},
      {"\x89PNG\r\n\x1A\n", "image/png"},
      {"\xFF\xD8\xFF", "image/jpeg"},
      {"BM", "image/bmp"},
      {std::string_view("\x00\x00\x01\x00", 4), "image/x-icon"},
      {std::string_view("\x00"
                        "asm",
                        4),
       "application/wasm"},
      {"PK\x03\x04", "application/zip"},
      {"\x1F\x8B\x08", "application/x-gzip"},
      {"wOFF", "font/woff"},
      {"wOF2", "font/woff2"},
      {"OggS\x00", "application/ogg"},
      {"\x1A\x45\xDF\xA3", "video/webm"},
  }};
  // Leading whitespace is skipped for the HTML and XML tests only; the signatures and the binary
  // scan below look at head from its first byte.
  std::string_view text = head;
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t' || text.front() == '\n' ||
                           text.front() == '\r' || text.front() == '\f')) {
    text.remove_prefix(1);
  }
  static constexpr std::array<std::string_view, 17> kHtml = {"<!DOCTYPE HTML",
                                                             "<HTML",
                                                             "<HEAD",
                                                             "<SCRIPT",
                                                             "<IFRAME",
                                                             "<H1",
                                                             "<DIV",
                                                             "<FONT",
                                                             "<TABLE",
                                                             "<A",
                                                             "<STYLE",
                                                             "<TITLE",
                                                             "<B",
                                                             "<BODY",
                                                             "<BR",
                                                             "<P",
                                                             "<!--"};
  for (auto tag : kHtml) {
    // A tag counts only when a space or '>' follows, so "<abc>" is not taken for "<A", and
    // "<body>" fails on "<B" but matches "<BODY" later. A body that ends right after the tag name
    // does not match.
    if (ascii::istarts_with(text, tag) && text.size() > tag.size() &&
        (text[tag.size()] == ' ' || text[tag.size()] == '>')) {
      return "text/html; charset=utf-8";
    }
  }
  if (text.substr(0, 5) == "<?xml") return "text/xml; charset=utf-8";
  // Bytes 4 to 7 of a RIFF file hold its size, which varies, so this format cannot be a plain
  // prefix in kMagic.
  if (head.size() >= 12 && head.substr(0, 4) == "RIFF" && head.substr(8, 4) == "WEBP")
    return "image/webp";
  for (const auto& m : kMagic) {
    // A body shorter than the signature yields a shorter piece, which compares unequal.
    if (head.substr(0, m.bytes.size()) == m.bytes) return m.type;
  }
  for (char ch : head) {
    auto c = static_cast<unsigned char>(ch);
    // One control byte that text does not use makes the body binary. Tab, line feed, form feed,
    // carriage return and escape (0x1B) pass, and so do bytes from 0x80 up, which keeps UTF-8 as
    // text. An empty body skips the loop and counts as plain text.
    if (c <= 0x08 || c == 0x0B || (c >= 0x0E && c <= 0x1A) || (c >= 0x1C && c <= 0x1F)) {
      return "application/octet-stream";
    }
  }
  return "text/plain; charset=utf-8";
}

}  // namespace orvanta::platform::http
