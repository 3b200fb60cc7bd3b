// A small HTTP/1.1 client over real sockets, and a server fixture, for tests that talk to a live server.
//
// The client writes exactly the bytes it is given, so tests can send malformed, pipelined or slow
// requests, and it reads answers byte for byte (Content-Length, chunked, or up to the close):
//
//   platform::http::testing::TestServer server(handler);          // listens on 127.0.0.1, any free port
//   auto res = platform::http::testing::Fetch(server.port(), "GET", "/go/quotes");
//   EXPECT_EQ(res->status, 200);
//   EXPECT_EQ(res->headers.Get("Content-Type"), "text/html; charset=utf-8");
//
//   auto conn = platform::http::testing::ClientConnection::Dial(server.port());
//   conn->Send("GET /a HTTP/1.1\r\nHost: x\r\n\r\nGET /b HTTP/1.1\r\nHost: x\r\n\r\n");
//   auto first = conn->Read();  auto second = conn->Read();
#pragma once

#include <chrono>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/base/error.h"
#include "platform/http/headers.h"
#include "platform/http/server.h"

namespace platform::http::testing {

struct Response {
  int status = 0;
  std::string reason;
  Headers headers;
  std::string body;      // de-chunked
  bool chunked = false;  // the body came with Transfer-Encoding: chunked
};

class ClientConnection {
 public:
  // Dial connects to 127.0.0.1:`port`, or to [::1]:`port` with `ipv6`; every read gives up after `timeout`.
  static Result<ClientConnection> Dial(int port, std::chrono::milliseconds timeout = std::chrono::seconds(5),
                                       bool ipv6 = false);

  ClientConnection(ClientConnection&& other) noexcept;
  ClientConnection& operator=(ClientConnection&&) = delete;
  ~ClientConnection();

  Status Send(std::string_view bytes);
  // Read reads one answer; `head_request` says the request was HEAD, whose answer has no body.
  Result<Response> Read(bool head_request = false);
  // AwaitAnswer waits until the first bytes of an answer have arrived, without taking them; Read then
  // reads the answer as usual. It shows that the server is working on the request.
  Status AwaitAnswer();
  // ReadToClose reads every remaining byte until the server closes; an error when it does not in time.
  Result<std::string> ReadToClose();
  // CloseWrite ends the sending half, as a client that has sent everything it will.
  void CloseWrite();
  // Reset drops the connection with a reset rather than an orderly close, as a client that crashes or
  // gives up hard does; the server's next write to it fails.
  void Reset();

 private:
  explicit ClientConnection(int fd) : fd_(fd) {}
  Result<std::size_t> Fill();
  Result<std::string> ReadLine();
  Result<std::string> ReadExactly(std::size_t n);
  int fd_ = -1;
  std::string buffer_;
};

// Fetch makes one request on a fresh connection ("Connection: close" is added) and reads the answer.
Result<Response> Fetch(int port, std::string_view method, std::string_view target,
                       const std::vector<std::pair<std::string, std::string>>& headers = {});

// TestServer serves `handler` on 127.0.0.1 on a free port until it is destroyed.
class TestServer {
 public:
  explicit TestServer(Handler handler, ServerOptions options = {}, NeverBlocks never_blocks = {},
                      ReadsBody reads_body = {});
  Server& server() { return *server_; }
  int port() const { return port_; }

 private:
  std::unique_ptr<Server> server_;
  int port_ = 0;
};

}  // namespace platform::http::testing
