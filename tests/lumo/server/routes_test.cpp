// The route table as a client sees it: every answer of the router, the file trees and the catch-all,
// through real sockets, with the file trees in a scratch working directory.
#include "lumo/server/routes.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

#include "tests/support/http_test_client.h"
#include "tests/support/must.h"

namespace lumo::server {
namespace {

namespace fs = std::filesystem;
using platform::http::testing::ClientConnection;
using platform::http::testing::Response;
using platform::http::testing::TestServer;

// Runs the router from BuildRouter in a TestServer and sends it raw HTTP/1.1 requests, each on a
// connection of its own. The constructor writes the static and webroot trees, makes their
// directory the current one and then starts the server, and the destructor undoes this in reverse.
// Do carries a request to the server and hands back the parsed answer. The server counts its
// answers in the fixture's metrics_, which the last test reads while the server is still up.
class RoutesTest : public ::testing::Test {
 protected:
  RoutesTest()
      : previous_(fs::current_path()), dir_(fs::temp_directory_path() / ("lumo_routes_" + std::to_string(::getpid()))) {
    // The name holds the process id, so test processes running side by side keep apart, while
    // tests within one process reuse the same path and must clear what an earlier one left.
    fs::remove_all(dir_);
    Put("static/app.js", "console.log(1)");
    Put("static/app.css", "body{}");
    Put("static/index.html", "<!doctype html><p>home</p>");
    Put("static/css/site.css", "p{}");
    Put("webroot/pdf/doc.pdf", "%PDF-1.4 doc");
    Put("webroot/pdf/sub/index.txt", "plain");
    // BuildRouter is told no directory, so the trees are found through the current one, which has
    // to be set before requests are served.
    fs::current_path(dir_);
    // The page handler echoes the raw query, which lets the table check that the query arrives:
    // /go/quotes?x=1 answers "quotes page x=1".
    platform::http::Routes routes =
        BuildRouter([](platform::http::ResponseWriter& w,
                       const platform::http::Request& req) { (void)w.Write("quotes page " + req.raw_query()); },
                    metrics_);
    server_ = std::make_unique<TestServer>(std::move(routes.handler), platform::http::ServerOptions{},
                                           std::move(routes.never_blocks));
  }
  ~RoutesTest() override {
    // The server stops first, so no request is served while the directory changes and the trees
    // go.
    server_.reset();
    fs::current_path(previous_);
    fs::remove_all(dir_);
  }

  void Put(const std::string& name, const std::string& content) {
    fs::create_directories((dir_ / name).parent_path());
    std::ofstream(dir_ / name) << content;
  }

  // The target goes out exactly as written, so double slashes, dot segments and escapes reach the
  // router untouched. A failed dial is recorded as a test failure and gives an empty Response,
  // because ASSERT macros cannot be used in a function that returns a value.
  Response Do(const std::string& method, const std::string& target) {
    auto conn = ClientConnection::Dial(server_->port());
    if (!conn) {
      ADD_FAILURE() << conn.error().message();
      return {};
    }
    EXPECT_TRUE(conn->Send(method + " " + target + " HTTP/1.1\r\nHost: localhost\r\n\r\n"));
    // The answer to HEAD carries a Content-Length but no body, so the reader must be told not to
    // wait for one.
    return tests::Must(conn->Read(method == "HEAD"));
  }

