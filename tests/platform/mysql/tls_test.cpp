// Database TLS against the private MariaDB server, started with a certificate from a test CA: the login
// goes ahead only over TLS with a certificate that verifies for the host asked for, and otherwise fails
// before the server has seen the password.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "platform/mysql/pool.h"
#include "tests/support/own_server.h"
#include "tests/support/smtp_test_support.h"
#include "tests/support/test_pool.h"

namespace platform::mysql {
namespace {

using lumo::email::testing::TestCa;

// Trusting sets SSL_CERT_FILE, the roots the client verifies against, while it lives.
class Trusting {
 public:
  explicit Trusting(const std::string& ca_file) { ::setenv("SSL_CERT_FILE", ca_file.c_str(), 1); }
  ~Trusting() { ::unsetenv("SSL_CERT_FILE"); }
};

Status PingOnce(Config config) {
  config.tls = true;
  config.connect_timeout = std::chrono::seconds(10);
  auto pool = Pool::Open(std::move(config));
  if (!pool) return Fail(pool.error());
  return (*pool)->Ping(Context::Background());
}

TEST(DatabaseTls, OnlyAVerifiedServerSeesTheLogin) {
  const TestCa ca;
  const TestCa stranger;  // a CA the client does not trust
  // The certificate names the host "localhost" only, so 127.0.0.1 is the wrong name for the same server.
  const auto identity = ca.Issue("db", "DNS:localhost");
  tests::OwnServer server(LUMO_OWN_SERVER_DIR "/tls", "LUMO_TEST_DB_TLS_CERT=" + identity.cert_file +
                                                          " LUMO_TEST_DB_TLS_KEY=" + identity.key_file + " ");
  Config verified = tests::PoolConfig(server.info(), "");
  verified.host = "localhost";

  {
    SCOPED_TRACE("verified certificate and host name");
    const Trusting trust(ca.ca_file());
    Config with_tls = verified;
    with_tls.tls = true;
    auto tls_pool = tests::Must(Pool::Open(with_tls));
    auto cipher = tls_pool->QueryRowContext(Context::Background(), "SHOW STATUS LIKE 'Ssl_cipher'", {});
    std::string name, value;
    ASSERT_TRUE(cipher.Scan(name, value)) << "no TLS session";
    EXPECT_FALSE(value.empty()) << "the connection is not encrypted";
  }

  // Each failing case logs in with a wrong password: had the server judged it, the error would be its
  // "Access denied"; the TLS error instead shows the login stopped before the password was used.
  struct Case {
    const char* name;
    Config config;
    std::string trusted_ca;
    const char* why;
  };
  Config wrong_host = verified;
  wrong_host.host = "127.0.0.1";
  const Case kCases[] = {
      {"wrong host name", wrong_host, ca.ca_file(), "Validation of SSL server certificate failed"},
      {"unknown CA", verified, stranger.ca_file(), "unable to get local issuer certificate"},
      {"server without TLS", tests::PoolConfig(tests::TestServer(), ""), ca.ca_file(),
       "SSL is required, but the server does not support it"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    const Trusting trust(c.trusted_ca);
    Config config = c.config;
    config.password = "not-the-password";
    const Status ping = PingOnce(config);
    ASSERT_FALSE(ping) << "logged in";
    const std::string& message = ping.error().message();
    EXPECT_NE(message.find(c.why), std::string::npos) << message;
    EXPECT_EQ(message.find("Access denied"), std::string::npos) << message;
    EXPECT_EQ(message.find("not-the-password"), std::string::npos) << message;
  }
}

}  // namespace
}  // namespace platform::mysql
