// Quote windows: the typed rows of the outstanding quotes in a window of days around the database's
// today. This is the one fetch the page and the reminder run share; the page turns the rows into quote
// row maps at its edge, the run reads their fields directly.
//
//   auto due = lumo::quotes::OutstandingQuoteRowsOnDay(queries, ctx, -7);  // valid until exactly 7 days ago
//   for (const QuoteWindowRow& q : *due) Use(q.DocumentID, q.ValidUntil);
#pragma once

#include <cstdint>
#include <vector>

#include "lumo/db/quotes.h"
#include "platform/base/context.h"
#include "platform/base/error.h"

namespace lumo::quotes {

// QuoteWindowRow is one quote of any window, as the database gives it.
using QuoteWindowRow = db::QuoteWindowFields;

// OutstandingQuoteRows gives the quotes of a window: a negative `daysUntilExpiry` selects those that
// expired within that many days (most recent first), zero or more those that expire from today through
// that many days ahead (soonest first). The query's error comes back unchanged.
platform::Result<std::vector<QuoteWindowRow>> OutstandingQuoteRows(const db::QuoteQueries& queries,
                                                                   const platform::Context& ctx,
                                                                   std::int64_t daysUntilExpiry);

// OutstandingQuoteRowsOnDay is the same for the quotes valid until exactly that day.
platform::Result<std::vector<QuoteWindowRow>> OutstandingQuoteRowsOnDay(const db::QuoteQueries& queries,
                                                                        const platform::Context& ctx,
                                                                        std::int64_t day);

// QuotesWithoutReminder gives the quotes valid until a day of `window` that have no reminder of its kind
// recorded, soonest first.
platform::Result<std::vector<QuoteWindowRow>> QuotesWithoutReminder(const db::QuoteQueries& queries,
                                                                    const platform::Context& ctx,
                                                                    const db::GetQuotesWithoutReminderParams& window);

}  // namespace lumo::quotes
