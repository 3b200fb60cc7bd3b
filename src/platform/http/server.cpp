#include "platform/http/server.h"

#include <fmt/format.h>
#include <sys/resource.h>

#include <algorithm>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ip/v6_only.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <condition_variable>
#include <csignal>
#include <future>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/base/host_port.h"
#include "platform/http/connection.h"
#include "platform/log/log.h"

namespace platform::http {
namespace {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;

// ParseAddress splits "host:port"; an empty host means every interface, an empty port any free one.
Result<std::pair<std::string, unsigned short>> ParseAddress(std::string_view address) {
  auto hp = SplitHostPort(address);
  if (!hp) return Fail(hp.error());
  if (hp->port.empty()) return std::pair{std::move(hp->host), static_cast<unsigned short>(0)};
  auto port = ParsePort(hp->port);
  if (!port) return Fail("unknown port");
  return std::pair{std::move(hp->host), static_cast<unsigned short>(*port)};
}

bool IsTemporaryAcceptError(const boost::system::error_code& ec) {
  return ec == asio::error::no_descriptors || ec == asio::error::no_buffer_space || ec == asio::error::no_memory ||
         ec == asio::error::connection_aborted || ec.value() == ENFILE || ec == asio::error::connection_reset;
}

// ConnectionCap raises the soft limit on open descriptors to the hard one and gives how many connections
// may be open at once: at most `wanted`, and a quarter of the limit (at least 256) below it, which keeps
// descriptors for the files being served, the database pool and the mail sessions.
std::size_t ConnectionCap(std::size_t wanted) {
  rlimit limit{};
  if (::getrlimit(RLIMIT_NOFILE, &limit) != 0) return wanted;
  if (limit.rlim_cur < limit.rlim_max) {
    rlimit raised = limit;
    raised.rlim_cur = limit.rlim_max;
    if (::setrlimit(RLIMIT_NOFILE, &raised) == 0) limit = raised;
  }
  if (limit.rlim_cur == RLIM_INFINITY) return wanted;
  const auto descriptors = static_cast<std::size_t>(limit.rlim_cur);
  const std::size_t headroom = std::max<std::size_t>(256, descriptors / 4);
  const std::size_t room = descriptors > 2 * headroom ? descriptors - headroom : descriptors / 2;
  return std::max<std::size_t>(1, std::min(wanted, room));
}

// A write to a connection its peer has reset raises SIGPIPE, whose default action ends the process. Sends
// can refuse the signal per call, but sendfile cannot: a client that gave up on a large file would take the
// server with it. Ignored, the signal leaves the write failing with EPIPE, which ends that connection only.
void IgnoreBrokenPipes() { std::signal(SIGPIPE, SIG_IGN); }

int IoThreadCount(int wanted) {
  return wanted > 0 ? wanted : static_cast<int>(std::max(1u, std::thread::hardware_concurrency()));
}

// EventLoop: one I/O thread's own loop. Each connection lives on one loop for its whole life, so its
// steps need no strand, its data stays in one processor's cache, and no I/O thread wakes another to
// hand it work.
struct EventLoop {
  asio::io_context context{1};  // run by one thread; other threads only post to it
  // Keeps the thread running while no connection is open and the listener is closed, until Stop.
  asio::executor_work_guard<asio::io_context::executor_type> keep_running{context.get_executor()};
};

std::vector<std::unique_ptr<EventLoop>> MakeLoops(int count) {
  std::vector<std::unique_ptr<EventLoop>> loops;
  for (int i = 0; i < count; ++i) loops.push_back(std::make_unique<EventLoop>());
  return loops;
}

}  // namespace

struct Server::Impl {
  Impl(ServerOptions opts, Handler h, NeverBlocks nb, ReadsBody rb)
      : loops(MakeLoops(IoThreadCount(opts.io_threads))), core(opts, std::move(h), std::move(nb), std::move(rb)) {
    core.on_closed = [this] { OnConnectionClosed(); };
  }

  Result<int> Start(std::string_view address);
  bool Closed();
  Result<int> Listen(std::string_view address);
  void Accept();
  void OnAccepted(tcp::socket socket);
  void OnAcceptError(const boost::system::error_code& ec);
  void OnConnectionClosed();
  void CloseListener();
  void CloseListenerLocked();
  std::vector<std::shared_ptr<Connection>> LiveConnections();
  void Ended(Status status);
  void StopAll();
  void Beat();

  // The loop that accepts, and the one the next accepted connection is given to.
  asio::io_context& AcceptLoop() { return loops.front()->context; }
  asio::io_context& NextLoop() { return loops[next_loop++ % loops.size()]->context; }

