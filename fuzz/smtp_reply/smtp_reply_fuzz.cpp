// smtp_reply: the mail client against a server that answers with arbitrary bytes. The input is all the
// server ever sends on a loopback connection (then it closes), so replies, multi-line replies, the EHLO
// extension list, AUTH challenges and STARTTLS are read from it in whatever order the dialogue asks for
// them. The first byte chooses whether the client logs in. Errors are expected; crashes, sanitizer
// reports and hangs are the findings.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <thread>

#include "lumo/email/smtp_session.h"
#include "platform/base/context.h"
#include "platform/net/conn.h"

namespace {

constexpr std::string_view kMessage = "From: a@example.com\r\nTo: b@example.com\r\nSubject: s\r\n\r\nbody\r\n.\r\n";

// Server is one listening loopback socket, kept for the whole run.
class Server {
 public:
  Server() {
    fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    if (fd_ < 0 || ::bind(fd_, reinterpret_cast<sockaddr*>(&addr), len) != 0 || ::listen(fd_, 8) != 0 ||
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
      std::abort();
    }
    port_ = ntohs(addr.sin_port);
  }
  int port() const { return port_; }

  // Answer accepts one connection, sends `bytes`, ends its sending side and reads until the client closes.
  void Answer(std::string_view bytes) const {
    const int conn = ::accept(fd_, nullptr, nullptr);
    if (conn < 0) return;
    for (std::size_t sent = 0; sent < bytes.size();) {
      const ssize_t n = ::send(conn, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
      if (n <= 0) break;
      sent += static_cast<std::size_t>(n);
    }
    ::shutdown(conn, SHUT_WR);
    char sink[4096];
    while (::recv(conn, sink, sizeof sink, 0) > 0) {
    }
    ::close(conn);
  }

 private:
  int fd_ = -1;
  int port_ = 0;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const Server server;
  static const auto tls = platform::net::TlsClientConfig::Load();
  if (size < 1) return 0;
  const std::string_view replies(reinterpret_cast<const char*>(data) + 1, size - 1);

  lumo::email::SmtpSettings settings;
  settings.SMTPHost = "127.0.0.1";
  settings.SMTPPort = server.port();
  settings.FromAddress = "a@example.com";
  if (data[0] & 1) {
    settings.Username = "user";
    settings.Password = "secret";
  }
  const lumo::email::SmtpTimeouts timeouts{std::chrono::seconds(5), std::chrono::seconds(5), std::chrono::seconds(5)};

  std::thread peer([&] { server.Answer(replies); });
  (void)lumo::email::SendMail(platform::Context::Background(), settings, timeouts, *tls,
                              {"b@example.com", "c@example.com"}, kMessage);
  peer.join();
  return 0;
}
