#include "platform/base/stop_signals.h"

#include <pthread.h>
#include <signal.h>

#include <cstdlib>

namespace platform {
namespace {

sigset_t StopSet() {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGTERM);
  sigaddset(&set, SIGINT);
  return set;
}

}  // namespace

StopSignals::StopSignals() {
  const sigset_t set = StopSet();
  pthread_sigmask(SIG_BLOCK, &set, nullptr);
}

int StopSignals::Wait() const {
  const sigset_t set = StopSet();
  int signal = 0;
  while (sigwait(&set, &signal) != 0) {
  }
  return signal;
}

void StopSignals::EndBy(int number) {
  ::signal(number, SIG_DFL);
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, number);
  // Pending while blocked in this thread, and delivered the moment it is unblocked: the process ends here.
  raise(number);
  pthread_sigmask(SIG_UNBLOCK, &set, nullptr);
  std::_Exit(128 + number);  // not reached
}

}  // namespace platform
