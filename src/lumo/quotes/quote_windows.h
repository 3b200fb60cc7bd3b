// Quote windows: the outstanding quotes in a window of days around the database's today, as rows of each
// window statement's own type. The sign of a day count chooses the direction: negative counts look back
// at expired quotes, zero or more look ahead.
//
//   auto maps = WithOutstandingQuotesOnDay(queries, ctx, -7, [&](auto rows) -> Result<Value::List> {
//     if (!rows) return Fail(rows.error());                 // the query's error, unchanged
//     return QuoteRowMaps(std::move(*rows), today);         // valid until exactly 7 days ago
//   });
#pragma once

#include <cstdint>
#include <utility>

#include "lumo/db/quotes.h"
#include "platform/base/context.h"

namespace lumo::quotes {

// WithOutstandingQuotes runs the window query of `daysUntilExpiry` and gives its result to `use`: a
// negative count selects the quotes that expired within that many days (most recent first), zero or more
// those that expire from today through that many days ahead (soonest first). `use` takes the result of
// either query and gives the same type for both.
template <class Use>
auto WithOutstandingQuotes(const db::QuoteQueries& queries, const platform::Context& ctx, std::int64_t daysUntilExpiry,
                           Use&& use) {
  if (daysUntilExpiry < 0) return use(queries.GetRecentlyExpiredQuotes(ctx, db::Untyped(-daysUntilExpiry)));
  return use(queries.GetExpiringSoonQuotes(ctx, db::Untyped(daysUntilExpiry)));
}

// WithOutstandingQuotesOnDay is the same for the quotes valid until exactly that day.
template <class Use>
auto WithOutstandingQuotesOnDay(const db::QuoteQueries& queries, const platform::Context& ctx, std::int64_t day,
                                Use&& use) {
  if (day < 0) return use(queries.GetRecentlyExpiredQuotesOnDay(ctx, db::Untyped(-day)));
  return use(queries.GetExpiringSoonQuotesOnDay(ctx, db::Untyped(day)));
}

}  // namespace lumo::quotes
