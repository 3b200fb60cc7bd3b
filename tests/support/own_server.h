// A MariaDB server of a test's own, for tests that restart it or change its global settings, which would
// disturb every other test on the shared one.
//
//   tests::OwnServer server(LUMO_OWN_SERVER_DIR "/restart");
//   auto pool = tests::Must(platform::mysql::Pool::Open(tests::PoolConfig(server.info(), "")));
//   server.Restart();
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <utility>

#include "tests/support/test_database.h"

namespace tests {

// OwnServer starts a server under `dir` and stops it when destroyed. Tests may run at once, so each needs
// a directory of its own. `env` ("NAME=value " pairs) goes before the start script, e.g. its TLS settings.
class OwnServer {
 public:
  explicit OwnServer(std::string dir, std::string env = "") : dir_(std::move(dir)), env_(std::move(env)) {
    Start("");
    info_ = ReadServerInfo(dir_ + "/server.env");
  }
  ~OwnServer() { Stop(); }
  OwnServer(const OwnServer&) = delete;
  OwnServer& operator=(const OwnServer&) = delete;

  const ServerInfo& info() const { return info_; }
  // Restart stops the server and starts it again on the same port.
  void Restart() {
    Stop();
    StartAgain();
  }
  void Stop() { (void)std::system((script_ + " stop " + dir_ + " >/dev/null").c_str()); }
  // StartAgain starts a stopped server on the port it had.
  void StartAgain() { Start("LUMO_TEST_DB_PORT=" + std::to_string(info_.port) + " "); }

 private:
  void Start(const std::string& env) {
    ASSERT_EQ(std::system((env_ + env + script_ + " start " + dir_ + " >/dev/null").c_str()), 0);
  }

  const std::string script_ = SourcePath("tests/support/mariadb_server");
  std::string dir_;
  std::string env_;
  ServerInfo info_;
};

}  // namespace tests
