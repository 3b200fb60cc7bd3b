// Run: bench/quotes_page/run  (loads the tables, runs the page under wrk and this binary side by side)
//
// PageFloor runs the page's two window statements (7 days ahead, 60 days back) back to back through
// bare Connector/C prepared statements, prepared once per connection: no client can fetch the page's
// rows for less. With --benchmark_filter=Window each window statement runs alone, in the form the
// service sends ("Current") and in the form that ranks every reminder row before joining ("Ranking"),
// to show how each grows with the tables. ReminderRunFetches is the database side of a reminder run.
#include <benchmark/benchmark.h>
#include <fmt/format.h>
#include <mysql.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "lumo/db/quotes.h"

namespace {

std::string Env(const char* name) {
  const char* v = std::getenv(name);
  return v == nullptr ? std::string() : std::string(v);
}

// RankingStatement is the window statement with every reminder row ranked in a derived table first.
std::string RankingStatement(std::string_view condition, std::string_view order) {
  return fmt::format(
      "WITH ranked_reminders AS (\n"
      "    SELECT id, quote_id, reminder_type, date_sent, username,\n"
      "           ROW_NUMBER() OVER (PARTITION BY quote_id ORDER BY reminder_type DESC, date_sent DESC) AS rn\n"
      "    FROM quote_reminders\n"
      "), latest_quote_reminder AS (SELECT * FROM ranked_reminders WHERE rn = 1)\n"
      "SELECT d.id AS document_id, u.username, e.id AS enquiry_id, e.title AS enquiry_ref,\n"
      "    contact.first_name AS customer_name, contact.email AS customer_email, q.date_issued, q.valid_until,\n"
      "    COALESCE(lqr.reminder_type, 0) AS latest_reminder_type,\n"
      "    COALESCE(lqr.date_sent, CAST('1970-01-01 00:00:00' AS DATETIME)) AS latest_reminder_sent_time\n"
      "FROM quotes q JOIN documents d ON d.id = q.document_id JOIN users u ON u.id = d.user_id\n"
      "JOIN enquiries e ON e.id = q.enquiry_id JOIN users contact ON contact.id = e.contact_user_id\n"
      "LEFT JOIN latest_quote_reminder lqr ON lqr.quote_id = d.id\n"
      "WHERE e.status_id = 5 AND {} ORDER BY q.valid_until {}\n",
      condition, order);
}

const std::string kRankingExpiringSoon = RankingStatement(
    "q.valid_until >= CURRENT_DATE AND q.valid_until <= DATE_ADD(CURRENT_DATE, INTERVAL ? DAY)", "ASC");
const std::string kRankingRecentlyExpired = RankingStatement(
    "q.valid_until < CURRENT_DATE AND q.valid_until >= DATE_SUB(CURRENT_DATE, INTERVAL ? DAY)", "DESC");

// Window is one prepared window statement on a bare connection, reading every column of every row.
class Window {
 public:
  Window(MYSQL* conn, std::string_view sql, long long days) : days_(days) {
    stmt_ = mysql_stmt_init(conn);
    MYSQL_BIND param{};
    param.buffer_type = MYSQL_TYPE_LONGLONG;
    param.buffer = &days_;
    ok_ = mysql_stmt_prepare(stmt_, sql.data(), sql.size()) == 0 && mysql_stmt_bind_param(stmt_, &param) == 0;
    for (std::size_t i = 0; i < binds_.size(); ++i) {
      binds_[i].buffer_type = MYSQL_TYPE_STRING;
      binds_[i].buffer = columns_[i].data();
      binds_[i].buffer_length = columns_[i].size();
      binds_[i].length = &lengths_[i];
      binds_[i].is_null = &nulls_[i];
    }
  }
  ~Window() { mysql_stmt_close(stmt_); }
  Window(const Window&) = delete;
  Window& operator=(const Window&) = delete;

  bool ok() const { return ok_; }
  // Run gives the number of rows, or -1 on error.
  int Run() {
    if (mysql_stmt_execute(stmt_) != 0 || mysql_stmt_bind_result(stmt_, binds_.data()) != 0) return -1;
    int rows = 0;
    while (mysql_stmt_fetch(stmt_) == 0) ++rows;
    mysql_stmt_free_result(stmt_);
    return rows;
  }

