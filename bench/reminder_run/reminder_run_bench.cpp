// Run: bench/reminder_run/run  (starts a private server, loads 1,000 due quotes, runs this, stops it)
//
// Times the reminder run with the service's own parts: the Queries over a pool, the database reminder
// lock and the EmailService, aimed at an in-process SMTP sink that accepts every letter at once. The
// handler's three dependencies are wrapped in decorators that add up the time spent in each call, so a
// run's time splits into the window fetches, the reminder lookups, the lock (taking and giving back),
// the sending and the record; what is left is the run's own work (rows, template data, output lines).
//
// Four measurements, in order:
//   1. the run over DB_NAME, where 1,000 quotes are due today and none has its letter yet;
//   2. idle runs over the same tables, now that every letter is recorded (the every-minute case);
//   3. runs over EMPTY_DB_NAME, whose tables hold no quote at all;
//   4. with HUNG_DB_NAME set (40 due quotes): a mail server that accepts and never answers, runs started
//      every second for HUNG_SECONDS (default 20) while the page's two window fetches go on beside them;
//      it reports the most connections either pool had busy and the slowest page fetch.
// Environment: DB_HOST, DB_PORT, DB_USER, DB_PASSWORD, DB_NAME, EMPTY_DB_NAME, HUNG_DB_NAME, TEMPLATE_DIR
// (the e-mail templates, default templates/quotes), IDLE_RUNS (default 5), EMPTY_RUNS (default 50).
#include <fmt/format.h>
#include <mysql.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "lumo/db/queries.h"
#include "lumo/email/email_service.h"
#include "lumo/quotes/quotes_handler.h"
#include "lumo/quotes/reminder_guard.h"
#include "platform/http/request.h"
#include "platform/mysql/pool.h"
#include "smtp_sink.h"

namespace {

using Clock = std::chrono::steady_clock;
using lumo::db::Context;
using lumo::db::Result;
using lumo::db::Untyped;

std::string Env(const char* name, std::string fallback = {}) {
  const char* v = std::getenv(name);
  return v == nullptr || *v == '\0' ? fallback : std::string(v);
}

// Spent adds up the time of the calls of one kind and counts them.
struct Spent {
  std::atomic<std::int64_t> ns{0};
  std::atomic<std::int64_t> calls{0};

  void Reset() {
    ns = 0;
    calls = 0;
  }
  double ms() const { return static_cast<double>(ns.load()) / 1e6; }
};

// Timed runs `call` and adds its time to `spent`.
template <class F>
auto Timed(Spent& spent, F&& call) {
  struct Stop {
    Spent& spent;
    Clock::time_point start = Clock::now();
    ~Stop() {
      spent.ns += std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now() - start).count();
      ++spent.calls;
    }
  } stop{spent};
  return call();
}

struct Breakdown {
  Spent fetch;   // the three window statements of a run
  Spent lookup;  // the reminders already recorded for one quote and kind
  Spent lock;    // taking the reminder lock, and giving it back
  Spent send;    // composing and delivering one letter
  Spent insert;  // recording one letter

  void Reset() {
    for (Spent* s : {&fetch, &lookup, &lock, &send, &insert}) s->Reset();
  }
};

class TimedQueries final : public lumo::db::QuoteQueries {
 public:
  TimedQueries(std::shared_ptr<const lumo::db::QuoteQueries> inner, Breakdown& spent)
      : inner_(std::move(inner)), spent_(spent) {}

