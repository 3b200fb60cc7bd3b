// The service's metrics, and the routes of its second, opt-in listener (METRICS_ADDRESS):
//
//   GET /metrics   every metric, in the Prometheus text format
//   GET /healthz   200 "ok" when the database answers a ping within a short bound, else 503 with why
//   anything else  404
//
// The service's own port keeps its routes exactly; nothing here is reachable through it.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "lumo/email/smtp_session.h"
#include "lumo/quotes/reminder_metrics.h"
#include "lumo/server/routes.h"
#include "platform/base/context.h"
#include "platform/base/error.h"
#include "platform/http/router.h"
#include "platform/http/server.h"
#include "platform/metrics/metrics.h"
#include "platform/mysql/pool.h"

namespace lumo::server {

// MetricSources is what the registry reads when scraped; each must outlive it. The counts of the query
// layer's statements are process-wide and read without being named here.
struct MetricSources {
  const HttpMetrics* http = nullptr;
  const platform::http::Server* server = nullptr;
  std::vector<std::pair<std::string, std::shared_ptr<const platform::mysql::Pool>>> pools;  // by pool name
  std::chrono::system_clock::time_point started;
  const quotes::ReminderMetrics* reminders = nullptr;
  const email::SmtpFailures* smtp = nullptr;  // the process-wide e-mail service's
};

platform::metrics::Registry ServiceRegistry(MetricSources sources);

// Ping checks that the database answers, within the context it is given.
using Ping = std::function<platform::Status(const platform::Context&)>;

// MetricsRoutes are the routes of the metrics listener. A health check waits for its ping at most `bound`,
// on a handler thread: the listener's I/O loop never waits on the database.
platform::http::Routes MetricsRoutes(std::shared_ptr<const platform::metrics::Registry> registry, Ping ping,
                                     std::chrono::milliseconds bound);

}  // namespace lumo::server
