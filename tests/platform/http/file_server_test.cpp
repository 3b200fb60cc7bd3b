// Tests of the file server over real sockets, on a directory tree made for each test.
#include "platform/http/file_server.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <thread>

#include "platform/http/http_date.h"
#include "platform/http/router.h"
#include "tests/support/http_test_client.h"
#include "tests/support/must.h"

namespace platform::http {
namespace {

namespace fs = std::filesystem;
using testing::ClientConnection;
using testing::Fetch;
using ::testing::HasSubstr;
using ::testing::Not;
using testing::TestServer;

// BodyRecorder is a writer that keeps the status, fields and body it is given.
struct BodyRecorder final : ResponseWriter {
  Headers& headers() override { return fields; }
  void WriteHeader(int s) override {
    // The first status wins, and 0 means none was given yet: after WriteHeader(403), the
    // WriteHeader(200) made by Write changes nothing.
    if (status == 0) status = s;
  }
  Status Write(std::string_view bytes) override {
    WriteHeader(200);
    body.append(bytes);
    return {};
  }
  Headers fields;
  int status = 0;
  std::string body;
};

constexpr std::int64_t kModified = 1'700'000'000;  // Tue, 14 Nov 2023 22:13:20 GMT

// Only pub is served. secret.txt lies beside it, so its text in an answer proves that a request
// left the tree. The constructor lays out all files before it starts the two servers, which share
// the one directory but not the handler in front of it.
class FileServerTest : public ::testing::Test {
 protected:
  FileServerTest() : root_(fs::temp_directory_path() / ("lumo_files_" + std::to_string(::getpid()))) {
    fs::remove_all(root_);
    Put("secret.txt", "outside the tree");
    Put("pub/app.css", "body{}");
    // The name does not settle a type here, while the content begins with the PNG signature, so
    // this file exercises sniffing.
    Put("pub/data.bin", std::string("\x89PNG\r\n\x1a\n", 8) + "rest");
    Put("pub/noext", "<html><body>guess</body></html>");
    Put("pub/digits.txt", "0123456789");
    Put("pub/site/index.html", "<p>index</p>");
    // The names in this directory each need different care in a listing: angle brackets and the
    // ampersand in HTML text, the space in a URL, and the colon because what stands before it can
    // read as a URL scheme.
    Put("pub/list/<b&i>.txt", "x");
    Put("pub/list/a b.txt", "x");
    Put("pub/list/c:d", "x");
    fs::create_directories(root_ / "pub/list/sub");
    fs::create_directories(root_ / "pub/list/e:f");
    Put("pub/epoch.txt", "from 1970");
    // The time is set after Put, since writing the file would date it anew. Zero seconds since
    // 1970 is the value that AnEntryDatedAtTheEpochHasNoDateToCompare depends on.
    fs::last_write_time(root_ / "pub/epoch.txt", fs::file_time_type::clock::from_sys(std::chrono::sys_seconds{}));
    fs::last_write_time(root_ / "pub/digits.txt",
                        fs::file_time_type::clock::from_sys(std::chrono::sys_seconds(std::chrono::seconds(kModified))));
    // Served as the service serves its trees, on the I/O threads.
    Router router;
    router.Prefix("/files/", StripPrefix("/files/", FileServer((root_ / "pub").string())), {}, Blocking::kNever);
    Routes routes = std::move(router).Freeze();
    server_ = std::make_unique<TestServer>(std::move(routes.handler), ServerOptions{}, std::move(routes.never_blocks));
    // The same file server without the router's clean-up in front, for requests that reach it raw, on the
    // handler threads.
    bare_ = std::make_unique<TestServer>(StripPrefix("/files/", FileServer((root_ / "pub").string())));
  }
  // The body runs before the members are destroyed, so the tree is removed while both servers
  // still exist. After it bare_, server_ and root_ go, in that order.
  ~FileServerTest() override { fs::remove_all(root_); }

