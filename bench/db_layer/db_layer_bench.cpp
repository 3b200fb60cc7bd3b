// Run: bench/db_layer/run  (starts a private server, loads 1000 users, runs this, stops the server)
//
// Every variant looks up one user by id and reads its eight columns. The query layer runs the statement
// kept prepared on a pooled connection; the bare variants go through the Connector/C API on a connection
// of their own, preparing, executing and closing per call ("PerCall"), or preparing once and only
// executing ("Prepared"), which is the floor for any client. With 32 threads the layer's threads share one pool, and
// each bare thread keeps its own connection. LayerAgainstBare alternates the layer and both bare lookups in one loop,
// which gives the steadiest ratios on a busy machine; LayerAgainstPrepared does so at 32 threads.
#include <benchmark/benchmark.h>
#include <mysql.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "lumo/db/queries.h"
#include "platform/mysql/pool.h"

namespace {

constexpr int kUsers = 1000;
const std::string_view kLookup =
    "SELECT id, username, first_name, last_name, email, type, enabled, archived FROM users WHERE id = ?";

std::string Env(const char* name) {
  const char* v = std::getenv(name);
  return v == nullptr ? std::string() : std::string(v);
}

platform::mysql::Config ServerConfig() {
  platform::mysql::Config c;
  c.host = Env("DB_HOST");
  c.port = Env("DB_PORT");
  c.user = Env("DB_USER");
  c.password = Env("DB_PASSWORD");
  c.database = Env("DB_NAME");
  return c;
}

// NextId spreads the lookups over all users, differently per thread.
int NextId(int& cursor) { return 1 + (cursor++ * 7919) % kUsers; }

const lumo::db::Queries& SharedQueries() {
  static const lumo::db::Queries queries(*platform::mysql::Pool::Open(ServerConfig()));
  return queries;
}

// LayerLookup is one user lookup through the layer; false (and the benchmark skipped) on error.
bool LayerLookup(benchmark::State& state, int id) {
  auto user = SharedQueries().GetUser(platform::Context::Background(), id);
  if (!user) {
    state.SkipWithError(user.error().message().c_str());
    return false;
  }
  benchmark::DoNotOptimize(user->Email);
  return true;
}

void LayerGetUser(benchmark::State& state) {
  int cursor = state.thread_index() * 131;
  for (auto _ : state) {
    if (!LayerLookup(state, NextId(cursor))) break;
  }
  state.SetItemsProcessed(state.iterations());
}

// BareLookup is one user lookup through the Connector/C prepared-statement API.
class BareLookup {
 public:
  BareLookup() {
    mysql_thread_init();
    const platform::mysql::Config c = ServerConfig();
    conn_ = mysql_init(nullptr);
    if (mysql_real_connect(conn_, c.host.c_str(), c.user.c_str(), c.password.c_str(), c.database.c_str(),
                           static_cast<unsigned>(std::stoi(c.port)), nullptr, 0) == nullptr) {
      error_ = mysql_error(conn_);
    }
    std::memset(params_.data(), 0, sizeof params_);
    params_[0].buffer_type = MYSQL_TYPE_LONG;
    params_[0].buffer = &id_;
    std::memset(results_.data(), 0, sizeof results_);
    for (std::size_t i = 0; i < results_.size(); ++i) {
      results_[i].buffer_type = MYSQL_TYPE_STRING;
      results_[i].buffer = columns_[i].data();
      results_[i].buffer_length = columns_[i].size();
      results_[i].length = &lengths_[i];
      results_[i].is_null = &nulls_[i];
    }
  }
  ~BareLookup() {
    if (stmt_ != nullptr) mysql_stmt_close(stmt_);
    mysql_close(conn_);
    mysql_thread_end();
  }
  BareLookup(const BareLookup&) = delete;
  BareLookup& operator=(const BareLookup&) = delete;

  const std::string& error() const { return error_; }

  bool Prepare() {
    stmt_ = mysql_stmt_init(conn_);
    return mysql_stmt_prepare(stmt_, kLookup.data(), kLookup.size()) == 0 &&
           mysql_stmt_bind_param(stmt_, params_.data()) == 0;
  }
  void Close() {
    mysql_stmt_close(stmt_);
    stmt_ = nullptr;
  }
  // Run executes the prepared lookup for `id` and reads its row; it gives the e-mail column's length.
  unsigned long Run(int id) {
    id_ = id;
    if (mysql_stmt_execute(stmt_) != 0 || mysql_stmt_bind_result(stmt_, results_.data()) != 0) return 0;
    unsigned long email = 0;
    while (mysql_stmt_fetch(stmt_) == 0) email = lengths_[4];
    mysql_stmt_free_result(stmt_);
    return email;
  }

