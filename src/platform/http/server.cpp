#include "platform/http/server.h"

#include <sys/sendfile.h>

#include <algorithm>
#include <atomic>
#include <charconv>
#include <condition_variable>
#include <deque>
#include <future>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include <boost/asio.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http.hpp>
#include <fmt/format.h>

#include "platform/http/http_date.h"
#include "platform/http/sniff.h"
#include "platform/log/log.h"

namespace platform::http {
namespace {

namespace asio = boost::asio;
namespace bhttp = boost::beast::http;
using tcp = asio::ip::tcp;

// Body bytes held back before the head goes out: an answer that fits is sent with Content-Length.
constexpr std::size_t kHoldBack = 4096;
// Output collected before it is handed to the connection, so small writes make few system calls.
constexpr std::size_t kFlushAt = 16 * 1024;
// How far a handler may run ahead of a slow client before its writes wait.
constexpr std::size_t kMaxQueued = 1024 * 1024;
// Most of a file sent by one sendfile call, so that other connections get their turn.
constexpr std::size_t kFileChunk = 512 * 1024;

std::string_view ReasonPhrase(int status) {
  switch (status) {
    case 200: return "OK";
    case 201: return "Created";
    case 202: return "Accepted";
    case 204: return "No Content";
    case 206: return "Partial Content";
    case 301: return "Moved Permanently";
    case 302: return "Found";
    case 303: return "See Other";
    case 304: return "Not Modified";
    case 307: return "Temporary Redirect";
    case 308: return "Permanent Redirect";
    case 400: return "Bad Request";
    case 401: return "Unauthorized";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 405: return "Method Not Allowed";
    case 408: return "Request Timeout";
    case 412: return "Precondition Failed";
    case 413: return "Request Entity Too Large";
    case 416: return "Requested Range Not Satisfiable";
    case 431: return "Request Header Fields Too Large";
    case 500: return "Internal Server Error";
    case 501: return "Not Implemented";
    case 502: return "Bad Gateway";
    case 503: return "Service Unavailable";
    default: return "";
  }
}

// The Date field, formatted once per second and thread.
const std::string& CurrentHttpDate() {
  thread_local std::int64_t cached_second = -1;
  thread_local std::string cached;
  const std::int64_t now =
      std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch())
          .count();
  if (now != cached_second) {
    cached_second = now;
    cached = FormatHttpDate(now);
  }
  return cached;
}

bool IsTokenChar(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
         std::string_view("!#$%&'*+-.^_`|~").find(c) != std::string_view::npos;
}

// A header value may not break the line: CR, LF and NUL become blanks.
void AppendField(std::string& out, std::string_view name, std::string_view value) {
  if (name.empty() || !std::ranges::all_of(name, IsTokenChar)) return;
  out.append(name);
  out.append(": ");
  for (char c : value) out.push_back(c == '\r' || c == '\n' || c == '\0' ? ' ' : c);
  out.append("\r\n");
}

std::string HexLength(std::uint64_t n) { return fmt::format("{:x}\r\n", n); }

// A piece of output: bytes or a stretch of a file; the last piece of an answer is marked as its end.
struct Piece {
  std::string bytes;
  std::shared_ptr<const File> file;
  std::uint64_t offset = 0;
  std::uint64_t length = 0;
  bool end = false;
  bool keep_alive = false;

