// Statements whose callers stop waiting: killed after their grace over the pool's one cancel connection,
// their connections kept.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "platform/mysql/pool.h"
#include "tests/support/own_server.h"
#include "tests/support/test_pool.h"

namespace platform::mysql {
namespace {

using namespace std::chrono_literals;
using tests::TestDatabase;

const Context kBackground = Context::Background();

std::shared_ptr<Pool> OpenPool(const tests::ServerInfo& server, const std::string& database,
                               std::chrono::milliseconds grace, int max_open) {
  Config c = tests::PoolConfig(server, database);
  c.cancel_grace = grace;
  c.max_open = max_open;
  c.max_idle = max_open;
  return tests::Must(Pool::Open(c));
}

std::int64_t ConnectionId(Pool& pool) {
  std::int64_t id = 0;
  tests::Must(pool.QueryRowContext(kBackground, "SELECT CONNECTION_ID()", {}).Scan(id));
  return id;
}

// Connections on the server that use `db`: the pool's, the cancel connection once it was needed, and the
// one that asks.
std::string ConnectionsTo(const TestDatabase& db) {
  return db.Scalar("SELECT COUNT(*) FROM information_schema.PROCESSLIST WHERE DB = '" + db.name() + "'");
}

TEST(Cancel, StatementStillRunningAfterItsGraceIsKilledAndItsConnectionKept) {
  TestDatabase db("");
  auto pool = OpenPool(db.server(), db.name(), 100ms, 1);
  const std::int64_t before = ConnectionId(*pool);

  auto [ctx, cancel] = Context::WithTimeout(kBackground, 100ms);
  const auto start = std::chrono::steady_clock::now();
  std::int64_t slept = 0;
  auto s = pool->QueryRowContext(ctx, "SELECT SLEEP(20)", {}).Scan(slept);
  ASSERT_FALSE(s);
  EXPECT_TRUE(Is(s.error(), kErrDeadlineExceeded)) << s.error().message();
  // Nothing but a kill on the server ends the call this early: the connection was not cut.
  EXPECT_LT(std::chrono::steady_clock::now() - start, 10s);

  EXPECT_EQ(ConnectionId(*pool), before);
  EXPECT_EQ(pool->stats().open, 1);
  EXPECT_EQ(ConnectionsTo(db), "3");
  EXPECT_EQ(db.Scalar("SELECT COUNT(*) FROM information_schema.PROCESSLIST WHERE INFO = 'SELECT SLEEP(20)'"), "0");
}

TEST(Cancel, StatementEndingWithinItsGraceIsLeftToFinish) {
  TestDatabase db("");
  auto pool = OpenPool(db.server(), db.name(), 20s, 1);
  const std::int64_t before = ConnectionId(*pool);

  auto [ctx, cancel] = Context::WithCancel(kBackground);
  std::thread canceller([&cancel] {
    std::this_thread::sleep_for(100ms);
    cancel.Cancel();
  });
  const auto start = std::chrono::steady_clock::now();
  std::int64_t slept = 0;
  auto s = pool->QueryRowContext(ctx, "SELECT SLEEP(1)", {}).Scan(slept);
  const auto took = std::chrono::steady_clock::now() - start;
  canceller.join();
  ASSERT_FALSE(s);
  EXPECT_TRUE(Is(s.error(), kErrCanceled)) << s.error().message();
  EXPECT_GE(took, 900ms);  // it ran to its end
  EXPECT_LT(took, 15s);

  EXPECT_EQ(ConnectionId(*pool), before);
  EXPECT_EQ(ConnectionsTo(db), "2");  // no cancel connection was needed
}

// A flood of callers that give up at once, some on statements that run long, on a server of its own so
// that its counters are this test's alone.
TEST(Cancel, AbandonedStatementsOpenNoConnectionsBeyondThePoolAndKillOnlyLongOnes) {
  tests::OwnServer server(LUMO_OWN_SERVER_DIR "/cancel-flood");
  auto watcher = tests::Must(Pool::Open(tests::PoolConfig(server.info(), "")));
  auto status = [&](std::string name) {
    std::string value;
    tests::Must(watcher
                    ->QueryRowContext(kBackground,
                                      "SELECT VARIABLE_VALUE FROM information_schema.GLOBAL_STATUS "
                                      "WHERE VARIABLE_NAME = ?",
                                      Args(name))
                    .Scan(value));
    return std::stoll(value);
  };
  constexpr int kMaxOpen = 4;
  auto pool = OpenPool(server.info(), "", 1s, kMaxOpen);
  {
    std::vector<std::unique_ptr<Session>> warm;  // every connection made before the counters are read
    for (int i = 0; i < kMaxOpen; ++i) warm.push_back(tests::Must(pool->Hold(kBackground)));
  }
  const std::int64_t connections = status("CONNECTIONS");
  const std::int64_t kills = status("COM_KILL");

  constexpr int kThreads = 8;
  constexpr int kPerThread = 40;
  constexpr int kLongEvery = 20;  // one in 20 statements outlasts the grace, each thread's first among them
  std::atomic<int> long_ran{0};
  // Statements of either kind that ran as long as a grace: only these may have been killed. On a loaded
  // machine a short one can stall that long too, and the kill it then gets is the one it should get.
  std::atomic<int> outlasted{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < kPerThread; ++i) {
        const bool long_one = (t * kPerThread + i) % kLongEvery == 0;
        auto [ctx, cancel] = Context::WithTimeout(kBackground, 5ms);
        const auto start = std::chrono::steady_clock::now();
        std::int64_t slept = 0;
        (void)pool->QueryRowContext(ctx, long_one ? "SELECT SLEEP(30)" : "SELECT SLEEP(0.02)", {}).Scan(slept);
        // A long statement that got a connection runs out its grace; one that waited for a connection past
        // its deadline never started.
        const bool ran_a_grace = std::chrono::steady_clock::now() - start >= 900ms;
        if (ran_a_grace) ++outlasted;
        if (long_one && ran_a_grace) ++long_ran;
      }
    });
  }
  for (auto& th : threads) th.join();

  EXPECT_EQ(status("CONNECTIONS") - connections, 1) << "the cancel connection alone";
  EXPECT_GT(long_ran.load(), 0);
  const std::int64_t killed = status("COM_KILL") - kills;
  EXPECT_GE(killed, long_ran.load()) << "every long statement that started was killed";
  EXPECT_LE(killed, outlasted.load()) << "only statements that outlasted their grace were killed";
  EXPECT_EQ(pool->stats().open, kMaxOpen);
  std::int64_t one = 0;
  EXPECT_TRUE(pool->QueryRowContext(kBackground, "SELECT 1", {}).Scan(one));
  EXPECT_EQ(one, 1);
}

}  // namespace
}  // namespace platform::mysql