 private:
  MYSQL_STMT* stmt_ = nullptr;
  long long days_;
  bool ok_ = false;
  std::array<MYSQL_BIND, 10> binds_{};
  std::array<std::array<char, 256>, 10> columns_{};
  std::array<unsigned long, 10> lengths_{};
  std::array<my_bool, 10> nulls_{};
};

// Connection is a bare client connection for one benchmark thread.
class Connection {
 public:
  Connection() {
    mysql_thread_init();
    conn_ = mysql_init(nullptr);
    if (mysql_real_connect(conn_, Env("DB_HOST").c_str(), Env("DB_USER").c_str(), Env("DB_PASSWORD").c_str(),
                           Env("DB_NAME").c_str(), static_cast<unsigned>(std::stoi(Env("DB_PORT"))), nullptr,
                           0) == nullptr) {
      error_ = mysql_error(conn_);
    }
  }
  ~Connection() {
    mysql_close(conn_);
    mysql_thread_end();
  }
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;
  MYSQL* get() const { return conn_; }
  const std::string& error() const { return error_; }

 private:
  MYSQL* conn_ = nullptr;
  std::string error_;
};

// RunWindows runs the given (statement, days) pairs back to back as one iteration.
void RunWindows(benchmark::State& state, const std::vector<std::pair<std::string_view, long long>>& windows) {
  Connection conn;
  if (!conn.error().empty()) {
    state.SkipWithError(conn.error().c_str());
    return;
  }
  std::vector<std::unique_ptr<Window>> prepared;
  for (const auto& [sql, days] : windows) {
    prepared.push_back(std::make_unique<Window>(conn.get(), sql, days));
    if (!prepared.back()->ok()) {
      state.SkipWithError(mysql_error(conn.get()));
      return;
    }
  }
  int rows = 0;
  for (auto _ : state) {
    rows = 0;
    for (auto& w : prepared) rows += w->Run();
  }
  state.counters["rows"] = benchmark::Counter(rows, benchmark::Counter::kAvgThreads);
  state.SetItemsProcessed(state.iterations());
}

void PageFloor(benchmark::State& state) {
  RunWindows(state, {{lumo::db::kGetExpiringSoonQuotes, 7}, {lumo::db::kGetRecentlyExpiredQuotes, 60}});
}
// The database side of one reminder run: its three exact-day fetches (7 days ahead, 7 and 60 back).
void ReminderRunFetches(benchmark::State& state) {
  RunWindows(state, {{lumo::db::kGetExpiringSoonQuotesOnDay, 7},
                     {lumo::db::kGetRecentlyExpiredQuotesOnDay, 7},
                     {lumo::db::kGetRecentlyExpiredQuotesOnDay, 60}});
}
void WindowExpiringSoonCurrent(benchmark::State& state) { RunWindows(state, {{lumo::db::kGetExpiringSoonQuotes, 7}}); }
void WindowExpiringSoonRanking(benchmark::State& state) { RunWindows(state, {{kRankingExpiringSoon, 7}}); }
void WindowRecentlyExpiredCurrent(benchmark::State& state) {
  RunWindows(state, {{lumo::db::kGetRecentlyExpiredQuotes, 60}});
}
void WindowRecentlyExpiredRanking(benchmark::State& state) { RunWindows(state, {{kRankingRecentlyExpired, 60}}); }

// The page runs under wrk with as many connections as FLOOR_THREADS; the floor runs with the same count.
const int kThreads = std::getenv("FLOOR_THREADS") != nullptr ? std::atoi(std::getenv("FLOOR_THREADS")) : 8;
// The floor runs FLOOR_PAIRS pairs in all, and nothing else: without the trial runs that find a count for
// a minimum time, the CPU time of the whole process (and of the server meanwhile) belongs to those pairs.
const int kPairsPerThread =
    std::max(1, (std::getenv("FLOOR_PAIRS") != nullptr ? std::atoi(std::getenv("FLOOR_PAIRS")) : 3200) / kThreads);

BENCHMARK(PageFloor)->Threads(kThreads)->UseRealTime()->Iterations(kPairsPerThread);
BENCHMARK(ReminderRunFetches)->UseRealTime()->MinTime(2);
BENCHMARK(WindowExpiringSoonCurrent)->UseRealTime()->MinTime(2);
BENCHMARK(WindowExpiringSoonRanking)->UseRealTime()->MinTime(2);
BENCHMARK(WindowRecentlyExpiredCurrent)->UseRealTime()->MinTime(2);
BENCHMARK(WindowRecentlyExpiredRanking)->UseRealTime()->MinTime(2);

}  // namespace

int main(int argc, char** argv) {
  mysql_library_init(0, nullptr, nullptr);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  mysql_library_end();
  return 0;
}