  static Piece Bytes(std::string bytes) {
    Piece p;
    p.bytes = std::move(bytes);
    return p;
  }
  static Piece FileRange(std::shared_ptr<const File> file, std::uint64_t offset, std::uint64_t length) {
    Piece p;
    p.file = std::move(file);
    p.offset = offset;
    p.length = length;
    return p;
  }
  static Piece End(std::string bytes, bool keep_alive) {
    Piece p;
    p.bytes = std::move(bytes);
    p.end = true;
    p.keep_alive = keep_alive;
    return p;
  }
};

// Shared is what every connection needs of its server.
struct Shared {
  Shared(ServerOptions opts, Handler h)
      : options(opts), handler(std::move(h)), pool(static_cast<std::size_t>(std::max(1, opts.handler_threads))) {}
  const ServerOptions options;
  const Handler handler;
  asio::thread_pool pool;
  // Once set, every answer closes its connection and an idle connection closes at once.
  std::atomic<bool> shutting_down{false};
  std::mutex open_mu;  // guards open_connections
  std::condition_variable all_closed;
  std::size_t open_connections = 0;
};

// Connection owns one client socket. Everything that touches the socket, the timer and the read buffer
// runs on the connection's strand; a handler thread talks to it only through Send and the output queue.
class Connection : public std::enable_shared_from_this<Connection> {
 public:
  Connection(tcp::socket socket, Shared& server)
      : socket_(std::move(socket)),
        timer_(socket_.get_executor()),
        buffer_(server.options.max_header_bytes + 8192),
        server_(server) {
    std::lock_guard lock(server_.open_mu);
    ++server_.open_connections;
  }

  ~Connection() {
    std::lock_guard lock(server_.open_mu);
    if (--server_.open_connections == 0) server_.all_closed.notify_all();
  }

  void Start() {
    boost::system::error_code ignored;
    socket_.native_non_blocking(true, ignored);  // sendfile must not block an I/O thread
    asio::dispatch(socket_.get_executor(), [self = shared_from_this()] { self->ReadNext(); });
  }

  // Send queues a piece of the current answer; it waits while too much output is queued and fails once
  // the connection is closed. Called on the handler's thread.
  Status Send(Piece piece) {
    {
      std::unique_lock lock(mu_);
      cv_.wait(lock, [&] { return failed_ || queued_bytes_ < kMaxQueued; });
      if (failed_) return Fail("connection closed");
      queued_bytes_ += piece.bytes.size();
      queue_.push_back(std::move(piece));
    }
    asio::post(socket_.get_executor(), [self = shared_from_this()] { self->Pump(); });
    return {};
  }

  // ShuttingDown tells a handler's answer that it is the connection's last.
  bool ShuttingDown() const { return server_.shutting_down; }

  // Wind closes the connection from any thread if it is waiting for a request; one with a request in
  // progress closes after the answer.
  void Wind() {
    asio::post(socket_.get_executor(), [self = shared_from_this()] {
      if (self->idle_) self->Close();
    });
  }

  // Abort closes the connection from any thread.
  void Abort() {
    MarkFailed();
    asio::post(socket_.get_executor(), [self = shared_from_this()] { self->Close(); });
  }

 private:
  // ---- deadlines

  void Arm(std::chrono::milliseconds timeout) {
    timer_.expires_after(timeout);
    timer_.async_wait([self = shared_from_this()](const boost::system::error_code& ec) {
      if (ec != asio::error::operation_aborted && self->timer_.expiry() <= asio::steady_timer::clock_type::now()) {
        self->Close();
      }
    });
  }

  void Disarm() { timer_.cancel(); }

  // ---- reading requests

  void ReadNext() {
    if (buffer_.size() > 0) return ReadHeader();
    if (server_.shutting_down) return Close();
    // An idle connection keeps no read buffer or parser, so thousands of them cost little memory.
    buffer_.shrink_to_fit();
    Arm(server_.options.idle_timeout);
    idle_ = true;
    socket_.async_wait(tcp::socket::wait_read, [self = shared_from_this()](const boost::system::error_code& ec) {
      self->idle_ = false;
      if (ec) return self->Close();
      self->ReadHeader();
    });
  }

  void ReadHeader() {
    parser_.emplace();
    parser_->header_limit(static_cast<std::uint32_t>(server_.options.max_header_bytes));
    parser_->body_limit(server_.options.max_body_bytes);
    Arm(server_.options.header_timeout);
    bhttp::async_read_header(socket_, buffer_, *parser_,
                             [self = shared_from_this()](const boost::system::error_code& ec, std::size_t) {
                               self->OnHeader(ec);
                             });
  }

