// Measured: a handler wrapped so that each of its answers is counted for its route: by status, with the
// time the handler took and the body bytes it handed over (whole bodies, writes and file stretches).
//
// Counting is a few relaxed atomic additions on the request's own thread: no lock, no allocation.
//
//   static platform::http::RouteMetrics files("static");
//   router.Prefix("/static/", platform::http::Measured(files, FileServer("static")));
#pragma once

#include <array>
#include <string>

#include "platform/http/response_writer.h"
#include "platform/metrics/metrics.h"

namespace platform::http {

struct RouteMetrics {
  explicit RouteMetrics(std::string route_name) : name(std::move(route_name)) {}

  // Answers by status: 100 to 599; a status outside those counts as 500, what the client saw.
  metrics::Counter& ByStatus(int status) { return by_status[static_cast<std::size_t>(Index(status))]; }
  static int Index(int status) { return (status >= 100 && status <= 599 ? status : 500) - 100; }

  const std::string name;
  std::array<metrics::Counter, 500> by_status;
  metrics::Histogram seconds{metrics::kLatencyBounds};
  metrics::Counter body_bytes;
};

// Measured gives `handler` counted in `route`, which must outlive it.
Handler Measured(RouteMetrics& route, Handler handler);

}  // namespace platform::http
