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
#include "lumo/server/service_metrics.h"
#include "lumo/settings/settings.h"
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

namespace log = platform::log;

// DatabaseSettings is the database client's configuration; a DB_TLS that is neither on nor off ends the
// process rather than being read as either.
platform::mysql::Config DatabaseSettings() {
  auto database = settings::ReadDatabase(settings::Environment());
  if (!database) log::Fatal("Failed to connect to database:" + database.error().message());
  platform::mysql::Config config;
  config.host = database->host;
  config.port = database->port;
  config.user = database->user;
  config.password = database->password;  // empty logs in without a password
  config.database = database->name;
  config.tls = database->tls;
  config.server_public_key = database->server_public_key;
  config.cancel_grace = database->cancel_grace;
  return config;
}

// The reminder run's database connections are a small pool of their own beside the page's, so however the
// mail server or the database misbehaves, the page keeps every connection of its pool.
quotes::ReminderLimits ReminderLimits(const settings::Reminders& reminders) {
  return {.lock_wait = reminders.lock_wait, .db_call = reminders.db_timeout};
}

// HttpOptions are the server's limits that a deployment may tune; the rest keep the server's defaults.
platform::http::ServerOptions HttpOptions(const settings::Http& http) {
  platform::http::ServerOptions options;
  options.max_connections = static_cast<std::size_t>(http.max_connections);
  options.min_send_rate = static_cast<std::size_t>(http.min_send_rate);
  options.first_request_timeout = http.first_request_timeout;
  // Under systemd (Type=notify) the unit is ready once the database answered and the port is open, and
  // its watchdog is fed from the I/O loop, so a wedged loop gets the service restarted.
  options.on_listening = [] { platform::NotifyServiceManager("READY=1"); };
  options.heartbeat = [] { platform::NotifyServiceManager("WATCHDOG=1"); };
  options.heartbeat_interval = std::chrono::duration_cast<std::chrono::milliseconds>(platform::WatchdogPingInterval());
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

// kHealthCheckBound is how long a health check waits for the database before it answers 503: well under a
// load balancer's usual check timeout.
constexpr std::chrono::seconds kHealthCheckBound{2};

// ServeMetrics serves the metrics and the health check on `address`, on threads of their own, until the
// process ends; a listener that cannot open ends the process, as the service's own does.
void ServeMetrics(const std::string& address, MetricSources sources, Ping ping) {
  auto registry = std::make_shared<const platform::metrics::Registry>(ServiceRegistry(std::move(sources)));
  platform::http::Routes routes = MetricsRoutes(registry, std::move(ping), kHealthCheckBound);
  platform::http::ServerOptions options;
  options.io_threads = 1;
  options.handler_threads = 2;
  options.max_connections = 64;
  // The server lives as long as the process: the stop ends it with the process.
  auto* server = new platform::http::Server(options, std::move(routes.handler), std::move(routes.never_blocks),
                                            std::move(routes.reads_body));
  log::Printf("Serving metrics on {}", address);
  std::thread([server, address] {
    if (auto served = server->ListenAndServe(address); !served) {
      log::Fatal("Failed to start metrics server:" + served.error().message());
    }
  }).detach();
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
    log::Fatal(
        "Failed to ping database:" + platform::OneLine(ping.error().message()) +
        (unprotected ? ": set DB_TLS=true, or DB_SERVER_PUBLIC_KEY to a file with the server's RSA public key" : ""));
  }
  log::Print("Connected to database successfully");
  return *pool;
}

