// ReminderRun: the reminder run. Three passes write to the customer contact of every quote whose validity
// ends exactly 7 days ahead, ended exactly 7 days ago or ended exactly 60 days ago, once per quote and
// kind, and print one line per letter.
//
// The run reaches the database only through its own queries and guard (connections of its own, each call
// under a deadline), so a mail server or database that hangs costs the run its lines, never a page its
// connection. Runs overlap: LetterClaims keeps the runs of this process apart, the ReminderGuard those of
// several replicas on one database.
//
//   const ReminderRun run(queries, sender, {.guard = guard, .catchUpDays = 3}, platform::SystemClock::Instance());
//   run.Run(platform::Context::Background());
#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>

#include "lumo/db/quotes.h"
#include "lumo/email/email_sender.h"
#include "lumo/quotes/due_letters.h"
#include "lumo/quotes/letter_claims.h"
#include "lumo/quotes/letter_delivery.h"
#include "lumo/quotes/line_sink.h"
#include "lumo/quotes/reminder_guard.h"
#include "lumo/quotes/reminder_metrics.h"
#include "platform/base/clock.h"
#include "platform/base/context.h"
#include "platform/base/error.h"

namespace lumo::quotes {

// ReminderRunSettings: how the run reaches the database and where it reports.
struct ReminderRunSettings {
  // The run's own connections, apart from the page's; the page's queries when null.
  std::shared_ptr<const db::QuoteQueries> queries = nullptr;
  // Null leaves nothing but the recorded reminders to keep the runs of several replicas apart.
  std::shared_ptr<const ReminderGuard> guard = nullptr;
  ReminderLimits limits = {};  // the run's database deadline and lock wait (the guard has its own copy)
  // With N > 0, each pass also sends the letters of its kind that fell due in the N days before its day
  // and were never recorded; 0 sends every letter on its day only.
  std::int64_t catchUpDays = 0;
  std::shared_ptr<LineSink> lines = nullptr;  // the run's progress lines; standard output when null
  // Where the run counts its letters and its runs; nothing is counted when null. Must outlive the run.
  ReminderMetrics* metrics = nullptr;
  // Once `stop` is requested (the process is stopping), a run finishes the letter it is on (sending and
  // recording it) and starts no other. Never requested when default.
  std::stop_token stop = {};
};

class SendAndRecord;

class ReminderRun {
 public:
  // `queries` are the page's, used when `settings` names none of the run's own; `clock` gives the time a
  // letter is recorded as sent and must outlive the run.
  ReminderRun(std::shared_ptr<const db::QuoteQueries> queries, std::shared_ptr<const email::EmailSender> sender,
              ReminderRunSettings settings, const platform::Clock& clock);

  // Run is one reminder run. It also stops early once `stop` has ended: it looks before each pass and each
  // letter, so the letter in progress is finished and recorded, and no other is started. Nothing is
  // printed for what is left.
  void Run(const platform::Context& stop) const;

  // Send sends and records one letter unless one of its kind is recorded already, each database call
  // under `ctx` and the run's database deadline. A letter that another run is handling is not handled
  // twice: this call waits for that run, up to the lock wait, and gives its outcome, or kErrLetterBusy
  // past the wait.
  platform::Status Send(const platform::Context& ctx, const Letter& letter) const;

  // Delivery is the run's last step for letters whose database calls run under `calls` and whose waits
  // for other runs end with `waits`.
  SendAndRecord Delivery(const platform::Context& calls, const platform::Context& waits) const;

 private:
  friend class SendAndRecord;

  std::shared_ptr<const db::QuoteQueries> queries_;
  std::shared_ptr<const email::EmailSender> sender_;
  ReminderRunSettings settings_;
  const platform::Clock* clock_;
  mutable LetterClaims claims_;  // the letters this process's runs are handling now
};

// SendAndRecord sends a letter and records it in `quote_reminders`, holding it against every other run
// meanwhile: the runs of this process through their claims, those of other replicas through the guard.
// One is made per run: the run's waits for letters that other runs are sending share one budget, the
// run's lock wait.
class SendAndRecord final : public LetterDelivery {
 public:
  // Reserve claims the letter for this run, unless another run holds it.
  void Reserve(const Letter& letter) override;
  // Deliver gives the outcome of the run that holds the letter, if another does; nothing when `waits`
  // ended while it waited for that run.
  std::optional<platform::Status> Deliver(const Letter& letter) override;
  std::string DoneLine(const Letter& letter, bool delivered) const override;
  void Passed(const Letter& letter, const HandledLetter& handled) override;

 private:
  friend class ReminderRun;
  SendAndRecord(const ReminderRun& run, const platform::Context& calls, const platform::Context& waits);
  // SendUnlessRecorded tells whether it sent the letter (or found it recorded under the guard).
  platform::Result<bool> SendUnlessRecorded(const Letter& letter);
  void Count(const Letter& letter, ReminderMetrics::Outcome outcome) const;
  // CountOutcome counts a letter by the outcome it is reported with: sent by another run counts as found
  // recorded.
  void CountOutcome(const Letter& letter, const platform::Status& outcome) const;

  const ReminderRun& run_;
  const platform::Context calls_;
  const platform::Context waits_;
  std::chrono::steady_clock::duration budget_;
  // Claims stay held, with their outcomes, until the run is over.
  std::map<LetterClaims::Letter, LetterClaims::Claim> claims_;
};

}  // namespace lumo::quotes
