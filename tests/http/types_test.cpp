/*
 * Checks the HTTP value types and helpers directly, with no socket or server: targets and headers
 * are fed in as strings, and a ResponseWriter is inspected in memory. Most response cases write
 * through the helpers, then compare status(), sent_headers() and body(), which together show what
 * was fixed at the first write and what could still change. dump() flattens headers to ordered
 * strings, so these checks cover order and duplicates as well as values. File cases draw on a
 * temporary file of ten digits, where each byte's value equals its offset.
 */
#include <gtest/gtest.h>
#include <stdio.h>
#include <unistd.h>

#include <string>
#include <utility>
#include <vector>

#include "internal/platform/http/forms.hpp"
#include "internal/platform/http/headers.hpp"
#include "internal/platform/http/request.hpp"
#include "internal/platform/http/response_writer.hpp"
#include "internal/platform/http/text.hpp"

namespace orvanta::platform::http {
namespace {

std::vector<std::string> dump(const Headers& h) {
  std::vector<std::string> out;
  for (const auto& f : h) out.push_back(f.name + ": " + f.value);
  return out;
}

TEST(Headers, CaseInsensitiveOrderedMultiValued) {
  Headers h;
  h.add("Accept", "a");
  h.add("X-Thing", "1");
  h.add("accept", "b");
  EXPECT_EQ(h.get("ACCEPT"), "a");
  EXPECT_EQ(h.values("Accept"), (std::vector<std::string_view>{"a", "b"}));
  EXPECT_TRUE(h.has("x-thing"));
  EXPECT_FALSE(h.has("Missing"));
  EXPECT_EQ(h.get("Missing"), "");

  h.set("ACCEPT", "c");  // replaces both, at the first one's place
  // The stored name stays "Accept", although set() was given "ACCEPT".
  EXPECT_EQ(dump(h), (std::vector<std::string>{"Accept: c", "X-Thing: 1"}));
  h.set("New", "v");
  h.remove("x-THING");
  EXPECT_EQ(dump(h), (std::vector<std::string>{"Accept: c", "New: v"}));
  // An empty value still counts as present; get() returns "" for both this and a missing name, so
  // only has() tells them apart.
  h.add("Empty", "");
  EXPECT_TRUE(h.has("empty"));
}

TEST(Request, TargetForms) {
  Request r;
  // raw_path keeps the escapes while path decodes them, so "%2F" becomes a "/" that can't be told
  // from a real separator.
  ASSERT_TRUE(set_target(r, "/a%20b/c%2Fd?x=1&y"));
  EXPECT_EQ(r.raw_path, "/a%20b/c%2Fd");
  EXPECT_EQ(r.path, "/a b/c/d");
  EXPECT_EQ(r.raw_query, "x=1&y");
  EXPECT_EQ(r.target, "/a%20b/c%2Fd?x=1&y");

  // In the absolute form, scheme and host are left out of the path, and "%41" decodes to "A".
  ASSERT_TRUE(set_target(r, "http://example.com/p%41th?q=1"));
  EXPECT_EQ(r.raw_path, "/p%41th");
  EXPECT_EQ(r.path, "/pAth");
  EXPECT_EQ(r.raw_query, "q=1");

  ASSERT_TRUE(set_target(r, "http://example.com"));
  EXPECT_EQ(r.path, "/");

  // The same Request is reused, so "q=1" from an earlier target must not linger when the query
  // after "?" is empty.
  ASSERT_TRUE(set_target(r, "/plus+sign?"));
  EXPECT_EQ(r.path, "/plus+sign");  // "+" is a space only in queries
  EXPECT_EQ(r.raw_query, "");

  EXPECT_FALSE(set_target(r, "/bad%zzescape"));
  EXPECT_FALSE(set_target(r, "/trailing%4"));
  EXPECT_FALSE(set_target(r, "*"));
  EXPECT_FALSE(set_target(r, "relative/path"));
}

TEST(Request, QueryValues) {
  Request r;
  // Names are decoded before matching: "sp%61ce" is found as "space" and "a+b" as "a b".
  r.raw_query = "q=M%C3%BCnchen+Hbf&q=second&empty=&flag&bad=%zz&bad=ok&sp%61ce=x%20y&a+b=c";
  EXPECT_EQ(r.query("q"), "München Hbf");  // first value, decoded, "+" as space
  EXPECT_EQ(r.query("empty"), "");
  EXPECT_EQ(r.query("flag"), "");
  EXPECT_EQ(r.query("bad"), "ok");  // a pair with a broken escape is skipped
  EXPECT_EQ(r.query("space"), "x y");
  EXPECT_EQ(r.query("a b"), "c");
  // An absent name gives nullopt, unlike "flag" and "empty", which are present with an empty
  // value.
  EXPECT_EQ(r.query("missing"), std::nullopt);
  r.raw_query = "";
  EXPECT_EQ(r.query("q"), std::nullopt);
}

TEST(Request, PathPieces) {
  Request r;
  // The leading "/" yields an empty first piece, and a trailing "/" an empty last one, so
  // "/v1/stations" and "/v1/stations/" stay distinct.
  r.path = "/v1/cities/1";
  EXPECT_EQ(r.path_pieces(), (std::vector<std::string>{"", "v1", "cities", "1"}));
  r.path = "/v1/stations/";
  EXPECT_EQ(r.path_pieces(), (std::vector<std::string>{"", "v1", "stations", ""}));
  // Pieces come from the decoded path, so an escaped "/" splits too.
  ASSERT_TRUE(set_target(r, "/v1/cities/a%2Fb"));
  EXPECT_EQ(r.path_pieces(), (std::vector<std::string>{"", "v1", "cities", "a", "b"}));
}

TEST(ResponseWriter, FirstStatusWinsAndFreezesHeaders) {
  ResponseWriter w;
  EXPECT_EQ(w.status(), 200);
  EXPECT_FALSE(w.wrote_header());
  w.header().set("A", "1");
  w.WriteHeader(201);
  w.header().set("B", "2");  // too late to be sent
  w.WriteHeader(500);        // ignored
  w.Write("x");
  EXPECT_EQ(w.status(), 201);
  EXPECT_EQ(dump(w.sent_headers()), (std::vector<std::string>{"A: 1"}));
  EXPECT_EQ(w.body(), "x");

  // Writing a body first commits the default 200, so the later 404 has no effect.
  ResponseWriter implicit;
  implicit.Write("body");
  implicit.WriteHeader(404);
  EXPECT_EQ(implicit.status(), 200);

  ResponseWriter bad;
  // 42 is not a valid three-digit status, and it turns into 500 instead of being sent.
  bad.WriteHeader(42);
  EXPECT_EQ(bad.status(), 500);
}

// A temporary file holding "0123456789", for the file-part cases.
FILE* digitsFile() {
  FILE* f = std::tmpfile();
  if (f != nullptr) {
    std::fputs("0123456789", f);
    std::fflush(f);
  }
  return f;
}

TEST(ResponseWriter, FileParts) {
  FILE* f = digitsFile();
  ASSERT_NE(f, nullptr);
  ResponseWriter w;
  w.Write("<");
  // dup() gives each call a descriptor separate from the one fclose() closes below. Offset 2 and
  // length 3 select "234", which stays out of body() while the part is pending.
  w.WriteFile(::dup(fileno(f)), 2, 3);
  ASSERT_TRUE(w.file_part().has_value());
  EXPECT_EQ(w.file_part()->length, 3);
  EXPECT_EQ(w.body(), "<");
  // Offset 8 and length 2 add "89". Only one part can be pending, so more output turns the earlier
  // one into body bytes.
  w.WriteFile(::dup(fileno(f)), 8, 2);  // the first part is read in, in order
  w.Write(">");
  EXPECT_FALSE(w.file_part().has_value());
  EXPECT_EQ(w.body(), "<23489>");
  std::fclose(f);
}

TEST(Forms, JSONResponse) {
  const std::string kDoc = R"({"a":1,"long enough for the heap":[]})";
  for (bool owned : {false, true}) {
    ResponseWriter w;
    if (owned) {
      std::string doc = kDoc;
      // Room for the final newline means appending it needs no reallocation, which would move the
      // buffer and break the pointer comparison. The text must also be too long for the
      // small-string storage, whose bytes are copied on a move.
      doc.reserve(doc.size() + 1);
      const char* buffer = doc.data();
      WriteOwnedJSON(w, std::move(doc));
      EXPECT_EQ(w.body().data(), buffer);  // the document's own buffer, not a copy
    } else {
      WriteJSON(w, kDoc);
    }
    EXPECT_EQ(w.status(), 200);
    EXPECT_EQ(dump(w.sent_headers()), (std::vector<std::string>{"Content-Type: application/json"}));
    EXPECT_EQ(w.body(), kDoc + "\n");
  }
}

TEST(Forms, OwnedBytesFollowWhatWasWritten) {
  ResponseWriter w;
  w.Write("<");
  // Output is already present, so the owned string has to be appended and cannot simply become the
  // body.
  w.WriteOwned(std::string(40, 'x'));
  WriteOwnedJSON(w, "[]");
  EXPECT_EQ(w.body(), "<" + std::string(40, 'x') + "[]\n");
}

// Owned bytes written after a file part come after the file's bytes.
TEST(Forms, OwnedBytesFollowAFilePart) {
  FILE* f = digitsFile();
  ASSERT_NE(f, nullptr);
  ResponseWriter w;
  w.Write("<");
  w.WriteFile(::dup(fileno(f)), 2, 3);
  w.WriteOwned(std::string(">"));
  EXPECT_FALSE(w.file_part().has_value());
  EXPECT_EQ(w.body(), "<234>");
  std::fclose(f);
}

TEST(Forms, ErrorReplacesContentTypeAndDropsLength) {
  ResponseWriter w;
  w.header().set("Content-Type", "application/json");
  w.header().set("Content-Length", "99");
  w.header().set("X-Other", "kept");
  // Content-Type is replaced in its first position and nosniff is added last. The old length of 99
  // must go, since the new body is 26 bytes with its newline.
  Error(w, 500, "failed to encode response");
  EXPECT_EQ(w.status(), 500);
  EXPECT_EQ(dump(w.sent_headers()),
            (std::vector<std::string>{"Content-Type: text/plain; charset=utf-8", "X-Other: kept",
                                      "X-Content-Type-Options: nosniff"}));
  EXPECT_EQ(w.body(), "failed to encode response\n");
}

TEST(Forms, ErrorAfterWritingCannotChangeTheAnswer) {
  ResponseWriter w;
  WriteJSON(w, "[]");
  // Status and headers were fixed by the first write, yet the error text is still appended to the
  // body.
  Error(w, 500, "late");
  EXPECT_EQ(w.status(), 200);
  EXPECT_EQ(w.sent_headers().get("Content-Type"), "application/json");
  EXPECT_EQ(w.body(), "[]\nlate\n");
}

TEST(Forms, ReadJSONBodyReadsTheRequestBody) {
  Request r;
  std::string name;
  std::int64_t count = 0;
  json::Fields fields;
  fields.text("name", name).integer("count", count);
  // Key matching ignores case, so "NAME" fills name, and text after the closing brace does not
  // fail the read. The fields write into the locals bound above, which must outlive them.
  r.body = R"({"NAME":"a","count":2} trailing ignored)";
  EXPECT_TRUE(ReadJSONBody(r, fields));
  EXPECT_EQ(name, "a");
  EXPECT_EQ(count, 2);
  // An empty body fails, as does a string where an integer is expected.
  r.body = "";
  EXPECT_FALSE(ReadJSONBody(r, fields));
  r.body = R"({"count":"x"})";
  EXPECT_FALSE(ReadJSONBody(r, fields));
}

TEST(Text, HttpDates) {
  EXPECT_EQ(http_date(784111777), "Sun, 06 Nov 1994 08:49:37 GMT");
  EXPECT_EQ(http_date(0), "Thu, 01 Jan 1970 00:00:00 GMT");
  struct Case {
    const char* text;
    std::optional<std::time_t> want;
  };
  // Three date layouts give the same time, with the two-digit year 94 read as 1994. A zone other
  // than GMT, a cut-off time or day 32 gives nullopt.
  for (const Case& c : std::initializer_list<Case>{
           {"Sun, 06 Nov 1994 08:49:37 GMT", 784111777},
           {"Sunday, 06-Nov-94 08:49:37 GMT", 784111777},
           {"Sun Nov  6 08:49:37 1994", 784111777},
           {"Tue, 29 Feb 2000 00:00:00 GMT", 951782400},
           {"Sun, 06 Nov 1994 08:49:37 UTC", std::nullopt},
           {"Sun, 06 Nov 1994 08:49", std::nullopt},
           {"Sun, 32 Nov 1994 08:49:37 GMT", std::nullopt},
           {"yesterday", std::nullopt},
           {"", std::nullopt},
       }) {
    EXPECT_EQ(parse_http_date(c.text), c.want) << c.text;
  }
}

TEST(Text, Escapes) {
  EXPECT_EQ(html_escape("<a href=\"x\">&'"), "&lt;a href=&#34;x&#34;&gt;&amp;&#39;");
  // Escaping works byte by byte, so the two-byte "ü" becomes "%C3%BC". An existing "%2F" is left
  // alone, not doubled to "%252F", and "?" and "=" keep their meaning.
  EXPECT_EQ(escape_location("/a b/\xC3\xBC/%2F/\\evil?x=\"1\""),
            "/a%20b/%C3%BC/%2F/%5Cevil?x=%221%22");
  // A segment is treated as plain text, so "/" and "%" are escaped here, unlike in a location.
  EXPECT_EQ(escape_path_segment("a b:c/d%e&f"), "a%20b%3Ac%2Fd%25e&f");
}

}  // namespace
}  // namespace orvanta::platform::http