  Result<std::vector<lumo::db::GetExpiringSoonQuotesRow>> GetExpiringSoonQuotes(const Context& ctx,
                                                                                const Untyped& d) const override {
    return Timed(spent_.fetch, [&] { return inner_->GetExpiringSoonQuotes(ctx, d); });
  }
  Result<std::vector<lumo::db::GetExpiringSoonQuotesOnDayRow>> GetExpiringSoonQuotesOnDay(
      const Context& ctx, const Untyped& d) const override {
    return Timed(spent_.fetch, [&] { return inner_->GetExpiringSoonQuotesOnDay(ctx, d); });
  }
  Result<std::vector<lumo::db::QuoteReminder>> GetQuoteRemindersByType(
      const Context& ctx, const lumo::db::GetQuoteRemindersByTypeParams& arg) const override {
    return Timed(spent_.lookup, [&] { return inner_->GetQuoteRemindersByType(ctx, arg); });
  }
  Result<std::vector<lumo::db::GetRecentlyExpiredQuotesRow>> GetRecentlyExpiredQuotes(const Context& ctx,
                                                                                      const Untyped& d) const override {
    return Timed(spent_.fetch, [&] { return inner_->GetRecentlyExpiredQuotes(ctx, d); });
  }
  Result<std::vector<lumo::db::GetRecentlyExpiredQuotesOnDayRow>> GetRecentlyExpiredQuotesOnDay(
      const Context& ctx, const Untyped& d) const override {
    return Timed(spent_.fetch, [&] { return inner_->GetRecentlyExpiredQuotesOnDay(ctx, d); });
  }
  Result<std::vector<lumo::db::GetQuotesWithoutReminderRow>> GetQuotesWithoutReminder(
      const Context& ctx, const lumo::db::GetQuotesWithoutReminderParams& arg) const override {
    return Timed(spent_.fetch, [&] { return inner_->GetQuotesWithoutReminder(ctx, arg); });
  }
  Result<lumo::db::ExecResult> InsertQuoteReminder(const Context& ctx,
                                                   const lumo::db::InsertQuoteReminderParams& arg) const override {
    return Timed(spent_.insert, [&] { return inner_->InsertQuoteReminder(ctx, arg); });
  }

 private:
  std::shared_ptr<const lumo::db::QuoteQueries> inner_;
  Breakdown& spent_;
};

class TimedSender final : public lumo::email::EmailSender {
 public:
  TimedSender(std::shared_ptr<const lumo::email::EmailSender> inner, Breakdown& spent)
      : inner_(std::move(inner)), spent_(spent) {}

  platform::Status SendTemplateEmail(const std::string& to, const std::string& subject,
                                     const std::string& template_name, const platform::html_template::Value& data,
                                     const std::vector<std::string>& ccs,
                                     const std::vector<std::string>& bccs) const override {
    return Timed(spent_.send, [&] { return inner_->SendTemplateEmail(to, subject, template_name, data, ccs, bccs); });
  }

 private:
  std::shared_ptr<const lumo::email::EmailSender> inner_;
  Breakdown& spent_;
};

// TimedGuard counts taking the lock and giving it back (the held lock's destruction) as lock time.
class TimedGuard final : public lumo::quotes::ReminderGuard {
 public:
  TimedGuard(std::shared_ptr<const lumo::quotes::ReminderGuard> inner, Breakdown& spent)
      : inner_(std::move(inner)), spent_(spent) {}

  platform::Result<std::unique_ptr<Hold>> Acquire(const platform::Context& ctx, std::int32_t quote_id,
                                                  std::int64_t reminder_type,
                                                  std::chrono::seconds wait) const override {
    auto held = Timed(spent_.lock, [&] { return inner_->Acquire(ctx, quote_id, reminder_type, wait); });
    if (!held) return held;
    return std::unique_ptr<Hold>(std::make_unique<TimedHold>(std::move(*held), spent_));
  }

 private:
  // The re-check and the record run on the lock's own connection; they count as lookup and insert.
  class TimedHold final : public Hold {
   public:
    TimedHold(std::unique_ptr<Hold> inner, Breakdown& spent)
        : inner_(std::move(inner)),
          queries_(std::shared_ptr<const lumo::db::QuoteQueries>(std::shared_ptr<const void>(), &inner_->queries()),
                   spent),
          lock_(spent.lock) {}
    ~TimedHold() override {
      Timed(lock_, [&] { inner_.reset(); });
    }
    const lumo::db::QuoteQueries& queries() const override { return queries_; }

   private:
    std::unique_ptr<Hold> inner_;
    TimedQueries queries_;
    Spent& lock_;
  };

  std::shared_ptr<const lumo::quotes::ReminderGuard> inner_;
  Breakdown& spent_;
};

platform::mysql::Config DatabaseConfig(std::string database) {
  platform::mysql::Config c;
  c.host = Env("DB_HOST", "127.0.0.1");
  c.port = Env("DB_PORT", "3306");
  c.user = Env("DB_USER");
  c.password = Env("DB_PASSWORD");
  c.database = std::move(database);
  return c;
}

