/*
 * Drives a connection pool against a real MySQL-compatible server, from opening and login through
 * statements, transactions and held sessions to recovery from lost connections. Tests that need a
 * server create a scratch database or start a server, open a pool on it, and judge the outcome by
 * returned values, error kinds and the pool's idle and open counts. Connections come back to the
 * pool when a result, row set or session is finished with, so several tests keep one of these
 * alive on purpose to control which connection is in use. Where server state matters, it is
 * changed or read through the database helper rather than through the pool under test.
 */
#include "platform/mysql/pool.h"

#include <gtest/gtest.h>

#include <thread>

#include "tests/support/own_server.h"
#include "tests/support/test_pool.h"

namespace platform::mysql {
namespace {

using namespace std::chrono_literals;
using tests::TestDatabase;

const Context kBackground = Context::Background();

TEST(Pool, OpenChecksThePortButDoesNotConnect) {
  Config c;
  // The letter o in place of a zero makes this no number, and the error must quote the text as it
  // was given.
  c.port = "33o6";
  auto bad = Pool::Open(c);
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().message(), "invalid port \"33o6\": want a number from 1 to 65535");

  c.port = "1";  // nothing listens there, but Open does not try
  auto pool = Pool::Open(c);
  ASSERT_TRUE(pool);
  EXPECT_FALSE((*pool)->Ping(kBackground));
}

TEST(Pool, LoginFailureIsReportedWithoutThePassword) {
  TestDatabase db("");
  Config c = tests::PoolConfig(db.server(), db.name());
  // A distinctive wrong password, so that finding it anywhere in the error text can only mean that
  // it leaked.
  c.password = "not-the-secret-password";
  auto pool = tests::Must(Pool::Open(c));
  auto ping = pool->Ping(kBackground);
  ASSERT_FALSE(ping);
  EXPECT_NE(ping.error().message().find("Access denied"), std::string::npos) << ping.error().message();
  EXPECT_EQ(ping.error().message().find("not-the-secret-password"), std::string::npos);
}

TEST(Pool, ExecQueryAndNoRows) {
  TestDatabase db("");
  db.Exec("CREATE TABLE t (id INT AUTO_INCREMENT PRIMARY KEY, name VARCHAR(40) NOT NULL)");
  auto pool = tests::OpenPool(db);

  auto inserted = pool->ExecContext(kBackground, "INSERT INTO t (name) VALUES (?), (?)", Args("a", "b"));
  ASSERT_TRUE(inserted) << inserted.error().message();
  EXPECT_EQ(inserted->RowsAffected(), 2);
  // For an insert of several rows MySQL reports the first generated id, so two rows give 1 here,
  // not 2.
  EXPECT_EQ(inserted->LastInsertId(), 1);

  auto rows = pool->QueryContext(kBackground, "SELECT id, name FROM t ORDER BY id DESC", {});
  ASSERT_TRUE(rows);
  std::vector<std::string> names;
  while (rows->Next()) {
    std::int32_t id = 0;
    std::string name;
    ASSERT_TRUE(rows->Scan(id, name));
    names.push_back(name);
  }
  // Checked after the loop because Next returning false ends it without saying whether the rows
  // ran out or reading failed.
  EXPECT_TRUE(rows->Err());
  EXPECT_EQ(names, (std::vector<std::string>{"b", "a"}));

  std::string name;
  auto missing = pool->QueryRowContext(kBackground, "SELECT name FROM t WHERE id = ?", Args(99)).Scan(name);
  ASSERT_FALSE(missing);
  EXPECT_TRUE(Is(missing.error(), kErrNoRows));

  auto bad = pool->ExecContext(kBackground, "INSERT INTO nowhere VALUES (1)", {});
  ASSERT_FALSE(bad);
  // rfind with position 0 matches only at the start, so this is a prefix test: server error
  // number, SQLSTATE, then the server's text.
  EXPECT_EQ(bad.error().message().rfind("Error 1146 (42S02): Table", 0), 0u) << bad.error().message();
}

TEST(Pool, ValuesAreBoundNeverSpliced) {
  TestDatabase db("");
  db.Exec("CREATE TABLE t (name VARCHAR(80) NOT NULL)");
  auto pool = tests::OpenPool(db);
  // Spliced into the statement, the quote and parenthesis would close the VALUES list and the rest
  // would drop the table. Reading the same text back shows that the table survived and the value
  // arrived unchanged.
  const std::string hostile = "x'); DROP TABLE t; --";
  ASSERT_TRUE(pool->ExecContext(kBackground, "INSERT INTO t (name) VALUES (?)", Args(hostile)));
  std::string back;
  ASSERT_TRUE(pool->QueryRowContext(kBackground, "SELECT name FROM t", {}).Scan(back));
  EXPECT_EQ(back, hostile);
}

TEST(Pool, TextColumnsOfSuccessiveRowsKeepTheirOwnValues) {
  TestDatabase db("");
  db.Exec("CREATE TABLE t (id INT PRIMARY KEY, note TEXT NULL)");
  auto pool = tests::OpenPool(db);
  // Short after long, NULL between texts, and texts longer than the column's first read.
  const std::vector<NullString> notes = {{"a fairly long first note", true}, {"b", true}, {"", false},
                                         {std::string(5000, 'c'), true},     {"d", true}, {"", true}};
  // The index becomes the id, so ORDER BY id returns the rows in the order of the list and the two
  // vectors can be compared whole.
  for (std::size_t i = 0; i < notes.size(); ++i) {
    ASSERT_TRUE(pool->ExecContext(kBackground, "INSERT INTO t (id, note) VALUES (?, ?)",
                                  Args(static_cast<std::int32_t>(i), notes[i])));
  }
  auto rows = pool->QueryContext(kBackground, "SELECT note FROM t ORDER BY id", {});
  ASSERT_TRUE(rows);
  std::vector<NullString> back;
  while (rows->Next()) ASSERT_TRUE(rows->Scan(back.emplace_back()));
  EXPECT_TRUE(rows->Err());
  // The comparison covers the flag as well as the text: the third entry is NULL and the last an
  // empty string, and they must not be confused.
  EXPECT_EQ(back, notes);
}

TEST(Pool, TransactionsCommitAndRollBack) {
  TestDatabase db("");
  // InnoDB is named because rollback needs a transactional engine; on one without transactions
  // rows 2 and 3 would stay.
  db.Exec("CREATE TABLE t (id INT PRIMARY KEY) ENGINE=InnoDB");
  auto pool = tests::OpenPool(db);
  {
    auto tx = pool->Begin(kBackground);
    ASSERT_TRUE(tx);
    ASSERT_TRUE((*tx)->ExecContext(kBackground, "INSERT INTO t VALUES (?)", Args(1)));
    ASSERT_TRUE((*tx)->Commit());
    EXPECT_FALSE((*tx)->Commit());  // only once
  }
  {
    auto tx = pool->Begin(kBackground);
    ASSERT_TRUE((*tx)->ExecContext(kBackground, "INSERT INTO t VALUES (?)", Args(2)));
    ASSERT_TRUE((*tx)->Rollback());
  }
  {
    auto tx = pool->Begin(kBackground);
    ASSERT_TRUE((*tx)->ExecContext(kBackground, "INSERT INTO t VALUES (?)", Args(3)));
  }  // dropped while open: rolled back
  // Three inserts took three ways out: 1 was committed, 2 rolled back explicitly, 3 abandoned with
  // its transaction. Only 1 may remain.
  EXPECT_EQ(db.Scalar("SELECT GROUP_CONCAT(id ORDER BY id) FROM t"), "1");
}

TEST(Pool, HeldSessionKeepsItsConnectionBetweenStatements) {
  TestDatabase db("");
  auto pool = tests::OpenPool(db);
  // A kept connection that the server dropped is replaced before the session gets it.
  std::int64_t dropped = 0;
  // Scan finishes the query, so this connection lies idle in the pool when the next line kills it.
  ASSERT_TRUE(pool->QueryRowContext(kBackground, "SELECT CONNECTION_ID()", {}).Scan(dropped));
  db.Exec("KILL CONNECTION " + std::to_string(dropped));

  auto session = pool->Hold(kBackground);
  ASSERT_TRUE(session) << session.error().message();
  std::int64_t got = 0, holder = 0, self = 0;
  // GET_LOCK ties the lock to the server connection, which makes it a marker for which connection
  // a later statement runs on. The timeout of 0 returns at once, and 1 means the lock was
  // obtained.
  ASSERT_TRUE((*session)->QueryRowContext(kBackground, "SELECT GET_LOCK(?, 0)", Args("held")).Scan(got));
  ASSERT_EQ(got, 1);
  ASSERT_TRUE((*session)
                  ->QueryRowContext(kBackground, "SELECT IS_USED_LOCK(?), CONNECTION_ID()", Args("held"))
                  .Scan(holder, self));
  EXPECT_EQ(holder, self);  // the second statement ran where the first left its lock
  EXPECT_NE(self, dropped);
  EXPECT_EQ(pool->stats().idle, 0);

  // Destroys the session itself, not just the result around it, which hands the connection back
  // and raises the idle count from 0 to 1.
  session->reset();
  EXPECT_EQ(pool->stats().idle, 1);
}

TEST(Pool, DeadlineEndsAStatementPromptlyAndThePoolKeepsWorking) {
  TestDatabase db("");
  auto pool = tests::OpenPool(db);
  auto [ctx, cancel] = Context::WithTimeout(kBackground, 100ms);
  const auto start = std::chrono::steady_clock::now();
  std::int64_t slept = 0;
  auto s = pool->QueryRowContext(ctx, "SELECT SLEEP(5)", {}).Scan(slept);
  const auto took = std::chrono::steady_clock::now() - start;
  ASSERT_FALSE(s);
  EXPECT_TRUE(Is(s.error(), kErrDeadlineExceeded)) << s.error().message();
  // The bound lies well below the 5 s sleep, so a call that merely waited for the statement to end
  // would fail here.
  EXPECT_LT(took, 2s);

  std::int64_t one = 0;
  ASSERT_TRUE(pool->QueryRowContext(kBackground, "SELECT 1", {}).Scan(one));
  EXPECT_EQ(one, 1);
  // The killed statement does not linger on the server.
  for (int i = 0;
       i < 50 && db.Scalar("SELECT COUNT(*) FROM information_schema.PROCESSLIST WHERE INFO = 'SELECT SLEEP(5)'") != "0";
       ++i) {
    // Up to 50 pauses of 50 ms give the server about 2.5 s to clear the statement. Even on top of
    // the 2 s allowed above, that is less than the 5 s sleep, so it should not pass by the
    // statement simply finishing.
    std::this_thread::sleep_for(50ms);
  }
  EXPECT_EQ(db.Scalar("SELECT COUNT(*) FROM information_schema.PROCESSLIST WHERE INFO = 'SELECT SLEEP(5)'"), "0");
}

TEST(Pool, WaitingForAConnectionHonoursTheContext) {
  TestDatabase db("");
  Config c = tests::PoolConfig(db.server(), db.name());
  c.max_open = 1;
  c.max_idle = 1;
  auto pool = *Pool::Open(c);
  auto held = pool->QueryContext(kBackground, "SELECT 1", {});  // keeps the only connection
  ASSERT_TRUE(held);
  auto [ctx, cancel] = Context::WithTimeout(kBackground, 100ms);
  auto waited = pool->ExecContext(ctx, "DO 1", {});
  ASSERT_FALSE(waited);
  EXPECT_TRUE(Is(waited.error(), kErrDeadlineExceeded));
  // Closing the rows frees the single connection, so the next statement can run; the timed-out
  // wait must not have used up the slot.
  ASSERT_TRUE(held->Close());
  EXPECT_TRUE(pool->ExecContext(kBackground, "DO 1", {}));
}

TEST(Pool, ConnectionsKilledWhileIdleAreReplacedUnseen) {
  TestDatabase db("");
  auto pool = tests::OpenPool(db);
  // Keeping all three row sets open forces three separate connections; finished one by one, the
  // queries could share a single one.
  std::vector<Rows> held;
  for (int i = 0; i < 3; ++i) {
    auto rows = pool->QueryContext(kBackground, "SELECT CONNECTION_ID()", {});
    ASSERT_TRUE(rows) << rows.error().message();
    held.push_back(std::move(*rows));
  }
  std::vector<std::int64_t> ids;
  for (auto& r : held) {
    ASSERT_TRUE(r.Next());
    ASSERT_TRUE(r.Scan(ids.emplace_back()));
  }
  held.clear();  // three idle connections now
  ASSERT_EQ(pool->stats().idle, 3);
  // All three are killed, so whichever idle connection the pool tries first is dead.
  for (auto id : ids) db.Exec("KILL CONNECTION " + std::to_string(id));

  std::int64_t one = 0;
  ASSERT_TRUE(pool->QueryRowContext(kBackground, "SELECT 1", {}).Scan(one));
  EXPECT_EQ(one, 1);
}

TEST(Pool, RecoversAfterTheServerRestarts) {
  tests::OwnServer server(LUMO_OWN_SERVER_DIR "/restart");
  auto pool = tests::Must(Pool::Open(tests::PoolConfig(server.info(), "")));
  ASSERT_TRUE(pool->Ping(kBackground));
  // Makes sure a connection is kept across the restart; without one the query below would just
  // open a new one and prove nothing.
  ASSERT_EQ(pool->stats().idle, 1);

  server.Restart();

  // The idle connection died with the old server; the caller never sees that.
  std::int64_t one = 0;
  EXPECT_TRUE(pool->QueryRowContext(kBackground, "SELECT 1", {}).Scan(one));
  EXPECT_EQ(one, 1);
}

TEST(Pool, ManyThreadsShareThePool) {
  TestDatabase db("");
  auto pool = tests::OpenPool(db);
  std::vector<std::thread> threads;
  std::atomic<int> ok{0};
  for (int t = 0; t < 16; ++t) {
    // t is captured by value because the loop goes on changing it while the threads run.
    threads.emplace_back([&, t] {
      for (int i = 0; i < 20; ++i) {
        std::int64_t v = 0;
        // Each result is checked against its own arguments, so t = 3 and i = 4 must give 7; an
        // answer meant for another thread would usually differ and leave the count below 320.
        if (pool->QueryRowContext(kBackground, "SELECT ? + ?", Args(t, i)).Scan(v) && v == t + i) ++ok;
      }
    });
  }
  for (auto& th : threads) th.join();
  EXPECT_EQ(ok.load(), 16 * 20);
  EXPECT_LE(pool->stats().open, pool->config().max_open);
}

}  // namespace
}  // namespace platform::mysql
