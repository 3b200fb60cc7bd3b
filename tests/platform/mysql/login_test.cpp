// The login as a hostile server sees it: a peer that speaks the first steps of the server protocol and
// asks for the password in clear, directly or by switching method, or offers no TLS where TLS is required.
// Whatever it asks, it never receives the password, and the login fails.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "platform/mysql/pool.h"

namespace platform::mysql {
namespace {

constexpr std::string_view kUser = "lumo_login_user";
constexpr std::string_view kPassword = "s3cret-Pa55word";

// Capabilities of a MariaDB 10 server: protocol 4.1, secure connection, plugin authentication and the
// rest a client expects; kSsl is added when the server offers TLS.
constexpr std::uint32_t kCapabilities = 0x003FA20F;
constexpr std::uint32_t kSsl = 0x0800;

std::string Packet(std::uint8_t seq, const std::string& payload) {
  std::string p;
  p += static_cast<char>(payload.size() & 0xFF);
  p += static_cast<char>((payload.size() >> 8) & 0xFF);
  p += static_cast<char>((payload.size() >> 16) & 0xFF);
  p += static_cast<char>(seq);
  return p + payload;
}

std::string Greeting(std::string_view method, std::uint32_t caps) {
  std::string g;
  g += '\x0a';
  g += std::string("5.5.5-10.11.0-MariaDB") + '\0';
  g += std::string("\x07\x00\x00\x00", 4);           // connection id
  g += "abcdefgh";                                     // challenge, first part
  g += '\0';
  g += static_cast<char>(caps & 0xFF);
  g += static_cast<char>((caps >> 8) & 0xFF);
  g += '\x21';                                         // utf8 collation
  g += std::string("\x02\x00", 2);                     // autocommit
  g += static_cast<char>((caps >> 16) & 0xFF);
  g += static_cast<char>((caps >> 24) & 0xFF);
  g += '\x15';                                         // challenge length, 21
  g += std::string(10, '\0');
  g += std::string("ijklmnopqrst") + '\0';            // challenge, second part
  g += std::string(method) + '\0';
  return Packet(0, g);
}

// FakeServer answers every connection with `greeting` and, once the client has replied, with `after`
// (if any); it keeps all the bytes that clients sent.
class FakeServer {
 public:
  FakeServer(std::string greeting, std::string after) : greeting_(std::move(greeting)), after_(std::move(after)) {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    if (::bind(fd_, reinterpret_cast<sockaddr*>(&addr), len) != 0 || ::listen(fd_, 8) != 0 ||
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
      ADD_FAILURE() << "cannot listen";
    }
    port_ = ntohs(addr.sin_port);
    thread_ = std::thread([this] { Serve(); });
  }
  ~FakeServer() {
    Stop();
    ::close(fd_);
  }

  int port() const { return port_; }

  // Stop ends the server and gives every byte that clients sent it.
  std::string Stop() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
    return received_;
  }

 private:
  bool Readable(int fd, int ms) {
    pollfd p{fd, POLLIN, 0};
    return ::poll(&p, 1, ms) > 0;
  }

  void Serve() {
    while (!stop_) {
      if (!Readable(fd_, 50)) continue;
      const int conn = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
      if (conn < 0) continue;
      (void)!::write(conn, greeting_.data(), greeting_.size());
      bool answered = after_.empty();
      char buf[4096];
      while (!stop_) {
        if (!Readable(conn, 50)) continue;
        const ssize_t n = ::read(conn, buf, sizeof buf);
        if (n <= 0) break;
        received_.append(buf, static_cast<std::size_t>(n));
        if (!answered) {
          (void)!::write(conn, after_.data(), after_.size());
          answered = true;
        }
      }
      ::close(conn);
    }
  }

  std::string greeting_;
  std::string after_;
  int fd_ = -1;
  int port_ = 0;
  std::thread thread_;
  std::atomic<bool> stop_{false};
  std::string received_;
};

TEST(Login, NoPasswordForAServerThatAsksForItInClear) {
  struct Case {
    const char* name;
    std::string greeting;
    std::string after = "";
    bool tls = false;
    const char* why = "couldn't be found in restricted_auth plugin list";  // in the error
  };
  const std::string switch_to_clear = Packet(2, std::string("\xfe") + "mysql_clear_password" + '\0');
  const Case kCases[] = {
      {"greeting asks for the clear-text method", Greeting("mysql_clear_password", kCapabilities)},
      {"greeting asks for the PAM dialog", Greeting("dialog", kCapabilities)},
      {"switch to the clear-text method after the first reply", Greeting("mysql_native_password", kCapabilities),
       switch_to_clear},
      {"no TLS offered where TLS is required", Greeting("mysql_native_password", kCapabilities), "", true,
       "SSL is required, but the server does not support it"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    FakeServer server(c.greeting, c.after);
    Config config;
    config.host = "127.0.0.1";
    config.port = std::to_string(server.port());
    config.user = std::string(kUser);
    config.password = std::string(kPassword);
    config.tls = c.tls;
    config.connect_timeout = std::chrono::seconds(5);
    auto pool = Pool::Open(config);
    ASSERT_TRUE(pool);
    const Status ping = (*pool)->Ping(Context::Background());
    const std::string received = server.Stop();

    ASSERT_FALSE(ping) << "logged in to a fake server";
    EXPECT_NE(ping.error().message().find(c.why), std::string::npos) << ping.error().message();
    EXPECT_EQ(ping.error().message().find(kPassword), std::string::npos) << ping.error().message();
    EXPECT_EQ(received.find(kPassword), std::string::npos) << "the password went out in clear";
    // Where TLS is required nothing, not even the user name, goes out unencrypted.
    if (c.tls) {
      EXPECT_EQ(received.find(kUser), std::string::npos) << "the login went out unencrypted";
    }
  }
}

}  // namespace
}  // namespace platform::mysql
