// QuotesHandler: quote-expiry tracking — the outstanding-quotes page and the reminder run.
//
// One handler is built at start-up and shared, read-only, by the page's request threads and the
// scheduler's run threads. The page lists the quotes expiring from today through the next 7 days and those
// that expired in the last 60; the run writes to the customer contact of every quote whose validity ends
// exactly 7 days ahead, ended exactly 7 days ago or ended exactly 60 days ago, once per quote and kind.
//
// The run reaches the database only through its own queries and guard (connections of its own, each call
// under a deadline), so a mail server or database that hangs costs the run its lines, never a page its
// connection.
#pragma once

#include <chrono>
#include <cstdint>
#include <iosfwd>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <stop_token>
#include <string_view>

#include "lumo/db/quotes.h"
#include "lumo/email/email_sender.h"
#include "lumo/quotes/due_letters.h"
#include "lumo/quotes/letter_claims.h"
#include "lumo/quotes/quote_rows.h"
#include "lumo/quotes/quote_windows.h"
#include "lumo/quotes/quotes_page.h"
#include "lumo/quotes/reminder_guard.h"
#include "lumo/templates/template_manager.h"
#include "platform/base/clock.h"
#include "platform/http/request.h"
#include "platform/http/response_writer.h"

namespace lumo::quotes {

class QuotesHandler {
 public:
  // Dependencies of the handler. `queries` serve the page; `runQueries` the reminder run, over
  // connections of its own (`queries` when null). `guard` may be null: then nothing but the recorded
  // reminders keeps runs of several replicas apart. `out` receives the run's progress lines. Once `stop`
  // is requested (the process is stopping), a run finishes the letter it is on (sending and recording it)
  // and starts no other.
  struct Deps {
    std::shared_ptr<const db::QuoteQueries> queries;
    std::shared_ptr<const templates::TemplateManager> tmpl;
    std::shared_ptr<const email::EmailSender> emailService;
    std::shared_ptr<const db::QuoteQueries> runQueries;
    std::shared_ptr<const ReminderGuard> guard;
    ReminderLimits limits;  // the run's database deadline (the guard has its own copy)
    // With N > 0, each pass also sends the letters of its kind that fell due in the N days before its
    // day and were never recorded; 0 sends every letter on its day only.
    std::int64_t catchUpDays = 0;
    const platform::Clock* clock = &platform::SystemClock::Instance();
    std::ostream* out = nullptr;  // standard output when null
    std::stop_token stop;         // never requested when default
  };

  explicit QuotesHandler(Deps deps);

  // GetOutstandingQuotes gives the quote row maps of a window: a negative `daysUntilExpiry` selects the
  // quotes expired within that many days, zero or more those expiring within that many days.
  platform::Result<Value::List> GetOutstandingQuotes(const platform::http::Request& r,
                                                     std::int64_t daysUntilExpiry) const;
  // GetOutstandingQuotesOnDay is the same for the quotes valid until exactly that day.
  platform::Result<Value::List> GetOutstandingQuotesOnDay(const platform::http::Request& r, std::int64_t day) const;

  // QuotesOutstandingView answers GET /go/quotes (QuotesPage::Serve).
  void QuotesOutstandingView(platform::http::ResponseWriter& w, const platform::http::Request& r) const;

  // DailyQuoteExpirationCheck is the reminder run: three passes, one line of output per letter.
  void DailyQuoteExpirationCheck() const { DailyQuoteExpirationCheck(platform::Context::Background()); }
  // This form also stops early once `stop` has ended: it looks before each pass and each letter, so the
  // letter in progress is finished and recorded, and no other is started. Nothing is printed for what is
  // left.
  void DailyQuoteExpirationCheck(const platform::Context& stop) const;

  // SendQuoteReminderEmail sends and records one letter, unless one of that kind is recorded already.
  // `templateData` null means absent; `username` absent records NULL. Each database call runs under `ctx`
  // and the run's database deadline. A letter that another run is handling is not handled twice: this
  // call waits for that run, up to the lock wait, and gives its outcome, or kErrLetterBusy past the wait.
  platform::Status SendQuoteReminderEmail(const platform::Context& ctx, std::int32_t quoteID,
                                          QuoteReminderType reminderType, const std::string& recipient,
                                          const std::string& subject, const std::string& templateName,
                                          const Value::Map* templateData,
                                          const std::optional<std::string>& username) const;

 private:
  struct Letter;
  struct Fetched;
  // WaitBudget is what is left of a run's time for waiting on letters that other runs are sending.
  using WaitBudget = std::chrono::steady_clock::duration;
  // SendAll handles the letters of one fetch in order; false when `waits` ended first.
  bool SendAll(Fetched& fetched, const platform::Context& waits, WaitBudget& budget) const;
  // Handle sends and records a letter unless it is recorded or another run holds it; `claim`, when it
  // holds the letter, keeps its outcome for other runs until the caller lets it go. It gives the outcome,
  // or nothing when `waits` ended while the letter was another run's.
  std::optional<platform::Status> Handle(const platform::Context& ctx, const Letter& letter,
                                         std::optional<LetterClaims::Claim>& claim, const platform::Context& waits,
                                         WaitBudget& budget) const;
  platform::Status SendUnlessRecorded(const platform::Context& ctx, const Letter& letter,
                                      const platform::Context& waits, WaitBudget& budget) const;
  platform::Result<bool> Recorded(const db::QuoteQueries& queries, const platform::Context& ctx,
                                  const db::GetQuoteRemindersByTypeParams& kind) const;
  const db::QuoteQueries& RunQueries() const { return deps_.runQueries ? *deps_.runQueries : *deps_.queries; }
  void PrintLine(std::string_view line) const;

  Deps deps_;
  QuotesPage page_;
  mutable std::mutex out_mu_;    // keeps the lines of overlapping runs whole
  mutable LetterClaims claims_;  // the letters this process's runs are handling now
};

// NewQuotesHandler builds the one handler of the service.
std::shared_ptr<const QuotesHandler> NewQuotesHandler(QuotesHandler::Deps deps);

}  // namespace lumo::quotes
