// StopSignals: SIGTERM and SIGINT taken from the kernel's default action (ending the process where it
// stands) and handed to a thread that asks for them, so that a process can stop in good order.
//
// Make it on the main thread before any other thread starts: it blocks both signals in the calling thread,
// and every thread started afterwards inherits that, so no thread is interrupted by them and only Wait
// takes them.
//
//   platform::StopSignals signals;              // first thing in main
//   ...start threads...
//   signals.Wait();                             // a stop was asked for
//   std::thread([&] { platform::StopSignals::EndBy(signals.Wait()); }).detach();  // a second one: at once
//   ...stop in order...
#pragma once

namespace platform {

class StopSignals {
 public:
  StopSignals();
  StopSignals(const StopSignals&) = delete;
  StopSignals& operator=(const StopSignals&) = delete;

  // Wait blocks until SIGTERM or SIGINT arrives and gives its number.
  int Wait() const;

  // EndBy ends the process at once the way the signal's default action does.
  [[noreturn]] static void EndBy(int signal);
};

}  // namespace platform
