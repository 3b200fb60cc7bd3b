// lumo-server: the back-office service. Start-up builds the long-lived objects in a fixed order, starts the
// reminder scheduler and then serves HTTP until a stop signal. Any failure on the way is one fatal log
// line and exit status 1.
//
// SIGTERM or SIGINT stops the service in order, within STOP_TIMEOUT: the listener closes at once,
// requests in flight finish, no reminder run starts, and a run in progress finishes the letter it is
// sending (its SMTP session and its record) and starts no other. A letter the mail server accepted is
// thus never left unrecorded by a deploy. A second signal ends the process at once.
//
// `lumo-server --preview-letters DIR` instead shows what today's reminder run would send, with the same
// settings, and exits: no server, no scheduler, no mail sent and nothing written to the database.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <memory>
#include <mutex>
#include <stop_token>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "lumo/db/queries.h"
#include "lumo/email/email_service.h"
#include "lumo/quotes/letter_preview.h"
#include "lumo/quotes/quotes_handler.h"
#include "lumo/quotes/reminder_guard.h"
#include "lumo/server/routes.h"
#include "lumo/templates/template_manager.h"
#include "platform/base/host_port.h"
#include "platform/base/service_manager.h"
#include "platform/base/stop_signals.h"
#include "platform/base/text.h"
#include "platform/dotenv/dotenv.h"
#include "platform/http/server.h"
#include "platform/log/log.h"
#include "platform/mysql/pool.h"
#include "platform/net/address.h"
#include "platform/schedule/scheduler.h"
#include "platform/schedule/zone.h"

