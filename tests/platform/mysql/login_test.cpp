// The login as a hostile server sees it: a peer that speaks the first steps of the server protocol and
// asks for the password in clear, directly or by switching method, or offers no TLS where TLS is required.
// Whatever it asks, it never receives the password, and the login fails. A peer that speaks
// caching_sha2_password (MySQL 8's default) gets a proof on the fast path, and on the full path the password
// only inside verified TLS or encrypted with the key pinned for it.
#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rsa.h>
#include <openssl/sha.h>
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "platform/mysql/pool.h"
#include "tests/support/mysql_peer.h"
#include "tests/support/smtp_test_support.h"

namespace platform::mysql {
namespace {

using tests::Greeting;
using tests::kCapabilities;
using tests::kFastAuthSuccess;
using tests::kNonce;
using tests::kOk;
using tests::kPerformFullAuth;
using tests::kSsl;
using tests::Packet;
using tests::Payloads;
using tests::ScriptedMysqlPeer;

constexpr std::string_view kUser = "lumo_login_user";
constexpr std::string_view kPassword = "s3cret-Pa55word";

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
      {"switch to the clear-text method after the first reply",
       Greeting("mysql_native_password", kCapabilities),
       {switch_to_clear}},
      {"no TLS offered where TLS is required",
       Greeting("mysql_native_password", kCapabilities),
       {},
       true,
       "SSL is required, but the server does not support it"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    ScriptedMysqlPeer server(c.greeting, c.replies);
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
  ScriptedMysqlPeer server(Greeting("caching_sha2_password", kCapabilities),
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
  ScriptedMysqlPeer server(Greeting("caching_sha2_password", kCapabilities), {Packet(2, kPerformFullAuth)});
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
  ScriptedMysqlPeer server(Greeting("caching_sha2_password", kCapabilities | kSsl),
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
  ScriptedMysqlPeer server(Greeting("caching_sha2_password", kCapabilities),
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
