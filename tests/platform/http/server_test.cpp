// Tests of the server through real sockets: framing of answers, keep-alive and pipelining, limits and
// time limits, and that slow or idle clients never hold up the handler threads.
#include "platform/http/server.h"

#include <arpa/inet.h>
#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <latch>
#include <optional>
#include <sstream>
#include <thread>

#include "platform/http/router.h"
#include "tests/support/http_test_client.h"
#include "tests/support/must.h"

namespace platform::http {
namespace {

using namespace std::chrono_literals;
using testing::ClientConnection;
using testing::Fetch;
using ::testing::HasSubstr;
using ::testing::StartsWith;
using testing::TestServer;

// Letters is `size` bytes of the alphabet over and over: a byte out of place shows.
std::string Letters(std::size_t size) {
  std::string out(size, '\0');
  for (std::size_t i = 0; i < size; ++i) out[i] = static_cast<char>('a' + i % 26);
  return out;
}

// Echo answers with `size` bytes of 'x', with `whole` letters handed over as the whole body, or with the
// method and path.
void Echo(ResponseWriter& w, const Request& req) {
  if (req.raw_query().starts_with("size=")) {
    (void)w.Write(std::string(std::stoul(req.raw_query().substr(5)), 'x'));
    return;
  }
  if (req.raw_query().starts_with("whole=")) {
    (void)w.WriteBody(Letters(std::stoul(req.raw_query().substr(6))));
    return;
  }
  (void)w.Write(req.method() + " " + req.path());
}

TEST(ServerTest, FramesAnswersByTheirSize) {
  TestServer server(Echo);
  struct Case {
    std::string target;
    bool chunked;
  };
  for (const Case& c :
       {Case{"/small", false}, Case{"/?size=4096", false}, Case{"/?size=4097", true}, Case{"/?size=300000", true}}) {
    SCOPED_TRACE(c.target);
    auto res = Fetch(server.port(), "GET", c.target);
    ASSERT_TRUE(res.has_value()) << res.error().message();
    EXPECT_EQ(res->status, 200);
    EXPECT_EQ(res->chunked, c.chunked);
    EXPECT_EQ(res->headers.Has("Content-Length"), !c.chunked);
    EXPECT_EQ(res->headers.Get("Content-Type"), "text/plain; charset=utf-8");
    EXPECT_TRUE(res->headers.Has("Date"));
    if (!c.chunked) {
      EXPECT_EQ(res->headers.Get("Content-Length"), std::to_string(res->body.size()));
    }
  }
  EXPECT_EQ(tests::Must(Fetch(server.port(), "GET", "/?size=300000")).body, std::string(300000, 'x'));
}

TEST(ServerTest, ABodyHandedOverWholeGoesOutWithItsLength) {
  TestServer server(Echo);
  // Larger than a socket's send buffer, so the head and body are written in several goes.
  for (const std::size_t size : {std::size_t{5000}, std::size_t{8} << 20}) {
    SCOPED_TRACE(size);
    auto res = Fetch(server.port(), "GET", "/?whole=" + std::to_string(size));
    ASSERT_TRUE(res.has_value()) << res.error().message();
    EXPECT_FALSE(res->chunked);
    EXPECT_EQ(res->headers.Get("Content-Length"), std::to_string(size));
    EXPECT_EQ(res->headers.Get("Content-Type"), "text/plain; charset=utf-8");
    EXPECT_TRUE(res->body == Letters(size));
  }
}

TEST(ServerTest, SniffsOnlyWhenTheHandlerSetNoType) {
  TestServer server([](ResponseWriter& w, const Request& req) {
    if (req.path() == "/typed") w.headers().Set("Content-Type", "application/json");
    (void)w.Write("<!DOCTYPE html><title>x</title>");
  });
  EXPECT_EQ(tests::Must(Fetch(server.port(), "GET", "/")).headers.Get("Content-Type"), "text/html; charset=utf-8");
  EXPECT_EQ(tests::Must(Fetch(server.port(), "GET", "/typed")).headers.Get("Content-Type"), "application/json");
}

TEST(ServerTest, StatusAndHeadersAreFixedByTheFirstWriteHeaderOrWrite) {
  // The error path of a page: before any body it decides the answer; after body bytes went out only the
  // appended text remains.
  TestServer server([](ResponseWriter& w, const Request& req) {
    if (req.path() == "/late") (void)w.Write(std::string(10000, 'p'));
    w.WriteHeader(500);
    w.headers().Set("Content-Type", "text/plain; charset=utf-8");
    (void)w.Write("template failed\n");
    w.WriteHeader(201);
  });
  const auto early = tests::Must(Fetch(server.port(), "GET", "/early"));
  EXPECT_EQ(early.status, 500);
  EXPECT_EQ(early.body, "template failed\n");
  EXPECT_EQ(early.headers.Get("Content-Type"), "text/plain; charset=utf-8");
  const auto late = tests::Must(Fetch(server.port(), "GET", "/late"));
  EXPECT_EQ(late.status, 200);
  EXPECT_EQ(late.body, std::string(10000, 'p') + "template failed\n");
}

TEST(ServerTest, HeadAndBodylessStatusesCarryNoBody) {
  TestServer server([](ResponseWriter& w, const Request& req) {
    if (req.path() == "/304") {
      w.WriteHeader(304);
      EXPECT_FALSE(w.Write("no").has_value());
      return;
    }
    (void)w.Write("hello");
  });
  auto conn = ClientConnection::Dial(server.port());
  ASSERT_TRUE(conn) << conn.error().message();
  ASSERT_TRUE(
      conn->Send("HEAD / HTTP/1.1\r\nHost: x\r\n\r\nGET /304 HTTP/1.1\r\nHost: x\r\n\r\n"
                 "GET / HTTP/1.1\r\nHost: x\r\n\r\n"));
  const auto head = tests::Must(conn->Read(/*head_request=*/true));
  EXPECT_EQ(head.status, 200);
  EXPECT_EQ(head.headers.Get("Content-Length"), "5");
  const auto not_modified = tests::Must(conn->Read());
  EXPECT_EQ(not_modified.status, 304);
  EXPECT_FALSE(not_modified.headers.Has("Content-Length"));
  EXPECT_EQ(tests::Must(conn->Read()).body, "hello");  // the stream stayed in step
}

TEST(ServerTest, KeepAliveAndPipelining) {
  TestServer server(Echo);
  auto conn = ClientConnection::Dial(server.port());
  ASSERT_TRUE(conn) << conn.error().message();
  ASSERT_TRUE(
      conn->Send("GET /a HTTP/1.1\r\nHost: x\r\n\r\nPOST /b HTTP/1.1\r\nHost: x\r\nContent-Length: 3\r\n\r\n"
                 "abcGET /c?size=20000 HTTP/1.1\r\nHost: x\r\n\r\n"));
  EXPECT_EQ(tests::Must(conn->Read()).body, "GET /a");
  EXPECT_EQ(tests::Must(conn->Read()).body, "POST /b");
  EXPECT_EQ(tests::Must(conn->Read()).body.size(), 20000u);
  ASSERT_TRUE(conn->Send("GET /d HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n"));
  const auto last = tests::Must(conn->Read());
  EXPECT_EQ(last.body, "GET /d");
  EXPECT_EQ(last.headers.Get("Connection"), "close");
  EXPECT_EQ(conn->ReadToClose().value(), "");
}

TEST(ServerTest, ContinuesAClientThatAwaitsPermissionToSendItsBody) {
  TestServer server(Echo);
  auto conn = ClientConnection::Dial(server.port());
  ASSERT_TRUE(conn) << conn.error().message();
  ASSERT_TRUE(conn->Send("PUT /up HTTP/1.1\r\nHost: x\r\nExpect: 100-continue\r\nContent-Length: 4\r\n\r\n"));
  EXPECT_EQ(tests::Must(conn->Read()).status, 100);
  ASSERT_TRUE(conn->Send("data"));
  EXPECT_EQ(tests::Must(conn->Read()).body, "PUT /up");
}

TEST(ServerTest, Http10) {
  TestServer server(Echo);
  {  // Without keep-alive the connection closes; a long body is delimited by the close.
    auto conn = ClientConnection::Dial(server.port());
    ASSERT_TRUE(conn) << conn.error().message();
    ASSERT_TRUE(conn->Send("GET /?size=9000 HTTP/1.0\r\n\r\n"));
    const auto res = tests::Must(conn->Read());
    EXPECT_EQ(res.body, std::string(9000, 'x'));
    EXPECT_FALSE(res.chunked);
    EXPECT_EQ(res.headers.Get("Connection"), "close");
  }
  {
    auto conn = ClientConnection::Dial(server.port());
    ASSERT_TRUE(conn) << conn.error().message();
    ASSERT_TRUE(conn->Send("GET /a HTTP/1.0\r\nConnection: keep-alive\r\n\r\n"));
    const auto res = tests::Must(conn->Read());
    EXPECT_EQ(res.headers.Get("Connection"), "keep-alive");
    ASSERT_TRUE(conn->Send("GET /b HTTP/1.0\r\n\r\n"));
    EXPECT_EQ(tests::Must(conn->Read()).body, "GET /b");
  }
}

TEST(ServerTest, RejectsMalformedAndOversizedRequests) {
  ServerOptions options;
  options.max_header_bytes = 1024;
  options.max_body_bytes = 100;
  TestServer server(Echo, options, {}, [](const Request&) { return true; });
  struct Case {
    std::string request;
    int status;
  };
  const Case kCases[] = {
      {"GARBAGE\r\n\r\n", 400},
      {"GET /a%zz HTTP/1.1\r\nHost: x\r\n\r\n", 400},
      {"GET / HTTP/1.1\r\nBad Header\r\n\r\n", 400},
      {"GET / HTTP/1.1\r\nHost: x\r\nContent-Length: x\r\n\r\n", 400},
      {"GET / HTTP/1.1\r\n\r\n", 400},
      {"GET / HTTP/1.1\r\nHost: a\r\nHost: b\r\n\r\n", 400},
      {"GET / HTTP/1.1\r\nX: " + std::string(2000, 'a') + "\r\n\r\n", 431},
      {"POST / HTTP/1.1\r\nContent-Length: 101\r\n\r\n", 413},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.request.substr(0, 40));
    auto conn = ClientConnection::Dial(server.port());
    ASSERT_TRUE(conn) << conn.error().message();
    ASSERT_TRUE(conn->Send(c.request));
    auto res = conn->Read();
    ASSERT_TRUE(res.has_value()) << res.error().message();
    EXPECT_EQ(res->status, c.status);
    EXPECT_EQ(res->headers.Get("Connection"), "close");
    EXPECT_TRUE(conn->ReadToClose().has_value());
  }
}

// Only a route that reads bodies gets one. Any other body is dropped as it arrives, within a small bound
// (413 beyond it), and the connection goes on as after a request without one.
TEST(ServerTest, BodiesNobodyReadsAreDroppedWithinTheirBound) {
  ServerOptions options;
  options.max_unread_body_bytes = 64 * 1024;
  auto body_size = [](ResponseWriter& w, const Request& req) {
    (void)w.Write(req.path() + " " + std::to_string(req.body().size()));
  };
  Router router;
  router.Exact("/reads", body_size, {"POST"}, Blocking::kMay, Body::kRead);
  router.Prefix("/", body_size);
  Routes routes = std::move(router).Freeze();
  TestServer server(std::move(routes.handler), options, std::move(routes.never_blocks), std::move(routes.reads_body));
  auto post = [](std::string_view path, std::size_t size) {
    return fmt::format("POST {} HTTP/1.1\r\nHost: x\r\nContent-Length: {}\r\n\r\n{}", path, size,
                       std::string(size, 'b'));
  };
  auto conn = ClientConnection::Dial(server.port());
  ASSERT_TRUE(conn) << conn.error().message();
  ASSERT_TRUE(conn->Send(post("/ignores", 64 * 1024) + post("/reads", 200 * 1024) + post("/ignores", 10)));
  EXPECT_EQ(tests::Must(conn->Read()).body, "/ignores 0");
  EXPECT_EQ(tests::Must(conn->Read()).body, "/reads 204800");
  EXPECT_EQ(tests::Must(conn->Read()).body, "/ignores 0");

  const std::string too_long[] = {
      "POST /ignores HTTP/1.1\r\nHost: x\r\nContent-Length: 65537\r\n\r\n",  // refused before it is sent
      "POST /ignores HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n\r\n10001\r\n" + std::string(0x10001, 'b'),
  };
  for (const std::string& request : too_long) {
    SCOPED_TRACE(request.substr(0, 70));
    auto refused = ClientConnection::Dial(server.port());
    ASSERT_TRUE(refused) << refused.error().message();
    ASSERT_TRUE(refused->Send(request));
    auto res = refused->Read();
    ASSERT_TRUE(res.has_value()) << res.error().message();
    EXPECT_EQ(res->status, 413);
    EXPECT_EQ(res->headers.Get("Connection"), "close");
  }
}

TEST(ServerTest, SlowHeadersAreCutOffWhileOthersAreServed) {
  ServerOptions options;
  options.header_timeout = 300ms;
  options.handler_threads = 1;
  TestServer server(Echo, options);
  auto slow = ClientConnection::Dial(server.port(), 3s);
  ASSERT_TRUE(slow) << slow.error().message();
  ASSERT_TRUE(slow->Send("GET / HTTP/1.1\r\nHost: x\r\n"));
  const auto start = std::chrono::steady_clock::now();
  for (int i = 0; i < 5; ++i) EXPECT_EQ(tests::Must(Fetch(server.port(), "GET", "/other")).status, 200);
  std::this_thread::sleep_for(100ms);
  EXPECT_TRUE(slow->Send("X-Trickle: 1\r\n"));
  EXPECT_TRUE(slow->ReadToClose().has_value());  // closed by the server, without an answer
  EXPECT_LT(std::chrono::steady_clock::now() - start, 2s);
}

TEST(ServerTest, IdleConnectionsAreClosedAfterTheirTimeLimit) {
  ServerOptions options;
  options.idle_timeout = 200ms;
  TestServer server(Echo, options);
  auto conn = ClientConnection::Dial(server.port(), 3s);
  ASSERT_TRUE(conn) << conn.error().message();
  ASSERT_TRUE(conn->Send("GET / HTTP/1.1\r\nHost: x\r\n\r\n"));
  EXPECT_EQ(tests::Must(conn->Read()).status, 200);
  EXPECT_EQ(conn->ReadToClose().value(), "");
}

TEST(ServerTest, IdleAndSlowReadingClientsDoNotHoldHandlerThreads) {
  ServerOptions options;
  options.handler_threads = 1;
  // A name of this process's own: test runs of other trees may run the same test at the same time.
  const std::filesystem::path big =
      std::filesystem::temp_directory_path() / ("lumo_http_big_body-" + std::to_string(::getpid()));
  std::ofstream(big) << std::string(8 << 20, 'b');
  std::promise<void> big_taken;
  TestServer server(
      [&](ResponseWriter& w, const Request& req) {
        if (req.path() != "/big") return (void)w.Write("ok");
        big_taken.set_value();
        auto file = File::Open(big.string());
        w.headers().Set("Content-Length", std::to_string((*file)->size()));
        (void)w.WriteFile(*file, 0, (*file)->size());
      },
      options);
  std::vector<ClientConnection> idle;
  for (int i = 0; i < 20; ++i) idle.push_back(std::move(ClientConnection::Dial(server.port()).value()));
  auto reader = ClientConnection::Dial(server.port());
  ASSERT_TRUE(reader) << reader.error().message();
  ASSERT_TRUE(reader->Send("GET /big HTTP/1.1\r\nHost: x\r\n\r\n"));  // and never reads
  // The only handler thread has taken the slow reader's request before the next one comes.
  ASSERT_EQ(big_taken.get_future().wait_for(10s), std::future_status::ready);
  auto res = Fetch(server.port(), "GET", "/small");
  ASSERT_TRUE(res.has_value()) << res.error().message();
  EXPECT_EQ(res->body, "ok");
  const auto body = tests::Must(reader->Read());
  EXPECT_EQ(body.body.size(), 8u << 20);
  std::filesystem::remove(big);
}

TEST(ServerTest, ContextEndsWhenTheClientGoesAway) {
  std::promise<void> entered;
  std::promise<bool> ended;
  TestServer server([&](ResponseWriter&, const Request& req) {
    entered.set_value();
    ended.set_value(req.context().WaitFor(5s));
  });
  auto conn = std::make_optional(std::move(ClientConnection::Dial(server.port()).value()));
  ASSERT_TRUE(conn->Send("GET / HTTP/1.1\r\nHost: x\r\n\r\n"));
  ASSERT_EQ(entered.get_future().wait_for(10s), std::future_status::ready);  // the handler runs
  conn->CloseWrite();
  conn.reset();  // the client goes away
  auto result = ended.get_future();
  ASSERT_EQ(result.wait_for(3s), std::future_status::ready);
  EXPECT_TRUE(result.get());
}

TEST(ServerTest, HandlerThatThrowsLosesOnlyItsConnection) {
  TestServer server([](ResponseWriter& w, const Request& req) {
    if (req.path() == "/throw") throw std::runtime_error("boom");
    (void)w.Write("fine");
  });
  auto conn = ClientConnection::Dial(server.port());
  ASSERT_TRUE(conn) << conn.error().message();
  ASSERT_TRUE(conn->Send("GET /throw HTTP/1.1\r\nHost: x\r\n\r\n"));
  EXPECT_EQ(conn->ReadToClose().value(), "");
  EXPECT_EQ(tests::Must(Fetch(server.port(), "GET", "/")).body, "fine");
}

TEST(ServerTest, ListenAndServeReportsAListenerFailure) {
  TestServer first(Echo);
  Server second(ServerOptions{}, Echo);
  Status st = second.ListenAndServe("127.0.0.1:" + std::to_string(first.port()));
  ASSERT_FALSE(st.has_value());
  EXPECT_THAT(st.error().message(), StartsWith("listen tcp 127.0.0.1:"));
  EXPECT_THAT(st.error().message(), HasSubstr("bind: Address already in use"));
  Server third(ServerOptions{}, Echo);
  EXPECT_THAT(third.ListenAndServe(":http-alt").error().message(), HasSubstr("unknown port"));
}

TEST(ServerTest, ListensOnIpv6AndIpv4Together) {
  Server server(ServerOptions{}, Echo);
  Result<int> port = server.Start(":0");
  ASSERT_TRUE(port.has_value());
  EXPECT_EQ(tests::Must(Fetch(*port, "GET", "/v4")).body, "GET /v4");
  auto v6 = ClientConnection::Dial(*port, 5s, /*ipv6=*/true);
  if (!v6) GTEST_SKIP() << "no IPv6 loopback here: " << v6.error().message();
  ASSERT_TRUE(v6->Send("GET /v6 HTTP/1.1\r\nHost: x\r\n\r\n"));
  EXPECT_EQ(tests::Must(v6->Read()).body, "GET /v6");
}

// Blocker holds every request on "/block" until released, and answers the rest at once. Requests for
// "/inline/..." are declared never to block.
class Blocker {
 public:
  void operator()(ResponseWriter& w, const Request& req) {
    if (req.path() == "/block") {
      entered_.count_down();
      release_.wait();
    }
    (void)w.Write(req.path());
  }
  static bool NeverBlocks(const Request& req) { return req.path().starts_with("/inline/"); }
  void AwaitEntered() { entered_.wait(); }
  void Release() { release_.count_down(); }

