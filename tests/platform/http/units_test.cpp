// Tests of the pure pieces under the server: path clean-up, escaping, request targets, credentials,
// content sniffing, HTTP dates and byte ranges.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "platform/http/byte_ranges.h"
#include "platform/http/escape.h"
#include "platform/http/http_date.h"
#include "platform/http/path.h"
#include "platform/http/request.h"
#include "platform/http/sniff.h"

namespace platform::http {
namespace {

// CleanPath gives a path that starts with a slash, with empty and "." segments dropped and ".."
// removing the segment before it. At the root ".." has nothing to remove, so "/../../etc/passwd"
// ends as "/etc/passwd". A trailing slash survives only if the input ended in one: "/a/b/../"
// gives "/a/", while "/a/b/.." gives "/a". Three dots are an ordinary name.
TEST(CleanPathTest, Cases) {
  struct Case {
    std::string_view in, want;
  };
  const Case kCases[] = {
      {"", "/"},
      {"/", "/"},
      {"go/quotes", "/go/quotes"},
      {"/go//quotes", "/go/quotes"},
      {"/go/./quotes", "/go/quotes"},
      {"/go/static/../quotes", "/go/quotes"},
      {"/go/static/", "/go/static/"},
      {"/go/static//", "/go/static/"},
      {"/..", "/"},
      {"/../../etc/passwd", "/etc/passwd"},
      {"/a/b/..", "/a"},
      {"/a/b/../", "/a/"},
      {"/a/.", "/a"},
      {"//", "/"},
      {"/./", "/"},
      {"/a/...", "/a/..."},
  };
  for (const Case& c : kCases) {
    // All rows share one expectation, so the trace is what tells which input failed.
    SCOPED_TRACE(c.in);
    EXPECT_EQ(CleanPath(c.in), c.want);
  }
}

TEST(EscapeTest, DecodeAndEscape) {
  // An escaped slash decodes to a plain one, so the decoded path no longer shows which slashes
  // were separators.
  EXPECT_EQ(PercentDecode("/a%20b%2Fc%2fd").value(), "/a b/c/d");
  // A cut-off or non-hex escape fails the whole decode; the percent sign is not passed through as
  // text.
  EXPECT_FALSE(PercentDecode("/a%2").has_value());
  EXPECT_FALSE(PercentDecode("/a%zz").has_value());
  // Escaping works on UTF-8 bytes, so ü becomes two escapes, %C3 and %BC. Slashes stay as
  // separators.
  EXPECT_EQ(EscapePath("/a b/ü?#%"), "/a%20b/%C3%BC%3F%23%25");
  EXPECT_EQ(EscapePath("/$&+,:;=@-._~"), "/$&+,:;=@-._~");
  // The escaped form comes first and the decoded one second. They match only if the first is
  // spelled as EscapePath would spell the second.
  EXPECT_TRUE(IsEscapedPath("/a%20b/%C3%BC%3F", "/a b/ü?"));
  EXPECT_TRUE(IsEscapedPath("", ""));
  EXPECT_FALSE(IsEscapedPath("/a%20b/%c3%bc", "/a b/ü"));  // lower-case hex is not the default form
  EXPECT_FALSE(IsEscapedPath("/a b", "/a b"));
  // Both strings must end together: here the escaped side stops before the "b", and in the next
  // check it runs one character past it.
  EXPECT_FALSE(IsEscapedPath("/a%20", "/a b"));
  EXPECT_FALSE(IsEscapedPath("/a%20bc", "/a b"));
  // Unlike EscapePath, a slash is escaped here, since inside one segment it is data.
  EXPECT_EQ(EscapeSegment("a/b"), "a%2Fb");
  EXPECT_EQ(EscapeHtml("<a href=\"x\">&'"), "&lt;a href=&#34;x&#34;&gt;&amp;&#39;");
}

TEST(RequestTest, SplitsTarget) {
  struct Case {
    std::string target;
    std::string path, raw_path, query;
  };
  // raw_path is filled only when the default escaping of the decoded path would not give back the
  // target's spelling. "/go/a%20b" is already the default form, so it stays empty; "%61" decodes
  // to a letter that needs no escape, so the original is kept. A full URL without a path yields an
  // empty path, not "/".
  const Case kCases[] = {
      {"/go/quotes?x=1", "/go/quotes", "", "x=1"},
      {"/go/a%20b", "/go/a b", "", ""},
      {"/go/st%61tic/app.css", "/go/static/app.css", "/go/st%61tic/app.css", ""},
      {"/go/a%2fb", "/go/a/b", "/go/a%2fb", ""},
      {"http://example.com/go/x?q", "/go/x", "", "q"},
      {"http://example.com", "", "", ""},
      {"/?", "/", "", ""},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.target);
    Result<Request> req = Request::Make("GET", c.target, {}, Context::Background());
    ASSERT_TRUE(req.has_value());
    EXPECT_EQ(req->path(), c.path);
    EXPECT_EQ(req->raw_path(), c.raw_path);
    EXPECT_EQ(req->raw_query(), c.query);
    EXPECT_EQ(req->target(), c.target);
  }
  // Make refuses a broken escape, and also a bare host and port as the target of a GET.
  EXPECT_FALSE(Request::Make("GET", "/bad%", {}, Context::Background()).has_value());
  EXPECT_FALSE(Request::Make("GET", "example.com:443", {}, Context::Background()).has_value());
}

TEST(RequestTest, UrlWithPathKeepsQueryButNeverAHost) {
  Result<Request> req = Request::Make("GET", "/go//a%20b?x=1&y", {}, Context::Background());
  // The argument is a decoded path and gets escaped here, while the query is carried over as it
  // was sent.
  EXPECT_EQ(req->UrlWithPath("/go/a b"), "/go/a%20b?x=1&y");
  Result<Request> abs = Request::Make("GET", "http://other.example//go//quotes?a", {}, Context::Background());
  // Only scheme and host are cut off, so this path begins with two slashes. Sent back as a
  // relative URL, it would make a client read "go" as a host name.
  EXPECT_EQ(abs->path(), "//go//quotes");
  EXPECT_EQ(abs->UrlWithPath("/go/quotes"), "/go/quotes?a");
}

// The scheme matches in either case, and the decoded text is split at its first colon. Both halves
// may be empty, but without a colon there are no credentials.
TEST(RequestTest, BasicAuth) {
  struct Case {
    std::string field;
    std::optional<std::pair<std::string, std::string>> want;
  };
  const Case kCases[] = {
      {"Basic YWxhZGRpbjpvcGVuc2VzYW1l", std::pair{"aladdin", "opensesame"}},
      {"basic YWxhZGRpbjpvcGVuc2VzYW1l", std::pair{"aladdin", "opensesame"}},
      {"Basic dTpwOmM=", std::pair{"u", "p:c"}},  // the password may hold colons
      {"Basic Og==", std::pair{"", ""}},
      {"Basic bm9jb2xvbg==", std::nullopt},  // "nocolon"
      {"Basic !!!!", std::nullopt},
      {"Basic YQ=a", std::nullopt},
      {"Bearer YWxhZGRpbjpvcGVuc2VzYW1l", std::nullopt},
      {"", std::nullopt},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.field);
    Headers h;
    // The empty row stands for a request with no Authorization field at all.
    if (!c.field.empty()) h.Set("Authorization", c.field);
    Result<Request> req = Request::Make("GET", "/", h, Context::Background());
    std::optional<BasicCredentials> got = req->BasicAuth();
    // Stopping on a mismatch lets the block below read c.want whenever got holds a value.
    ASSERT_EQ(got.has_value(), c.want.has_value());
    if (got) {
      EXPECT_EQ(got->user, c.want->first);
      EXPECT_EQ(got->password, c.want->second);
    }
  }
}