// Bench is one handler over one database, with every dependency timed.
class Bench {
 public:
  Bench(const std::string& database, std::shared_ptr<const lumo::email::EmailSender> sender) {
    auto pool = platform::mysql::Pool::Open(DatabaseConfig(database));
    if (!pool) {
      fmt::print(stderr, "database {}: {}\n", database, pool.error().message());
      std::exit(1);
    }
    handler_ = lumo::quotes::NewQuotesHandler(
        std::make_shared<TimedQueries>(std::make_shared<const lumo::db::Queries>(lumo::db::New(*pool)), spent_),
        /*tmpl=*/nullptr,  // the run renders no page
        std::make_shared<TimedSender>(std::move(sender), spent_),
        {
            .guard = std::make_shared<TimedGuard>(
                std::make_shared<lumo::quotes::DatabaseReminderGuard>(*pool, database), spent_),
            .lines = lines_,
        });
  }

  // Run times one reminder run and keeps its output lines.
  double Run() {
    spent_.Reset();
    out_.str("");
    const auto start = Clock::now();
    handler_->DailyQuoteExpirationCheck();
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
  }

  const Breakdown& spent() const { return spent_; }

  // Lines counts the output lines of the last run that contain `text`.
  int Lines(std::string_view text) const {
    std::istringstream in(out_.str());
    int n = 0;
    for (std::string line; std::getline(in, line);) n += line.find(text) != std::string::npos ? 1 : 0;
    return n;
  }
  std::string FirstError() const {
    std::istringstream in(out_.str());
    for (std::string line; std::getline(in, line);) {
      if (line.starts_with("Error")) return line;
    }
    return {};
  }

 private:
  Breakdown spent_;
  std::ostringstream out_;
  std::shared_ptr<lumo::quotes::LineSink> lines_ = std::make_shared<lumo::quotes::LineSink>(out_);
  std::shared_ptr<const lumo::quotes::QuotesHandler> handler_;
};

void PrintBreakdown(const Breakdown& s, double total_ms) {
  double accounted = 0;
  auto row = [&](const char* name, const Spent& spent) {
    accounted += spent.ms();
    const double calls = static_cast<double>(std::max<std::int64_t>(spent.calls.load(), 1));
    fmt::print("  {:<8} {:9.1f} ms  {:5.1f} %  {:6} calls  {:8.1f} us/call\n", name, spent.ms(),
               100.0 * spent.ms() / total_ms, spent.calls.load(), 1000.0 * spent.ms() / calls);
  };
  row("fetch", s.fetch);
  row("lookup", s.lookup);
  row("lock", s.lock);
  row("send", s.send);
  row("insert", s.insert);
  fmt::print("  {:<8} {:9.1f} ms  {:5.1f} %\n", "other", total_ms - accounted,
             100.0 * (total_ms - accounted) / total_ms);
}

// Repeat runs `bench` `n` times and prints the mean, the median, the fastest and the slowest run, and
// the split of the last one.
void Repeat(Bench& bench, int n, const char* what) {
  std::vector<double> times;
  for (int i = 0; i < n; ++i) times.push_back(bench.Run());
  const double last = times.back();
  std::sort(times.begin(), times.end());
  double sum = 0;
  for (double t : times) sum += t;
  fmt::print("{}: {} runs, mean {:.2f} ms, median {:.2f} ms, min {:.2f} ms, max {:.2f} ms per run\n", what, n, sum / n,
             times[times.size() / 2], times.front(), times.back());
  fmt::print(" last run, {:.2f} ms:\n", last);
  PrintBreakdown(bench.spent(), last);
}

