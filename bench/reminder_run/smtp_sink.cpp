/*
 * A background thread accepts loopback connections and either parks them unanswered or takes each
 * through a short SMTP dialogue before accepting the next. In a dialogue, received bytes are cut
 * into lines, matched against command names and answered, and DATA switches to reading body lines
 * until a lone dot. The letter counter and the stop flag are atomic because other threads touch
 * them. Teardown sets the flag, wakes the accept and joins the thread before closing the listening
 * and parked descriptors.
 */
#include "smtp_sink.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

namespace bench {
namespace {

bool SendAll(int fd, std::string_view text) {
  while (!text.empty()) {
    // send may take only part of the text, so the loop goes on with the rest; MSG_NOSIGNAL turns a
    // closed peer into an error instead of a SIGPIPE.
    const ssize_t n = ::send(fd, text.data(), text.size(), MSG_NOSIGNAL);
    if (n <= 0) return false;
    text.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

// LineReader hands out the CRLF-terminated lines of one connection.
class LineReader {
 public:
  explicit LineReader(int fd) : fd_(fd) {}
  // Next gives the next line without its CRLF; false when the peer has gone.
  bool Next(std::string& line) {
    for (;;) {
      if (const std::size_t end = buffer_.find("\r\n"); end != std::string::npos) {
        line.assign(buffer_, 0, end);
        // Bytes after the CRLF stay buffered for the next call, so several lines in one receive
        // come out singly.
        buffer_.erase(0, end + 2);
        return true;
      }
      char chunk[16384];
      const ssize_t n = ::recv(fd_, chunk, sizeof chunk, 0);
      if (n <= 0) return false;
      buffer_.append(chunk, static_cast<std::size_t>(n));
    }
  }

 private:
  int fd_;
  std::string buffer_;
};

bool StartsWithCommand(std::string_view line, std::string_view command) {
  if (line.size() < command.size()) return false;
  for (std::size_t i = 0; i < command.size(); ++i) {
    // Clearing bit 0x20 folds ASCII case, q (0x71) to Q (0x51), so command must be given in
    // capitals.
    if ((line[i] & ~0x20) != command[i]) return false;
  }
  return true;
}

}  // namespace

SmtpSink::SmtpSink(bool silent) : silent_(silent) {
  listen_fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof addr;
  // The zero port lets the kernel pick one, which getsockname then reads back.
  if (listen_fd_ < 0 || ::bind(listen_fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
      ::listen(listen_fd_, 64) != 0 || ::getsockname(listen_fd_, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
    std::perror("smtp sink: listen");
    std::exit(1);
  }
  port_ = ntohs(addr.sin_port);
  thread_ = std::thread([this] { Serve(); });
}

SmtpSink::~SmtpSink() {
  // Must precede the shutdown, so that Serve finds it set when accept returns.
  stopping_ = true;
  // Wakes the blocked accept.
  ::shutdown(listen_fd_, SHUT_RDWR);
  thread_.join();
  ::close(listen_fd_);
  for (const int fd : held_) ::close(fd);
}

void SmtpSink::Serve() {
  while (!stopping_) {
    const int fd = ::accept(listen_fd_, nullptr, nullptr);
    if (fd < 0) continue;
    if (silent_) {
      held_.push_back(fd);
      continue;
    }
    const int one = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    Session(fd);
    ::close(fd);
  }
}

void SmtpSink::Session(int fd) {
  LineReader in(fd);
  if (!SendAll(fd, "220 sink ready\r\n")) return;
  for (std::string line; in.Next(line);) {
    if (StartsWithCommand(line, "QUIT")) {
      SendAll(fd, "221 bye\r\n");
      return;
    }
    if (StartsWithCommand(line, "DATA")) {
      if (!SendAll(fd, "354 go ahead\r\n")) return;
      while (in.Next(line) && line != ".") {
      }
      ++letters_;
    }
    if (!SendAll(fd, "250 ok\r\n")) return;
  }
}

}  // namespace bench