TEST(HeadersTest, KeepsOrderAndSpellingThroughChanges) {
  Headers h;
  h.Add("Set-Cookie", "a=1");
  h.Add("Content-Type", "text/plain");
  h.Add("set-cookie", "b=2");
  h.Set("content-type", "application/octet-stream; a value long enough to make the text grow");
  // Lookup ignores case, and values come back in the order they were added.
  EXPECT_EQ(h.Values("SET-COOKIE"), (std::vector<std::string_view>{"a=1", "b=2"}));
  // A value taken from the list itself survives the list growing and the field it came from going away.
  h.Add("X-Copy", h.Get("Content-Type"));
  // Get returns the first value, "a=1". Set then drops both cookie fields and puts the new one at
  // the end, which is why X-Copy comes first below.
  h.Set("Set-Cookie", h.Get("set-cookie"));
  h.Del("Content-Type");
  ASSERT_EQ(h.size(), 2u);
  EXPECT_EQ(h.field(0).name, "X-Copy");
  EXPECT_EQ(h.field(0).value, "application/octet-stream; a value long enough to make the text grow");
  EXPECT_EQ(h.field(1).name, "Set-Cookie");
  EXPECT_EQ(h.field(1).value, "a=1");
  EXPECT_FALSE(h.Has("content-type"));

  h.Clear();
  EXPECT_EQ(h.size(), 0u);
  h.Add("Date", "x");
  EXPECT_EQ(h.Get("date"), "x");
}