namespace lumo::server {
namespace {

using platform::dotenv::GetEnv;
using platform::dotenv::GetEnvSeconds;
namespace log = platform::log;

// DatabaseSettings reads the DB_* variables. DB_TLS ("true" or "1"; "false", "0" or unset for off) asks
// for an encrypted connection with a verified certificate; any other value ends the process rather than
// being read as off.
platform::mysql::Config DatabaseSettings() {
  // Each setting reaches the client as a value of its own, so a password holding "@", "/" or "?" means
  // just that password. An empty DB_PASSWORD logs in without a password.
  platform::mysql::Config config;
  config.host = GetEnv("DB_HOST", "localhost");
  config.port = GetEnv("DB_PORT", "3306");
  config.user = GetEnv("DB_USER", "lumo");
  config.password = GetEnv("DB_PASSWORD", "");
  config.database = GetEnv("DB_NAME", "lumo");
  const std::string tls = GetEnv("DB_TLS", "false");
  if (tls != "true" && tls != "1" && tls != "false" && tls != "0") {
    log::Fatal("Failed to connect to database:DB_TLS is \"" + tls + "\": want true or false");
  }
  config.tls = tls == "true" || tls == "1";
  config.server_public_key = GetEnv("DB_SERVER_PUBLIC_KEY", "");
  config.cancel_grace = std::chrono::milliseconds(
      platform::ParseCount(GetEnv("DB_CANCEL_GRACE_MS", ""), 60'000).value_or(config.cancel_grace.count()));
  return config;
}

constexpr std::chrono::seconds kDefaultStopTimeout{30};

// The reminder run's database bounds. Its connections are a small pool of their own beside the page's,
// so however the mail server or the database misbehaves, the page keeps every connection of its pool.
// REMINDER_CATCHUP_DAYS (0 unless set) lets each pass also send the letters it missed in that many days
// before its own, as after a day the service was down.
struct ReminderSettings {
  quotes::ReminderLimits limits;
  int connections = 4;
  std::int64_t catch_up_days = 0;
};

std::int64_t CountSetting(std::string_view key, std::int64_t fallback, std::int64_t max) {
  return platform::ParseCount(GetEnv(key, ""), max).value_or(fallback);
}

ReminderSettings ReminderRunSettings() {
  ReminderSettings s;
  s.limits.lock_wait = std::chrono::seconds(CountSetting("REMINDER_LOCK_WAIT", s.limits.lock_wait.count(), 3600));
  s.limits.db_call = std::chrono::seconds(CountSetting("REMINDER_DB_TIMEOUT", s.limits.db_call.count(), 3600));
  s.connections = static_cast<int>(CountSetting("REMINDER_DB_CONNECTIONS", s.connections, 64));
  s.catch_up_days = CountSetting("REMINDER_CATCHUP_DAYS", s.catch_up_days, 365);
  return s;
}

// HttpSettings are the server's limits that a deployment may tune; the rest keep the server's defaults.
platform::http::ServerOptions HttpSettings() {
  platform::http::ServerOptions options;
  options.max_connections = static_cast<std::size_t>(
      CountSetting("HTTP_MAX_CONNECTIONS", static_cast<std::int64_t>(options.max_connections), 1'000'000));
  // 0 turns the cut-off off, for clients on links slower than any useful rate; every other value must be
  // a count, so a typo cannot switch it off.
  options.min_send_rate =
      GetEnv("HTTP_MIN_SEND_RATE", "") == "0"
          ? 0
          : static_cast<std::size_t>(CountSetting("HTTP_MIN_SEND_RATE",
                                                  static_cast<std::int64_t>(options.min_send_rate), std::int64_t{1} << 30));
  options.first_request_timeout = std::chrono::seconds(CountSetting(
      "HTTP_FIRST_REQUEST_TIMEOUT",
      std::chrono::duration_cast<std::chrono::seconds>(options.first_request_timeout).count(), 3600));
  // Under systemd (Type=notify) the unit is ready once the database answered and the port is open, and
  // its watchdog is fed from the I/O loop, so a wedged loop gets the service restarted.
  options.on_listening = [] { platform::NotifyServiceManager("READY=1"); };
  options.heartbeat = [] { platform::NotifyServiceManager("WATCHDOG=1"); };
  options.heartbeat_interval =
      std::chrono::duration_cast<std::chrono::milliseconds>(platform::WatchdogPingInterval());
  return options;
}

// ReminderSchedule runs the reminder check every day at 08:00 Sydney time and every minute (at once too),
// each run on a thread of its own. Its set-up runs on a thread of its own and does not hold up start-up.
class ReminderSchedule {
 public:
  // Start sets the scheduler up; the object must live as long as the process.
  void Start(std::shared_ptr<const quotes::QuotesHandler> handler) {
    std::thread([this, handler = std::move(handler)] {
      auto sydney = platform::schedule::LoadZone("Australia/Sydney");
      if (!sydney) log::Printf("Failed to load Sydney timezone: {}", sydney.error().message());
      auto scheduler =
          std::make_unique<platform::schedule::Scheduler>(sydney ? *sydney : platform::schedule::Zone::Utc());
      auto check = [handler] { handler->DailyQuoteExpirationCheck(); };
      // Both fail only for a time or period out of range, which these constants are not.
      (void)scheduler->EveryDayAt(8, 0, 0, check);
      (void)scheduler->EveryMinutes(1, check, /*run_at_start=*/true);
      std::lock_guard lock(mu_);
      if (stopped_) return;  // a stop came first
      scheduler->Start();
      scheduler_ = std::move(scheduler);
    }).detach();
  }

  // Stop starts no further run.
  void Stop() {
    std::lock_guard lock(mu_);
    stopped_ = true;
    if (scheduler_) scheduler_->Stop();
  }

  // Drain waits until the runs in progress have ended or `deadline` has passed; it tells whether they all
  // ended.
  bool Drain(std::chrono::steady_clock::time_point deadline) {
    std::lock_guard lock(mu_);
    return scheduler_ == nullptr || scheduler_->Drain(deadline);
  }

 private:
  std::mutex mu_;
  bool stopped_ = false;
  std::unique_ptr<platform::schedule::Scheduler> scheduler_;
};

// Stop winds the service down after the first stop signal, allowing it `bound`, and ends the process. It
// ends it with _Exit: threads cut off at the bound may still use what exit() would destroy.
[[noreturn]] void Stop(const platform::StopSignals& signals, std::chrono::milliseconds bound,
                       platform::http::Server& server, ReminderSchedule& schedule, std::stop_source& reminders) {
  platform::NotifyServiceManager("STOPPING=1");
  std::thread([&signals] { platform::StopSignals::EndBy(signals.Wait()); }).detach();
  const auto deadline = std::chrono::steady_clock::now() + bound;
  reminders.request_stop();
  schedule.Stop();
  const bool requests_done = server.Shutdown(bound);
  const bool runs_done = schedule.Drain(deadline);
  std::cout.flush();
  if (requests_done && runs_done) {
    log::Print("Server stopped");
    std::_Exit(0);
  }
  log::Printf("Server stopped with work unfinished after {}s",
              std::chrono::duration_cast<std::chrono::seconds>(bound).count());
  std::_Exit(1);
}

// OpenDatabase opens and pings the database; failing that, it ends the process. A host other than this
// machine reached without TLS gets a warning line.
std::shared_ptr<platform::mysql::Pool> OpenDatabase(const platform::mysql::Config& settings) {
  if (!settings.tls && !platform::net::IsLoopbackHost(settings.host)) {
    log::Printf("Database host {} is reached without TLS: set DB_TLS=true to encrypt the connection", settings.host);
  }
  auto pool = platform::mysql::Pool::Open(settings);
  if (!pool) log::Fatal("Failed to connect to database:" + pool.error().message());
  if (auto ping = (*pool)->Ping(platform::Context::Background()); !ping) {
    const bool unprotected = platform::Is(ping.error(), platform::mysql::ErrFullLoginUnprotected());
    log::Fatal("Failed to ping database:" + platform::OneLine(ping.error().message()) +
               (unprotected ? ": set DB_TLS=true, or DB_SERVER_PUBLIC_KEY to a file with the server's RSA public key"
                            : ""));
  }
  log::Print("Connected to database successfully");
  return *pool;
}

[[noreturn]] void Run() {
  // Before any thread starts, so that every thread of the process leaves the stop signals to Stop.
  const platform::StopSignals signals;
  if (!platform::dotenv::LoadDotenv(".env")) log::Print("No .env file found");

  const platform::mysql::Config settings = DatabaseSettings();
  std::shared_ptr<platform::mysql::Pool> pool = OpenDatabase(settings);

  auto queries = std::make_shared<const db::Queries>(db::New(pool));

  const ReminderSettings reminders = ReminderRunSettings();
  platform::mysql::Config run_settings = settings;
  run_settings.max_open = reminders.connections;
  run_settings.max_idle = reminders.connections;
  auto run_pool = platform::mysql::Pool::Open(run_settings);
  if (!run_pool) log::Fatal("Failed to connect to database:" + run_pool.error().message());

  auto tmpl = templates::TemplateManager::New("templates");
  if (!tmpl) log::Fatal("Failed to initialize templates:" + tmpl.error().message());
  for (const auto& [page, error] : (*tmpl)->EscapingErrors()) {
    log::Print("Page " + page + " cannot be rendered: " + error.message());
  }

  // The process-wide e-mail service is never destroyed; the handler shares it without owning it.
  const email::EmailService& email_service = email::GetEmailService();

  std::stop_source reminder_stop;
  auto handler = quotes::NewQuotesHandler(quotes::QuotesHandler::Deps{
      .queries = queries,
      .tmpl = *tmpl,
      .emailService = std::shared_ptr<const email::EmailSender>(std::shared_ptr<const void>(), &email_service),
      .runQueries = std::make_shared<const db::Queries>(db::New(*run_pool)),
      .guard = std::make_shared<quotes::DatabaseReminderGuard>(*run_pool, settings.database, reminders.limits),
      .limits = reminders.limits,
      .catchUpDays = reminders.catch_up_days,
      .stop = reminder_stop.get_token(),
  });

  platform::http::Routes routes = BuildRouter(
      [handler](platform::http::ResponseWriter& w, const platform::http::Request& r) {
        handler->QuotesOutstandingView(w, r);
      });

  ReminderSchedule schedule;
  schedule.Start(handler);

  const std::string port = GetEnv("PORT", "8080");
  const std::chrono::milliseconds stop_timeout = GetEnvSeconds("STOP_TIMEOUT", kDefaultStopTimeout);
  log::Printf("Starting server on port {}", port);
  platform::http::Server server(HttpSettings(), std::move(routes.handler), std::move(routes.never_blocks),
                                std::move(routes.reads_body));
  std::thread([&server, address = platform::JoinHostPort(GetEnv("HTTP_ADDRESS", ""), port)] {
    // Serving ends with a listener error, or without one when a stop shuts the server down.
    if (auto served = server.ListenAndServe(address); !served) {
      log::Fatal("Failed to start server:" + served.error().message());
    }
  }).detach();

  signals.Wait();
  Stop(signals, stop_timeout, server, schedule, reminder_stop);
}

// PreviewLetters prints what today's reminder run would do and writes the letters it would send to `dir`;
// it gives the exit status.
int PreviewLetters(const std::filesystem::path& dir) {
  if (!platform::dotenv::LoadDotenv(".env")) log::Print("No .env file found");
  const db::Queries queries = db::New(OpenDatabase(DatabaseSettings()));
  const ReminderSettings reminders = ReminderRunSettings();
  auto previewed = quotes::PreviewLetters(queries, email::GetEmailService(), dir,
                                          {.catch_up_days = reminders.catch_up_days,
                                           .db_call = reminders.limits.db_call},
                                          std::cout);
  std::cout.flush();
  if (!previewed) {
    log::Printf("Failed to preview letters: {}", platform::OneLine(previewed.error().message()));
    return 1;
  }
  return 0;
}

}  // namespace
}  // namespace lumo::server

int main(int argc, char** argv) {
  const std::vector<std::string_view> args(argv + 1, argv + argc);
  if (args.empty()) lumo::server::Run();
  if (args.size() == 2 && args[0] == "--preview-letters") return lumo::server::PreviewLetters(args[1]);
  // Anything else is refused rather than ignored: a mistyped preview must not start the real service.
  std::cerr << "usage: lumo-server [--preview-letters DIR]\n";
  return 1;
}
