// QuotesPage: the outstanding-quotes page, GET /go/quotes. It lists the quotes that expire from today
// through the next 7 days and those that expired in the last 60, each with its latest reminder, and greets
// the visitor by the name of their Basic credentials.
//
// The page is read-only and keeps nothing between requests: every view runs both window queries afresh,
// under the request's context, and formats the typed rows straight into the template's data.
//
//   const QuotesPage page(queries, tmpl, platform::SystemClock::Instance());
//   router.Get("/quotes", [&page](auto& w, const auto& r) { page.Serve(w, r); });
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "lumo/db/quotes.h"
#include "lumo/quotes/quote_rows.h"
#include "lumo/templates/template_manager.h"
#include "platform/base/clock.h"
#include "platform/base/context.h"
#include "platform/base/error.h"
#include "platform/http/request.h"
#include "platform/http/response_writer.h"

namespace lumo::quotes {

class QuotesPage {
 public:
  // `clock` gives the today that each quote's expiry is counted from; it must outlive the page.
  QuotesPage(std::shared_ptr<const db::QuoteQueries> queries, std::shared_ptr<const templates::TemplateManager> tmpl,
             const platform::Clock& clock);

  // Rows gives the quote row maps of a window (WithOutstandingQuotes), or the query's error unchanged.
  platform::Result<Value::List> Rows(const platform::Context& ctx, std::int64_t daysUntilExpiry) const;
  // RowsOnDay is the same for the quotes valid until exactly `day`.
  platform::Result<Value::List> RowsOnDay(const platform::Context& ctx, std::int64_t day) const;

  // Serve answers with the page, rendered whole before it is sent, or 500 with the error's text.
  void Serve(platform::http::ResponseWriter& w, const platform::http::Request& r) const;

 private:
  std::shared_ptr<const db::QuoteQueries> queries_;
  std::shared_ptr<const templates::TemplateManager> tmpl_;
  const platform::Clock* clock_;
  // The length of the page last rendered, which the next one's buffer starts at: pages differ little from
  // one view to the next, and a buffer that grows as the page is written copies it over each time.
  mutable std::atomic<std::size_t> last_page_size_{0};
};

// getUsername is the visitor's name from HTTP Basic credentials, title-cased, or "Guest".
std::string getUsername(const platform::http::Request& r);

}  // namespace lumo::quotes
