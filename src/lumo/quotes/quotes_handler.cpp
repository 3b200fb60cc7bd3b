#include "lumo/quotes/quotes_handler.h"

#include <iostream>

#include "platform/base/text.h"

namespace lumo::quotes {
namespace {

using platform::Context;
using platform::Fail;
using platform::Result;
using platform::Status;
using platform::Wrap;

}  // namespace

QuotesHandler::QuotesHandler(Deps deps) : deps_(std::move(deps)), page_(deps_.queries, deps_.tmpl, *deps_.clock) {}

std::shared_ptr<const QuotesHandler> NewQuotesHandler(QuotesHandler::Deps deps) {
  return std::make_shared<const QuotesHandler>(std::move(deps));
}

Result<Value::List> QuotesHandler::GetOutstandingQuotes(const platform::http::Request& r,
                                                        std::int64_t daysUntilExpiry) const {
  return page_.Rows(r.context(), daysUntilExpiry);
}

Result<Value::List> QuotesHandler::GetOutstandingQuotesOnDay(const platform::http::Request& r,
                                                             std::int64_t day) const {
  return page_.RowsOnDay(r.context(), day);
}

void QuotesHandler::QuotesOutstandingView(platform::http::ResponseWriter& w, const platform::http::Request& r) const {
  page_.Serve(w, r);
}

// ---- the reminder run ----

void QuotesHandler::PrintLine(std::string_view line) const {
  std::ostream& out = deps_.out != nullptr ? *deps_.out : std::cout;
  std::lock_guard lock(out_mu_);
  out << line << '\n';
  out.flush();
}

struct QuotesHandler::Letter {
  std::int32_t quoteID;
  QuoteReminderType reminderType;
  const std::string& recipient;
  const std::string& subject;
  const std::string& templateName;
  const Value::Map& templateData;
  const std::optional<std::string>& username;
};

// One fetch of a pass, with the run's claims on the letters it found.
struct QuotesHandler::Fetched {
  const quoteReminderJob& job;
  DueQuotes due;
  std::vector<std::optional<LetterClaims::Claim>> claims;
};

void QuotesHandler::DailyQuoteExpirationCheck(const Context& stop) const {
  // Every wait of the run for other runs ends once the process stops, as does the run itself.
  auto [waits, end_waits] = Context::WithCancel(stop);
  const std::stop_callback on_stop(deps_.stop, [&end_waits] { end_waits.Cancel(); });
  PrintLine("Running DailyQuoteExpirationCheck...");
  // Every pass is fetched and every letter found is claimed before the first is sent, so that a run the
  // mail server holds up holds all its letters, and later runs report them rather than send them into the
  // same stall. The lines still come pass by pass.
  std::vector<Fetched> fetched;
  for (const quoteReminderJob& job : reminderJobs) {
    if (waits.Done()) return;
    for (DueQuotes& due : FetchDueQuotes(RunQueries(), job, deps_.catchUpDays, deps_.limits.db_call)) {
      fetched.push_back({job, std::move(due), {}});
    }
  }
  for (Fetched& f : fetched) {
    if (!f.due.rows) continue;
    f.claims.reserve(f.due.rows->size());
    for (const QuoteWindowRow& quote : *f.due.rows) {
      f.claims.push_back(claims_.TryClaim({quote.DocumentID, f.job.ReminderType.value()}));
    }
  }
  WaitBudget budget = deps_.limits.lock_wait;
  for (Fetched& f : fetched) {
    if (!f.due.rows) {
      PrintLine(FetchErrorLine(f.job, f.due.rows.error()));
      continue;
    }
    if (!SendAll(f, waits, budget)) return;  // the claims not yet settled are let go
  }
}

bool QuotesHandler::SendAll(Fetched& fetched, const Context& waits, WaitBudget& budget) const {
  const quoteReminderJob& job = fetched.job;
  for (std::size_t i = 0; i < fetched.due.rows->size(); ++i) {
    if (waits.Done()) return false;
    const QuoteWindowRow& quote = (*fetched.due.rows)[i];
    const Value::Map data = LetterData(quote);
    const std::string subject = LetterSubject(job, quote);
    const std::string templateName(job.Template);
    const std::optional<std::string> username;
    const Letter letter{quote.DocumentID, job.ReminderType, quote.CustomerEmail, subject, templateName, data, username};
    if (auto checked = CheckLetter(letter.recipient, &data, letter.reminderType); !checked) {
      PrintLine(SendErrorLine(job, quote.DocumentID, checked.error()));
      continue;
    }
    // A letter once started is finished: its calls run under a context of their own, not under `waits`.
    const std::optional<Status> sent = Handle(Context::Background(), letter, fetched.claims[i], waits, budget);
    if (!sent) return false;
    PrintLine(*sent ? SentLine(job, quote.DocumentID) : SendErrorLine(job, quote.DocumentID, sent->error()));
  }
  return true;
}

Status QuotesHandler::SendQuoteReminderEmail(const Context& ctx, std::int32_t quoteID,
                                             QuoteReminderType reminderType, const std::string& recipient,
                                             const std::string& subject, const std::string& templateName,
                                             const Value::Map* templateData,
                                             const std::optional<std::string>& username) const {
  if (auto checked = CheckLetter(recipient, templateData, reminderType); !checked) return checked;
  const Letter letter{quoteID, reminderType, recipient, subject, templateName, *templateData, username};
  WaitBudget budget = deps_.limits.lock_wait;
  std::optional<LetterClaims::Claim> claim;
  const std::optional<Status> sent = Handle(ctx, letter, claim, ctx, budget);
  return sent ? *sent : Status(Fail(*ctx.Err()));
}

std::optional<Status> QuotesHandler::Handle(const Context& ctx, const Letter& letter,
                                            std::optional<LetterClaims::Claim>& claim, const Context& waits,
                                            WaitBudget& budget) const {
  const LetterClaims::Letter key{letter.quoteID, letter.reminderType.value()};
  if (!claim) claim = claims_.TryClaim(key);
  if (!claim) {
    auto awaited = claims_.Await(key, waits, budget);
    if (awaited.outcome) return *awaited.outcome;
    if (!awaited.claim) {
      if (waits.Done()) return std::nullopt;
      return Fail(kErrLetterBusy);
    }
    claim = std::move(awaited.claim);
  }
  const Status outcome = SendUnlessRecorded(ctx, letter, waits, budget);
  claim->Settle(outcome);
  return outcome;
}

Result<bool> QuotesHandler::Recorded(const db::QuoteQueries& queries, const Context& ctx,
                                     const db::GetQuoteRemindersByTypeParams& kind) const {
  auto [call, cancel] = Context::WithTimeout(ctx, deps_.limits.db_call);
  auto existing = queries.GetQuoteRemindersByType(call, kind);
  if (!existing) return Fail(Wrap("failed to check existing reminders", existing.error()));
  return !existing->empty();
}

Status QuotesHandler::SendUnlessRecorded(const Context& ctx, const Letter& letter, const Context& waits,
                                         WaitBudget& budget) const {
  // The lookup, the sending and the record form one critical section across every replica. A letter
  // already recorded needs no guard, which keeps the every-minute runs cheap once the day's letters are
  // out; one not yet recorded is looked up again under the guard, on the guard's own connection, since
  // another replica may have sent it meanwhile.
  const db::GetQuoteRemindersByTypeParams kind{letter.quoteID, static_cast<std::int32_t>(letter.reminderType.value())};
  auto already = Recorded(RunQueries(), ctx, kind);
  if (!already) return Fail(already.error());
  if (*already) return {};

  std::unique_ptr<ReminderGuard::Hold> hold;
  const db::QuoteQueries* queries = &RunQueries();
  if (deps_.guard) {
    // Waiting for another replica spends the run's budget like waiting for a run of this process.
    const auto started = std::chrono::steady_clock::now();
    auto held = deps_.guard->Acquire(waits, letter.quoteID, letter.reminderType.value(),
                                     std::chrono::duration_cast<std::chrono::seconds>(budget));
    budget = std::max(WaitBudget::zero(), budget - (std::chrono::steady_clock::now() - started));
    if (!held) return Fail(Wrap("failed to check existing reminders", held.error()));
    hold = std::move(*held);
    queries = &hold->queries();
    already = Recorded(*queries, ctx, kind);
    if (!already) return Fail(already.error());
    if (*already) return {};
  }

  if (auto s = deps_.emailService->SendTemplateEmail(letter.recipient, letter.subject, letter.templateName,
                                                     Value(letter.templateData), {}, {});
      !s) {
    return Fail(Wrap("failed to send email", s.error()));
  }

  db::InsertQuoteReminderParams record;
  record.QuoteID = letter.quoteID;
  record.ReminderType = kind.ReminderType;
  record.DateSent = deps_.clock->Now().ToUtc();
  record.Username = letter.username ? db::NullString{*letter.username, true} : db::NullString{};
  auto [call, cancel] = Context::WithTimeout(ctx, deps_.limits.db_call);
  if (auto inserted = queries->InsertQuoteReminder(call, record); !inserted) {
    return Fail(Wrap("failed to record reminder", inserted.error()));
  }
  return {};
}

}  // namespace lumo::quotes
