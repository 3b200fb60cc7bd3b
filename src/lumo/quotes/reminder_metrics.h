// ReminderMetrics: what the reminder runs of this process did, for the metrics listener.
//
// One block is made at start-up and handed to the run by pointer; the run moves its counters (relaxed
// atomics: no lock, no allocation) and the listener reads them. Each run counts each letter it handles
// once, by the letter's kind and by what this run did with it; a letter that another run of this process
// or another replica sent meanwhile counts as found recorded, so only the run that sent a letter counts it
// as sent. The preview counts nothing.
#pragma once

#include <array>
#include <cstddef>
#include <string_view>

#include "lumo/quotes/quote_rows.h"
#include "platform/metrics/metrics.h"

namespace lumo::quotes {

struct ReminderMetrics {
  enum Outcome { kSent, kFailed, kSkippedRecorded, kLockBusy, kRefused };
  // kOutcomeNames names each outcome, in the order of Outcome.
  static constexpr std::array<std::string_view, 5> kOutcomeNames = {"sent", "failed", "skipped_recorded", "lock_busy",
                                                                    "refused"};
  // The kinds counted, in the order of `letters`.
  static constexpr std::array<QuoteReminderType, 3> kKinds = {FirstReminder, SecondReminder, ThirdReminder};
  // Run durations in seconds: a run with nothing to send takes milliseconds, one whose mail server is slow
  // may take its reply time limits, minutes, per letter.
  static constexpr double kRunBounds[] = {0.01, 0.025, 0.05, 0.1, 0.25, 0.5, 1, 2.5, 5, 10, 30, 60, 300, 900, 3600};

  // Count counts one letter of kind `kind`; a kind outside kKinds is not counted.
  void Count(QuoteReminderType kind, Outcome outcome) {
    const std::size_t k = static_cast<std::size_t>(kind.value() - FirstReminder.value());
    if (k < kKinds.size()) letters[k][outcome].Add();
  }

  std::array<std::array<platform::metrics::Counter, kOutcomeNames.size()>, kKinds.size()> letters;
  platform::metrics::Histogram run_seconds{kRunBounds};
  platform::metrics::Gauge last_run_end_seconds;  // Unix time of the last run that ended; 0 before any
};

}  // namespace lumo::quotes
