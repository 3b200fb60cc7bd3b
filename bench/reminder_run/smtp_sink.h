// SmtpSink: a mail server on a loopback port that accepts every letter at once and keeps nothing.
//
// It stands in for the mail server when the reminder run is timed, so that the figures show the run's
// own cost rather than a real server's. One thread serves one connection at a time, which is all the
// run needs: it sends its letters one after another, each over a connection of its own. It speaks just
// enough SMTP for that (greeting, EHLO/HELO, MAIL, RCPT, DATA, QUIT), offers no extension and no TLS.
//
// A silent sink is the other extreme, a mail server that hangs: it accepts every connection and never
// says a word, so each client waits out its own time limit.
#pragma once

#include <atomic>
#include <cstdint>
#include <thread>
#include <vector>

namespace bench {

class SmtpSink {
 public:
  // Listens on 127.0.0.1 at a free port and serves until destroyed. Exits the process when it cannot
  // listen: a bench without its sink has nothing to measure.
  explicit SmtpSink(bool silent = false);
  ~SmtpSink();
  SmtpSink(const SmtpSink&) = delete;
  SmtpSink& operator=(const SmtpSink&) = delete;

  std::uint16_t port() const { return port_; }
  // letters is the number of messages accepted after DATA.
  std::int64_t letters() const { return letters_.load(); }

 private:
  void Serve();
  void Session(int fd);

  const bool silent_;
  std::vector<int> held_;  // a silent sink's connections, kept open until it goes
  int listen_fd_ = -1;
  std::uint16_t port_ = 0;
  std::atomic<bool> stopping_{false};
  std::atomic<std::int64_t> letters_{0};
  std::thread thread_;
};

}  // namespace bench