// HungMailServer runs the hung-server scenario and prints what it cost the two pools and the page.
void HungMailServer(const std::string& database, const std::string& template_dir, int seconds) {
  bench::SmtpSink silent(/*silent=*/true);
  lumo::email::EmailSettings settings;
  settings.smtp.SMTPHost = "127.0.0.1";
  settings.smtp.SMTPPort = silent.port();
  settings.template_dir = template_dir;
  settings.timeouts.reply = std::chrono::seconds(2);
  settings.timeouts.data = std::chrono::seconds(2);

  // As the service builds them: the page's pool, and the run's own small one.
  const lumo::quotes::ReminderLimits limits;
  const int budget = 4;
  platform::mysql::Config run_config = DatabaseConfig(database);
  run_config.max_open = run_config.max_idle = budget;
  auto page_pool = platform::mysql::Pool::Open(DatabaseConfig(database));
  auto run_pool = platform::mysql::Pool::Open(run_config);
  if (!page_pool || !run_pool) std::exit(1);
  std::ostringstream out;
  auto handler = lumo::quotes::NewQuotesHandler(
      std::make_shared<const lumo::db::Queries>(lumo::db::New(*page_pool)), /*tmpl=*/nullptr,
      std::make_shared<const lumo::email::EmailService>(std::move(settings)),
      {
          .queries = std::make_shared<const lumo::db::Queries>(lumo::db::New(*run_pool)),
          .guard = std::make_shared<lumo::quotes::DatabaseReminderGuard>(*run_pool, database, limits),
          .limits = limits,
          .lines = std::make_shared<lumo::quotes::LineSink>(out),
      });

  auto busy = [](const platform::mysql::Pool& pool) {
    const auto s = pool.stats();
    return s.open - s.idle;
  };
  auto [stop, stop_runs] = platform::Context::WithCancel(platform::Context::Background());
  const auto request = platform::http::Request::Make("GET", "/go/quotes", {}, platform::Context::Background()).value();
  std::vector<std::thread> runs;
  int most_run_busy = 0, most_page_busy = 0, page_fetches = 0, page_errors = 0;
  double slowest_page_ms = 0;
  const auto end = Clock::now() + std::chrono::seconds(seconds);
  auto next_run = Clock::now();
  while (Clock::now() < end) {
    if (Clock::now() >= next_run) {
      runs.emplace_back([&handler, stop = stop] { handler->DailyQuoteExpirationCheck(stop); });
      next_run += std::chrono::seconds(1);
    }
    const auto start = Clock::now();
    const bool ok = handler->GetOutstandingQuotes(request, 7) && handler->GetOutstandingQuotes(request, -60);
    slowest_page_ms =
        std::max(slowest_page_ms, std::chrono::duration<double, std::milli>(Clock::now() - start).count());
    ++page_fetches;
    page_errors += ok ? 0 : 1;
    most_run_busy = std::max(most_run_busy, busy(**run_pool));
    most_page_busy = std::max(most_page_busy, busy(**page_pool));
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  stop_runs.Cancel();
  for (auto& t : runs) t.join();

  std::istringstream lines(out.str());
  int errors = 0, letters = 0;
  for (std::string line; std::getline(lines, line);) {
    letters += line.starts_with("Running") ? 0 : 1;
    errors += line.starts_with("Error") ? 1 : 0;
  }
  fmt::print(
      "hung mail server, {} s, {} runs: run pool busy at most {} of {} connections, page pool at most {} of "
      "{}; {} page fetches ({} failed), slowest {:.1f} ms; {} letter lines, {} of them errors\n",
      seconds, runs.size(), most_run_busy, budget, most_page_busy, (*page_pool)->config().max_open, page_fetches,
      page_errors, slowest_page_ms, letters, errors);
}

}  // namespace

int main() {
  mysql_library_init(0, nullptr, nullptr);
  bench::SmtpSink sink;

  lumo::email::EmailSettings settings;
  settings.smtp.SMTPHost = "127.0.0.1";
  settings.smtp.SMTPPort = sink.port();
  settings.smtp.FromAddress = "quotes@lumo.example.com";
  settings.template_dir = Env("TEMPLATE_DIR", "templates/quotes");
  auto sender = std::make_shared<const lumo::email::EmailService>(std::move(settings));

  Bench due(Env("DB_NAME", "bench"), sender);
  const double first_ms = due.Run();
  const int sent = due.Lines("sent and recorded");
  fmt::print("due run: {} letters sent and recorded, {} accepted by the sink, {} errors, {:.1f} ms: {:.0f} letters/s\n",
             sent, sink.letters(), due.Lines("Error"), first_ms, 1000.0 * sink.letters() / first_ms);
  if (const std::string err = due.FirstError(); !err.empty()) fmt::print("  first error: {}\n", err);
  PrintBreakdown(due.spent(), first_ms);

  const std::int64_t before_idle = sink.letters();
  Repeat(due, std::max(1, std::stoi(Env("IDLE_RUNS", "5"))), "idle run (every letter already recorded)");
  fmt::print("  letters sent by the idle runs: {}\n", sink.letters() - before_idle);

  Bench empty(Env("EMPTY_DB_NAME", "bench_empty"), sender);
  Repeat(empty, std::max(1, std::stoi(Env("EMPTY_RUNS", "50"))), "empty run (no quotes in the tables)");

  if (const std::string hung = Env("HUNG_DB_NAME"); !hung.empty()) {
    HungMailServer(hung, Env("TEMPLATE_DIR", "templates/quotes"), std::stoi(Env("HUNG_SECONDS", "20")));
  }

  mysql_library_end();
  return 0;
}
