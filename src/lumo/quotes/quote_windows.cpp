/*
 * Runs a window query and converts its result into one vector of QuoteWindowRow, whichever
 * statement supplied the rows. Both functions go through WindowRows, which passes a query's error
 * on and otherwise moves the rows across in order.
 */
#include "lumo/quotes/quote_windows.h"

#include <utility>

namespace lumo::quotes {
namespace {

// Each window statement has a row type of its own; all of them carry the same fields.
template <class Row>
platform::Result<std::vector<QuoteWindowRow>> WindowRows(platform::Result<std::vector<Row>> rows) {
  if (!rows) return platform::Fail(rows.error());
  std::vector<QuoteWindowRow> out;
  out.reserve(rows->size());
  // The cast binds to the row in place, so its contents are moved out rather than copied.
  for (Row& row : *rows) out.push_back(std::move(static_cast<QuoteWindowRow&>(row)));
  return out;
}

}  // namespace

platform::Result<std::vector<QuoteWindowRow>> OutstandingQuoteRowsOnDay(const db::QuoteQueries& queries,
                                                                        const platform::Context& ctx,
                                                                        std::int64_t day) {
  // Generic because the sign picks the row type: -3 asks GetRecentlyExpiredQuotesOnDay for 3, 0
  // asks GetExpiringSoonQuotesOnDay for 0.
  return WithOutstandingQuotesOnDay(queries, ctx, day, [](auto rows) { return WindowRows(std::move(rows)); });
}

platform::Result<std::vector<QuoteWindowRow>> QuotesWithoutReminder(const db::QuoteQueries& queries,
                                                                    const platform::Context& ctx,
                                                                    const db::GetQuotesWithoutReminderParams& window) {
  return WindowRows(queries.GetQuotesWithoutReminder(ctx, window));
}

}  // namespace lumo::quotes
