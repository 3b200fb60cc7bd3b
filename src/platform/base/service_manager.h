// Telling the service manager (systemd) how the process is doing, over the datagram socket it names in
// NOTIFY_SOCKET: "READY=1" once the service serves, "STOPPING=1" when it winds down, "WATCHDOG=1" as a sign
// of life. Without NOTIFY_SOCKET (a start by hand, a test) every call does nothing.
//
//   platform::NotifyServiceManager("READY=1");
//   if (auto every = platform::WatchdogPingInterval(); every.count() > 0) ... ping every `every`
#pragma once

#include <chrono>
#include <string_view>

namespace platform {

// NotifyServiceManager sends `state` to the service manager; a failure to reach it is ignored, as the
// service runs the same with or without one.
void NotifyServiceManager(std::string_view state);

// WatchdogPingInterval is how often to send "WATCHDOG=1": half of WATCHDOG_USEC when the service manager
// watches this process, else zero.
std::chrono::microseconds WatchdogPingInterval();

}  // namespace platform