  std::mutex mu;  // guards the fields up to loops
  std::condition_variable all_closed;
  std::vector<std::weak_ptr<Connection>> connections;
  std::size_t prune_at = 64;
  std::size_t open = 0;        // connections whose socket is open
  std::size_t cap = 0;         // most connections open at once
  bool accept_paused = false;  // at the cap, no accept is pending
  std::promise<Status> ended;
  bool ended_set = false;
  bool stopped = false;
  const std::vector<std::unique_ptr<EventLoop>> loops;  // one per I/O thread
  std::size_t next_loop = 0;                            // touched by the accepting loop only
  ServingCore core;
  tcp::acceptor acceptor{AcceptLoop()};
  asio::steady_timer accept_retry{AcceptLoop()};
  std::chrono::milliseconds accept_delay{0};
  asio::steady_timer heartbeat_timer{AcceptLoop()};
  // Start and the stops may come from different threads; run_mu makes each see the other whole. Whoever
  // holds it owns io_threads, and the listener while no I/O thread runs. No I/O thread ever takes it.
  std::mutex run_mu;
  std::vector<std::thread> io_threads;
};

Result<int> Server::Impl::Start(std::string_view address) {
  std::lock_guard run(run_mu);
  // A server stopped before it started stays stopped: no thread would be left to join its I/O threads.
  if (Closed()) return Fail("http: server closed");
  IgnoreBrokenPipes();
  Result<int> port = Listen(address);
  if (!port) return port;
  cap = ConnectionCap(core.options.max_connections);
  if (core.options.on_listening) core.options.on_listening();
  if (core.options.heartbeat && core.options.heartbeat_interval.count() > 0) Beat();
  Accept();
  for (const auto& loop : loops) io_threads.emplace_back([&context = loop->context] { context.run(); });
  return port;
}

bool Server::Impl::Closed() {
  std::lock_guard lock(mu);
  return stopped || core.draining;
}

Result<int> Server::Impl::Listen(std::string_view address) {
  const auto fail = [&](std::string_view step, const std::string& why) {
    return Fail(fmt::format("listen tcp {}: {}{}", address, step, why));
  };
  Result<std::pair<std::string, unsigned short>> parsed = ParseAddress(address);
  if (!parsed) return fail("", parsed.error().message());
  const auto& [host, port] = *parsed;
  boost::system::error_code ec;
  tcp::endpoint endpoint;
  if (host.empty()) {
    // One socket for IPv6 and IPv4 alike; a machine without IPv6 gets IPv4 only.
    endpoint = tcp::endpoint(tcp::v6(), port);
    acceptor.open(tcp::v6(), ec);
    if (!ec) acceptor.set_option(asio::ip::v6_only(false), ec);
    if (ec) {
      acceptor.close(ec);
      endpoint = tcp::endpoint(tcp::v4(), port);
      acceptor.open(tcp::v4(), ec);
    }
  } else {
    const asio::ip::address ip = asio::ip::make_address(host, ec);
    if (ec) return fail("", "invalid host " + host);
    endpoint = tcp::endpoint(ip, port);
    acceptor.open(endpoint.protocol(), ec);
  }
  if (ec) return fail("socket: ", ec.message());
  acceptor.set_option(asio::socket_base::reuse_address(true), ec);
  acceptor.bind(endpoint, ec);
  if (ec) return fail("bind: ", ec.message());
  acceptor.listen(asio::socket_base::max_listen_connections, ec);
  if (ec) return fail("listen: ", ec.message());
  return acceptor.local_endpoint().port();
}

// Accept takes the next connection, unless the cap is reached: then clients wait in the listen queue
// until a connection closes.
void Server::Impl::Accept() {
  {
    std::lock_guard lock(mu);
    if (stopped || core.draining) return;
    if (open >= cap) {
      accept_paused = true;
      return;
    }
  }
  acceptor.async_accept(NextLoop(), [this](const boost::system::error_code& ec, tcp::socket socket) {
    if (ec) return OnAcceptError(ec);
    OnAccepted(std::move(socket));
    Accept();
  });
}

void Server::Impl::OnAccepted(tcp::socket socket) {
  accept_delay = std::chrono::milliseconds(0);
  boost::system::error_code ignored;
  socket.set_option(tcp::no_delay(true), ignored);
  auto conn = std::make_shared<Connection>(std::move(socket), core);
  {
    std::lock_guard lock(mu);
    ++open;
    if (connections.size() >= prune_at) {
      std::erase_if(connections, [](const std::weak_ptr<Connection>& c) { return c.expired(); });
      prune_at = std::max<std::size_t>(64, connections.size() * 2);
    }
    connections.push_back(conn);
  }
  conn->Start();
}

void Server::Impl::OnAcceptError(const boost::system::error_code& ec) {
  if (ec == asio::error::operation_aborted) return;  // the listener was closed
  if (IsTemporaryAcceptError(ec)) {
    // Out of descriptors or memory: wait for connections to close rather than give up serving.
    accept_delay = std::clamp(accept_delay * 2, std::chrono::milliseconds(5), std::chrono::milliseconds(1000));
    log::Printf("http: Accept error: {}; retrying in {}ms", ec.message(), accept_delay.count());
    accept_retry.expires_after(accept_delay);
    accept_retry.async_wait([this](const boost::system::error_code& wec) {
      if (!wec) Accept();
    });
    return;
  }
  Ended(Fail("accept tcp: " + ec.message()));
}

void Server::Impl::OnConnectionClosed() {
  bool resume = false;
  {
    std::lock_guard lock(mu);
    --open;
    resume = std::exchange(accept_paused, false);
  }
  all_closed.notify_all();
  if (resume) asio::post(AcceptLoop(), [this] { Accept(); });
}

void Server::Impl::CloseListener() {
  std::lock_guard run(run_mu);
  CloseListenerLocked();
}

void Server::Impl::CloseListenerLocked() {
  const auto close = [this] {
    boost::system::error_code ignored;
    acceptor.close(ignored);
    accept_retry.cancel();
  };
  // Without I/O threads nothing else touches the listener; with them, it belongs to the I/O loop.
  if (io_threads.empty()) return close();
  std::promise<void> closed;
  asio::post(AcceptLoop(), [&] {
    close();
    closed.set_value();
  });
  closed.get_future().wait();
}

std::vector<std::shared_ptr<Connection>> Server::Impl::LiveConnections() {
  std::lock_guard lock(mu);
  std::vector<std::shared_ptr<Connection>> live;
  for (const auto& weak : connections) {
    if (auto conn = weak.lock()) live.push_back(std::move(conn));
  }
  return live;
}

void Server::Impl::Ended(Status status) {
  std::lock_guard lock(mu);
  if (ended_set) return;
  ended_set = true;
  ended.set_value(std::move(status));
}

void Server::Impl::StopAll() {
  {
    std::lock_guard lock(mu);
    if (stopped) return;
    stopped = true;
  }
  std::lock_guard run(run_mu);
  CloseListenerLocked();
  for (const auto& conn : LiveConnections()) conn->Abort();
  core.pool.join();
  for (const auto& loop : loops) {
    loop->keep_running.reset();
    loop->context.stop();
  }
  for (std::thread& t : io_threads) t.join();
  io_threads.clear();
  Ended({});
}

void Server::Impl::Beat() {
  heartbeat_timer.expires_after(core.options.heartbeat_interval);
  heartbeat_timer.async_wait([this](const boost::system::error_code& ec) {
    if (ec) return;
    core.options.heartbeat();
    Beat();
  });
}

Server::Server(ServerOptions options, Handler handler, NeverBlocks never_blocks, ReadsBody reads_body)
    : impl_(std::make_unique<Impl>(options, std::move(handler), std::move(never_blocks), std::move(reads_body))) {}

Server::~Server() { Stop(); }

Result<int> Server::Start(std::string_view address) { return impl_->Start(address); }

Status Server::ListenAndServe(std::string_view address) {
  std::future<Status> ended = impl_->ended.get_future();
  // A stop that came first ends serving as any stop does: without an error, once the stop is done.
  if (Result<int> port = Start(address); !port && !impl_->Closed()) return Fail(std::move(port.error()));
  return ended.get();
}

bool Server::Shutdown(std::chrono::milliseconds grace) {
  impl_->core.draining = true;
  impl_->CloseListener();
  for (const auto& conn : impl_->LiveConnections()) conn->Drain();
  bool finished = false;
  {
    std::unique_lock lock(impl_->mu);
    finished = impl_->all_closed.wait_for(lock, grace, [&] { return impl_->open == 0; });
  }
  if (finished) {
    Stop();
    return true;
  }
  // Stop would wait for a handler that is still running, for as long as it runs: cut the connections
  // and end serving without it.
  for (const auto& conn : impl_->LiveConnections()) conn->Abort();
  impl_->Ended({});
  return false;
}

void Server::Stop() { impl_->StopAll(); }

std::size_t Server::OpenConnections() const {
  std::lock_guard lock(impl_->mu);
  return impl_->open;
}

}  // namespace platform::http