  void OnHeader(const boost::system::error_code& ec) {
    if (ec) return OnReadError(ec);
    if (parser_->is_done()) return Dispatch();
    const auto& msg = parser_->get();
    if (auto expect = msg.find(bhttp::field::expect);
        expect != msg.end() && EqualFold(std::string_view(expect->value()), "100-continue")) {
      // The client waits for this before it sends the body.
      static const std::string kContinue = "HTTP/1.1 100 Continue\r\n\r\n";
      Arm(server_.options.write_timeout);
      return asio::async_write(socket_, asio::buffer(kContinue),
                               [self = shared_from_this()](const boost::system::error_code& wec, std::size_t) {
                                 if (wec) return self->Close();
                                 self->ReadBody();
                               });
    }
    ReadBody();
  }

  void ReadBody() {
    Arm(server_.options.body_timeout);
    bhttp::async_read(socket_, buffer_, *parser_,
                      [self = shared_from_this()](const boost::system::error_code& ec, std::size_t) {
                        if (ec) return self->OnReadError(ec);
                        self->Dispatch();
                      });
  }

  void OnReadError(const boost::system::error_code& ec) {
    if (ec == bhttp::error::header_limit) return Reject(431, "431 Request Header Fields Too Large");
    if (ec == bhttp::error::body_limit) return Reject(413, "413 Request Entity Too Large");
    if (ec.category() == bhttp::make_error_code(bhttp::error::end_of_stream).category() && ec != bhttp::error::end_of_stream &&
        ec != bhttp::error::partial_message) {
      return Reject(400, "400 Bad Request");
    }
    Close();  // the client went away, or a time limit closed the socket
  }

  // Reject answers a request that never reaches a handler, then closes the connection.
  void Reject(int status, std::string_view text) {
    std::string answer = fmt::format("HTTP/1.1 {} {}\r\n", status, ReasonPhrase(status));
    AppendField(answer, "Content-Type", "text/plain; charset=utf-8");
    AppendField(answer, "Connection", "close");
    answer += fmt::format("\r\n{}", text);
    reject_ = std::move(answer);
    Arm(server_.options.write_timeout);
    asio::async_write(socket_, asio::buffer(reject_),
                      [self = shared_from_this()](const boost::system::error_code&, std::size_t) {
                        self->Shutdown();
                      });
  }

  void Dispatch() {
    Disarm();
    auto& msg = parser_->get();
    Headers headers;
    for (const auto& field : msg) headers.Add(field.name_string(), field.value());
    if (msg.version() < 10 || msg.version() > 19) return Reject(400, "400 Bad Request");
    // HTTP/1.1 requires exactly one Host field; HTTP/1.0 allows none.
    const std::size_t hosts = headers.Values("Host").size();
    if (hosts > 1 || (hosts == 0 && msg.version() >= 11)) return Reject(400, "400 Bad Request: missing or repeated Host");
    auto [ctx, canceller] = Context::WithCancel(Context::Background());
    Result<Request> req = Request::Make(std::string(msg.method_string()), std::string(msg.target()),
                                        std::move(headers), ctx, msg.version() >= 11 ? 11 : 10);
    if (!req) return Reject(400, "400 Bad Request");
    canceller_ = std::move(canceller);
    const bool keep_alive = msg.keep_alive();
    parser_.reset();
    Watch();
    asio::post(server_.pool, [self = shared_from_this(), req = std::move(*req), keep_alive] {
      self->RunHandler(req, keep_alive);
    });
  }

  // Watch reads ahead while the handler runs, so that the request's context ends when the client goes
  // away; bytes that arrive (a pipelined request) wait in the buffer.
  void Watch() {
    const std::size_t room = buffer_.max_size() - buffer_.size();
    if (room == 0 || buffer_.size() > 0) return;
    watching_ = true;
    socket_.async_read_some(buffer_.prepare(std::min<std::size_t>(room, 4096)),
                            [self = shared_from_this()](const boost::system::error_code& ec, std::size_t n) {
                              self->OnWatch(ec, n);
                            });
  }