 private:
  MYSQL* conn_ = nullptr;
  MYSQL_STMT* stmt_ = nullptr;
  std::string error_;
  int id_ = 0;
  std::array<MYSQL_BIND, 1> params_{};
  std::array<MYSQL_BIND, 8> results_{};
  std::array<std::array<char, 256>, 8> columns_{};
  std::array<unsigned long, 8> lengths_{};
  std::array<my_bool, 8> nulls_{};
};

void BarePerCall(benchmark::State& state) {
  BareLookup lookup;
  if (!lookup.error().empty()) state.SkipWithError(lookup.error().c_str());
  int cursor = state.thread_index() * 131;
  for (auto _ : state) {
    if (!lookup.Prepare()) {
      state.SkipWithError("prepare failed");
      break;
    }
    benchmark::DoNotOptimize(lookup.Run(NextId(cursor)));
    lookup.Close();
  }
  state.SetItemsProcessed(state.iterations());
}

void BarePrepared(benchmark::State& state) {
  BareLookup lookup;
  if (!lookup.error().empty() || !lookup.Prepare()) state.SkipWithError("connect or prepare failed");
  int cursor = state.thread_index() * 131;
  for (auto _ : state) benchmark::DoNotOptimize(lookup.Run(NextId(cursor)));
  state.SetItemsProcessed(state.iterations());
}

// LayerAgainstBare alternates one layer lookup, one bare per-call lookup and one bare lookup prepared once
// in every iteration and times each, so that a change in the machine's load hits all alike; its counters
// are the mean time of each (microseconds) and the layer's ratios to the two.
void LayerAgainstBare(benchmark::State& state) {
  using Clock = std::chrono::steady_clock;
  BareLookup lookup, prepared;
  if (!lookup.error().empty()) state.SkipWithError(lookup.error().c_str());
  if (!prepared.error().empty() || !prepared.Prepare()) state.SkipWithError("connect or prepare failed");
  Clock::duration layer{}, bare{}, floor{};
  int cursor = 0;
  for (auto _ : state) {
    const int id = NextId(cursor);
    const auto t0 = Clock::now();
    if (!LayerLookup(state, id)) break;
    const auto t1 = Clock::now();
    if (!lookup.Prepare()) {
      state.SkipWithError("prepare failed");
      break;
    }
    benchmark::DoNotOptimize(lookup.Run(id));
    lookup.Close();
    const auto t2 = Clock::now();
    benchmark::DoNotOptimize(prepared.Run(id));
    const auto t3 = Clock::now();
    layer += t1 - t0;
    bare += t2 - t1;
    floor += t3 - t2;
  }
  const double n = static_cast<double>(std::max<benchmark::IterationCount>(state.iterations(), 1));
  auto micros = [&](Clock::duration d) { return std::chrono::duration<double, std::micro>(d).count() / n; };
  auto ratio = [&](Clock::duration d) {
    return d.count() == 0 ? 0.0 : static_cast<double>(layer.count()) / static_cast<double>(d.count());
  };
  state.counters["layer_us"] = micros(layer);
  state.counters["bare_us"] = micros(bare);
  state.counters["prepared_us"] = micros(floor);
  state.counters["layer_over_bare"] = ratio(bare);
  state.counters["layer_over_prepared"] = ratio(floor);
}

// LayerAgainstPrepared does the same with many threads, without the per-call variant: every thread
// alternates a layer lookup (the threads sharing the one pool) and a lookup on a connection of its own
// with the statement prepared once. Its counters are the threads' means.
void LayerAgainstPrepared(benchmark::State& state) {
  using Clock = std::chrono::steady_clock;
  BareLookup prepared;
  if (!prepared.error().empty() || !prepared.Prepare()) state.SkipWithError("connect or prepare failed");
  Clock::duration layer{}, floor{};
  int cursor = state.thread_index() * 131;
  for (auto _ : state) {
    const int id = NextId(cursor);
    const auto t0 = Clock::now();
    if (!LayerLookup(state, id)) break;
    const auto t1 = Clock::now();
    benchmark::DoNotOptimize(prepared.Run(id));
    layer += t1 - t0;
    floor += Clock::now() - t1;
  }
  const double n = static_cast<double>(std::max<benchmark::IterationCount>(state.iterations(), 1));
  auto micros = [&](Clock::duration d) { return std::chrono::duration<double, std::micro>(d).count() / n; };
  const double ratio =
      floor.count() == 0 ? 0.0 : static_cast<double>(layer.count()) / static_cast<double>(floor.count());
  state.counters["layer_us"] = benchmark::Counter(micros(layer), benchmark::Counter::kAvgThreads);
  state.counters["prepared_us"] = benchmark::Counter(micros(floor), benchmark::Counter::kAvgThreads);
  state.counters["layer_over_prepared"] = benchmark::Counter(ratio, benchmark::Counter::kAvgThreads);
}

// Interleaved, so that a change in the machine's load hits all variants alike.
BENCHMARK(LayerAgainstBare)->UseRealTime()->MinTime(4);
BENCHMARK(LayerAgainstPrepared)->Threads(32)->UseRealTime()->MinTime(4);
BENCHMARK(LayerGetUser)->UseRealTime()->MinTime(2);
BENCHMARK(BarePerCall)->UseRealTime()->MinTime(2);
BENCHMARK(BarePrepared)->UseRealTime()->MinTime(2);
BENCHMARK(LayerGetUser)->Threads(32)->UseRealTime()->MinTime(2);
BENCHMARK(BarePerCall)->Threads(32)->UseRealTime()->MinTime(2);
BENCHMARK(BarePrepared)->Threads(32)->UseRealTime()->MinTime(2);

}  // namespace

int main(int argc, char** argv) {
  mysql_library_init(0, nullptr, nullptr);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  mysql_library_end();
  return 0;
}
