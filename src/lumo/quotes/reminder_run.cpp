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
  settings_.lines->Print("Running DailyQuoteExpirationCheck...");
  // A letter once started is finished: its calls run under a context of their own, not under `waits`.
  SendAndRecord delivery = Delivery(Context::Background(), waits);
  (void)DeliverDueLetters(*queries_, {settings_.catchUpDays, settings_.limits.db_call}, delivery, waits,
                          *settings_.lines);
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
      if (awaited.outcome) return *awaited.outcome;
      if (!awaited.claim) {
        if (waits_.Done()) return std::nullopt;
        return Fail(kErrLetterBusy);
      }
      claim = std::move(awaited.claim);
    }
    held = claims_.emplace(key, std::move(*claim)).first;
  }
  const Status outcome = SendUnlessRecorded(letter);
  held->second.Settle(outcome);
  return outcome;
}

std::string SendAndRecord::DoneLine(const Letter& letter, bool /*delivered*/) const {
  // A letter found recorded counts as sent: the run reports what the quote has had, not what it did.
  return SentLine(letter);
}

Status SendAndRecord::SendUnlessRecorded(const Letter& letter) {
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
    budget_ = std::max(std::chrono::steady_clock::duration::zero(),
                       budget_ - (std::chrono::steady_clock::now() - started));
    if (!acquired) return Fail(Wrap("failed to check existing reminders", acquired.error()));
    hold = std::move(*acquired);
    queries = &hold->queries();
    auto recorded = LetterRecorded(*queries, calls_, db_call, letter);
    if (!recorded) return Fail(recorded.error());
    if (*recorded) return {};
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
  return {};
}

}  // namespace lumo::quotes