  void OnWatch(const boost::system::error_code& ec, std::size_t n) {
    watching_ = false;
    buffer_.commit(n);
    if (ec && ec != asio::error::operation_aborted) canceller_.Cancel();
    if (answered_) return Continue();
  }

  // ---- running the handler (on a handler thread)

  void RunHandler(const Request& req, bool keep_alive);

  // ---- writing answers

  void Pump() {
    if (writing_ || closed_) return;
    {
      std::lock_guard lock(mu_);
      if (queue_.empty()) return;
      current_ = std::move(queue_.front());
      queue_.pop_front();
    }
    writing_ = true;
    if (current_.file) return SendFileChunk();
    if (current_.bytes.empty()) return OnWritten({}, 0);
    Arm(server_.options.write_timeout);
    asio::async_write(socket_, asio::buffer(current_.bytes),
                      [self = shared_from_this()](const boost::system::error_code& ec, std::size_t) {
                        self->OnWritten(ec, self->current_.bytes.size());
                      });
  }

  // SendFileChunk sends the current file stretch with sendfile(2), straight from the page cache, waiting
  // for the socket whenever its send buffer is full.
  void SendFileChunk() {
    while (current_.length > 0) {
      auto offset = static_cast<off_t>(current_.offset);
      const std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(current_.length, kFileChunk));
      const ssize_t n = ::sendfile(socket_.native_handle(), current_.file->fd(), &offset, want);
      if (n > 0) {
        current_.offset += static_cast<std::uint64_t>(n);
        current_.length -= static_cast<std::uint64_t>(n);
        continue;
      }
      if (n < 0 && errno == EINTR) continue;
      if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
        Arm(server_.options.write_timeout);
        return socket_.async_wait(tcp::socket::wait_write,
                                  [self = shared_from_this()](const boost::system::error_code& ec) {
                                    if (ec) return self->OnWritten(ec, 0);
                                    self->SendFileChunk();
                                  });
      }
      return Close();  // a write error, or the file shrank and the answer cannot be finished
    }
    OnWritten({}, 0);
  }

  void OnWritten(const boost::system::error_code& ec, std::size_t queued) {
    Disarm();
    writing_ = false;
    if (ec) return Close();
    {
      std::lock_guard lock(mu_);
      queued_bytes_ -= queued;
    }
    cv_.notify_all();
    Piece done = std::exchange(current_, Piece{});
    if (done.end) return OnAnswered(done.keep_alive);
    Pump();
  }

  void OnAnswered(bool keep_alive) {
    canceller_.Cancel();
    if (!keep_alive || server_.shutting_down) return Shutdown();
    answered_ = true;
    if (watching_) {
      boost::system::error_code ignored;
      socket_.cancel(ignored);  // OnWatch continues with the next request
      return;
    }
    Continue();
  }

  void Continue() {
    answered_ = false;
    ReadNext();
  }

  // ---- closing

  void MarkFailed() {
    {
      std::lock_guard lock(mu_);
      failed_ = true;
    }
    cv_.notify_all();
  }

  void Shutdown() {
    boost::system::error_code ignored;
    socket_.shutdown(tcp::socket::shutdown_send, ignored);
    Close();
  }

  void Close() {
    if (closed_) return;
    closed_ = true;
    MarkFailed();
    canceller_.Cancel();
    boost::system::error_code ignored;
    socket_.close(ignored);
    timer_.cancel();
  }

  tcp::socket socket_;
  asio::steady_timer timer_;
  boost::beast::flat_buffer buffer_;
  std::optional<bhttp::request_parser<bhttp::string_body>> parser_;
  Shared& server_;
  Context::Canceller canceller_;
  std::string reject_;
  Piece current_;
  bool idle_ = false;  // waiting for the next request
  bool watching_ = false;
  bool answered_ = false;
  bool writing_ = false;
  bool closed_ = false;

  std::mutex mu_;  // guards the fields below, shared with the handler thread
  std::condition_variable cv_;
  std::deque<Piece> queue_;
  std::size_t queued_bytes_ = 0;
  bool failed_ = false;
};

