#include "platform/log/log.h"

#include <spdlog/sinks/stdout_sinks.h>
#include <spdlog/spdlog.h>
#include <unistd.h>

#include <memory>

namespace platform::log {
namespace {

// The logger is never destroyed: threads that outlive main (a scheduled run, detached) may still log while
// the process exits.
spdlog::logger& Logger() {
  static spdlog::logger* const logger = [] {
    auto* l = new spdlog::logger("lumo", std::make_shared<spdlog::sinks::stderr_sink_mt>());
    l->set_pattern("%Y/%m/%d %H:%M:%S %v", spdlog::pattern_time_type::local);
    l->set_level(spdlog::level::info);
    l->flush_on(spdlog::level::info);
    return l;
  }();
  return *logger;
}

}  // namespace

void Print(std::string_view message) { Logger().info(message); }

void Fatal(std::string_view message) {
  Print(message);
  _exit(1);
}

}  // namespace platform::log
