#include "platform/http/connection.h"

#include <sys/sendfile.h>
#include <sys/socket.h>

#include <algorithm>
#include <array>
#include <boost/asio/dispatch.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/http/read.hpp>
#include <cerrno>

#include "platform/http/http_date.h"
#include "platform/http/request_builder.h"
#include "platform/log/log.h"

namespace platform::http {
namespace {

namespace asio = boost::asio;
namespace bhttp = boost::beast::http;
using tcp = asio::ip::tcp;
using SteadyClock = std::chrono::steady_clock;

// How far a handler on the pool may run ahead of a slow client before its writes wait.
constexpr std::size_t kMaxQueued = 1024 * 1024;
// A read buffer larger than this is freed between requests; a usual request fits in its first read,
// so kept-alive connections reuse theirs without holding much memory.
constexpr std::size_t kIdleReadBuffer = 4096;
// What the first read of a request asks for; a usual request line and its header fields fit.
constexpr std::size_t kFirstRead = 1024;
// Output storage up to this size is kept for the next answer; larger answers are rare and brief.
constexpr std::size_t kSpareOutput = 8192;

// The Date field, formatted once per second and thread.
std::string_view CurrentHttpDate() {
  thread_local std::int64_t cached_second = -1;
  thread_local std::string cached;
  const std::int64_t now =
      std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
  if (now != cached_second) {
    cached_second = now;
    cached = FormatHttpDate(now);
  }
  return cached;
}

ExchangeFacts FactsOf(const Request& req, bool keep_alive) {
  return {.head = req.method() == "HEAD", .version = req.version(), .keep_alive = keep_alive};
}

}  // namespace

ServingCore::ServingCore(ServerOptions opts, Handler h, NeverBlocks nb, ReadsBody rb)
    : options(opts),
      handler(std::move(h)),
      never_blocks(std::move(nb)),
      reads_body(std::move(rb)),
      pool(static_cast<std::size_t>(std::max(1, opts.handler_threads))) {}

// Sink hands the framer's output to the connection. On the pool it waits while the client lags too far
// behind; on the I/O thread it never waits, since what an I/O-thread handler writes is small (file
// contents travel as file pieces, not bytes).
class Connection::Sink final : public FrameSink {
 public:
  Sink(Connection& conn, bool on_pool) : conn_(conn), on_pool_(on_pool) {}

  Status SendBytes(std::string& bytes) override {
    Piece piece;
    piece.bytes = std::move(bytes);
    return conn_.Send(std::move(piece), on_pool_);
  }
  Status SendBody(std::string& bytes, std::string body) override {
    Piece piece;
    piece.bytes = std::move(bytes);
    piece.body = std::move(body);
    return conn_.Send(std::move(piece), on_pool_);
  }
  Status SendFile(std::shared_ptr<const File> file, std::uint64_t offset, std::uint64_t length) override {
    Piece piece;
    piece.file = std::move(file);
    piece.offset = offset;
    piece.length = length;
    return conn_.Send(std::move(piece), on_pool_);
  }
  void End(std::string& bytes, bool keep_alive) override {
    Piece piece;
    piece.bytes = std::move(bytes);
    piece.end = true;
    piece.keep_alive = keep_alive;
    (void)conn_.Send(std::move(piece), on_pool_);  // fails only once the connection is closed: nobody to tell
  }
  bool Closing() const override { return conn_.core_.draining; }

