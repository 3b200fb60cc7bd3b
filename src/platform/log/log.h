// The process logger: "YYYY/MM/DD hh:mm:ss message" lines on standard error, in local time.
//
// Each line is written whole, so lines from different threads never mix.
//
//   platform::log::Printf("Starting server on port {}", port);
//   platform::log::Fatalf("Failed to ping database:{}", err.message());  // exits with status 1
#pragma once

#include <fmt/format.h>

#include <string_view>

namespace platform::log {

// Print writes one line.
void Print(std::string_view message);

template <class... Args>
void Printf(fmt::format_string<Args...> format, Args&&... args) {
  Print(fmt::format(format, std::forward<Args>(args)...));
}

// Fatal writes one line and ends the process at once with status 1; nothing registered with atexit runs.
[[noreturn]] void Fatal(std::string_view message);

template <class... Args>
[[noreturn]] void Fatalf(fmt::format_string<Args...> format, Args&&... args) {
  Fatal(fmt::format(format, std::forward<Args>(args)...));
}

}  // namespace platform::log