TEST(SniffTest, Cases) {
  using namespace std::string_literals;
  struct Case {
    std::string data;
    std::string_view want;
  };
  // Rows with embedded zero bytes need the s suffix, as a plain literal would end at the first
  // zero. Some literals are split because a hex escape takes in every hex digit after it: "\x18"
  // would swallow the "f" of "ftyp".
  const Case kCases[] = {
      {"", "text/plain; charset=utf-8"},
      {"404 page not found", "text/plain; charset=utf-8"},
      {"\n\t <!DOCTYPE html><html>", "text/html; charset=utf-8"},
      {"<HtMl>", "text/html; charset=utf-8"},
      {"<p>hi", "text/html; charset=utf-8"},
      {"<pre>", "text/plain; charset=utf-8"},  // "<p" must end in a blank or ">"
      {"<!-- c -->", "text/html; charset=utf-8"},
      {"<?xml version=\"1.0\"?>", "text/xml; charset=utf-8"},
      {"%PDF-1.7\n", "application/pdf"},
      {"\x89PNG\r\n\x1a\n\0\0"s, "image/png"},
      {"GIF89a..", "image/gif"},
      {"\xFF\xD8\xFF\xE0", "image/jpeg"},
      {"RIFF\x10\0\0\0WEBPVP8 "s, "image/webp"},
      {"\x1F\x8B\x08\0"s, "application/x-gzip"},
      {"PK\x03\x04", "application/zip"},
      {"wOF2....", "font/woff2"},
      {"\0\0\0\x18"
       "ftypmp42\0\0\0\0mp41isom"s,
       "video/mp4"},
      {"\xEF\xBB\xBFtext", "text/plain; charset=utf-8"},
      {"\xFE\xFF\0a"s, "text/plain; charset=utf-16be"},
      {"a\x01"
       "b",
       "application/octet-stream"},
      {std::string(512, 'a') + "\x01", "text/plain; charset=utf-8"},  // only the first 512 bytes count
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.data);
    // In the last row the control byte sits at index 512, just outside the examined part, so the
    // data still counts as text; the same byte between "a" and "b" makes it binary.
    EXPECT_EQ(DetectContentType(c.data), c.want);
  }
}

TEST(HttpDateTest, FormatsAndParsesAllThreeForms) {
  EXPECT_EQ(FormatHttpDate(784111777), "Sun, 06 Nov 1994 08:49:37 GMT");
  EXPECT_EQ(ParseHttpDate("Sun, 06 Nov 1994 08:49:37 GMT"), 784111777);
  // The two-digit year 94 has to come out as 1994.
  EXPECT_EQ(ParseHttpDate("Sunday, 06-Nov-94 08:49:37 GMT"), 784111777);
  // This form pads the day with a blank and names no zone; it is read as GMT.
  EXPECT_EQ(ParseHttpDate("Sun Nov  6 08:49:37 1994"), 784111777);
  EXPECT_EQ(ParseHttpDate(FormatHttpDate(1'700'000'000)), 1'700'000'000);
  // Each dated string breaks one rule: a day the month lacks, hour 25, a zone other than GMT, and
  // text after the end.
  for (std::string_view bad : {"", "yesterday", "Sun, 31 Feb 1994 08:49:37 GMT", "Sun, 06 Nov 1994 25:49:37 GMT",
                               "Sun, 06 Nov 1994 08:49:37 UTC", "Sun, 06 Nov 1994 08:49:37 GMTx"}) {
    SCOPED_TRACE(bad);
    EXPECT_FALSE(ParseHttpDate(bad).has_value());
  }
}

TEST(ByteRangesTest, Cases) {
  using R = RangeRequest;
  struct Case {
    std::string_view field;
    R::Outcome outcome;
    std::vector<std::pair<std::uint64_t, std::uint64_t>> ranges;  // start, length
  };
  // The body is 100 bytes, so valid offsets are 0 to 99. "-5" means the last five bytes, starting
  // at 100 - 5 = 95, and ends past the body are cut back: "95-200" keeps 5 bytes. Ranges that miss
  // the body are dropped, and the result is kUnsatisfiable only if none remain. Malformed fields
  // and other units fall back to kWhole, as does a total above the body size, here 100 + 100.
  const Case kCases[] = {
      {"bytes=0-9", R::kRanges, {{0, 10}}},
      {"bytes=90-", R::kRanges, {{90, 10}}},
      {"bytes=-5", R::kRanges, {{95, 5}}},
      {"bytes=-500", R::kRanges, {{0, 100}}},
      {"bytes=95-200", R::kRanges, {{95, 5}}},
      {"bytes=0-0, 10-19", R::kRanges, {{0, 1}, {10, 10}}},
      {"bytes=100-", R::kUnsatisfiable, {}},
      {"bytes=-0", R::kUnsatisfiable, {}},
      {"bytes=100-200,150-", R::kUnsatisfiable, {}},
      {"bytes=100-200,5-6", R::kRanges, {{5, 2}}},
      {"bytes=0-99,0-99", R::kWhole, {}},  // asks for more than the whole body
      {"bytes=9-1", R::kWhole, {}},
      {"bytes=a-b", R::kWhole, {}},
      {"bytes=", R::kWhole, {}},
      {"items=0-1", R::kWhole, {}},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.field);
    const RangeRequest got = ParseByteRanges(c.field, 100);
    EXPECT_EQ(got.outcome, c.outcome);
    std::vector<std::pair<std::uint64_t, std::uint64_t>> ranges;
    // Turning the ranges into pairs lets one comparison check their starts, lengths, count and
    // order.
    for (const ByteRange& r : got.ranges) ranges.emplace_back(r.start, r.length);
    EXPECT_EQ(ranges, c.ranges);
  }
}

}  // namespace
}  // namespace platform::http