// ConnectionWriter turns a handler's calls into the bytes of one answer on a Connection.
class ConnectionWriter final : public ResponseWriter {
 public:
  ConnectionWriter(Connection& conn, const Request& req, bool keep_alive)
      : conn_(conn), head_(req.method() == "HEAD"), version_(req.version()), keep_alive_(keep_alive) {}

  Headers& headers() override { return headers_; }

  void WriteHeader(int status) override {
    if (status_ != 0) return;
    status_ = status >= 200 && status <= 999 ? status : 500;
    fixed_ = headers_;
    body_allowed_ = status_ != 204 && status_ != 304;
    if (std::optional<std::string_view> length = fixed_.Find("Content-Length")) {
      std::uint64_t value = 0;
      const auto [end, ec] = std::from_chars(length->data(), length->data() + length->size(), value);
      if (ec == std::errc() && end == length->data() + length->size() && body_allowed_) {
        declared_ = value;
      } else {
        fixed_.Del("Content-Length");
      }
    }
  }

  Status Write(std::string_view bytes) override {
    if (Status st = Account(bytes.size()); !st) return st;
    if (!committed_) {
      held_.append(bytes);
      if (held_.size() > kHoldBack) return Commit(false);
      return {};
    }
    return Emit(bytes);
  }

  Status WriteFile(std::shared_ptr<const File> file, std::uint64_t offset, std::uint64_t length) override {
    if (status_ == 0) WriteHeader(200);
    // Without a declared length the bytes must pass through the hold-back buffer like any other.
    if (!committed_ && !declared_) return ResponseWriter::WriteFile(std::move(file), offset, length);
    if (length <= kFlushAt) return ResponseWriter::WriteFile(std::move(file), offset, length);
    if (Status st = Account(length); !st) return st;
    if (!committed_) {
      if (Status st = Commit(false); !st) return st;
    }
    if (head_) return {};
    if (chunked_) out_ += HexLength(length);
    if (Status st = Flush(); !st) return st;
    if (Status st = conn_.Send(Piece::FileRange(std::move(file), offset, length)); !st) {
      return Failed(st.error());
    }
    if (chunked_) out_ += "\r\n";
    return {};
  }

  // Finish completes the answer after the handler has returned.
  void Finish() {
    if (status_ == 0) WriteHeader(200);
    if (!committed_) (void)Commit(true);
    if (chunked_) out_ += "0\r\n\r\n";
    // A body shorter than its declared length leaves the client nothing to delimit the next answer by.
    if (declared_ && written_ < *declared_ && !head_) keep_alive_ = false;
    (void)conn_.Send(Piece::End(std::exchange(out_, {}), keep_alive_ && !failure_));
  }

  // Abandon ends the exchange without completing the answer, after the handler failed.
  void Abandon() { (void)conn_.Send(Piece::End({}, false)); }

 private:
  Status Account(std::uint64_t length) {
    if (status_ == 0) WriteHeader(200);
    if (failure_) return Fail(*failure_);
    if (!body_allowed_) return Fail("the response status allows no body");
    if (declared_ && written_ + length > *declared_) return Fail("wrote more than the declared Content-Length");
    written_ += length;
    return {};
  }

  Status Commit(bool finished) {
    committed_ = true;
    Headers h = std::move(fixed_);
    h.Del("Transfer-Encoding");
    if (!body_allowed_) {
      h.Del("Content-Length");
    } else {
      if (!h.Has("Content-Type") && !held_.empty()) h.Set("Content-Type", DetectContentType(held_));
      if (declared_) {
        // Sent as declared.
      } else if (finished && !(head_ && written_ == 0)) {
        h.Set("Content-Length", std::to_string(written_));
      } else if (!head_) {
        if (version_ >= 11) {
          chunked_ = true;
          h.Set("Transfer-Encoding", "chunked");
        } else {
          keep_alive_ = false;  // the end of the connection ends the body
        }
      }
    }
    for (std::string_view value : h.Values("Connection")) {
      if (value.find("close") != std::string_view::npos) keep_alive_ = false;
    }
    if (conn_.ShuttingDown()) keep_alive_ = false;
    h.Del("Connection");
    if (!keep_alive_) {
      h.Set("Connection", "close");
    } else if (version_ == 10) {
      h.Set("Connection", "keep-alive");
    }
    if (!h.Has("Date")) h.Set("Date", CurrentHttpDate());
    out_ = fmt::format("HTTP/1.1 {} {}\r\n", status_, ReasonPhrase(status_));
    for (const auto& [name, value] : h.fields()) AppendField(out_, name, value);
    out_ += "\r\n";
    std::string body = std::move(held_);
    held_.clear();
    return Emit(body);
  }

