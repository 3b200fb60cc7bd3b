// lumo-server: the back-office service. Start-up builds the long-lived objects in a fixed order, starts the
// reminder scheduler and then serves HTTP on the main thread for the rest of the process's life. Any
// failure on the way is one fatal log line and exit status 1.
#include <memory>
#include <string>
#include <thread>

#include "lumo/db/queries.h"
#include "lumo/email/email_service.h"
#include "lumo/quotes/quotes_handler.h"
#include "lumo/quotes/reminder_guard.h"
#include "lumo/server/routes.h"
#include "lumo/templates/template_manager.h"
#include "platform/dotenv/dotenv.h"
#include "platform/http/server.h"
#include "platform/log/log.h"
#include "platform/mysql/pool.h"
#include "platform/schedule/scheduler.h"
#include "platform/schedule/zone.h"

namespace lumo::server {
namespace {

using platform::dotenv::GetEnv;
namespace log = platform::log;

platform::mysql::Config DatabaseSettings() {
  // Each setting reaches the client as a value of its own, so a password holding "@", "/" or "?" means
  // just that password. An empty DB_PASSWORD logs in without a password.
  platform::mysql::Config config;
  config.host = GetEnv("DB_HOST", "localhost");
  config.port = GetEnv("DB_PORT", "3306");
  config.user = GetEnv("DB_USER", "lumo");
  config.password = GetEnv("DB_PASSWORD", "");
  config.database = GetEnv("DB_NAME", "lumo");
  return config;
}

// StartScheduler runs the reminder check every day at 08:00 Sydney time and every minute (at once too),
// each run on a thread of its own. Its set-up runs on a thread of its own and does not hold up start-up.
void StartScheduler(std::shared_ptr<const quotes::QuotesHandler> handler) {
  std::thread([handler = std::move(handler)] {
    auto sydney = platform::schedule::LoadZone("Australia/Sydney");
    if (!sydney) log::Printf("Failed to load Sydney timezone: {}", sydney.error().message());
    // The scheduler lives as long as the process; it is never stopped.
    auto* scheduler = new platform::schedule::Scheduler(sydney ? *sydney : platform::schedule::Zone::Utc());
    auto check = [handler] { handler->DailyQuoteExpirationCheck(); };
    (void)scheduler->EveryDayAt(8, 0, 0, check);
    (void)scheduler->EveryMinutes(1, check, /*run_at_start=*/true);
    scheduler->Start();
  }).detach();
}

[[noreturn]] void Run() {
  if (!platform::dotenv::LoadDotenv(".env")) log::Print("No .env file found");

  const platform::mysql::Config settings = DatabaseSettings();
  auto pool = platform::mysql::Pool::Open(settings);
  if (!pool) log::Fatal("Failed to connect to database:" + pool.error().message());
  if (auto ping = (*pool)->Ping(platform::Context::Background()); !ping) {
    log::Fatal("Failed to ping database:" + ping.error().message());
  }
  log::Print("Connected to database successfully");

  auto queries = std::make_shared<const db::Queries>(db::New(*pool));

  auto tmpl = templates::TemplateManager::New("templates");
  if (!tmpl) log::Fatal("Failed to initialize templates:" + tmpl.error().message());

  // The process-wide e-mail service is never destroyed; the handler shares it without owning it.
  const email::EmailService& email_service = email::GetEmailService();

  auto handler = quotes::NewQuotesHandler(quotes::QuotesHandler::Deps{
      .queries = queries,
      .tmpl = *tmpl,
      .emailService = std::shared_ptr<const email::EmailSender>(std::shared_ptr<const void>(), &email_service),
      .guard = std::make_shared<quotes::DatabaseReminderGuard>(*pool, settings.database),
  });

  platform::http::Handler router = BuildRouter(
      [handler](platform::http::ResponseWriter& w, const platform::http::Request& r) {
        handler->QuotesOutstandingView(w, r);
      });

  StartScheduler(handler);

  const std::string port = GetEnv("PORT", "8080");
  log::Printf("Starting server on port {}", port);
  platform::http::Server server(platform::http::ServerOptions{}, std::move(router));
  auto served = server.ListenAndServe(":" + port);
  log::Fatal("Failed to start server:" + (served ? std::string("server stopped") : served.error().message()));
}

}  // namespace
}  // namespace lumo::server

int main() { lumo::server::Run(); }
