// Pools pointed at a test database, for the client-layer tests.
#pragma once

#include <memory>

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

}  // namespace platform::mysql