  Status Emit(std::string_view bytes) {
    if (head_ || bytes.empty()) return {};
    if (chunked_) {
      out_ += HexLength(bytes.size());
      out_.append(bytes);
      out_ += "\r\n";
    } else {
      out_.append(bytes);
    }
    if (out_.size() >= kFlushAt) return Flush();
    return {};
  }

  Status Flush() {
    if (out_.empty()) return {};
    Status st = conn_.Send(Piece::Bytes(std::move(out_)));
    out_.clear();
    if (!st) return Failed(st.error());
    return {};
  }

  Status Failed(Error err) {
    failure_ = err;
    return Fail(std::move(err));
  }

  Connection& conn_;
  const bool head_;
  const int version_;
  bool keep_alive_;
  Headers headers_;  // what the handler sets
  Headers fixed_;    // the fields as they stood when the status was fixed
  int status_ = 0;
  bool body_allowed_ = true;
  bool committed_ = false;
  bool chunked_ = false;
  std::optional<std::uint64_t> declared_;
  std::uint64_t written_ = 0;
  std::string held_;  // body held back until the head is sent
  std::string out_;   // bytes not yet handed to the connection
  std::optional<Error> failure_;
};

void Connection::RunHandler(const Request& req, bool keep_alive) {
  ConnectionWriter writer(*this, req, keep_alive);
  try {
    server_.handler(writer, req);
  } catch (const std::exception& e) {
    log::Printf("http: handler for {} {} failed: {}", req.method(), req.target(), e.what());
    writer.Abandon();
    return;
  }
  writer.Finish();
}

// ParseAddress splits "host:port"; an empty host means every interface.
Result<std::pair<std::string, unsigned short>> ParseAddress(std::string_view address) {
  const std::size_t colon = address.rfind(':');
  if (colon == std::string_view::npos) return Fail("missing port in address");
  std::string_view host = address.substr(0, colon);
  const std::string_view port_text = address.substr(colon + 1);
  if (host.starts_with('[') && host.ends_with(']')) host = host.substr(1, host.size() - 2);
  unsigned port = 0;
  if (!port_text.empty()) {
    const auto [end, ec] = std::from_chars(port_text.data(), port_text.data() + port_text.size(), port);
    if (ec != std::errc() || end != port_text.data() + port_text.size() || port > 65535) {
      return Fail("unknown port");
    }
  }
  return std::pair{std::string(host), static_cast<unsigned short>(port)};
}

bool IsTemporaryAcceptError(const boost::system::error_code& ec) {
  return ec == asio::error::no_descriptors || ec == asio::error::no_buffer_space ||
         ec == asio::error::no_memory || ec == asio::error::connection_aborted ||
         ec.value() == ENFILE || ec == asio::error::connection_reset;
}

}  // namespace

struct Server::Impl {
  Impl(ServerOptions opts, Handler h) : shared(opts, std::move(h)) {}

  Result<int> Listen(std::string_view address);
  void Accept();
  void OnAcceptError(const boost::system::error_code& ec);
  void Track(const std::shared_ptr<Connection>& conn);
  void CloseListener();
  void EndServing(Status outcome);
  std::vector<std::shared_ptr<Connection>> Live();
  void StopAll();