 private:
  std::latch entered_{1};
  std::latch release_{1};
};

TEST(ServerTest, HandlersThatNeverBlockRunWhileEveryHandlerThreadIsBusy) {
  ServerOptions options;
  options.handler_threads = 1;
  Blocker blocker;
  TestServer server(std::ref(blocker), options, Blocker::NeverBlocks);
  auto held = ClientConnection::Dial(server.port());
  ASSERT_TRUE(held) << held.error().message();
  ASSERT_TRUE(held->Send("GET /block HTTP/1.1\r\nHost: x\r\n\r\n"));
  blocker.AwaitEntered();
  // The one handler thread is taken; an I/O-thread handler is answered all the same, pipelined too.
  auto conn = ClientConnection::Dial(server.port());
  ASSERT_TRUE(conn) << conn.error().message();
  ASSERT_TRUE(conn->Send("GET /inline/a HTTP/1.1\r\nHost: x\r\n\r\nHEAD /inline/b HTTP/1.1\r\nHost: x\r\n\r\n"));
  EXPECT_EQ(tests::Must(conn->Read()).body, "/inline/a");
  EXPECT_EQ(tests::Must(conn->Read(/*head_request=*/true)).headers.Get("Content-Length"), "9");
  blocker.Release();
  EXPECT_EQ(tests::Must(held->Read()).body, "/block");
}

TEST(ServerTest, AClientTooSlowToTakeItsAnswerFreesItsHandlerThread) {
  ServerOptions options;
  options.handler_threads = 1;
  options.min_send_rate = 1 << 20;
  options.send_grace = 200ms;
  std::promise<Status> big_write;
  TestServer server(
      [&](ResponseWriter& w, const Request& req) {
        if (req.path() != "/big") return (void)w.Write("ok");
        Status st;
        for (int i = 0; i < 256 && st; ++i) st = w.Write(std::string(64 * 1024, 'b'));
        big_write.set_value(st);
      },
      options);
  auto reader = ClientConnection::Dial(server.port());
  ASSERT_TRUE(reader) << reader.error().message();
  ASSERT_TRUE(reader->Send("GET /big HTTP/1.1\r\nHost: x\r\n\r\n"));  // and never reads
  auto result = big_write.get_future();
  ASSERT_EQ(result.wait_for(20s), std::future_status::ready);
  EXPECT_FALSE(result.get().has_value());  // the client was cut off, and the handler told so
  EXPECT_EQ(tests::Must(Fetch(server.port(), "GET", "/small")).body, "ok");
}

// FileAt answers /file with the file at `path`, sent from disk, and anything else with "ok".
Handler FileAt(const std::filesystem::path& path) {
  return [path](ResponseWriter& w, const Request& req) {
    if (req.path() != "/file") return (void)w.Write("ok");
    auto file = File::Open(path.string());
    if (!file) return WriteError(w, file.error().error.message(), 500);
    w.headers().Set("Content-Length", std::to_string((*file)->size()));
    (void)w.WriteFile(*file, 0, (*file)->size());
  };
}

// A file goes out in as large pieces as the socket takes; a client that stops taking them is still cut off,
// by the stall limit and by the minimum rate alike, while other connections go on being served.
TEST(ServerTest, AFileAnswerNobodyTakesIsCutOff) {
  const std::filesystem::path path =
      std::filesystem::temp_directory_path() / ("lumo_slow_file_" + std::to_string(::getpid()));
  const std::size_t size = 32 << 20;  // more than the socket buffers hold
  std::ofstream(path, std::ios::binary) << Letters(size);
  ServerOptions stall;
  stall.write_timeout = 300ms;
  stall.min_send_rate = 0;
  ServerOptions rate;
  rate.min_send_rate = 16 << 20;
  rate.send_grace = 200ms;
  for (const ServerOptions& options : {stall, rate}) {
    TestServer server(FileAt(path), options, [](const Request&) { return true; });
    auto conn = ClientConnection::Dial(server.port(), 10s);
    ASSERT_TRUE(conn) << conn.error().message();
    ASSERT_TRUE(conn->Send("GET /file HTTP/1.1\r\nHost: x\r\n\r\n"));
    std::this_thread::sleep_for(2s);  // takes nothing while the answer's time runs out
    EXPECT_EQ(tests::Must(Fetch(server.port(), "GET", "/small")).body, "ok");
    const std::string got = tests::Must(conn->ReadToClose());
    EXPECT_GT(got.size(), 0u);
    EXPECT_LT(got.size(), size);
  }
  std::filesystem::remove(path);
}

// Clients that reset their connections in the middle of files end those connections, never the process:
// each reset meets the server's next write of the file.
TEST(ServerTest, ClientsResettingDuringAFileEndOnlyTheirConnections) {
  const std::filesystem::path path =
      std::filesystem::temp_directory_path() / ("lumo_reset_file_" + std::to_string(::getpid()));
  std::ofstream(path, std::ios::binary) << Letters(8 << 20);  // more than the socket buffers hold
  TestServer server(FileAt(path), {}, [](const Request&) { return true; });
  for (int i = 0; i < 20; ++i) {
    auto conn = ClientConnection::Dial(server.port(), 10s);
    ASSERT_TRUE(conn) << conn.error().message();
    ASSERT_TRUE(conn->Send("GET /file HTTP/1.1\r\nHost: x\r\n\r\nGET /file HTTP/1.1\r\nHost: x\r\n\r\n"));
    ASSERT_TRUE(conn->AwaitAnswer());
    conn->Reset();
  }
  EXPECT_EQ(tests::Must(Fetch(server.port(), "GET", "/small")).body, "ok");
  std::filesystem::remove(path);
}

// AllAccepted tells, from the kernel's table of this machine's IPv4 sockets, whether the loopback listener
// on `port` has a connection established and none left waiting in its accept queue (a listening socket's
// receive queue), that is, whether the server has taken every connection made to it.
bool AllAccepted(int port) {
  std::ifstream table("/proc/net/tcp");
  std::string line;
  std::getline(table, line);  // the heading
  bool established = false;
  int waiting = -1;
  while (std::getline(table, line)) {
    std::istringstream fields(line);
    std::string slot, local, remote, state, queues;
    fields >> slot >> local >> remote >> state >> queues;
    if (std::stoi(local.substr(local.find(':') + 1), nullptr, 16) != port) continue;
    if (state == "01") established = true;
    if (state == "0A") waiting = std::stoi(queues.substr(queues.find(':') + 1), nullptr, 16);
  }
  return established && waiting == 0;
}

TEST(ServerTest, SilentConnectionsAreCappedAndClosedSoonerThanKeptAliveOnes) {
  ServerOptions options;
  options.max_connections = 1;
  options.first_request_timeout = 300ms;
  options.idle_timeout = 60s;
  TestServer server(Echo, options);
  auto silent = ClientConnection::Dial(server.port(), 10s);
  ASSERT_TRUE(silent) << silent.error().message();
  // The silent one takes the only place.
  bool taken = false;
  for (int i = 0; i < 500 && !(taken = AllAccepted(server.port())); ++i) std::this_thread::sleep_for(10ms);
  ASSERT_TRUE(taken) << "the server did not take the silent connection";
  // The next client waits in the listen queue until the silent one is closed, then is served.
  auto waiting = ClientConnection::Dial(server.port(), 10s);
  ASSERT_TRUE(waiting) << waiting.error().message();
  ASSERT_TRUE(waiting->Send("GET /served HTTP/1.1\r\nHost: x\r\n\r\n"));
  EXPECT_EQ(silent->ReadToClose().value(), "");
  EXPECT_EQ(tests::Must(waiting->Read()).body, "GET /served");
  // Kept alive after its first request, a connection has the longer idle limit.
  std::this_thread::sleep_for(500ms);
  ASSERT_TRUE(waiting->Send("GET /again HTTP/1.1\r\nHost: x\r\n\r\n"));
  EXPECT_EQ(tests::Must(waiting->Read()).body, "GET /again");
}

// Serving is a server run by ListenAndServe on a free loopback port, in the background.
struct Serving {
  int port = 0;
  std::future<Status> served;  // what ListenAndServe returned
};

Serving ServeInBackground(Server& server) {
  const int port = [] {
    Server probe(ServerOptions{}, Echo);
    return probe.Start("127.0.0.1:0").value();
  }();
  auto served = std::async(std::launch::async,
                           [&server, port] { return server.ListenAndServe("127.0.0.1:" + std::to_string(port)); });
  for (int attempt = 0; attempt < 200 && !ClientConnection::Dial(port); ++attempt) {
    std::this_thread::sleep_for(10ms);
  }
  return {port, std::move(served)};
}

// SomethingListensOn says whether a connection to 127.0.0.1:`port` is taken. The client's end is bound to
// 127.0.0.2: a connection to a closed port in the ephemeral range can otherwise be given that very port as
// its own and meet itself, which looks like a listener.
bool SomethingListensOn(int port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  sockaddr_in from{};
  from.sin_family = AF_INET;
  from.sin_addr.s_addr = htonl(0x7f000002);
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(static_cast<std::uint16_t>(port));
  to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  const bool connected = ::bind(fd, reinterpret_cast<const sockaddr*>(&from), sizeof from) == 0 &&
                         ::connect(fd, reinterpret_cast<const sockaddr*>(&to), sizeof to) == 0;
  ::close(fd);
  return connected;
}

// StopsListeningWithin says whether the port stops listening within `bound`.
bool StopsListeningWithin(int port, std::chrono::milliseconds bound) {
  const auto deadline = std::chrono::steady_clock::now() + bound;
  while (SomethingListensOn(port)) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(5ms);
  }
  return true;
}

