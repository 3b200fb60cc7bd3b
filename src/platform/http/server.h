// Server: the HTTP/1.1 server that runs a Handler for every request.
//
// A few I/O threads accept connections, read requests and send answers without ever blocking; handlers run
// on a bounded pool of their own, since they may block (on the database, say). A connection occupies a
// handler thread only while its handler runs: an idle connection, a client that sends its header slowly and
// a client that reads its answer slowly cost an I/O wait, not a thread. Keep-alive, pipelining, HEAD and
// HTTP/1.0 clients are served.
//
// The server protects itself with limits that a plain HTTP server would not have: a bound on the size of
// the request line and header fields (431 beyond it), a bound on a request body (413), a time limit for
// receiving a request header, a body, and for an idle keep-alive connection, and one for a stalled write.
// A malformed request gets a 400 and the connection is closed.
//
//   Server server(ServerOptions{}, handler);
//   Status st = server.ListenAndServe(":8080");   // returns when the listener fails, or after Shutdown
#pragma once

#include <chrono>
#include <cstddef>
#include <memory>
#include <string_view>

#include "platform/base/error.h"
#include "platform/http/response_writer.h"

namespace platform::http {

struct ServerOptions {
  // io_threads accept, read and write; 0 means one per processor.
  int io_threads = 0;
  // handler_threads bound how many handlers run at once; further requests wait for a free thread.
  int handler_threads = 16;
  // max_header_bytes bounds the request line and the header fields together.
  std::size_t max_header_bytes = 16 * 1024;
  // max_body_bytes bounds a request body, which is read whole before the handler runs.
  std::size_t max_body_bytes = 1024 * 1024;
  // header_timeout limits the time from the first byte of a request to the end of its header fields.
  std::chrono::milliseconds header_timeout = std::chrono::seconds(10);
  // body_timeout limits the time to receive a request body.
  std::chrono::milliseconds body_timeout = std::chrono::seconds(60);
  // idle_timeout limits the wait for the next request on a kept-alive connection (and for the first one).
  std::chrono::milliseconds idle_timeout = std::chrono::seconds(120);
  // write_timeout limits how long a single write to the client may stall.
  std::chrono::milliseconds write_timeout = std::chrono::seconds(60);
};

class Server {
 public:
  Server(ServerOptions options, Handler handler);
  Server(const Server&) = delete;
  Server& operator=(const Server&) = delete;
  // The destructor stops the server.
  ~Server();

  // ListenAndServe listens on `address` ("host:port"; ":port" means every interface, IPv6 and IPv4) and
  // serves until the listener fails, which is the error it returns, or until Shutdown, when it returns
  // no error.
  [[nodiscard]] Status ListenAndServe(std::string_view address);

  // Start listens on `address` and serves on background threads; it gives the port listened on, which
  // is how a caller of ":0" learns the port the system chose.
  [[nodiscard]] Result<int> Start(std::string_view address);

  // Shutdown stops serving in good order: the listener closes at once, idle connections close, and each
  // request in progress gets its whole answer, after which its connection closes. It waits for that until
  // `deadline` and tells whether every connection ended by then; the server is stopped when they did.
  [[nodiscard]] bool Shutdown(std::chrono::steady_clock::time_point deadline);

  // Stop closes the listener and every connection and waits for the running handlers to return.
  void Stop();

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace platform::http