[[noreturn]] void Run() {
  const auto started = std::chrono::system_clock::now();
  // Before any thread starts, so that every thread of the process leaves the stop signals to Stop.
  const platform::StopSignals signals;
  if (!platform::dotenv::LoadDotenv(".env")) log::Print("No .env file found");

  const platform::mysql::Config database = DatabaseSettings();
  std::shared_ptr<platform::mysql::Pool> pool = OpenDatabase(database);

  auto queries = std::make_shared<const db::Queries>(db::New(pool));

  const settings::Reminders reminders = settings::ReadReminders(settings::Environment());
  const quotes::ReminderLimits limits = ReminderLimits(reminders);
  platform::mysql::Config run_settings = database;
  run_settings.max_open = static_cast<int>(reminders.connections);
  run_settings.max_idle = static_cast<int>(reminders.connections);
  auto run_pool = platform::mysql::Pool::Open(run_settings);
  if (!run_pool) log::Fatal("Failed to connect to database:" + run_pool.error().message());

  auto tmpl = templates::TemplateManager::New("templates");
  if (!tmpl) log::Fatal("Failed to initialize templates:" + tmpl.error().message());
  for (const auto& [page, error] : (*tmpl)->EscapingErrors()) {
    log::Print("Page " + page + " cannot be rendered: " + error.message());
  }

  // The process-wide e-mail service is never destroyed; the handler shares it without owning it.
  const email::EmailService& email_service = email::GetEmailService();

  // The runs count in it and the metrics read it; Run never returns, so it lasts as long as they do.
  quotes::ReminderMetrics reminder_metrics;

  std::stop_source reminder_stop;
  auto handler = quotes::NewQuotesHandler(
      queries, *tmpl, std::shared_ptr<const email::EmailSender>(std::shared_ptr<const void>(), &email_service),
      {
          .queries = std::make_shared<const db::Queries>(db::New(*run_pool)),
          .guard = std::make_shared<quotes::DatabaseReminderGuard>(*run_pool, database.database, limits),
          .limits = limits,
          .catchUpDays = reminders.catch_up_days,
          .metrics = &reminder_metrics,
          .stop = reminder_stop.get_token(),
      });

  HttpMetrics http_metrics;
  platform::http::Routes routes =
      BuildRouter([handler](platform::http::ResponseWriter& w,
                            const platform::http::Request& r) { handler->QuotesOutstandingView(w, r); },
                  http_metrics);

  ReminderSchedule schedule;
  schedule.Start(handler);

  const settings::Http http = settings::ReadHttp(settings::Environment());
  log::Printf("Starting server on port {}", http.port);
  platform::http::Server server(HttpOptions(http), std::move(routes.handler), std::move(routes.never_blocks),
                                std::move(routes.reads_body));
  std::thread([&server, address = platform::JoinHostPort(http.address, http.port)] {
    // Serving ends with a listener error, or without one when a stop shuts the server down.
    if (auto served = server.ListenAndServe(address); !served) {
      log::Fatal("Failed to start server:" + served.error().message());
    }
  }).detach();
  if (!http.metrics_address.empty()) {
    ServeMetrics(http.metrics_address,
                 {.http = &http_metrics,
                  .server = &server,
                  .pools = {{"page", pool}, {"reminder_run", *run_pool}},
                  .started = started,
                  .reminders = &reminder_metrics,
                  .smtp = &email::ProcessSmtpFailures()},
                 // The page's pool: a replica whose page cannot reach the database is not healthy.
                 [pool](const platform::Context& ctx) { return pool->Ping(ctx); });
  }

  signals.Wait();
  Stop(signals, http.stop_timeout, server, schedule, reminder_stop);
}

// PreviewLetters prints what today's reminder run would do and writes the letters it would send to `dir`;
// it gives the exit status.
int PreviewLetters(const std::filesystem::path& dir) {
  if (!platform::dotenv::LoadDotenv(".env")) log::Print("No .env file found");
  const db::Queries queries = db::New(OpenDatabase(DatabaseSettings()));
  const settings::Reminders reminders = settings::ReadReminders(settings::Environment());
  auto previewed =
      quotes::PreviewLetters(queries, email::GetEmailService(), dir,
                             {.catch_up_days = reminders.catch_up_days, .db_call = reminders.db_timeout}, std::cout);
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
