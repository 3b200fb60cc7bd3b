// Pools pointed at a test database, for the client-layer tests.
#pragma once

#include <cstdlib>
#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "platform/mysql/pool.h"
#include "tests/support/test_database.h"

namespace platform::mysql {

inline Config ConfigFor(const tests::ServerInfo& server, const std::string& database) {
  Config c;
  c.host = server.host;
  c.port = std::to_string(server.port);
  c.user = server.user;
  c.password = server.password;
  c.database = database;
  return c;
}

inline std::shared_ptr<Pool> OpenPool(const tests::TestDatabase& db) {
  auto pool = Pool::Open(ConfigFor(db.server(), db.name()));
  EXPECT_TRUE(pool.has_value());
  return *pool;
}

// OwnServer is a MariaDB server of a test's own under `dir`, for tests that restart it or change its
// global settings, which would disturb every other test on the shared one. Stopped when destroyed. Tests
// may run at once, so each needs a directory of its own.
class OwnServer {
 public:
  explicit OwnServer(std::string dir) : dir_(std::move(dir)) {
    Start("");
    const std::string env = tests::ReadFile(dir_ + "/server.env");
    for (std::size_t pos = 0; pos < env.size();) {
      const auto nl = env.find('\n', pos);
      const std::string line = env.substr(pos, nl - pos);
      pos = nl == std::string::npos ? env.size() : nl + 1;
      const auto eq = line.find('=');
      if (eq == std::string::npos) continue;
      const std::string key = line.substr(0, eq), value = line.substr(eq + 1);
      if (key == "host") info_.host = value;
      if (key == "port") info_.port = static_cast<unsigned>(std::stoul(value));
      if (key == "user") info_.user = value;
      if (key == "password") info_.password = value;
    }
  }
  ~OwnServer() { Stop(); }

  const tests::ServerInfo& info() const { return info_; }
  // Restart stops the server and starts it again on the same port.
  void Restart() {
    Stop();
    Start("LUMO_TEST_DB_PORT=" + std::to_string(info_.port) + " ");
  }

 private:
  void Start(const std::string& env) {
    ASSERT_EQ(std::system((env + script_ + " start " + dir_ + " >/dev/null").c_str()), 0);
  }
  void Stop() { (void)std::system((script_ + " stop " + dir_ + " >/dev/null").c_str()); }

  const std::string script_ = tests::SourcePath("tests/support/mariadb_server");
  std::string dir_;
  tests::ServerInfo info_;
};

}  // namespace platform::mysql
