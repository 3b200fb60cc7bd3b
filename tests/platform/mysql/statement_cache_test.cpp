// Statements kept prepared on each pooled connection, against the real server: how often the server is
// asked to prepare, and that answers stay right when the server changes under the kept statements.
#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "platform/mysql/pool.h"
#include "tests/support/own_server.h"
#include "tests/support/test_pool.h"

namespace platform::mysql {
namespace {

using namespace std::chrono_literals;
using tests::TestDatabase;

const Context kBackground = Context::Background();

std::shared_ptr<Pool> OneConnectionPool(const tests::ServerInfo& server, const std::string& database) {
  Config c = tests::PoolConfig(server, database);
  c.max_open = 1;
  c.max_idle = 1;
  return tests::Must(Pool::Open(c));
}

// The server's count of prepare requests on the pool's one connection (this lookup included, the first
// time it runs there).
std::int64_t Prepares(Pool& pool) {
  std::string name, value;
  auto s = pool.QueryRowContext(kBackground, "SHOW SESSION STATUS LIKE 'Com_stmt_prepare'", {}).Scan(name, value);
  EXPECT_TRUE(s) << s.error().message();
  return std::stoll(value);
}

std::int64_t Sum(Pool& pool, std::int64_t a) {
  std::int64_t v = -1;
  auto s = pool.QueryRowContext(kBackground, "SELECT ? + 1", Args(a)).Scan(v);
  EXPECT_TRUE(s) << s.error().message();
  return v;
}

std::vector<std::string> Columns(Pool& pool, const std::string& sql) {
  auto rows = pool.QueryContext(kBackground, sql, {});
  EXPECT_TRUE(rows) << rows.error().message();
  return rows ? rows->ColumnNames() : std::vector<std::string>{};
}

TEST(StatementCache, AStatementRunAgainIsPreparedOnce) {
  TestDatabase db("");
  db.Exec(
      "CREATE TABLE t (id INT PRIMARY KEY, name VARCHAR(20) NOT NULL); "
      "INSERT INTO t VALUES (1, 'one'), (2, 'two'), (3, 'three')");
  auto pool = OneConnectionPool(db.server(), db.name());
  for (int i = 0; i < 3; ++i) EXPECT_EQ(Sum(*pool, i), i + 1);
  EXPECT_EQ(Prepares(*pool), 2);

  // A single-row read leaves rows unread; the kept statement is drained and serves the next call.
  for (int i = 0; i < 3; ++i) {
    std::string name;
    ASSERT_TRUE(pool->QueryRowContext(kBackground, "SELECT name FROM t ORDER BY id", {}).Scan(name));
    EXPECT_EQ(name, "one");
  }
  // A transaction runs on a pooled connection and uses what it keeps.
  auto tx = pool->Begin(kBackground);
  ASSERT_TRUE(tx);
  std::int64_t v = 0;
  ASSERT_TRUE((*tx)->QueryRowContext(kBackground, "SELECT ? + 1", Args(std::int64_t{9})).Scan(v));
  EXPECT_EQ(v, 10);
  ASSERT_TRUE((*tx)->Commit());

  EXPECT_EQ(Sum(*pool, 41), 42);
  EXPECT_EQ(Prepares(*pool), 3);  // the two above and the single-row read
}

TEST(StatementCache, ATableAlteredBetweenCallsStillAnswersRight) {
  TestDatabase db("");
  db.Exec("CREATE TABLE t (id INT PRIMARY KEY, name VARCHAR(20) NOT NULL); INSERT INTO t VALUES (1, '12')");
  auto pool = OneConnectionPool(db.server(), db.name());
  EXPECT_EQ(Columns(*pool, "SELECT * FROM t"), (std::vector<std::string>{"id", "name"}));

  db.Exec("ALTER TABLE t ADD COLUMN note VARCHAR(20) NOT NULL DEFAULT 'n', MODIFY name INT NOT NULL DEFAULT 7");
  EXPECT_EQ(Columns(*pool, "SELECT * FROM t"), (std::vector<std::string>{"id", "name", "note"}));
  std::int32_t id = 0, name = 0;
  std::string note;
  auto s = pool->QueryRowContext(kBackground, "SELECT * FROM t", {}).Scan(id, name, note);
  ASSERT_TRUE(s) << s.error().message();
  EXPECT_EQ(name, 12);  // now an integer
  EXPECT_EQ(note, "n");

  db.Exec("DROP TABLE t; CREATE TABLE t (only_one INT)");
  EXPECT_EQ(Columns(*pool, "SELECT * FROM t"), (std::vector<std::string>{"only_one"}));
  db.Exec("DROP TABLE t");
  auto gone = pool->QueryContext(kBackground, "SELECT * FROM t", {});
  ASSERT_FALSE(gone);
  EXPECT_NE(gone.error().message().find("doesn't exist"), std::string::npos) << gone.error().message();
}

TEST(StatementCache, AConnectionKilledWhileIdleComesBackEmpty) {
  TestDatabase db("");
  auto pool = OneConnectionPool(db.server(), db.name());
  std::int64_t before = 0;
  ASSERT_TRUE(pool->QueryRowContext(kBackground, "SELECT CONNECTION_ID()", {}).Scan(before));
  EXPECT_EQ(Sum(*pool, 1), 2);
  EXPECT_EQ(Prepares(*pool), 3);

  db.Exec("KILL CONNECTION " + std::to_string(before));
  const std::string gone = "SELECT COUNT(*) FROM information_schema.PROCESSLIST WHERE ID = " + std::to_string(before);
  for (int i = 0; i < 100 && db.Scalar(gone) != "0"; ++i) std::this_thread::sleep_for(20ms);

  // Nothing of the old connection's statements is used, and the caller sees no error.
  EXPECT_EQ(Sum(*pool, 2), 3);
  std::int64_t after = 0;
  ASSERT_TRUE(pool->QueryRowContext(kBackground, "SELECT CONNECTION_ID()", {}).Scan(after));
  EXPECT_NE(after, before);
  EXPECT_EQ(Prepares(*pool), 3);
}

TEST(StatementCache, AServerLimitOnPreparedStatementsStillServesEveryCall) {
  tests::OwnServer server(LUMO_OWN_SERVER_DIR "/prepared-limit");
  auto admin = tests::Must(Pool::Open(tests::PoolConfig(server.info(), "")));
  ASSERT_TRUE(admin->ExecContext(kBackground, "SET GLOBAL max_prepared_stmt_count = 2", {}));
  admin.reset();  // its kept statement gives its room back

  auto pool = OneConnectionPool(server.info(), "");
  for (int round = 0; round < 3; ++round) {
    for (int n = 1; n <= 5; ++n) {
      std::int64_t v = 0;
      const std::string sql = "SELECT ? * " + std::to_string(n);
      auto s = pool->QueryRowContext(kBackground, sql, Args(std::int64_t{round})).Scan(v);
      ASSERT_TRUE(s) << sql << ": " << s.error().message();
      EXPECT_EQ(v, round * n);
    }
  }
  std::string name, count;
  ASSERT_TRUE(
      pool->QueryRowContext(kBackground, "SHOW GLOBAL STATUS LIKE 'Prepared_stmt_count'", {}).Scan(name, count));
  EXPECT_LE(std::stoi(count), 2);
}

}  // namespace
}  // namespace platform::mysql
