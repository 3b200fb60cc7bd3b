/*
 * Wires the outstanding-quotes page and the reminder run into one object, and turns a request for
 * a single letter into a Letter for the run. Both parts are given the same queries and clock, but
 * the run prefers the queries in its settings when those are set.
 */
#include "lumo/quotes/quotes_handler.h"

#include <utility>

namespace lumo::quotes {

// `queries` is copied into both parts: page_ is initialised first, so moving it there would leave
// run_ a null pointer.
QuotesHandler::QuotesHandler(std::shared_ptr<const db::QuoteQueries> queries,
                             std::shared_ptr<const templates::TemplateManager> tmpl,
                             std::shared_ptr<const email::EmailSender> emailService, ReminderRunSettings run,
                             const platform::Clock& clock)
    : page_(queries, std::move(tmpl), clock), run_(queries, std::move(emailService), std::move(run), clock) {}

std::shared_ptr<const QuotesHandler> NewQuotesHandler(std::shared_ptr<const db::QuoteQueries> queries,
                                                      std::shared_ptr<const templates::TemplateManager> tmpl,
                                                      std::shared_ptr<const email::EmailSender> emailService,
                                                      ReminderRunSettings run, const platform::Clock& clock) {
  // The parts keep the address of `clock`, so a temporary must not be passed.
  return std::make_shared<const QuotesHandler>(std::move(queries), std::move(tmpl), std::move(emailService),
                                               std::move(run), clock);
}

platform::Status QuotesHandler::SendQuoteReminderEmail(const platform::Context& ctx, std::int32_t quoteID,
                                                       QuoteReminderType reminderType, const std::string& recipient,
                                                       const std::string& subject, const std::string& templateName,
                                                       const Value::Map* templateData,
                                                       const std::optional<std::string>& username) const {
  // The checks come first, in their order, before the letter (which cannot be without data) is made.
  if (auto checked = CheckLetter(recipient, templateData, reminderType); !checked) return checked;
  // `ctx` bounds both the waiting for other runs and the database calls, so ending it can stop a
  // letter already started, unlike in the scheduled run. Success can also mean that the letter was
  // found recorded and nothing was sent.
  return run_.Send(ctx, Letter{.quoteID = quoteID,
                               .reminderType = reminderType,
                               .recipient = recipient,
                               .subject = subject,
                               .templateName = templateName,
                               .templateData = *templateData,
                               .username = username});
}

}  // namespace lumo::quotes