// A shutdown closes the listener at once and the idle connections, lets the answer in flight go out
// whole as its connection's last, and then lets ListenAndServe return without an error.
TEST(ServerTest, ShutdownClosesTheListenerAndIdleConnectionsAndFinishesAnswersInFlight) {
  Blocker blocker;
  const std::string large(100'000, 'x');
  Server server(ServerOptions{}, [&](ResponseWriter& w, const Request& req) {
    blocker(w, req);
    if (req.path() == "/block") (void)w.Write(large);
  });
  Serving serving = ServeInBackground(server);
  auto busy = ClientConnection::Dial(serving.port);
  ASSERT_TRUE(busy) << busy.error().message();
  ASSERT_TRUE(busy->Send("GET /block HTTP/1.1\r\nHost: x\r\n\r\n"));
  blocker.AwaitEntered();
  auto idle = ClientConnection::Dial(serving.port);
  ASSERT_TRUE(idle) << idle.error().message();
  ASSERT_TRUE(idle->Send("GET /first HTTP/1.1\r\nHost: x\r\n\r\n"));
  EXPECT_EQ(tests::Must(idle->Read()).body, "/first");
  ASSERT_TRUE(SomethingListensOn(serving.port));

  auto done = std::async(std::launch::async, [&] { return server.Shutdown(30s); });
  EXPECT_EQ(idle->ReadToClose().value(), "");
  // The idle connection need not close after the listener: one whose last answer is still completing
  // on its I/O thread sees the drain begin and closes at once.
  EXPECT_TRUE(StopsListeningWithin(serving.port, 5s));
  EXPECT_EQ(done.wait_for(100ms), std::future_status::timeout);  // the answer in flight is awaited
  blocker.Release();
  auto last = busy->Read();
  ASSERT_TRUE(last.has_value());
  EXPECT_EQ(last->body, "/block" + large);
  EXPECT_EQ(last->headers.Get("Connection"), "close");
  EXPECT_TRUE(done.get());  // every connection ended within the grace
  EXPECT_TRUE(serving.served.get().has_value());
}

// A server stopped before it started stays stopped: a start would leave I/O threads that no stop joins.
TEST(ServerTest, AServerStoppedBeforeItStartsStaysStopped) {
  for (const bool shutdown : {false, true}) {
    SCOPED_TRACE(shutdown ? "Shutdown" : "Stop");
    Server server(ServerOptions{}, Echo);
    if (shutdown)
      EXPECT_TRUE(server.Shutdown(1s));
    else
      server.Stop();
    const Result<int> port = server.Start("127.0.0.1:0");
    ASSERT_FALSE(port.has_value());
    EXPECT_EQ(port.error().message(), "http: server closed");
    // Serving, stopped before it began, ends as a stopped server's does: without an error.
    EXPECT_TRUE(server.ListenAndServe("127.0.0.1:0").has_value());
  }
}

// Past its grace a shutdown cuts off the answer still being made and ends serving without waiting for
// the handler, which keeps its thread until it returns.
TEST(ServerTest, ShutdownCutsOffWhatIsLeftAfterItsGrace) {
  Blocker blocker;
  Server server(ServerOptions{}, std::ref(blocker));
  Serving serving = ServeInBackground(server);
  auto busy = ClientConnection::Dial(serving.port);
  ASSERT_TRUE(busy) << busy.error().message();
  ASSERT_TRUE(busy->Send("GET /block HTTP/1.1\r\nHost: x\r\n\r\n"));
  blocker.AwaitEntered();

  EXPECT_FALSE(server.Shutdown(200ms));
  EXPECT_TRUE(serving.served.get().has_value());
  EXPECT_FALSE(busy->Read().has_value());  // closed without an answer
  blocker.Release();                       // the server's destructor waits for the handler
}

}  // namespace
}  // namespace platform::http
