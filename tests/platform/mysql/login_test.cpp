// The login as a hostile server sees it: a peer that speaks the first steps of the server protocol and
// asks for the password in clear, directly or by switching method, or offers no TLS where TLS is required.
// Whatever it asks, it never receives the password, and the login fails. A peer that speaks
// caching_sha2_password (MySQL 8's default) gets a proof on the fast path, and on the full path the password
// only encrypted with the key pinned for it.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rsa.h>
#include <openssl/sha.h>
#include <openssl/ssl.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "platform/mysql/pool.h"
#include "tests/support/smtp_test_support.h"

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

// FakeServer answers every connection with `greeting`, then each thing the client sends with the next of
// `replies` while they last; it keeps all the bytes that clients sent. With `tls` it takes the client's
// request for TLS first and goes on over TLS with that identity (its greeting should offer kSsl), keeping
// what the client sends inside the session.
class FakeServer {
 public:
  FakeServer(std::string greeting, std::vector<std::string> replies,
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

Config LoginConfig(int port) {
  Config config;
  config.host = "127.0.0.1";
  config.port = std::to_string(port);
  config.user = std::string(kUser);
  config.password = std::string(kPassword);
  config.connect_timeout = std::chrono::seconds(5);
  return config;
}

TEST(Login, NoPasswordForAServerThatAsksForItInClear) {
  struct Case {
    const char* name;
    std::string greeting;
    std::vector<std::string> replies = {};
    bool tls = false;
    const char* why = "couldn't be found in restricted_auth plugin list";  // in the error
  };
  const std::string switch_to_clear = Packet(2, std::string("\xfe") + "mysql_clear_password" + '\0');
  const Case kCases[] = {
      {"greeting asks for the clear-text method", Greeting("mysql_clear_password", kCapabilities)},
      {"greeting asks for the PAM dialog", Greeting("dialog", kCapabilities)},
      {"switch to the clear-text method after the first reply", Greeting("mysql_native_password", kCapabilities),
       {switch_to_clear}},
      {"no TLS offered where TLS is required", Greeting("mysql_native_password", kCapabilities), {}, true,
       "SSL is required, but the server does not support it"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    FakeServer server(c.greeting, c.replies);
    Config config = LoginConfig(server.port());
    config.tls = c.tls;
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

// ---- caching_sha2_password ----

constexpr std::string_view kNonce = "abcdefghijklmnopqrst";  // the challenge of Greeting
const std::string kOk("\x00\x00\x00\x02\x00\x00\x00", 7);
const std::string kFastAuthSuccess = "\x01\x03";
const std::string kPerformFullAuth = "\x01\x04";

// Payloads splits what a client sent into the payloads of its packets.
std::vector<std::string> Payloads(std::string_view bytes) {
  std::vector<std::string> payloads;
  while (bytes.size() >= 4) {
    const std::size_t size = static_cast<unsigned char>(bytes[0]) | static_cast<unsigned char>(bytes[1]) << 8 |
                             static_cast<unsigned char>(bytes[2]) << 16;
    payloads.emplace_back(bytes.substr(4, size));
    bytes.remove_prefix(std::min(bytes.size(), 4 + size));
  }
  return payloads;
}

std::string Sha256(std::string_view data) {
  unsigned char digest[SHA256_DIGEST_LENGTH];
  SHA256(reinterpret_cast<const unsigned char*>(data.data()), data.size(), digest);
  return std::string(reinterpret_cast<const char*>(digest), sizeof digest);
}

// ProvesPassword checks the answer of a handshake response as the server does, knowing only
// SHA256(SHA256(password)).
bool ProvesPassword(std::string_view handshake_response, std::string_view password) {
  const std::size_t user_end = handshake_response.find(std::string(kUser) + '\0');
  if (user_end == std::string_view::npos) return false;
  const std::size_t at = user_end + kUser.size() + 1;
  std::string proof(handshake_response.substr(at + 1, static_cast<unsigned char>(handshake_response[at])));
  const std::string stored = Sha256(Sha256(password));
  const std::string mask = Sha256(stored + std::string(kNonce));
  if (proof.size() != mask.size()) return false;
  for (std::size_t i = 0; i < proof.size(); ++i) proof[i] = static_cast<char>(proof[i] ^ mask[i]);
  return Sha256(proof) == stored;
}

Status PingThrough(const Config& config) {
  auto pool = Pool::Open(config);
  if (!pool) return Fail(pool.error());
  return (*pool)->Ping(Context::Background());
}

TEST(Login, CachingSha2FastPathSendsAProofOnly) {
  FakeServer server(Greeting("caching_sha2_password", kCapabilities),
                    {Packet(2, kFastAuthSuccess) + Packet(3, kOk), Packet(1, kOk)});
  const Status ping = PingThrough(LoginConfig(server.port()));
  const std::string received = server.Stop();

  ASSERT_TRUE(ping) << ping.error().message();
  const std::vector<std::string> sent = Payloads(received);
  ASSERT_FALSE(sent.empty());
  EXPECT_TRUE(ProvesPassword(sent[0], kPassword)) << "the answer does not prove the password";
  EXPECT_EQ(received.find(kPassword), std::string::npos) << "the password went out in clear";
}

TEST(Login, CachingSha2FullPathWithoutTlsOrPinnedKeyFailsBeforeAnythingIsSent) {
  FakeServer server(Greeting("caching_sha2_password", kCapabilities), {Packet(2, kPerformFullAuth)});
  const Status ping = PingThrough(LoginConfig(server.port()));
  const std::string received = server.Stop();

  ASSERT_FALSE(ping) << "logged in without sending the password";
  EXPECT_TRUE(Is(ping.error(), ErrFullLoginUnprotected())) << ping.error().message();
  // The handshake response is all the client sent: neither the password nor a request for the server's key.
  EXPECT_EQ(Payloads(received).size(), 1u);
  EXPECT_EQ(received.find(kPassword), std::string::npos) << "the password went out in clear";
}

TEST(Login, CachingSha2FullPathSendsThePasswordOverVerifiedTls) {
  const lumo::email::testing::TestCa ca;
  ::setenv("SSL_CERT_FILE", ca.ca_file().c_str(), 1);
  FakeServer server(Greeting("caching_sha2_password", kCapabilities | kSsl),
                    {Packet(3, kPerformFullAuth), Packet(5, kOk), Packet(1, kOk)},
                    ca.Issue("peer", "DNS:localhost,IP:127.0.0.1"));
  Config config = LoginConfig(server.port());
  config.tls = true;
  const Status ping = PingThrough(config);
  const std::string received = server.Stop();
  ::unsetenv("SSL_CERT_FILE");

  ASSERT_TRUE(ping) << ping.error().message();
  const std::vector<std::string> sent = Payloads(received);
  ASSERT_GE(sent.size(), 3u);  // the request for TLS, the handshake response, the password
  EXPECT_TRUE(ProvesPassword(sent[1], kPassword));
  EXPECT_EQ(sent[2], std::string(kPassword) + '\0') << "inside the verified session the password goes as it is";
}

// A temporary directory with an RSA key pair, its public half in PEM form.
class PinnedKey {
 public:
  PinnedKey() {
    char tmpl[] = "/tmp/lumo-key-XXXXXX";
    dir_ = ::mkdtemp(tmpl);
    key_.reset(EVP_RSA_gen(2048));
    std::unique_ptr<FILE, decltype(&std::fclose)> file(std::fopen(public_file().c_str(), "w"), &std::fclose);
    PEM_write_PUBKEY(file.get(), key_.get());
  }
  ~PinnedKey() { std::filesystem::remove_all(dir_); }

  std::string public_file() const { return (dir_ / "server.pub").string(); }
  std::filesystem::path dir() const { return dir_; }

  std::string Decrypt(std::string_view sealed) const {
    std::unique_ptr<EVP_PKEY_CTX, decltype(&EVP_PKEY_CTX_free)> ctx(EVP_PKEY_CTX_new(key_.get(), nullptr),
                                                                     &EVP_PKEY_CTX_free);
    EVP_PKEY_decrypt_init(ctx.get());
    EVP_PKEY_CTX_set_rsa_padding(ctx.get(), RSA_PKCS1_OAEP_PADDING);
    std::string plain(sealed.size(), '\0');
    std::size_t size = plain.size();
    if (EVP_PKEY_decrypt(ctx.get(), reinterpret_cast<unsigned char*>(plain.data()), &size,
                         reinterpret_cast<const unsigned char*>(sealed.data()), sealed.size()) <= 0) {
      return "<does not decrypt>";
    }
    plain.resize(size);
    return plain;
  }

 private:
  std::filesystem::path dir_;
  std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> key_{nullptr, &EVP_PKEY_free};
};

TEST(Login, CachingSha2FullPathSealsThePasswordWithThePinnedKey) {
  const PinnedKey key;
  FakeServer server(Greeting("caching_sha2_password", kCapabilities),
                    {Packet(2, kPerformFullAuth), Packet(4, kOk), Packet(1, kOk)});
  Config config = LoginConfig(server.port());
  config.server_public_key = key.public_file();
  const Status ping = PingThrough(config);
  const std::string received = server.Stop();

  ASSERT_TRUE(ping) << ping.error().message();
  const std::vector<std::string> sent = Payloads(received);
  ASSERT_GE(sent.size(), 2u);
  // The password, NUL-terminated and mixed with the challenge, so a recorded answer fits no other login.
  std::string password = key.Decrypt(sent[1]);
  for (std::size_t i = 0; i < password.size(); ++i) {
    password[i] = static_cast<char>(password[i] ^ kNonce[i % kNonce.size()]);
  }
  EXPECT_EQ(password, std::string(kPassword) + '\0');
  EXPECT_EQ(received.find(kPassword), std::string::npos) << "the password went out in clear";
}

TEST(Login, APinnedKeyThatIsNoRsaPublicKeyFailsAtOpen) {
  const PinnedKey key;
  const std::string not_a_key = (key.dir() / "not-a-key.pem").string();
  std::ofstream(not_a_key) << "-----BEGIN PUBLIC KEY-----\nnonsense\n-----END PUBLIC KEY-----\n";
  for (const std::string& path : {not_a_key, (key.dir() / "missing.pem").string()}) {
    Config config = LoginConfig(3306);
    config.server_public_key = path;
    auto pool = Pool::Open(config);
    ASSERT_FALSE(pool) << path;
    EXPECT_NE(pool.error().message().find(path), std::string::npos) << pool.error().message();
  }
}

}  // namespace
}  // namespace platform::mysql
