// A scripted peer of the MySQL/MariaDB wire protocol, for tests of the client's login: it greets each
// connection with a handshake of the test's making, answers the client's packets from a script, optionally
// over TLS, and keeps what the client sent.
//
//   tests::ScriptedMysqlPeer peer(tests::Greeting("caching_sha2_password", tests::kCapabilities),
//                                 {tests::Packet(2, tests::kPerformFullAuth)});
//   ... connect to 127.0.0.1:peer.port() ...
//   std::vector<std::string> sent = tests::Payloads(peer.Stop());
#pragma once

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <openssl/ssl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "tests/support/smtp_test_support.h"

namespace tests {

// Capabilities of a MariaDB 10 server: protocol 4.1, secure connection, plugin authentication and the
// rest a client expects; kSsl is added when the server offers TLS.
inline constexpr std::uint32_t kCapabilities = 0x003FA20F;
inline constexpr std::uint32_t kSsl = 0x0800;

// Packet frames `payload` as packet number `seq`.
inline std::string Packet(std::uint8_t seq, const std::string& payload) {
  std::string p;
  p += static_cast<char>(payload.size() & 0xFF);
  p += static_cast<char>((payload.size() >> 8) & 0xFF);
  p += static_cast<char>((payload.size() >> 16) & 0xFF);
  p += static_cast<char>(seq);
  return p + payload;
}

// Greeting is a server's handshake asking for login `method`, with the challenge kNonce.
inline std::string Greeting(std::string_view method, std::uint32_t caps) {
  std::string g;
  g += '\x0a';
  g += std::string("5.5.5-10.11.0-MariaDB") + '\0';
  g += std::string("\x07\x00\x00\x00", 4);  // connection id
  g += "abcdefgh";                          // challenge, first part
  g += '\0';
  g += static_cast<char>(caps & 0xFF);
  g += static_cast<char>((caps >> 8) & 0xFF);
  g += '\x21';                      // utf8 collation
  g += std::string("\x02\x00", 2);  // autocommit
  g += static_cast<char>((caps >> 16) & 0xFF);
  g += static_cast<char>((caps >> 24) & 0xFF);
  g += '\x15';  // challenge length, 21
  g += std::string(10, '\0');
  g += std::string("ijklmnopqrst") + '\0';  // challenge, second part
  g += std::string(method) + '\0';
  return Packet(0, g);
}

// ScriptedMysqlPeer answers every connection with `greeting`, then each thing the client sends with the next of
// `replies` while they last; it keeps all the bytes that clients sent. With `tls` it takes the client's
// request for TLS first and goes on over TLS with that identity (its greeting should offer kSsl), keeping
// what the client sends inside the session.
class ScriptedMysqlPeer {
 public:
  ScriptedMysqlPeer(std::string greeting, std::vector<std::string> replies,
                    std::optional<lumo::email::testing::TlsIdentity> tls = std::nullopt)
      : greeting_(std::move(greeting)), replies_(std::move(replies)) {
    if (tls) {
      tls_.reset(SSL_CTX_new(TLS_server_method()));
      if (SSL_CTX_use_certificate_chain_file(tls_.get(), tls->cert_file.c_str()) != 1 ||
          SSL_CTX_use_PrivateKey_file(tls_.get(), tls->key_file.c_str(), SSL_FILETYPE_PEM) != 1) {
        ADD_FAILURE() << "cannot load the server's certificate";
      }
    }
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
  ~ScriptedMysqlPeer() {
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
      std::unique_ptr<SSL, decltype(&SSL_free)> ssl(nullptr, &SSL_free);
      if (tls_) {
        char request[4 + 32];  // the client's request for TLS: a packet of 32 bytes
        if (::recv(conn, request, sizeof request, MSG_WAITALL) != sizeof request) {
          ::close(conn);
          continue;
        }
        received_.append(request, sizeof request);
        ssl.reset(SSL_new(tls_.get()));
        SSL_set_fd(ssl.get(), conn);
        if (SSL_accept(ssl.get()) != 1) {
          ::close(conn);
          continue;
        }
      }
      auto read = [&](char* buf, int size) {
        return ssl ? SSL_read(ssl.get(), buf, size) : static_cast<int>(::read(conn, buf, size));
      };
      auto write = [&](const std::string& bytes) {
        if (ssl) return (void)SSL_write(ssl.get(), bytes.data(), static_cast<int>(bytes.size()));
        (void)!::write(conn, bytes.data(), bytes.size());
      };
      std::size_t next_reply = 0;
      char buf[4096];
      while (!stop_) {
        if (!(ssl && SSL_pending(ssl.get()) > 0) && !Readable(conn, 50)) continue;
        const int n = read(buf, sizeof buf);
        if (n <= 0) break;
        received_.append(buf, static_cast<std::size_t>(n));
        if (next_reply < replies_.size()) write(replies_[next_reply++]);
      }
      ssl.reset();
      ::close(conn);
    }
  }

  std::string greeting_;
  std::vector<std::string> replies_;
  std::unique_ptr<SSL_CTX, decltype(&SSL_CTX_free)> tls_{nullptr, &SSL_CTX_free};
  int fd_ = -1;
  int port_ = 0;
  std::thread thread_;
  std::atomic<bool> stop_{false};
  std::string received_;
};

inline constexpr std::string_view kNonce = "abcdefghijklmnopqrst";  // the challenge of Greeting
inline const std::string kOk("\x00\x00\x00\x02\x00\x00\x00", 7);
// The server's words in a caching_sha2_password login.
inline const std::string kFastAuthSuccess = "\x01\x03";
inline const std::string kPerformFullAuth = "\x01\x04";

// Payloads splits what a client sent into the payloads of its packets.
inline std::vector<std::string> Payloads(std::string_view bytes) {
  std::vector<std::string> payloads;
  while (bytes.size() >= 4) {
    const std::size_t size = static_cast<unsigned char>(bytes[0]) | static_cast<unsigned char>(bytes[1]) << 8 |
                             static_cast<unsigned char>(bytes[2]) << 16;
    payloads.emplace_back(bytes.substr(4, size));
    bytes.remove_prefix(std::min(bytes.size(), 4 + size));
  }
  return payloads;
}

}  // namespace tests