 private:
  Connection& conn_;
  const bool on_pool_;
};

Connection::Connection(tcp::socket socket, ServingCore& core)
    : socket_(std::move(socket)),
      timer_(socket_.get_executor()),
      core_(core),
      buffer_(core.options.max_header_bytes + 8192) {}

void Connection::Start() {
  boost::system::error_code ignored;
  // Writes are tried at once and only wait when the socket is full; sendfile must never block.
  socket_.non_blocking(true, ignored);
  asio::dispatch(socket_.get_executor(), [self = shared_from_this()] { self->ReadNext(); });
}

void Connection::Drain() {
  asio::post(socket_.get_executor(), [self = shared_from_this()] {
    if (self->state_ == State::kWaiting) self->Close();
  });
}

void Connection::Abort() {
  {
    std::lock_guard lock(mu_);
    failed_ = true;
  }
  cv_.notify_all();
  asio::post(socket_.get_executor(), [self = shared_from_this()] { self->Close(); });
}

// ---- deadlines
//
// One time limit is in force at a time. The timer is only moved when a limit comes closer; when it fires
// early it looks again, so the usual request, whose limits only move further out, costs no timer work.

void Connection::Arm(SteadyClock::duration timeout) {
  deadline_ = SteadyClock::now() + timeout;
  if (deadline_ >= timer_at_) return;
  timer_at_ = deadline_;
  timer_.expires_at(timer_at_);
  timer_.async_wait([self = shared_from_this()](const boost::system::error_code& ec) {
    if (ec != asio::error::operation_aborted) self->OnTimer();
  });
}

void Connection::Disarm() { deadline_ = SteadyClock::time_point::max(); }

void Connection::OnTimer() {
  timer_at_ = SteadyClock::time_point::max();
  if (state_ == State::kClosed || deadline_ == SteadyClock::time_point::max()) return;
  const SteadyClock::time_point now = SteadyClock::now();
  if (deadline_ <= now) return Close();
  Arm(deadline_ - now);
}

// ---- reading requests

void Connection::ReadNext() {
  state_ = State::kWaiting;
  if (core_.draining) return Shutdown();
  if (buffer_.size() > 0) return ReadHeader();
  if (buffer_.capacity() > kIdleReadBuffer) buffer_.shrink_to_fit();
  const ServerOptions& o = core_.options;
  Arm(requests_ == 0 ? o.first_request_timeout : o.idle_timeout);
  // A read rather than a wait for readability: the event loop tries a read at once and keeps the socket's
  // registration as it is, where a wait would change it for every request.
  const std::size_t room = std::max(buffer_.capacity(), kFirstRead);
  socket_.async_read_some(buffer_.prepare(room),
                          [self = shared_from_this()](const boost::system::error_code& ec, std::size_t read) {
                            if (ec || self->state_ != State::kWaiting) return self->Close();
                            self->buffer_.commit(read);
                            self->ReadHeader();
                          });
}

void Connection::ReadHeader() {
  state_ = State::kReading;
  ++requests_;
  parser_.emplace();
  parser_->header_limit(static_cast<std::uint32_t>(core_.options.max_header_bytes));
  parser_->body_limit(core_.options.max_body_bytes);
  Arm(core_.options.header_timeout);
  bhttp::async_read_header(
      socket_, buffer_, *parser_,
      [self = shared_from_this()](const boost::system::error_code& ec, std::size_t) { self->OnHeader(ec); });
}

void Connection::OnHeader(const boost::system::error_code& ec) {
  if (ec) return OnReadError(ec);
  if (parser_->is_done()) return Dispatch();
  if (!KeepsBody()) return;
  const auto& msg = unread_ ? unread_->get().base() : parser_->get().base();
  if (auto expect = msg.find(bhttp::field::expect);
      expect != msg.end() && EqualFold(std::string_view(expect->value()), "100-continue")) {
    // The client waits for this before it sends the body.
    static constexpr std::string_view kContinue = "HTTP/1.1 100 Continue\r\n\r\n";
    Arm(core_.options.write_timeout);
    return asio::async_write(socket_, asio::buffer(kContinue.data(), kContinue.size()),
                             [self = shared_from_this()](const boost::system::error_code& wec, std::size_t) {
                               if (wec) return self->Close();
                               self->ReadBody();
                             });
  }
  ReadBody();
}

bool Connection::KeepsBody() {
  if (core_.reads_body) {
    Result<Request> head = BuildRequest(parser_->get(), Context::Background());
    if (!head) {
      Reject(400, head.error().message());
      return false;
    }
    if (core_.reads_body(*head)) return true;
  }
  // A body nobody reads would cost memory on every connection that sends one: it is dropped as it
  // arrives, and a client that announces more than the small bound is refused before it sends it.
  const std::size_t bound = core_.options.max_unread_body_bytes;
  if (const auto length = parser_->content_length(); length && *length > bound) {
    Reject(413, "413 Request Entity Too Large");
    return false;
  }
  unread_.emplace(std::move(*parser_));
  parser_.reset();
  unread_->body_limit(bound);
  return true;
}

void Connection::ReadBody() {
  Arm(core_.options.body_timeout);
  auto on_read = [self = shared_from_this()](const boost::system::error_code& ec, std::size_t) {
    if (ec) return self->OnReadError(ec);
    self->Dispatch();
  };
  if (unread_) return bhttp::async_read(socket_, buffer_, *unread_, std::move(on_read));
  bhttp::async_read(socket_, buffer_, *parser_, std::move(on_read));
}

void Connection::OnReadError(const boost::system::error_code& ec) {
  if (ec == bhttp::error::header_limit) return Reject(431, "431 Request Header Fields Too Large");
  if (ec == bhttp::error::body_limit) return Reject(413, "413 Request Entity Too Large");
  if (ec.category() == bhttp::make_error_code(bhttp::error::end_of_stream).category() &&
      ec != bhttp::error::end_of_stream && ec != bhttp::error::partial_message) {
    return Reject(400, "400 Bad Request");
  }
  Close();  // the client went away, or a time limit closed the socket
}

// Reject answers a request that never reaches a handler, then closes the connection.
void Connection::Reject(int status, std::string_view text) {
  parser_.reset();
  unread_.reset();
  buffer_.clear();
  state_ = State::kAnswering;
  Sink sink(*this, /*on_pool=*/false);
  ResponseFramer framer(sink, {.keep_alive = false}, CurrentHttpDate(), std::move(spare_));
  framer.headers().Set("Content-Type", "text/plain; charset=utf-8");
  framer.WriteHeader(status);
  (void)framer.Write(text);  // a refusal's short text; a closed connection has nobody to tell
  framer.Finish();
  Pump();
}

void Connection::Dispatch() {
  Disarm();
  bhttp::request<bhttp::string_body> msg =
      unread_ ? bhttp::request<bhttp::string_body>(std::move(unread_->release().base())) : parser_->release();
  parser_.reset();
  unread_.reset();
  Result<Request> req = BuildRequest(msg, Context::Background());
  if (!req) return Reject(400, req.error().message());
  const bool keep_alive = msg.keep_alive();
  Request ready = std::move(*req).WithBody(std::move(msg.body()));
  if (core_.never_blocks && core_.never_blocks(ready)) return Answer(std::move(ready), keep_alive);
  RunOnPool(std::move(ready), keep_alive);
}

// Answer runs a handler that never blocks right here, on the I/O thread, and starts sending its answer.
void Connection::Answer(Request req, bool keep_alive) {
  state_ = State::kAnswering;
  Sink sink(*this, /*on_pool=*/false);
  ResponseFramer framer(sink, FactsOf(req, keep_alive), CurrentHttpDate(), std::move(spare_), std::move(spare_fields_));
  try {
    core_.handler(framer, req);
    framer.Finish();
  } catch (const std::exception& e) {
    log::Printf("http: handler for {} {} failed: {}", req.method(), req.target(), e.what());
    framer.Abandon();
  }
  spare_fields_ = std::move(framer).TakeHeaders();
  Pump();
}

// RunOnPool hands a handler that may block to a handler thread. The request's context ends when the
// client goes away, which Watch notices.
void Connection::RunOnPool(Request req, bool keep_alive) {
  state_ = State::kHandling;
  auto [ctx, canceller] = Context::WithCancel(Context::Background());
  canceller_ = std::move(canceller);
  Watch();
  asio::post(core_.pool, [self = shared_from_this(), req = std::move(req).WithContext(std::move(ctx)), keep_alive] {
    Sink sink(*self, /*on_pool=*/true);
    ResponseFramer framer(sink, FactsOf(req, keep_alive), CurrentHttpDate());
    try {
      self->core_.handler(framer, req);
      framer.Finish();
    } catch (const std::exception& e) {
      log::Printf("http: handler for {} {} failed: {}", req.method(), req.target(), e.what());
      framer.Abandon();
    }
  });
}

// Watch waits for the socket to turn readable while a handler runs on the pool: the end of the stream
// means the client has gone, and the request's context is cancelled. Bytes of a pipelined request stay
// in the socket until the answer is out.
void Connection::Watch() {
  if (buffer_.size() > 0) return;  // a pipelined request is already here
  socket_.async_wait(tcp::socket::wait_read, [self = shared_from_this()](const boost::system::error_code& ec) {
    if (ec || self->state_ != State::kHandling) return;
    char byte;
    const ssize_t n = ::recv(self->socket_.native_handle(), &byte, 1, MSG_PEEK);
    if (n == 0 || (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)) self->canceller_.Cancel();
  });
}

// ---- writing answers

Status Connection::Send(Piece piece, bool on_pool) {
  {
    std::unique_lock lock(mu_);
    if (on_pool) cv_.wait(lock, [&] { return failed_ || queued_bytes_ < kMaxQueued; });
    if (failed_) return Fail("connection closed");
    queued_bytes_ += piece.bytes.size() + piece.body.size();
    queue_.push_back(std::move(piece));
  }
  if (on_pool) asio::post(socket_.get_executor(), [self = shared_from_this()] { self->Pump(); });
  return {};
}

void Connection::Pump() {
  if (sending_ || state_ == State::kClosed) return;
  {
    std::lock_guard lock(mu_);
    if (queue_.empty()) return;
    sending_ = std::move(queue_.front());
    queue_.pop_front();
    next_piece_queued_ = !queue_.empty();
  }
  if (answer_started_ == SteadyClock::time_point{}) answer_started_ = SteadyClock::now();
  sent_in_piece_ = 0;
  if (sending_->file) return SendFileStretch();
  WriteBytes();
}

// WriteBytes writes at once what the socket takes and waits for room only when it is full. The bytes and
// the body of a piece go in one gathered write. When the next piece is already waiting (a file's head
// before its bytes, say), the kernel is told more follows at once, so that the head leaves in the same
// segments as the start of what follows rather than as a small packet of its own; a piece with nothing
// queued behind it is pushed out, since the handler may take its time over the next.
void Connection::WriteBytes() {
  const std::string& bytes = sending_->bytes;
  const std::string& body = sending_->body;
  const std::size_t total = bytes.size() + body.size();
  while (sent_in_piece_ < total) {
    const std::size_t in_bytes = std::min(sent_in_piece_, bytes.size());
    const std::array<asio::const_buffer, 2> unsent{
        asio::buffer(bytes.data() + in_bytes, bytes.size() - in_bytes),
        asio::buffer(body.data() + (sent_in_piece_ - in_bytes), body.size() - (sent_in_piece_ - in_bytes))};
    boost::system::error_code ec;
    const std::size_t n = socket_.send(unsent, next_piece_queued_ ? MSG_MORE : 0, ec);
    sent_in_piece_ += n;
    answer_sent_ += n;
    if (ec == asio::error::would_block || ec == asio::error::try_again) {
      Arm(WriteDeadline() - SteadyClock::now());
      return socket_.async_wait(tcp::socket::wait_write,
                                [self = shared_from_this()](const boost::system::error_code& wec) {
                                  if (wec) return self->OnWritten(wec);
                                  self->WriteBytes();
                                });
    }
    if (ec) return OnWritten(ec);
  }
  OnWritten({});
}

// SendFileStretch gives the kernel all that is left of the stretch at each call: it sends what the socket
// takes without waiting, and the connection waits for room only once the socket is full. sendfile reads
// the file through the page cache on this I/O thread, so a part that is not cached holds the thread, and
// every connection it serves, for a disk read of up to a socket buffer's worth. The files served are few
// and hot: after their first answer they stay cached, and then a larger call costs no more than a small
// one while making fewer system calls for a large file.
void Connection::SendFileStretch() {
  Piece& piece = *sending_;
  while (piece.length > 0) {
    off_t offset = static_cast<off_t>(piece.offset);
    // The kernel cuts a count beyond its own cap down to it.
    const ssize_t n =
        ::sendfile(socket_.native_handle(), piece.file->fd(), &offset, static_cast<std::size_t>(piece.length));
    if (n > 0) {
      piece.offset += static_cast<std::uint64_t>(n);
      piece.length -= static_cast<std::uint64_t>(n);
      answer_sent_ += static_cast<std::uint64_t>(n);
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      Arm(WriteDeadline() - SteadyClock::now());
      return socket_.async_wait(tcp::socket::wait_write,
                                [self = shared_from_this()](const boost::system::error_code& ec) {
                                  if (ec) return self->OnWritten(ec);
                                  self->SendFileStretch();
                                });
    }
    return Close();  // a write error, or the file shrank and the answer cannot be finished
  }
  OnWritten({});
}

// WriteDeadline is when a write that has to wait gives up: after write_timeout without progress, or
// once the answer has fallen below the minimum rate since its first byte went out.
SteadyClock::time_point Connection::WriteDeadline() const {
  const ServerOptions& o = core_.options;
  const SteadyClock::time_point stalled = SteadyClock::now() + o.write_timeout;
  if (o.min_send_rate == 0) return stalled;
  const auto earned = std::chrono::milliseconds(answer_sent_ * 1000 / o.min_send_rate);
  return std::min(stalled, answer_started_ + o.send_grace + earned);
}

void Connection::OnWritten(const boost::system::error_code& ec) {
  Disarm();
  if (ec) return Close();
  Piece done = std::move(*sending_);
  sending_.reset();
  {
    std::lock_guard lock(mu_);
    queued_bytes_ -= done.bytes.size() + done.body.size();
  }
  cv_.notify_all();
  if (done.bytes.capacity() <= kSpareOutput && done.bytes.capacity() > spare_.capacity()) {
    spare_ = std::move(done.bytes);
  }
  if (done.end) return OnAnswered(done.keep_alive);
  Pump();
}

void Connection::OnAnswered(bool keep_alive) {
  answer_started_ = {};
  answer_sent_ = 0;
  if (state_ == State::kHandling) {
    // The request ran on the pool: end its context and the Watch that may still be pending.
    canceller_.Cancel();
    boost::system::error_code ignored;
    socket_.cancel(ignored);
  }
  if (!keep_alive) return Shutdown();
  ReadNext();
}

// ---- closing

void Connection::Shutdown() {
  boost::system::error_code ignored;
  socket_.shutdown(tcp::socket::shutdown_send, ignored);
  Close();
}

void Connection::Close() {
  if (state_ == State::kClosed) return;
  state_ = State::kClosed;
  {
    std::lock_guard lock(mu_);
    failed_ = true;
  }
  cv_.notify_all();
  canceller_.Cancel();
  boost::system::error_code ignored;
  socket_.close(ignored);
  timer_.cancel();
  if (core_.on_closed) core_.on_closed();
}

}  // namespace platform::http
