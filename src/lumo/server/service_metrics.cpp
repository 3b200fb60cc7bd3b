/*
 * Turns the service's live counters into metric families and serves them as text, next to a health
 * check that asks the database. ServiceRegistry fills a registry with callbacks, which read their
 * sources when the registry runs them, so registering takes no readings apart from the process
 * start time. MetricsRoutes shares that registry with the /metrics handler and gives /healthz the
 * ping and its time bound. The HTTP, server, reminder and SMTP sources are held by reference and
 * must outlive the registry, while the pools are shared and kept alive by it.
 */
#include "lumo/server/service_metrics.h"

#include <fmt/format.h>

#include "lumo/db/statement_counts.h"
#include "platform/base/text.h"
#include "platform/metrics/process.h"

namespace lumo::server {
namespace {

using platform::metrics::SampleWriter;
using platform::metrics::Type;

// The request, duration and body-byte families all loop over this list, so a route added to
// HttpMetrics but not here would be counted and never exposed. The pointers lead into `http` and
// are good only as long as it lives.
std::vector<const platform::http::RouteMetrics*> Routes(const HttpMetrics& http) {
  return {&http.static_files, &http.pdf, &http.quotes, &http.not_found};
}

void AddHttpFamilies(platform::metrics::Registry& registry, const HttpMetrics& http,
                     const platform::http::Server& server) {
  registry.Add({"lumo_http_requests_total", "HTTP requests answered, by route and status code.", Type::kCounter,
                [&http](SampleWriter& out) {
                  for (const auto* route : Routes(http)) {
                    // by_status holds one counter per code, offset by 100: 100 is at index 0, 404
                    // at 304 and 599 at 499, so the loop needs 500 entries.
                    for (int code = 100; code <= 599; ++code) {
                      const auto count = route->by_status[static_cast<std::size_t>(code - 100)].Value();
                      // Without this skip the four routes would write 4 x 500 = 2000 samples per
                      // scrape, nearly all zero. A route and code pair thus first appears once it
                      // has been answered.
                      if (count == 0) continue;
                      const std::string code_text = std::to_string(code);
                      out.Sample({{"route", route->name}, {"code", code_text}}, static_cast<double>(count));
                    }
                  }
                }});
  registry.Add({"lumo_http_request_duration_seconds", "Time a route's handler took to answer, by route.",
                Type::kHistogram, [&http](SampleWriter& out) {
                  for (const auto* route : Routes(http)) out.Histogram({{"route", route->name}}, route->seconds);
                }});
  registry.Add({"lumo_http_response_body_bytes_total", "Body bytes of the answers, by route.", Type::kCounter,
                [&http](SampleWriter& out) {
                  for (const auto* route : Routes(http)) {
                    out.Sample({{"route", route->name}}, static_cast<double>(route->body_bytes.Value()));
                  }
                }});
  registry.Add({"lumo_http_connections_open", "HTTP client connections open now.", Type::kGauge,
                [&server](SampleWriter& out) { out.Sample({}, static_cast<double>(server.OpenConnections())); }});
}

using Pools = std::shared_ptr<const std::vector<std::pair<std::string, std::shared_ptr<const platform::mysql::Pool>>>>;

// AddPoolFamily adds one family with a sample per pool, read off the pool's stats.
void AddPoolFamily(platform::metrics::Registry& registry, const Pools& pools, std::string name, std::string help,
                   Type type, double (*read)(const platform::mysql::Pool::Stats&)) {
  // The callback copies the shared pointer, which keeps the pools alive as long as the registry.
  // `read` is a plain function pointer, so only a lambda without captures can be passed for it.
  // Each family calls stats() for itself, so in-use and idle figures of one scrape may come from
  // slightly different moments.
  registry.Add({std::move(name), std::move(help), type, [pools, read](SampleWriter& out) {
                  for (const auto& [pool_name, pool] : *pools) out.Sample({{"pool", pool_name}}, read(pool->stats()));
                }});
}

void AddPoolFamilies(platform::metrics::Registry& registry, const Pools& pools) {
  using Stats = platform::mysql::Pool::Stats;
  // Lent-out connections are derived rather than counted: with 5 open and 2 idle, 3 are in use.
  // Both numbers come from the same Stats object.
  AddPoolFamily(registry, pools, "lumo_db_connections_in_use", "Database connections lent out now, by pool.",
                Type::kGauge, [](const Stats& s) { return static_cast<double>(s.open - s.idle); });
  AddPoolFamily(registry, pools, "lumo_db_connections_idle", "Database connections kept idle now, by pool.",
                Type::kGauge, [](const Stats& s) { return static_cast<double>(s.idle); });
  AddPoolFamily(registry, pools, "lumo_db_pool_waits_total",
                "Callers that found every connection of the pool busy and waited, by pool.", Type::kCounter,
                [](const Stats& s) { return static_cast<double>(s.waits); });
  // The conversion to a double keeps fractions of a second: a total wait of 1500 ms is written as
  // 1.5.
  AddPoolFamily(registry, pools, "lumo_db_pool_wait_seconds_total", "Time callers waited for a connection, by pool.",
                Type::kCounter, [](const Stats& s) { return std::chrono::duration<double>(s.wait_time).count(); });
}

// Only the statements that ran appear: the service uses a few of the layer's statements, and a series of
// zeros for each of the others would only add to every scrape.
void AddStatementFamily(platform::metrics::Registry& registry) {
  registry.Add({"lumo_db_statements_total", "Statements of the query layer run, by statement and outcome.",
                Type::kCounter, [](SampleWriter& out) {
                  // Names and counts are matched by index alone, so both must list the statements
                  // in the same order, with at least as many counts as names.
                  const auto names = db::StatementNames();
                  const auto counts = db::StatementCounts();
                  for (std::size_t i = 0; i < names.size(); ++i) {
                    const auto sample = [&](std::string_view outcome, const platform::metrics::Counter& counter) {
                      // The counter is read once, so the value tested against zero is the value
                      // written even if a statement finishes in between.
                      if (const auto count = counter.Value(); count != 0) {
                        out.Sample({{"statement", names[i]}, {"outcome", outcome}}, static_cast<double>(count));
                      }
                    };
                    sample("ok", counts[i].ok);
                    sample("error", counts[i].error);
                  }
                }});
}

void AddReminderFamilies(platform::metrics::Registry& registry, const quotes::ReminderMetrics& reminders) {
  using quotes::ReminderMetrics;
  registry.Add({"lumo_reminder_letters_total", "Reminder letters handled by the runs, by kind and outcome.",
                Type::kCounter, [&reminders](SampleWriter& out) {
                  // Kinds and outcomes index the same table, letters[k][o], so kKinds and
                  // kOutcomeNames must follow its order. Zeros are written here, unlike for
                  // statements, so every pair has a series before its first letter.
                  for (std::size_t k = 0; k < ReminderMetrics::kKinds.size(); ++k) {
                    const std::string_view kind = ReminderMetrics::kKinds[k].String();
                    for (std::size_t o = 0; o < ReminderMetrics::kOutcomeNames.size(); ++o) {
                      out.Sample({{"kind", kind}, {"outcome", ReminderMetrics::kOutcomeNames[o]}},
                                 static_cast<double>(reminders.letters[k][o].Value()));
                    }
                  }
                }});
  registry.Add({"lumo_reminder_run_duration_seconds", "Time each reminder run took.", Type::kHistogram,
                [&reminders](SampleWriter& out) { out.Histogram({}, reminders.run_seconds); }});
  registry.Add({"lumo_reminder_last_run_end_time_seconds",
                "When the last reminder run ended, in seconds since the Unix epoch; 0 before any.", Type::kGauge,
                [&reminders](SampleWriter& out) {
                  out.Sample({}, static_cast<double>(reminders.last_run_end_seconds.Value()));
                }});
}

void AddSmtpFamily(platform::metrics::Registry& registry, const email::SmtpFailures& failures) {
  registry.Add({"lumo_smtp_failures_total", "SMTP sessions that failed, by the stage they failed in.", Type::kCounter,
                [&failures](SampleWriter& out) {
                  // The index is cast to the stage it names, so kSmtpStageNames must follow the
                  // values of SmtpStage, counted from 0.
                  for (std::size_t i = 0; i < email::kSmtpStageNames.size(); ++i) {
                    out.Sample({{"stage", email::kSmtpStageNames[i]}},
                               static_cast<double>(failures.Value(static_cast<email::SmtpStage>(i))));
                  }
                }});
}

void AddProcessFamilies(platform::metrics::Registry& registry, std::chrono::system_clock::time_point started) {
  // Computed once and captured by value, since the start never changes; memory and open
  // descriptors are read anew in each callback.
  const double start_seconds = std::chrono::duration<double>(started.time_since_epoch()).count();
  registry.Add({"lumo_process_start_time_seconds", "When the process started, in seconds since the Unix epoch.",
                Type::kGauge, [start_seconds](SampleWriter& out) { out.Sample({}, start_seconds); }});
  registry.Add({"lumo_process_resident_memory_bytes", "Resident memory of the process.", Type::kGauge,
                [](SampleWriter& out) { out.Sample({}, static_cast<double>(platform::metrics::ResidentBytes())); }});
  registry.Add({"lumo_process_open_fds", "Open file descriptors of the process.", Type::kGauge,
                [](SampleWriter& out) { out.Sample({}, static_cast<double>(platform::metrics::OpenDescriptors())); }});
}

}  // namespace

// The pointers in `sources` are dereferenced unchecked, so http, server, reminders and smtp must
// all be set.
platform::metrics::Registry ServiceRegistry(MetricSources sources) {
  platform::metrics::Registry registry;
  AddHttpFamilies(registry, *sources.http, *sources.server);
  // The four pool families share this one vector instead of each holding a copy. Only the `pools`
  // member is moved from, so the other sources stay usable below.
  AddPoolFamilies(registry, std::make_shared<const Pools::element_type>(std::move(sources.pools)));
  AddStatementFamily(registry);
  AddReminderFamilies(registry, *sources.reminders);
  AddSmtpFamily(registry, *sources.smtp);
  AddProcessFamilies(registry, sources.started);
  return registry;
}

platform::http::Routes MetricsRoutes(std::shared_ptr<const platform::metrics::Registry> registry, Ping ping,
                                     std::chrono::milliseconds bound) {
  using platform::http::Blocking;
  using platform::http::Request;
  using platform::http::ResponseWriter;
  platform::http::Router root;
  // Registered as never blocking, so a family whose callback waits on the database or another
  // party must not be added to the registry without changing this.
  root.Exact(
      "/metrics",
      [registry](ResponseWriter& w, const Request&) {
        // This content type names the Prometheus text exposition format, which tells a scraper how
        // to parse the body.
        w.headers().Set("Content-Type", "text/plain; version=0.0.4; charset=utf-8");
        (void)w.WriteBody(registry->Expose());
      },
      {"GET"}, Blocking::kNever);
  // Marked as possibly blocking because the ping waits on the database, for which `bound` sets the
  // limit.
  root.Exact(
      "/healthz",
      [ping = std::move(ping), bound](ResponseWriter& w, const Request&) {
        // Each check gets a fresh deadline, counted from here: with the 2 seconds main.cpp passes,
        // a ping that heeds its context ends by then with an error, and the check answers 503.
        auto [ctx, cancel] = platform::Context::WithTimeout(platform::Context::Background(), bound);
        const platform::Status answered = ping(ctx);
        w.headers().Set("Content-Type", "text/plain; charset=utf-8");
        // Keeps caches on the way from answering a later check with an old result.
        w.headers().Set("Cache-Control", "no-store");
        if (answered) {
          w.WriteHeader(200);
          (void)w.Write("ok\n");
        } else {
          // The status carries the verdict for a load balancer, and the body gives the reason,
          // folded to a single line by OneLine.
          w.WriteHeader(503);
          (void)w.Write("database: " + platform::OneLine(answered.error().message()) + "\n");
        }
      },
      {"GET"}, Blocking::kMay);
  // Takes every request the two routes above do not, including one for their paths with a method
  // other than GET.
  root.Prefix("/", platform::http::NotFound, {}, Blocking::kNever);
  return std::move(root).Freeze();
}

}  // namespace lumo::server
