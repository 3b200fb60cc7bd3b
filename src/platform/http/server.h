// Server: the HTTP/1.1 server that runs a Handler for every request.
//
// A few I/O threads accept connections, read requests and send answers without ever waiting on a client.
// A handler that may block (on the database, say) runs on a bounded pool of handler threads; a request
// whose handler never blocks (the caller says which, see NeverBlocks) is answered on the I/O thread that
// read it, without a hand-over between threads. A connection occupies a handler thread only while its
// handler runs: an idle connection, a client that sends its header slowly and a client that reads its
// answer slowly cost an I/O wait, not a thread. Keep-alive, pipelining, HEAD and HTTP/1.0 are served.
//
// The server protects itself with limits that a plain HTTP server would not have: a bound on the size of
// the request line and header fields (431 beyond it), bounds on a request body (413), time limits for a
// first request, a request header, a body and an idle keep-alive connection, a minimum rate at which a
// client must take an answer, and a cap on open connections below the process's descriptor limit. A
// malformed request gets a 400 and the connection is closed.
//
//   Server server(ServerOptions{}, handler, never_blocks);
//   Status st = server.ListenAndServe(":8080");   // returns when the listener fails or the server stops
//   ...
//   (void)server.Shutdown(std::chrono::seconds(10));  // from another thread: drain, then stop
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <string_view>

#include "platform/base/error.h"
#include "platform/http/response_writer.h"

namespace platform::http {

struct ServerOptions {
  // io_threads each read and write their own connections, the first also accepts; 0 means one per
  // processor.
  int io_threads = 0;
  // handler_threads bound how many blocking handlers run at once; further requests wait for a thread.
  int handler_threads = 16;
  // max_header_bytes bounds the request line and the header fields together.
  std::size_t max_header_bytes = 16 * 1024;
  // max_body_bytes bounds a body that the handler reads; it is read whole before the handler runs.
  std::size_t max_body_bytes = 1024 * 1024;
  // max_unread_body_bytes bounds a body that the handler does not read. Such a body is dropped as it
  // arrives, so it costs no memory, but a client may not use the connection to send more than this.
  std::size_t max_unread_body_bytes = 64 * 1024;
  // max_connections caps the connections open at once; beyond it new clients wait in the listen queue.
  // The cap is lowered further to leave descriptors for files, the database and mail (see Start).
  std::size_t max_connections = 10000;
  // first_request_timeout limits the wait for the first byte of a new connection's first request; it
  // is shorter than idle_timeout so that silent connections cannot pile up.
  std::chrono::milliseconds first_request_timeout = std::chrono::seconds(10);
  // header_timeout limits the time from the first byte of a request to the end of its header fields.
  std::chrono::milliseconds header_timeout = std::chrono::seconds(10);
  // body_timeout limits the time to receive a request body.
  std::chrono::milliseconds body_timeout = std::chrono::seconds(60);
  // idle_timeout limits the wait for the next request on a kept-alive connection.
  std::chrono::milliseconds idle_timeout = std::chrono::seconds(120);
  // write_timeout limits how long a single write to the client may stall.
  std::chrono::milliseconds write_timeout = std::chrono::seconds(60);
  // An answer must be taken at min_send_rate bytes a second on average, after send_grace; a client
  // that reads slower is cut off, so slow readers cannot hold the server's threads and buffers for ever.
  // 0 turns the rate off.
  std::size_t min_send_rate = 2048;
  std::chrono::milliseconds send_grace = std::chrono::seconds(20);
  // on_listening runs once the listener is open, before the first connection is taken: the moment a
  // service manager may be told that the service is ready.
  std::function<void()> on_listening;
  // heartbeat runs on an I/O thread every heartbeat_interval (never when zero) until the server stops. A
  // watchdog fed from it notices a wedged event loop, which a timer on a thread of its own would not.
  std::function<void()> heartbeat;
  std::chrono::milliseconds heartbeat_interval{0};
};

class Server {
 public:
  // `never_blocks` tells, for a request, whether `handler` answers it without blocking; such requests
  // are served on the I/O thread. Without it every request goes to the handler threads. `reads_body`
  // tells which requests' bodies the handler reads; without it no body is kept.
  Server(ServerOptions options, Handler handler, NeverBlocks never_blocks = {}, ReadsBody reads_body = {});
  Server(const Server&) = delete;
  Server& operator=(const Server&) = delete;
  // The destructor stops the server.
  ~Server();

  // ListenAndServe listens on `address` ("host:port"; ":port" means every interface, IPv6 and IPv4) and
  // serves until the listener fails, which is the error it returns, or until the server is stopped (also
  // before it started listening).
  [[nodiscard]] Status ListenAndServe(std::string_view address);

  // Start listens on `address` and serves on background threads; it gives the port listened on, which
  // is how a caller of ":0" learns the port the system chose. It raises the process's soft limit on open
  // descriptors to the hard limit and keeps the connection cap well below it. A server stopped or shut down
  // before it starts does not start.
  [[nodiscard]] Result<int> Start(std::string_view address);

  // Shutdown stops serving cleanly: it closes the listener at once and idle connections with it, lets
  // requests in flight finish (their answers say Connection: close) and close their connections, and
  // after `grace` cuts off whatever is left; then ListenAndServe returns without an error. It tells
  // whether every connection ended within `grace`. A handler still running past it keeps its thread
  // until it returns; Shutdown does not wait for it, Stop and the destructor do.
  [[nodiscard]] bool Shutdown(std::chrono::milliseconds grace);

  // Stop closes the listener and every connection and waits for the running handlers to return.
  void Stop();

  // OpenConnections is how many client connections are open now.
  std::size_t OpenConnections() const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace platform::http
