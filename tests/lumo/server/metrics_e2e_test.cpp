// The metrics listener of a running service: the exposition, read by the Prometheus client's own parser,
// moves as requests are answered and as the reminder run fails to reach its mail server; the health check follows the
// database down and back; the service's own port knows neither path, and without METRICS_ADDRESS no such listener
// opens.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <regex>
#include <string>
#include <thread>

#include "tests/lumo/server/service_process.h"
#include "tests/support/http_test_client.h"
#include "tests/support/must.h"
#include "tests/support/own_server.h"

namespace lumo::server::testing {
namespace {

using ::testing::HasSubstr;
using namespace std::chrono_literals;

// Summary gives the Prometheus client parser's reading of `exposition`, one sample a line.
std::string Summary(const std::string& exposition) {
  const std::filesystem::path file =
      std::filesystem::temp_directory_path() / ("lumo-metrics-" + std::to_string(::getpid()));
  std::ofstream(file) << exposition;
  std::string lines;
  for (const std::string& line : CheckMessages("tests/lumo/server/metrics_summary.py", {file})) lines += line + "\n";
  std::filesystem::remove(file);
  return lines;
}

platform::http::testing::Response Get(int port, std::string_view target) {
  return tests::Must(platform::http::testing::Fetch(port, "GET", target));
}

// WaitUntilAnswers waits for the port to answer a request.
bool WaitUntilAnswers(int port) {
  for (int attempt = 0; attempt < 200; ++attempt) {
    if (platform::http::testing::Fetch(port, "GET", "/")) return true;
    std::this_thread::sleep_for(50ms);
  }
  return false;
}

// ScrapeWhen scrapes until the parsed samples match `pattern` (a run's counts are added just after its last
// line), and gives the last samples read.
std::string ScrapeWhen(int metrics_port, const std::string& pattern) {
  std::string samples;
  for (int attempt = 0; attempt < 100; ++attempt) {
    samples = Summary(Get(metrics_port, "/metrics").body);
    if (std::regex_search(samples, std::regex(pattern))) break;
    std::this_thread::sleep_for(50ms);
  }
  return samples;
}

TEST(Metrics, TheExpositionParsesAndMovesWithRequests) {
  tests::TestDatabase db;
  db.ExecFile("db/demo.sql");  // a letter of each kind is due; the mail server refuses connections
  ServiceDir dir;
  const int port = FreePort();
  const int metrics_port = FreePort();
  Environment env = BaseEnvironment(db, port);
  env["METRICS_ADDRESS"] = "127.0.0.1:" + std::to_string(metrics_port);
  ServiceProcess service(env, dir.path());
  ASSERT_TRUE(service.WaitForLog("Serving metrics on 127.0.0.1:" + std::to_string(metrics_port)));
  ASSERT_TRUE(WaitUntilAnswers(port));
  ASSERT_TRUE(WaitUntilAnswers(metrics_port));

  EXPECT_EQ(Get(port, "/go/quotes").status, 200);
  EXPECT_EQ(Get(port, "/go/static/css/lumo.css").status, 200);
  // The service's own port keeps its routes: neither path is known there.
  EXPECT_EQ(Get(port, "/metrics").status, 404);
  EXPECT_EQ(Get(port, "/healthz").status, 404);

  const platform::http::testing::Response health = Get(metrics_port, "/healthz");
  EXPECT_EQ(health.status, 200);
  EXPECT_EQ(health.body, "ok\n");
  EXPECT_EQ(Get(metrics_port, "/go/quotes").status, 404);

  const platform::http::testing::Response scraped = Get(metrics_port, "/metrics");
  ASSERT_EQ(scraped.status, 200);
  EXPECT_EQ(scraped.headers.Get("Content-Type"), "text/plain; version=0.0.4; charset=utf-8");
  const std::string samples = Summary(scraped.body);
  EXPECT_THAT(samples, HasSubstr("lumo_http_requests_total{code=200,route=quotes} 1 counter"));
  EXPECT_THAT(samples, HasSubstr("lumo_http_requests_total{code=200,route=static} 1 counter"));
  // WaitUntilAnswers's requests for "/" and the two unknown paths.
  EXPECT_THAT(samples, ::testing::ContainsRegex("lumo_http_requests_total\\{code=404,route=not_found\\} [3-9]"));
  EXPECT_THAT(samples, HasSubstr("lumo_http_request_duration_seconds_count{route=quotes} 1 histogram"));
  EXPECT_THAT(samples, HasSubstr("lumo_http_request_duration_seconds_bucket{le=+Inf,route=quotes} 1 histogram"));
  EXPECT_THAT(samples, HasSubstr("lumo_db_connections_idle{pool=page}"));
  EXPECT_THAT(samples, HasSubstr("lumo_db_pool_waits_total{pool=reminder_run} 0 counter"));
  EXPECT_THAT(samples, HasSubstr("lumo_http_connections_open{} "));
  EXPECT_THAT(samples, ::testing::ContainsRegex("lumo_process_resident_memory_bytes\\{\\} [1-9]"));
  EXPECT_THAT(samples, ::testing::ContainsRegex("lumo_process_open_fds\\{\\} [1-9]"));
  EXPECT_THAT(samples, ::testing::ContainsRegex("lumo_process_start_time_seconds\\{\\} [1-9]"));

  ASSERT_TRUE(service.WaitForOutput("Error sending ThirdReminder for quote 3")) << service.Output();
  const std::string after_run = ScrapeWhen(metrics_port, "lumo_reminder_run_duration_seconds_count\\{\\} [1-9]");
  for (const char* counted : {
           "lumo_reminder_run_duration_seconds_count\\{\\} [1-9]",
           "lumo_reminder_last_run_end_time_seconds\\{\\} [1-9]",
           "lumo_reminder_letters_total\\{kind=SecondReminder,outcome=failed\\} [1-9]",
           "lumo_smtp_failures_total\\{stage=connect\\} [1-9]",
           "lumo_db_statements_total\\{outcome=ok,statement=GetQuoteRemindersByType\\} [1-9]",
       }) {
    EXPECT_THAT(after_run, ::testing::ContainsRegex(counted));
  }
  EXPECT_THAT(after_run, HasSubstr("lumo_reminder_letters_total{kind=ThirdReminder,outcome=sent} 0 counter"));
  EXPECT_THAT(after_run, HasSubstr("lumo_smtp_failures_total{stage=rcpt} 0 counter"));
}

// A replica whose database stops is reported unhealthy within the check's bound, and healthy again once
// the database is back.
TEST(Metrics, TheHealthCheckFollowsTheDatabase) {
  tests::OwnServer database(LUMO_OWN_SERVER_DIR "/health");
  ServiceDir dir;
  const int port = FreePort();
  const int metrics_port = FreePort();
  const Environment env = {
      {"DB_HOST", database.info().host},
      {"DB_PORT", std::to_string(database.info().port)},
      {"DB_USER", database.info().user},
      {"DB_PASSWORD", database.info().password},
      {"DB_NAME", "mysql"},
      {"PORT", std::to_string(port)},
      {"METRICS_ADDRESS", "127.0.0.1:" + std::to_string(metrics_port)},
  };
  ServiceProcess service(env, dir.path());
  ASSERT_TRUE(WaitUntilAnswers(metrics_port));
  EXPECT_EQ(Get(metrics_port, "/healthz").status, 200);

  database.Stop();
  const auto asked = std::chrono::steady_clock::now();
  const platform::http::testing::Response down = Get(metrics_port, "/healthz");
  EXPECT_LT(std::chrono::steady_clock::now() - asked, 10s);
  EXPECT_EQ(down.status, 503);
  EXPECT_THAT(down.body, ::testing::StartsWith("database: "));

  database.StartAgain();
  bool healthy = false;
  for (int attempt = 0; attempt < 100 && !healthy; ++attempt) {
    healthy = Get(metrics_port, "/healthz").status == 200;
    if (!healthy) std::this_thread::sleep_for(100ms);
  }
  EXPECT_TRUE(healthy);
}

TEST(Metrics, NoListenerWithoutTheSetting) {
  tests::TestDatabase db;
  ServiceDir dir;
  const int port = FreePort();
  ServiceProcess service(BaseEnvironment(db, port), dir.path());
  ASSERT_TRUE(WaitUntilAnswers(port));
  EXPECT_EQ(Get(port, "/metrics").status, 404);
  EXPECT_FALSE(service.WaitForLog("Serving metrics", 1s));
}

}  // namespace
}  // namespace lumo::server::testing
