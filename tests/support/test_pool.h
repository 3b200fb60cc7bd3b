// The service's own connection pool pointed at the private test server.
//
//   tests::TestDatabase db;
//   std::shared_ptr<platform::mysql::Pool> pool = tests::OpenPool(db);
//   auto elsewhere = platform::mysql::Pool::Open(tests::PoolConfig(db.server(), db.name() + "_missing"));
#pragma once

#include <memory>
#include <string>

#include "platform/mysql/pool.h"
#include "tests/support/must.h"
#include "tests/support/test_database.h"

namespace tests {

// PoolConfig gives the settings that reach `database` on `server` ("" for no database).
inline platform::mysql::Config PoolConfig(const ServerInfo& server, std::string database) {
  platform::mysql::Config c;
  c.host = server.host;
  c.port = std::to_string(server.port);
  c.user = server.user;
  c.password = server.password;
  c.database = std::move(database);
  return c;
}

// OpenPool gives a pool over `db`; it fails the test when the settings are refused.
inline std::shared_ptr<platform::mysql::Pool> OpenPool(const TestDatabase& db) {
  return Must(platform::mysql::Pool::Open(PoolConfig(db.server(), db.name())));
}

}  // namespace tests
