#include "platform/mysql/canceller.h"

#include <fmt/format.h>
#include <sys/socket.h>

#include <system_error>
#include <utility>

#include "platform/mysql/connection.h"

namespace platform::mysql {

// ---- CancelTicket ----

CancelTicket::CancelTicket(Connection& conn) : conn_(conn), thread_id_(mysql_thread_id(conn.handle())) {}

bool CancelTicket::finished() {
  std::lock_guard lock(mu_);
  return finished_;
}

bool CancelTicket::Finish() {
  std::lock_guard lock(mu_);
  finished_ = true;
  return killed_;
}

void CancelTicket::Cut() {
  conn_.MarkBroken();
  const my_socket fd = mysql_get_socket(conn_.handle());
  if (fd >= 0) ::shutdown(fd, SHUT_RDWR);
}

// ---- Canceller ----

Canceller::Canceller(const Config& config) : config_(config) {}

Canceller::~Canceller() {
  {
    std::lock_guard lock(mu_);
    stopping_ = true;
  }
  wake_.notify_all();
  if (thread_.joinable()) thread_.join();
}

void Canceller::Cancel(std::shared_ptr<CancelTicket> ticket) {
  std::unique_lock lock(mu_);
  // Statements that ended within their grace leave their entries behind until the grace is over; once
  // they are dropped, the queue holds one entry per running statement, fewer than the pool has
  // connections. Cutting is the answer only should that fail, or should no thread be had.
  const auto capacity = static_cast<std::size_t>(config_.max_open);
  if (queue_.size() >= capacity) std::erase_if(queue_, [](const Pending& p) { return p.ticket->finished(); });
  bool queued = false;
  if (queue_.size() < capacity) {
    try {
      if (!thread_.joinable()) thread_ = std::thread([this] { Loop(); });
      queue_.push_back({std::move(ticket), std::chrono::steady_clock::now() + config_.cancel_grace});
      queued = true;
    } catch (const std::system_error&) {
    }
  }
  lock.unlock();
  if (queued) {
    wake_.notify_one();
    return;
  }
  ticket->Cut();  // the statement still runs: its registration is withdrawn only after this returns
}

void Canceller::Loop() {
  std::unique_lock lock(mu_);
  for (;;) {
    wake_.wait(lock, [&] { return stopping_ || !queue_.empty(); });
    if (stopping_) return;
    if (wake_.wait_until(lock, queue_.front().due, [&] { return stopping_; })) return;
    std::shared_ptr<CancelTicket> ticket = std::move(queue_.front().ticket);
    queue_.pop_front();
    lock.unlock();
    Settle(*ticket);
    lock.lock();
  }
}

void Canceller::Settle(CancelTicket& ticket) {
  // The ticket stays locked while the kill travels, so the statement cannot end and its connection cannot
  // start another statement that the kill would hit instead.
  std::lock_guard lock(ticket.mu_);
  if (ticket.finished_) return;
  if (Kill(ticket.thread_id_)) {
    ticket.killed_ = true;
  } else {
    ticket.Cut();
  }
}

Status Canceller::Kill(unsigned long thread_id) {
  const std::string kill = fmt::format("KILL QUERY {}", thread_id);
  // A kept connection may have been dropped by the server meanwhile (wait_timeout); one new one settles it.
  for (int attempt = 0;; ++attempt) {
    if (!conn_) {
      // Its own calls are bounded too, so that a server that stops answering cannot hold up every cancel.
      auto opened = Connection::Open(config_, nullptr, config_.connect_timeout);
      if (!opened) return Fail(opened.error());
      conn_ = std::move(*opened);
    }
    Status sent = conn_->RunText(kill);
    if (sent || !conn_->broken()) return sent;
    conn_.reset();
    if (attempt == 1) return sent;
  }
}

}  // namespace platform::mysql