  // Parent directories are made first because an ofstream does not create them. An existing file
  // is truncated and rewritten in place, which the tests of changing files rely on. The stream is
  // a temporary, so the bytes are written and the file is closed by the end of the statement,
  // before a request can follow.
  void Put(const std::string& name, const std::string& content) {
    fs::create_directories((root_ / name).parent_path());
    std::ofstream(root_ / name, std::ios::binary) << content;
  }

  // Sends to server_, the one behind the router. A failed exchange comes back as an error, so
  // tests that use the result directly take for granted that the exchange itself worked.
  Result<testing::Response> Get(std::string_view target,
                                const std::vector<std::pair<std::string, std::string>>& headers = {}) {
    return Fetch(server_->port(), "GET", target, headers);
  }

  fs::path root_;
  std::unique_ptr<TestServer> server_;
  std::unique_ptr<TestServer> bare_;
};

TEST_F(FileServerTest, ServesFilesWithTypeAndDate) {
  struct Case {
    std::string target, body, type;
  };
  const Case kCases[] = {
      {"/files/app.css", "body{}", "text/css; charset=utf-8"},
      {"/files/data.bin", std::string("\x89PNG\r\n\x1a\n", 8) + "rest", "image/png"},  // sniffed
      {"/files/noext", "<html><body>guess</body></html>", "text/html; charset=utf-8"},
      {"/files/site/", "<p>index</p>", "text/html; charset=utf-8"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.target);
    auto res = Get(c.target);
    ASSERT_TRUE(res.has_value());
    EXPECT_EQ(res->status, 200);
    EXPECT_EQ(res->body, c.body);
    EXPECT_EQ(res->headers.Get("Content-Type"), c.type);
    EXPECT_EQ(res->headers.Get("Content-Length"), std::to_string(c.body.size()));
    EXPECT_TRUE(res->headers.Has("Last-Modified"));
  }
  EXPECT_EQ(Get("/files/digits.txt")->headers.Get("Last-Modified"), "Tue, 14 Nov 2023 22:13:20 GMT");
  // HEAD states the length that the body would have had, 10 for the ten digits, and sends none of
  // it.
  const auto head = tests::Must(Fetch(server_->port(), "HEAD", "/files/digits.txt"));
  EXPECT_EQ(head.headers.Get("Content-Length"), "10");
  EXPECT_EQ(head.body, "");
  // POST on a file is not refused; it is answered with the content, as GET is.
  EXPECT_EQ(tests::Must(Fetch(server_->port(), "POST", "/files/app.css")).body, "body{}");
}

// The locations are relative, so they hold under whatever prefix the file server is mounted. Seen
// from /files/site, "site/" leads to /files/site/, and from /files/app.css/, "../app.css" leads
// back to /files/app.css. A query is carried over to the new location.
TEST_F(FileServerTest, RedirectsAndErrors) {
  struct Case {
    std::string target;
    int status;
    std::string location;
  };
  const Case kCases[] = {
      {"/files/site/index.html", 301, "./"},      {"/files/site/index.html?a=1", 301, "./?a=1"},
      {"/files/index.html", 301, "./"},           {"/files/site", 301, "site/"},
      {"/files/site?x", 301, "site/?x"},          {"/files/app.css/", 301, "../app.css"},
      {"/files/list/e:f", 301, "./e:f/"},  // not a URL of scheme "e"
      {"/files/a%0d%0aSet-Cookie:%20x", 404, ""},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.target);
    auto res = Get(c.target);
    ASSERT_TRUE(res.has_value());
    EXPECT_EQ(res->status, c.status);
    // The 404 row expects this to be empty: the line break that its path decodes to must not end
    // up in a header field.
    EXPECT_EQ(res->headers.Get("Location"), c.location);
    if (c.status == 301) {
      EXPECT_EQ(res->body, "");
    }
  }
  auto missing = Get("/files/missing.pdf");
  EXPECT_EQ(missing->status, 404);
  EXPECT_EQ(missing->body, "404 page not found\n");
  EXPECT_EQ(missing->headers.Get("Content-Type"), "text/plain; charset=utf-8");
  EXPECT_EQ(missing->headers.Get("X-Content-Type-Options"), "nosniff");
  EXPECT_EQ(Get("/files/app.css/more")->status, 404);  // a file on the way
  // The escaped form spells the prefix differently.
  EXPECT_EQ(Get("/fil%65s/app.css")->body, "404 page not found\n");
}

TEST_F(FileServerTest, UnreadableFileIsForbidden) {
  // With all permission bits cleared an ordinary user cannot open the file, not even as its owner.
  // The file exists, so the answer has to be 403 and not the 404 of a missing one.
  fs::permissions(root_ / "pub/app.css", fs::perms::none);
  if (::geteuid() != 0) {
    auto res = Get("/files/app.css");
    EXPECT_EQ(res->status, 403);
    EXPECT_EQ(res->body, "403 Forbidden\n");
    EXPECT_EQ(res->headers.Get("X-Content-Type-Options"), "nosniff");
    return;
  }
  // Root reads every file: a child that has given up root asks the file server directly (a child of a
  // threaded process starts no threads of its own).
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  // Expectations that fail in the child would not reach the parent, so the verdict travels as the
  // exit status. Leaving through _exit also skips the fixture's destructor, which would otherwise
  // remove the tree that the parent still uses.
  if (child == 0) {
    constexpr uid_t kNobody = 65534;
    // The group is changed first: once setuid has given up root, setgid would no longer be
    // permitted.
    if (::setgid(kNobody) != 0 || ::setuid(kNobody) != 0) ::_exit(2);
    BodyRecorder w;
    // There is no StripPrefix in front of this handler, so the path starts at the served directory
    // itself.
    auto req = Request::Make("GET", "/app.css", {}, Context::Background());
    FileServer((root_ / "pub").string())(w, *req);
    const bool forbidden =
        w.status == 403 && w.body == "403 Forbidden\n" && w.fields.Get("X-Content-Type-Options") == "nosniff";
    ::_exit(forbidden ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  // A child ended by a signal has no exit status, so this is settled before WEXITSTATUS is read.
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0) << "1: not a 403 answer; 2: could not give up root";
}

// A modification time of zero counts as unknown. Were it compared as a date, both
// If-Modified-Since cases would be answered 304, since the file would not be newer than either
// date. Instead each case gets the whole file and no Last-Modified.
TEST_F(FileServerTest, AnEntryDatedAtTheEpochHasNoDateToCompare) {
  const std::string at = FormatHttpDate(0);
  struct Case {
    std::string field, value;
  };
  for (const Case& c : {Case{"If-Modified-Since", at}, Case{"If-Unmodified-Since", at},
                        Case{"If-Modified-Since", FormatHttpDate(kModified)}}) {
    SCOPED_TRACE(c.field + ": " + c.value);
    auto res = Get("/files/epoch.txt", {{c.field, c.value}});
    EXPECT_EQ(res->status, 200);
    EXPECT_FALSE(res->headers.Has("Last-Modified"));
    EXPECT_EQ(res->body, "from 1970");
  }
  // An If-Range date cannot name it either: the whole file is sent.
  EXPECT_EQ(Get("/files/epoch.txt", {{"Range", "bytes=0-3"}, {"If-Range", at}})->status, 200);
}

// The targets spell the way out of pub as plain dots, as escaped dots, slashes and backslashes,
// with a zero byte, in overlong UTF-8 and inside an absolute URL. Each goes to both servers,
// because bare_ has to refuse by itself what the router may already have cleaned up for server_.
TEST_F(FileServerTest, NoRequestReachesOutsideTheTree) {
  const char* const kTargets[] = {
      "/files/../secret.txt",
      "/files/%2e%2e/secret.txt",
      "/files/%2E%2E%2Fsecret.txt",
      "/files/..%2fsecret.txt",
      "/files/sub/..%2f..%2fsecret.txt",
      "/files/..\\secret.txt",
      "/files/%5c..%5csecret.txt",
      "/files/..%00/secret.txt",
      "/files/%00",
      "/files/%c0%ae%c0%ae/secret.txt",
      "/files/%c0%af..%c0%afsecret.txt",
      "/files//../secret.txt",
      "/files/./../secret.txt",
      "/files/.../secret.txt",
      "/files/../../../../../../../../../etc/passwd",
      "/files/%2e%2e%2f%2e%2e%2f%2e%2e%2fetc%2fpasswd",
      "http://x/files/../secret.txt",
  };
  for (const TestServer* server : {server_.get(), bare_.get()}) {
    for (const char* target : kTargets) {
      for (const char* method : {"GET", "POST"}) {
        SCOPED_TRACE(std::string(method) + " " + target);
        auto conn = ClientConnection::Dial(server->port());
        ASSERT_TRUE(conn) << conn.error().message();
        // The request line is put together by hand so that the target goes out byte for byte as it
        // is listed.
        ASSERT_TRUE(conn->Send(std::string(method) + " " + target + " HTTP/1.1\r\nHost: x\r\n\r\n"));
        auto res = conn->Read();
        ASSERT_TRUE(res.has_value()) << res.error().message();
        // The body is searched whatever the status is, for the text of secret.txt and for the
        // "root:" found in a passwd file. An error answer that leaked either one would fail as
        // well.
        EXPECT_THAT(res->body, Not(HasSubstr("outside the tree")));
        EXPECT_THAT(res->body, Not(HasSubstr("root:")));
        EXPECT_NE(res->status, 200);
      }
    }
  }
}

TEST_F(FileServerTest, DirectoryListing) {
  auto res = Get("/files/list/");
  ASSERT_EQ(res->status, 200);
  EXPECT_EQ(res->headers.Get("Content-Type"), "text/html; charset=utf-8");
  EXPECT_TRUE(res->headers.Has("Last-Modified"));
  const std::string& page = res->body;
  // The link and the text are escaped differently. In the URL the brackets become %3C and %3E
  // while the ampersand stays, and is then written as &amp; because it stands in an HTML
  // attribute. The visible text gets the HTML escapes alone.
  EXPECT_THAT(page, HasSubstr("<a href=\"%3Cb&amp;i%3E.txt\">&lt;b&amp;i&gt;.txt</a>"));
  EXPECT_THAT(page, HasSubstr("<a href=\"a%20b.txt\">a b.txt</a>"));
  // Without the leading "./" a browser would take "c:d" for a URL of scheme "c".
  EXPECT_THAT(page, HasSubstr("<a href=\"./c:d\">c:d</a>"));
  EXPECT_THAT(page, HasSubstr("<a href=\"sub/\">sub/</a>"));
  // In byte order '<' (0x3C) comes before 'a' (0x61).
  EXPECT_LT(page.find("&lt;b"), page.find("a b.txt"));  // sorted by name
  EXPECT_THAT(page, HasSubstr("<a href=\"./e:f/\">e:f/</a>"));
  EXPECT_LT(page.find("c:d"), page.find("sub/"));
  // Sending back the date that came with the page must give 304 as long as the directory has not
  // changed.
  auto again = Get("/files/list/", {{"If-Modified-Since", std::string(res->headers.Get("Last-Modified"))}});
  EXPECT_EQ(again->status, 304);
}

TEST_F(FileServerTest, ConditionalRequests) {
  const std::string at = FormatHttpDate(kModified);
  // HTTP dates count whole seconds, so this is the nearest earlier date that a client can send.
  const std::string before = FormatHttpDate(kModified - 1);
  struct Case {
    std::string method, field, value;
    int status;
  };
  // For the tag fields "*" matches because the file exists: If-Match then lets the request
  // through, while If-None-Match stops it, with 304 for GET and 412 for POST. The tag "abc"
  // matches nothing, so the outcomes swap.
  const Case kCases[] = {
      {"GET", "If-Modified-Since", at, 304},
      {"HEAD", "If-Modified-Since", at, 304},
      {"GET", "If-Modified-Since", before, 200},
      {"GET", "If-Modified-Since", "not a date", 200},
      {"POST", "If-Modified-Since", at, 200},  // only GET and HEAD can be not-modified by date
      {"GET", "If-Unmodified-Since", before, 412},
      {"PUT", "If-Unmodified-Since", before, 412},
      {"GET", "If-Unmodified-Since", at, 200},
      {"GET", "If-None-Match", "*", 304},
      {"POST", "If-None-Match", "*", 412},
      {"GET", "If-None-Match", "\"abc\"", 200},
      {"GET", "If-Match", "*", 200},
      {"GET", "If-Match", "\"abc\"", 412},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.method + " " + c.field + ": " + c.value);
    auto res = Fetch(server_->port(), c.method, "/files/digits.txt", {{c.field, c.value}});
    ASSERT_TRUE(res.has_value());
    EXPECT_EQ(res->status, c.status);
    if (c.status == 304) {
      EXPECT_FALSE(res->headers.Has("Content-Type"));
      EXPECT_EQ(res->headers.Get("Last-Modified"), at);
    }
  }
  // If-None-Match, when present, decides instead of If-Modified-Since.
  EXPECT_EQ(Get("/files/digits.txt", {{"If-None-Match", "\"x\""}, {"If-Modified-Since", at}})->status, 200);
}

TEST_F(FileServerTest, ByteRanges) {
  const std::string at = FormatHttpDate(kModified);
  // Both ends of a range are included, so 2-4 is three bytes. In the forms below, "-3" asks for
  // the last three bytes, 7 to 9, and "7-" for everything from offset 7 on.
  auto single = Get("/files/digits.txt", {{"Range", "bytes=2-4"}});
  EXPECT_EQ(single->status, 206);
  EXPECT_EQ(single->body, "234");
  EXPECT_EQ(single->headers.Get("Content-Range"), "bytes 2-4/10");
  EXPECT_EQ(single->headers.Get("Content-Type"), "text/plain; charset=utf-8");

  EXPECT_EQ(Get("/files/digits.txt", {{"Range", "bytes=-3"}})->body, "789");
  EXPECT_EQ(Get("/files/digits.txt", {{"Range", "bytes=7-"}, {"If-Range", at}})->status, 206);
  // If-Range has to match exactly. A date five seconds after the file's own is not good enough for
  // being later; it is a mismatch, and the whole file is sent.
  EXPECT_EQ(Get("/files/digits.txt", {{"Range", "bytes=7-"}, {"If-Range", FormatHttpDate(kModified + 5)}})->status,
            200);
  EXPECT_EQ(Get("/files/digits.txt", {{"Range", "bytes=7-"}, {"If-Range", "\"etag\""}})->status, 200);
  // A Range on a POST is ignored, so the answer is 200 and not 206.
  EXPECT_EQ(tests::Must(Fetch(server_->port(), "POST", "/files/digits.txt", {{"Range", "bytes=0-1"}})).status, 200);

  // The last byte has offset 9, so a range that starts at 10 selects nothing. The 416 tells the
  // client the real size, 10, in place of a range.
  auto none = Get("/files/digits.txt", {{"Range", "bytes=10-20"}});
  EXPECT_EQ(none->status, 416);
  EXPECT_EQ(none->headers.Get("Content-Range"), "bytes */10");

  // The open range "8-" comes back resolved as 8-9 in its part, and the parts keep the order in
  // which they were asked for.
  auto multi = Get("/files/digits.txt", {{"Range", "bytes=0-1,8-"}});
  ASSERT_EQ(multi->status, 206);
  const std::string type(multi->headers.Get("Content-Type"));
  ASSERT_THAT(type, ::testing::StartsWith("multipart/byteranges; boundary="));
  // The server chooses the boundary, so the expected body has to be built from the one that the
  // answer names.
  const std::string boundary = type.substr(type.find('=') + 1);
  EXPECT_EQ(multi->body, "--" + boundary +
                             "\r\nContent-Type: text/plain; charset=utf-8\r\nContent-Range: bytes 0-1/10\r\n\r\n01"
                             "\r\n--" +
                             boundary +
                             "\r\nContent-Type: text/plain; charset=utf-8\r\nContent-Range: bytes 8-9/10\r\n\r\n89"
                             "\r\n--" +
                             boundary + "--\r\n");
  // The length covers the delimiters and the part headers as well, not just the four bytes of
  // content.
  EXPECT_EQ(multi->headers.Get("Content-Length"), std::to_string(multi->body.size()));
}

// Files are kept open between requests; every answer still shows the file as it is at that moment.
TEST_F(FileServerTest, AnswersFollowTheFileAsItChanges) {
  // A failed ASSERT_TRUE returns from this lambda only, so the test goes on with its next step.
  const auto expect = [&](std::string_view target, int status, std::string_view body, std::string_view type) {
    auto res = Get(target);
    ASSERT_TRUE(res.has_value());
    EXPECT_EQ(res->status, status);
    EXPECT_EQ(res->body, body);
    EXPECT_EQ(res->headers.Get("Content-Type"), type);
    if (status == 200) EXPECT_EQ(res->headers.Get("Content-Length"), std::to_string(body.size()));
  };
  constexpr std::string_view kText = "text/plain; charset=utf-8";
  Put("pub/live.txt", "first");
  expect("/files/live.txt", 200, "first", kText);
  Put("pub/next.txt", "second!");
  fs::rename(root_ / "pub/next.txt", root_ / "pub/live.txt");  // replaced under the same name
  expect("/files/live.txt", 200, "second!", kText);
  // Neither the name nor the size gives this change away, so a check of the size alone would go on
  // serving "second!".
  Put("pub/live.txt", "SECOND!");  // rewritten in place, the same size
  expect("/files/live.txt", 200, "SECOND!", kText);
  Put("pub/live.txt", "3");  // shrunk
  expect("/files/live.txt", 200, "3", kText);
  // The bytes stay the same here and only the date moves, yet the header has to follow it.
  fs::last_write_time(root_ / "pub/live.txt",
                      fs::file_time_type::clock::from_sys(std::chrono::sys_seconds(std::chrono::seconds(kModified))));
  EXPECT_EQ(Get("/files/live.txt")->headers.Get("Last-Modified"), "Tue, 14 Nov 2023 22:13:20 GMT");
  fs::remove(root_ / "pub/live.txt");
  // kText holds here too, being the type of the error text itself.
  expect("/files/live.txt", 404, "404 page not found\n", kText);
  // An earlier "not found" must not stick to the name once the file is back.
  Put("pub/live.txt", "back");
  expect("/files/live.txt", 200, "back", kText);

  // A sniffed type follows the content.
  Put("pub/guess", "<html><body>page</body></html>");
  expect("/files/guess", 200, "<html><body>page</body></html>", "text/html; charset=utf-8");
  const std::string png = std::string("\x89PNG\r\n\x1a\n", 8) + "pixels";
  Put("pub/guess", png);
  expect("/files/guess", 200, png, "image/png");

  // A directory gains its index page, and a listing shows a new entry.
  fs::create_directories(root_ / "pub/grows");
  // The listing is fetched once before the file exists, so a page kept from this request would
  // show up as stale in the next one.
  EXPECT_THAT(Get("/files/grows/")->body, Not(HasSubstr("late.txt")));
  Put("pub/grows/late.txt", "x");
  EXPECT_THAT(Get("/files/grows/")->body, HasSubstr("late.txt"));
  // From here on the same URL gives the index page in place of the listing.
  Put("pub/grows/index.html", "<p>now an index</p>");
  expect("/files/grows/", 200, "<p>now an index</p>", "text/html; charset=utf-8");
}

// Once a file has been unchanged long enough to be kept, with its bytes, its answers stay as they were.
TEST_F(FileServerTest, KeptFilesAnswerAsFreshOnesDo) {
  // The last range sets the two files apart: digits.txt has 10 bytes, so offset 10 selects nothing
  // and gives 416, while noext has 31 bytes and answers with bytes 10 to 30.
  const std::vector<std::pair<std::string, std::string>> kRequests[] = {
      {}, {{"Range", "bytes=2-4"}}, {{"Range", "bytes=0-1,8-"}}, {{"Range", "bytes=-3"}}, {{"Range", "bytes=10-"}}};
  const auto answers = [&] {
    std::vector<std::string> out;
    for (const auto& fields : kRequests) {
      for (const char* target : {"/files/digits.txt", "/files/noext"}) {
        auto res = Get(target, fields);
        std::string type(res->headers.Get("Content-Type"));
        if (type.starts_with("multipart/")) {  // the boundary is new for every answer
          const std::string boundary = type.substr(type.find('=') + 1);
          // Each turn replaces one occurrence, the closing delimiter included, until none is left.
          // This needs a boundary that does not itself occur in "B", or the loop would never end.
          for (std::size_t at; (at = res->body.find(boundary)) != std::string::npos;) {
            res->body.replace(at, boundary.size(), "B");
          }
          type = "multipart";
        }
        out.push_back(std::to_string(res->status) + " " + type + " " + std::string(res->headers.Get("Content-Range")) +
                      "\n" + res->body);
      }
    }
    return out;
  };
  const std::vector<std::string> fresh = answers();
  std::this_thread::sleep_for(std::chrono::milliseconds(1100));  // long enough unchanged to be kept
  EXPECT_EQ(answers(), fresh);
  // The round just before may still have opened the files anew and kept them; this one comes after
  // them.
  EXPECT_EQ(answers(), fresh);
}

// However many names are asked for, the files kept open stay few.
TEST_F(FileServerTest, ManyFilesHoldFewDescriptors) {
  // The servers run inside the test process, so their descriptors are listed here too. The
  // iterator's own descriptor is counted both before and after, and cancels out in the difference.
  const auto open_descriptors = [] {
    return std::distance(fs::directory_iterator("/proc/self/fd"), fs::directory_iterator{});
  };
  const auto before = open_descriptors();
  for (int i = 0; i < 200; ++i) {
    const std::string name = "many/" + std::to_string(i) + ".txt";
    Put("pub/" + name, std::to_string(i));
    ASSERT_EQ(Get("/files/" + name)->body, std::to_string(i));
  }
  // One descriptor kept per file would add 200. The bound of 100 leaves room for a limited number
  // of kept files and for connections not yet closed.
  EXPECT_LT(open_descriptors() - before, 100);
}

TEST_F(FileServerTest, LargeFileInFullAndInRanges) {
  // This is 3,145,728 bytes, so the range asked for below ends inside the file.
  std::string big(3 << 20, '\0');
  // The repeating alphabet makes a piece sent from the wrong offset visible, unless it is off by a
  // multiple of 26.
  for (std::size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>('a' + i % 26);
  Put("pub/big.txt", big);
  EXPECT_EQ(Get("/files/big.txt")->body, big);
  // Both ends count: 2999999 - 1000000 + 1 = 2,000,000 bytes, the length given to substr.
  auto part = Get("/files/big.txt", {{"Range", "bytes=1000000-2999999"}});
  EXPECT_EQ(part->body, big.substr(1000000, 2000000));
}

}  // namespace
}  // namespace platform::http
