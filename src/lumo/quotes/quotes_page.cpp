#include "lumo/quotes/quotes_page.h"

#include <utility>
#include <vector>

#include "lumo/quotes/quote_windows.h"
#include "platform/base/byte_sink.h"
#include "platform/base/text.h"

namespace lumo::quotes {
namespace {

using platform::Fail;
using platform::Result;

// RowMaps formats the rows of one window query, counting expiry from the clock's today as read once the
// rows have arrived.
template <QuoteRow Row>
Result<Value::List> RowMaps(Result<std::vector<Row>> rows, const platform::Clock& clock) {
  if (!rows) return Fail(rows.error());
  return QuoteRowMaps(std::move(*rows), Today(clock.Now()));
}

}  // namespace

QuotesPage::QuotesPage(std::shared_ptr<const db::QuoteQueries> queries,
                       std::shared_ptr<const templates::TemplateManager> tmpl, const platform::Clock& clock)
    : queries_(std::move(queries)), tmpl_(std::move(tmpl)), clock_(&clock) {}

Result<Value::List> QuotesPage::Rows(const platform::Context& ctx, std::int64_t daysUntilExpiry) const {
  return WithOutstandingQuotes(*queries_, ctx, daysUntilExpiry,
                               [this](auto rows) { return RowMaps(std::move(rows), *clock_); });
}

Result<Value::List> QuotesPage::RowsOnDay(const platform::Context& ctx, std::int64_t day) const {
  return WithOutstandingQuotesOnDay(*queries_, ctx, day,
                                    [this](auto rows) { return RowMaps(std::move(rows), *clock_); });
}

void QuotesPage::Serve(platform::http::ResponseWriter& w, const platform::http::Request& r) const {
  auto expiring = Rows(r.context(), 7);
  if (!expiring) return platform::http::WriteError(w, expiring.error().message(), 500);
  auto expired = Rows(r.context(), -60);
  if (!expired) return platform::http::WriteError(w, expired.error().message(), 500);

  const Value data(Value::Map{
      {"ExpiringSoonQuotes", Value(std::move(*expiring))},
      {"RecentlyExpiredQuotes", Value(std::move(*expired))},
      {"User", Value(getUsername(r))},
  });
  // The page is rendered whole before anything goes out, so that a render that fails part way answers 500
  // with its error instead of a truncated page under 200. It is a few hundred KiB at most.
  platform::StringSink page;
  page.Buffer()->reserve(last_page_size_.load(std::memory_order_relaxed));
  if (auto s = tmpl_->Render(page, "quotes/index.html", data); !s) {
    return platform::http::WriteError(w, s.error().message(), 500);
  }
  last_page_size_.store(page.str().size(), std::memory_order_relaxed);
  (void)w.WriteBody(page.Take());  // a client gone away is no error of the page's
}

std::string getUsername(const platform::http::Request& r) {
  auto credentials = r.BasicAuth();
  if (!credentials || credentials->user.empty()) return "Guest";
  return platform::TitleCase(credentials->user);
}

}  // namespace lumo::quotes
