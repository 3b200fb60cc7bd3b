#include "lumo/quotes/reminder_run.h"

#include <algorithm>
#include <utility>

namespace lumo::quotes {

using platform::Context;
using platform::Fail;
using platform::Status;
using platform::Wrap;

ReminderRun::ReminderRun(std::shared_ptr<const db::QuoteQueries> queries,
                         std::shared_ptr<const email::EmailSender> sender, ReminderRunSettings settings,
                         const platform::Clock& clock)
    : queries_(settings.queries ? settings.queries : std::move(queries)),
      sender_(std::move(sender)),
      settings_(std::move(settings)),
      clock_(&clock) {
  if (!settings_.lines) settings_.lines = LineSink::StandardOutput();
}

void ReminderRun::Run(const Context& stop) const {
  // Every wait of the run for other runs ends once the process stops, as does the run itself.
  auto [waits, end_waits] = Context::WithCancel(stop);
  const std::stop_callback on_stop(settings_.stop, [&end_waits] { end_waits.Cancel(); });
  const auto started = std::chrono::steady_clock::now();
  settings_.lines->Print("Running DailyQuoteExpirationCheck...");
  // A letter once started is finished: its calls run under a context of their own, not under `waits`.
  SendAndRecord delivery = Delivery(Context::Background(), waits);
  (void)DeliverDueLetters(*queries_, {settings_.catchUpDays, settings_.limits.db_call}, delivery, waits,
                          *settings_.lines);
  if (ReminderMetrics* metrics = settings_.metrics) {
    metrics->run_seconds.Observe(std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count());
    const auto ended = clock_->Now().instant().time_since_epoch();
    metrics->last_run_end_seconds.Set(std::chrono::duration_cast<std::chrono::seconds>(ended).count());
  }
}

Status ReminderRun::Send(const Context& ctx, const Letter& letter) const {
  SendAndRecord delivery = Delivery(ctx, ctx);
  const std::optional<HandledLetter> handled = HandleLetter(*queries_, ctx, settings_.limits.db_call, letter, delivery);
  if (!handled) return Fail(*ctx.Err());
  return handled->status;
}

SendAndRecord ReminderRun::Delivery(const Context& calls, const Context& waits) const {
  return SendAndRecord(*this, calls, waits);
}

SendAndRecord::SendAndRecord(const ReminderRun& run, const Context& calls, const Context& waits)
    : run_(run), calls_(calls), waits_(waits), budget_(run.settings_.limits.lock_wait) {}

void SendAndRecord::Reserve(const Letter& letter) {
  const LetterClaims::Letter key{letter.quoteID, letter.reminderType.value()};
  if (auto claim = run_.claims_.TryClaim(key)) claims_.emplace(key, std::move(*claim));
}

std::optional<Status> SendAndRecord::Deliver(const Letter& letter) {
  const LetterClaims::Letter key{letter.quoteID, letter.reminderType.value()};
  auto held = claims_.find(key);
  if (held == claims_.end()) {
    std::optional<LetterClaims::Claim> claim = run_.claims_.TryClaim(key);
    if (!claim) {
      auto awaited = run_.claims_.Await(key, waits_, budget_);
      if (awaited.outcome) {
        CountOutcome(letter, *awaited.outcome);
        return *awaited.outcome;
      }
      if (!awaited.claim) {
        if (waits_.Done()) return std::nullopt;
        Count(letter, ReminderMetrics::kLockBusy);
        return Fail(kErrLetterBusy);
      }
      claim = std::move(awaited.claim);
    }
    held = claims_.emplace(key, std::move(*claim)).first;
  }
  const platform::Result<bool> sent = SendUnlessRecorded(letter);
  const Status outcome = sent ? Status() : Fail(sent.error());
  held->second.Settle(outcome);
  if (sent && *sent) {
    Count(letter, ReminderMetrics::kSent);
  } else {
    CountOutcome(letter, outcome);
  }
  return outcome;
}

void SendAndRecord::Passed(const Letter& letter, const HandledLetter& handled) {
  switch (handled.outcome) {
    case HandledLetter::kRefused:
      return Count(letter, ReminderMetrics::kRefused);
    case HandledLetter::kFailed:
      return Count(letter, ReminderMetrics::kFailed);
    case HandledLetter::kRecorded:
      return Count(letter, ReminderMetrics::kSkippedRecorded);
    case HandledLetter::kDelivered:
      return;  // Deliver counted it
  }
}

void SendAndRecord::Count(const Letter& letter, ReminderMetrics::Outcome outcome) const {
  if (ReminderMetrics* metrics = run_.settings_.metrics) metrics->Count(letter.reminderType, outcome);
}

void SendAndRecord::CountOutcome(const Letter& letter, const Status& outcome) const {
  if (outcome) return Count(letter, ReminderMetrics::kSkippedRecorded);
  Count(letter, platform::Is(outcome.error(), kErrLetterBusy) ? ReminderMetrics::kLockBusy : ReminderMetrics::kFailed);
}

std::string SendAndRecord::DoneLine(const Letter& letter, bool /*delivered*/) const {
  // A letter found recorded counts as sent: the run reports what the quote has had, not what it did.
  return SentLine(letter);
}

platform::Result<bool> SendAndRecord::SendUnlessRecorded(const Letter& letter) {
  const std::chrono::milliseconds db_call = run_.settings_.limits.db_call;
  // The lookup, the sending and the record form one critical section across every replica. A letter
  // that the lookup before this step found recorded never takes the guard, which keeps the every-minute
  // runs cheap once the day's letters are out; here it is looked up again under the guard, on the guard's
  // own connection, since another replica may have sent it meanwhile.
  std::unique_ptr<ReminderGuard::Hold> hold;
  const db::QuoteQueries* queries = run_.queries_.get();
  if (run_.settings_.guard) {
    // Waiting for another replica spends the run's budget like waiting for a run of this process.
    const auto started = std::chrono::steady_clock::now();
    auto acquired = run_.settings_.guard->Acquire(waits_, letter.quoteID, letter.reminderType.value(),
                                                  std::chrono::duration_cast<std::chrono::seconds>(budget_));
    budget_ =
        std::max(std::chrono::steady_clock::duration::zero(), budget_ - (std::chrono::steady_clock::now() - started));
    if (!acquired) return Fail(Wrap("failed to check existing reminders", acquired.error()));
    hold = std::move(*acquired);
    queries = &hold->queries();
    auto recorded = LetterRecorded(*queries, calls_, db_call, letter);
    if (!recorded) return Fail(recorded.error());
    if (*recorded) return false;
  }

  if (auto sent = run_.sender_->SendTemplateEmail(letter.recipient, letter.subject, letter.templateName,
                                                  Value(letter.templateData), {}, {});
      !sent) {
    return Fail(Wrap("failed to send email", sent.error()));
  }

  db::InsertQuoteReminderParams record;
  record.QuoteID = letter.quoteID;
  record.ReminderType = static_cast<std::int32_t>(letter.reminderType.value());
  record.DateSent = run_.clock_->Now().ToUtc();
  record.Username = letter.username ? db::NullString{*letter.username, true} : db::NullString{};
  auto [call, cancel] = Context::WithTimeout(calls_, db_call);
  if (auto inserted = queries->InsertQuoteReminder(call, record); !inserted) {
    return Fail(Wrap("failed to record reminder", inserted.error()));
  }
  return true;
}

}  // namespace lumo::quotes
