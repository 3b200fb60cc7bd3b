// Canceller: stops on the server the statements whose callers stopped waiting for them.
//
// Internal to platform::mysql. A caller's context may end while its statement runs: a page request whose
// client went away, a call of the reminder run past its deadline. Stopping such a statement must cost the
// server no new connections, or any client that drops requests could exhaust the server's
// max_connections, which other programs share. So every pool has one Canceller: one connection of its
// own (made on first need, made again when lost) and one thread, fed through a queue no longer than the
// pool, since a pool never runs more statements than it has connections.
//
// A statement is killed only when it still runs `cancel_grace` after its context ended: the usual short
// statement of a departed client just ends, and its connection goes back to the pool untouched. A killed
// statement's connection stays in the pool once a ping shows the server idle on it. Only when no kill can
// be sent (the server cannot be reached) is the statement's connection cut, which ends its blocked call
// at once.
#pragma once

#include <chrono>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <thread>

#include "platform/mysql/pool.h"

namespace platform::mysql {

class Connection;

// CancelTicket is one statement's standing with the Canceller, shared by both until the statement ends.
class CancelTicket {
 public:
  explicit CancelTicket(Connection& conn);
  // Finish marks the statement over: no kill lands on its connection after this returns. It tells whether
  // a kill was sent, in which case the connection must be checked before its next statement.
  bool Finish();
  bool finished();

 private:
  friend class Canceller;
  // Cut ends the statement's blocked call by shutting its connection down; the connection is then closed
  // rather than reused. Called with `mu_` held, or while the statement certainly runs.
  void Cut();

  std::mutex mu_;
  Connection& conn_;
  const unsigned long thread_id_;  // the server's id of the connection
  bool finished_ = false;
  bool killed_ = false;
};

class Canceller {
 public:
  // `config` is the pool's, which outlives the Canceller.
  explicit Canceller(const Config& config);
  ~Canceller();
  Canceller(const Canceller&) = delete;
  Canceller& operator=(const Canceller&) = delete;

  // Cancel asks for the ticket's statement to be killed if it still runs after the grace. It never blocks,
  // since it runs on whichever thread ended the context (an HTTP I/O thread, say).
  void Cancel(std::shared_ptr<CancelTicket> ticket);

 private:
  struct Pending {
    std::shared_ptr<CancelTicket> ticket;
    std::chrono::steady_clock::time_point due;
  };

  void Loop();
  void Settle(CancelTicket& ticket);
  // Kill sends KILL QUERY for `thread_id` over the Canceller's connection, making it when needed.
  Status Kill(unsigned long thread_id);

  const Config& config_;
  std::mutex mu_;  // guards the fields up to thread_
  std::condition_variable wake_;
  std::deque<Pending> queue_;  // in order of due, since the grace is the same for every entry
  bool stopping_ = false;
  std::thread thread_;                // started on the first cancel
  std::unique_ptr<Connection> conn_;  // touched only by thread_
};

}  // namespace platform::mysql
