// QuotesHandler: quote-expiry tracking — the outstanding-quotes page and the reminder run.
//
// One handler is built at start-up and shared, read-only, by the page's request threads and the
// scheduler's run threads. It joins two parts that share nothing but the clock: the page (QuotesPage) and
// the reminder run (ReminderRun), and carries the operations of both under their one name.
//
//   auto handler = NewQuotesHandler(queries, tmpl, sender, {.queries = run_queries, .guard = guard});
//   handler->DailyQuoteExpirationCheck();
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "lumo/db/quotes.h"
#include "lumo/email/email_sender.h"
#include "lumo/quotes/quote_rows.h"
#include "lumo/quotes/quotes_page.h"
#include "lumo/quotes/reminder_run.h"
#include "lumo/templates/template_manager.h"
#include "platform/base/clock.h"
#include "platform/base/context.h"
#include "platform/base/error.h"
#include "platform/http/request.h"
#include "platform/http/response_writer.h"

namespace lumo::quotes {

class QuotesHandler {
 public:
  // The page runs on `queries` and `tmpl`; the run sends through `emailService` with `run`'s settings.
  // `clock` gives today for the page and the time a letter is recorded as sent; it must outlive the
  // handler.
  QuotesHandler(std::shared_ptr<const db::QuoteQueries> queries, std::shared_ptr<const templates::TemplateManager> tmpl,
                std::shared_ptr<const email::EmailSender> emailService, ReminderRunSettings run,
                const platform::Clock& clock);

  // GetOutstandingQuotes gives the quote row maps of a window: a negative `daysUntilExpiry` selects the
  // quotes expired within that many days, zero or more those expiring within that many days.
  platform::Result<Value::List> GetOutstandingQuotes(const platform::http::Request& r,
                                                     std::int64_t daysUntilExpiry) const {
    return page_.Rows(r.context(), daysUntilExpiry);
  }
  // GetOutstandingQuotesOnDay is the same for the quotes valid until exactly that day.
  platform::Result<Value::List> GetOutstandingQuotesOnDay(const platform::http::Request& r, std::int64_t day) const {
    return page_.RowsOnDay(r.context(), day);
  }

  // QuotesOutstandingView answers GET /go/quotes.
  void QuotesOutstandingView(platform::http::ResponseWriter& w, const platform::http::Request& r) const {
    page_.Serve(w, r);
  }

  // DailyQuoteExpirationCheck is the reminder run: three passes, one line of output per letter.
  void DailyQuoteExpirationCheck() const { run_.Run(platform::Context::Background()); }
  // This form also stops early once `stop` has ended (ReminderRun::Run).
  void DailyQuoteExpirationCheck(const platform::Context& stop) const { run_.Run(stop); }

  // SendQuoteReminderEmail sends and records one letter, unless one of that kind is recorded already
  // (ReminderRun::Send). `templateData` null means absent; `username` absent records NULL.
  platform::Status SendQuoteReminderEmail(const platform::Context& ctx, std::int32_t quoteID,
                                          QuoteReminderType reminderType, const std::string& recipient,
                                          const std::string& subject, const std::string& templateName,
                                          const Value::Map* templateData,
                                          const std::optional<std::string>& username) const;

 private:
  const QuotesPage page_;
  const ReminderRun run_;
};

// NewQuotesHandler builds the one handler of the service (see the constructor).
std::shared_ptr<const QuotesHandler> NewQuotesHandler(std::shared_ptr<const db::QuoteQueries> queries,
                                                      std::shared_ptr<const templates::TemplateManager> tmpl,
                                                      std::shared_ptr<const email::EmailSender> emailService,
                                                      ReminderRunSettings run = {},
                                                      const platform::Clock& clock = platform::SystemClock::Instance());

}  // namespace lumo::quotes
