// Connection: one client's socket, from its first byte to its close.
//
// The connection reads requests, hands each to its handler (on the I/O thread when the handler never
// blocks, else on the handler pool), writes the framed answer, and enforces the time limits. Everything
// that touches the socket, the timer and the read buffer runs on the connection's I/O thread; a handler on
// the pool reaches the connection only through its output queue.
//
// Its life is one state at a time:
//   kWaiting   -> kReading   the first byte of a request arrived (or was already buffered)
//   kReading   -> kAnswering the request is complete and its handler never blocks: it runs here
//   kReading   -> kHandling  the request is complete and its handler may block: it runs on the pool
//   kAnswering,
//   kHandling  -> kWaiting   the answer is out and the connection is kept alive
//   any        -> kClosed    an error, a time limit, a close the answer asked for, or the server stopping
#pragma once

#include <atomic>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http/parser.hpp>
#include <boost/beast/http/string_body.hpp>
#include <boost/optional/optional.hpp>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "platform/base/context.h"
#include "platform/http/response_framer.h"
#include "platform/http/server.h"

namespace platform::http {

// ServingCore is what every connection shares with its server.
struct ServingCore {
  ServingCore(ServerOptions opts, Handler h, NeverBlocks nb, ReadsBody rb);

  const ServerOptions options;
  const Handler handler;
  const NeverBlocks never_blocks;
  const ReadsBody reads_body;
  boost::asio::thread_pool pool;
  // draining is set once the server shuts down: answers close their connections, idle ones close.
  std::atomic<bool> draining{false};
  // on_closed runs once for every connection, when its socket is closed.
  std::function<void()> on_closed;
};

// DiscardBody is a body that is read and not kept: the body of a request whose handler reads none.
struct DiscardBody {
  struct value_type {};
  class reader {
   public:
    template <bool isRequest, class Fields>
    reader(boost::beast::http::header<isRequest, Fields>&, value_type&) {}
    void init(const boost::optional<std::uint64_t>&, boost::system::error_code& ec) { ec = {}; }
    template <class ConstBufferSequence>
    std::size_t put(const ConstBufferSequence& buffers, boost::system::error_code& ec) {
      ec = {};
      return boost::asio::buffer_size(buffers);
    }
    void finish(boost::system::error_code& ec) { ec = {}; }
  };
};

class Connection : public std::enable_shared_from_this<Connection> {
 public:
  Connection(boost::asio::ip::tcp::socket socket, ServingCore& core);

  void Start();
  // Drain closes the connection if it waits for a request; an answer in progress completes first.
  void Drain();
  // Abort closes the connection from any thread.
  void Abort();

 private:
  enum class State { kWaiting, kReading, kAnswering, kHandling, kClosed };

  // A piece of output: bytes (and a body handed over whole, sent right after them) or a stretch of a
  // file; the last piece of an answer is marked as its end.
  struct Piece {
    std::string bytes;
    std::string body;
    std::shared_ptr<const File> file;
    std::uint64_t offset = 0;
    std::uint64_t length = 0;
    bool end = false;
    bool keep_alive = false;
  };
  class Sink;

  // Deadlines.
  void Arm(std::chrono::steady_clock::duration timeout);
  void Disarm();
  void OnTimer();

  // Reading.
  void ReadNext();
  void ReadHeader();
  void OnHeader(const boost::system::error_code& ec);
  // KeepsBody decides, once the header is read, whether the body that follows is kept for the handler or
  // dropped as it arrives; false when the request has already been refused.
  bool KeepsBody();
  void ReadBody();
  void OnReadError(const boost::system::error_code& ec);
  void Reject(int status, std::string_view text);
  void Dispatch();
  void Answer(Request req, bool keep_alive);
  void RunOnPool(Request req, bool keep_alive);
  void Watch();

  // Writing; Send is the only member a handler thread calls.
  Status Send(Piece piece, bool on_pool);
  void Pump();
  void WriteBytes();
  void SendFileStretch();
  void OnWritten(const boost::system::error_code& ec);
  std::chrono::steady_clock::time_point WriteDeadline() const;
  void OnAnswered(bool keep_alive);

  // Closing.
  void Shutdown();
  void Close();

  boost::asio::ip::tcp::socket socket_;
  boost::asio::steady_timer timer_;
  ServingCore& core_;
  boost::beast::flat_buffer buffer_;
  std::optional<boost::beast::http::request_parser<boost::beast::http::string_body>> parser_;
  // Takes over from parser_ after the header when the handler reads no body.
  std::optional<boost::beast::http::request_parser<DiscardBody>> unread_;
  State state_ = State::kWaiting;
  std::uint64_t requests_ = 0;  // requests read so far
  // The time limit in force; the timer may be set to fire earlier and then looks again.
  std::chrono::steady_clock::time_point deadline_ = std::chrono::steady_clock::time_point::max();
  std::chrono::steady_clock::time_point timer_at_ = std::chrono::steady_clock::time_point::max();
  Context::Canceller canceller_;
  std::string reject_;
  std::string spare_;             // output storage reused from one answer to the next
  Headers spare_fields_;          // header field storage reused likewise, by answers on the I/O thread
  std::optional<Piece> sending_;  // the piece being written
  std::size_t sent_in_piece_ = 0;
  bool next_piece_queued_ = false;  // another piece was waiting when this one was taken
  std::chrono::steady_clock::time_point answer_started_{};
  std::uint64_t answer_sent_ = 0;  // bytes of the current answer written so far

  std::mutex mu_;  // guards the fields below, shared with the handler thread
  std::condition_variable cv_;
  std::deque<Piece> queue_;
  std::size_t queued_bytes_ = 0;
  bool failed_ = false;
};

}  // namespace platform::http