  std::mutex mu;  // guards the fields up to ioc
  std::vector<std::weak_ptr<Connection>> connections;
  std::size_t prune_at = 64;
  std::promise<Status> served;  // what ListenAndServe returns
  bool served_set = false;
  bool stopped = false;
  asio::io_context ioc;
  Shared shared;
  tcp::acceptor acceptor{ioc};
  asio::steady_timer accept_retry{ioc};
  std::chrono::milliseconds accept_delay{0};
  std::vector<std::thread> io_threads;
};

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

void Server::Impl::Accept() {
  acceptor.async_accept(asio::make_strand(ioc), [this](const boost::system::error_code& ec, tcp::socket socket) {
    if (ec) return OnAcceptError(ec);
    accept_delay = std::chrono::milliseconds(0);
    boost::system::error_code ignored;
    socket.set_option(tcp::no_delay(true), ignored);
    auto conn = std::make_shared<Connection>(std::move(socket), shared);
    Track(conn);
    conn->Start();
    Accept();
  });
}

void Server::Impl::OnAcceptError(const boost::system::error_code& ec) {
  if (ec == asio::error::operation_aborted) return;  // stopped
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
  EndServing(Fail("accept tcp: " + ec.message()));
}

void Server::Impl::EndServing(Status outcome) {
  std::lock_guard lock(mu);
  if (!served_set) {
    served_set = true;
    served.set_value(std::move(outcome));
  }
}

void Server::Impl::Track(const std::shared_ptr<Connection>& conn) {
  std::lock_guard lock(mu);
  if (connections.size() >= prune_at) {
    std::erase_if(connections, [](const std::weak_ptr<Connection>& c) { return c.expired(); });
    prune_at = std::max<std::size_t>(64, connections.size() * 2);
  }
  connections.push_back(conn);
}

void Server::Impl::CloseListener() {
  asio::post(ioc, [this] {
    boost::system::error_code ignored;
    acceptor.close(ignored);
    accept_retry.cancel();
  });
}

std::vector<std::shared_ptr<Connection>> Server::Impl::Live() {
  std::lock_guard lock(mu);
  std::vector<std::shared_ptr<Connection>> live;
  for (const auto& weak : connections) {
    if (auto conn = weak.lock()) live.push_back(std::move(conn));
  }
  return live;
}

void Server::Impl::StopAll() {
  {
    std::lock_guard lock(mu);
    if (stopped) return;
    stopped = true;
  }
  CloseListener();
  for (const auto& conn : Live()) conn->Abort();
  shared.pool.join();
  ioc.stop();
  for (std::thread& t : io_threads) {
    if (t.joinable()) t.join();
  }
}

Server::Server(ServerOptions options, Handler handler)
    : impl_(std::make_unique<Impl>(options, std::move(handler))) {}

Server::~Server() { Stop(); }

Result<int> Server::Start(std::string_view address) {
  Result<int> port = impl_->Listen(address);
  if (!port) return port;
  impl_->Accept();
  int threads = impl_->shared.options.io_threads;
  if (threads <= 0) threads = static_cast<int>(std::max(1u, std::thread::hardware_concurrency()));
  for (int i = 0; i < threads; ++i) {
    impl_->io_threads.emplace_back([this] { impl_->ioc.run(); });
  }
  return port;
}

Status Server::ListenAndServe(std::string_view address) {
  std::future<Status> served = impl_->served.get_future();
  if (Result<int> port = Start(address); !port) return Fail(std::move(port.error()));
  return served.get();
}

bool Server::Shutdown(std::chrono::steady_clock::time_point deadline) {
  impl_->shared.shutting_down = true;  // before the connections are told, so that none misses it
  impl_->CloseListener();
  for (const auto& conn : impl_->Live()) conn->Wind();
  Shared& shared = impl_->shared;
  bool finished = false;
  {
    std::unique_lock lock(shared.open_mu);
    finished = shared.all_closed.wait_until(lock, deadline, [&] { return shared.open_connections == 0; });
  }
  // A handler still running past the deadline would hold up Stop, which waits for it.
  if (finished) Stop();
  impl_->EndServing({});
  return finished;
}

void Server::Stop() { impl_->StopAll(); }

}  // namespace platform::http