  fs::path previous_;
  fs::path dir_;
  // Declared before server_, so it is destroyed after the server that counts into it.
  HttpMetrics metrics_;
  std::unique_ptr<TestServer> server_;
};

TEST_F(RoutesTest, Table) {
  // The two kinds of 404 come from different places: kCatchAll from the router's last resort,
  // kFileNotFound from a file tree.
  enum Kind { kQuotes, kCatchAll, kFileNotFound, kRedirect, kFile };
  struct Case {
    std::string method, target;
    Kind kind;
    std::string detail;  // the body of a file or page, or the Location of a redirect
  };
  // Paths are cleaned before a route or method is looked at, so even POST and DELETE get the
  // redirect. For example, /go/static/..%2f..%2fetc/passwd decodes to /go/static/../../etc/passwd;
  // the two steps up remove static and go, which leaves a redirect to /etc/passwd on this server
  // and no file read.
  const Case kCases[] = {
      {"GET", "/go/quotes", kQuotes, "quotes page "},
      {"GET", "/go/quotes?x=1", kQuotes, "quotes page x=1"},
      {"GET", "/go/quotes/", kCatchAll, ""},
      {"POST", "/go/quotes", kCatchAll, ""},
      {"HEAD", "/go/quotes", kCatchAll, ""},
      {"OPTIONS", "/go/quotes", kCatchAll, ""},
      {"get", "/go/quotes", kCatchAll, ""},
      {"GET", "/", kCatchAll, ""},
      {"GET", "/go", kCatchAll, ""},
      {"GET", "/go/", kCatchAll, ""},
      {"GET", "/go/other", kCatchAll, ""},
      {"GET", "/gopher", kCatchAll, ""},
      {"GET", "/go/static", kCatchAll, ""},
      {"GET", "/go/pdf", kCatchAll, ""},
      {"GET", "/GO/quotes", kCatchAll, ""},
      {"GET", "/go//quotes", kRedirect, "/go/quotes"},
      {"POST", "/go//quotes", kRedirect, "/go/quotes"},
      {"DELETE", "/go/static/../quotes", kRedirect, "/go/quotes"},
      {"GET", "/go/./quotes?a=b&c", kRedirect, "/go/quotes?a=b&c"},
      {"GET", "/go/static/%2e%2e/quotes", kRedirect, "/go/quotes"},
      {"GET", "/go/static/..%2f..%2fetc/passwd", kRedirect, "/etc/passwd"},
      {"GET", "/go/static//app.js", kRedirect, "/go/static/app.js"},
      {"GET", "/go/a%20b//c", kRedirect, "/go/a%20b/c"},
      // The clean-up redirect stays on this server whatever host an absolute-form target names.
      {"GET", "http://example.com/go//quotes?q", kRedirect, "/go/quotes?q"},
      {"GET", "/go/static/", kFile, "<!doctype html><p>home</p>"},
      {"GET", "/go/static/index.html", kRedirect, "./"},
      {"GET", "/go/static/css", kRedirect, "css/"},
      {"GET", "/go/static/css/site.css", kFile, "p{}"},
      {"POST", "/go/static/app.js", kFile, "console.log(1)"},
      {"GET", "/go/pdf/doc.pdf", kFile, "%PDF-1.4 doc"},
      {"GET", "/go/pdf/missing.pdf", kFileNotFound, ""},
      {"GET", "/go/st%61tic/app.css", kFileNotFound, ""},
      {"GET", "/go/static%2fapp.css", kFileNotFound, ""},
      {"GET", "/go/static/app.css", kFile, "body{}"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.method + " " + c.target);
    const Response res = Do(c.method, c.target);
    switch (c.kind) {
      case kQuotes:
        EXPECT_EQ(res.status, 200);
        EXPECT_EQ(res.body, c.detail);
        break;
      case kCatchAll:
        EXPECT_EQ(res.status, 404);
        // Without a newline the text is 18 bytes long, and HEAD still announces that length.
        EXPECT_EQ(res.body, c.method == "HEAD" ? "" : "404 page not found");
        EXPECT_EQ(res.headers.Get("Content-Length"), "18");
        EXPECT_EQ(res.headers.Get("Content-Type"), "text/plain; charset=utf-8");
        EXPECT_FALSE(res.headers.Has("X-Content-Type-Options"));
        break;
      case kFileNotFound:
        EXPECT_EQ(res.status, 404);
        // The trailing newline and the nosniff header tell this answer from the catch-all's.
        EXPECT_EQ(res.body, "404 page not found\n");
        EXPECT_EQ(res.headers.Get("Content-Type"), "text/plain; charset=utf-8");
        EXPECT_EQ(res.headers.Get("X-Content-Type-Options"), "nosniff");
        break;
      case kRedirect:
        EXPECT_EQ(res.status, 301);
        // Clean-up redirects name a full path, but those of the file trees are relative: css/
        // resolves against /go/static/css to /go/static/css/, and ./ against /go/static/index.html
        // to /go/static/.
        EXPECT_EQ(res.headers.Get("Location"), c.detail);
        EXPECT_EQ(res.body, "");
        break;
      case kFile:
        EXPECT_EQ(res.status, 200);
        EXPECT_EQ(res.body, c.detail);
        break;
    }
  }
}

TEST_F(RoutesTest, DirectoryWithoutIndexIsListedAndDiskChangesShowAtOnce) {
  Response listing = Do("GET", "/go/pdf/");
  EXPECT_EQ(listing.status, 200);
  EXPECT_THAT(listing.body, ::testing::HasSubstr("<a href=\"doc.pdf\">doc.pdf</a>"));
  EXPECT_THAT(listing.body, ::testing::HasSubstr("<a href=\"sub/\">sub/</a>"));
  // Written while the server runs and after the directory was listed, so the next answers show
  // that the file is looked up at request time.
  Put("webroot/pdf/new.pdf", "%PDF new");
  EXPECT_EQ(Do("GET", "/go/pdf/new.pdf").body, "%PDF new");
  EXPECT_EQ(Do("GET", "/go/pdf/new.pdf").headers.Get("Content-Type"), "application/pdf");
}

// Each answer is counted for its route once the handler has returned, which may be just after the client
// has it: the counts are awaited, within a bound.
TEST_F(RoutesTest, EveryAnswerIsCountedForItsRouteStatusAndBytes) {
  EXPECT_EQ(Do("GET", "/go/static/app.css").status, 200);
  EXPECT_EQ(Do("GET", "/go/static/missing.css").status, 404);
  EXPECT_EQ(Do("GET", "/go/quotes?x").status, 200);
  EXPECT_EQ(Do("GET", "/elsewhere").status, 404);
  EXPECT_EQ(Do("GET", "/go/x/../quotes").status, 301);  // answered before any route
  // Compares with exactly 1, so an answer counted twice makes the wait run out and the test fail.
  auto counted = [&] {
    return metrics_.static_files.ByStatus(200).Value() == 1 && metrics_.static_files.ByStatus(404).Value() == 1 &&
           metrics_.quotes.ByStatus(200).Value() == 1 && metrics_.not_found.ByStatus(404).Value() == 1;
  };
  // At most 500 waits of 10 ms, about 5 seconds.
  for (int i = 0; i < 500 && !counted(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  ASSERT_TRUE(counted());
  EXPECT_EQ(metrics_.quotes.body_bytes.Value(), std::string("quotes page x").size());
  EXPECT_EQ(metrics_.not_found.body_bytes.Value(), std::string("404 page not found").size());
  // No request went to the pdf tree, so a count here would mean an answer booked to the wrong
  // route.
  EXPECT_EQ(metrics_.pdf.ByStatus(200).Value() + metrics_.pdf.ByStatus(301).Value(), 0u);
  std::uint64_t timed = 0;
  // The histogram has one bucket more than it has bounds, for values above the last bound, hence
  // the <=.
  for (std::size_t i = 0; i <= metrics_.quotes.seconds.bounds().size(); ++i)
    timed += metrics_.quotes.seconds.BucketCount(i);
  // Only /go/quotes?x was timed; the redirect that points to the same page adds nothing.
  EXPECT_EQ(timed, 1u);
}

}  // namespace
}  // namespace lumo::server
