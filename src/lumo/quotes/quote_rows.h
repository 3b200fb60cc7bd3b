// Quote rows: one quote of any window as the page shows it, with its dates as text, its relative expiry
// wording and its latest reminder's label; and the kinds of reminder letter with their names.
//
// Everything here is a pure function of the row and of "now", which callers pass in (from a Clock).
//
//   const Today today(clock.Now());
//   Value::List rows = QuoteRowMaps(std::move(expiring_rows), today);   // the page's data, one map a row
#pragma once

#include <concepts>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/base/text.h"
#include "platform/base/timestamp.h"
#include "platform/html_template/value.h"

namespace lumo::quotes {

using platform::Timestamp;
using platform::html_template::Text;
using platform::html_template::Value;

// QuoteRow is any quote window row of the database: each window statement has a row type of its own,
// and all of them carry these fields.
template <class Row>
concept QuoteRow = requires(const Row& q) {
  { q.DocumentID } -> std::convertible_to<std::int32_t>;
  { q.Username } -> std::convertible_to<std::string_view>;
  { q.EnquiryID } -> std::convertible_to<std::int32_t>;
  { q.EnquiryRef } -> std::convertible_to<std::string_view>;
  { q.CustomerName } -> std::convertible_to<std::string_view>;
  { q.CustomerEmail } -> std::convertible_to<std::string_view>;
  { q.DateIssued } -> std::convertible_to<Timestamp>;
  { q.ValidUntil } -> std::convertible_to<Timestamp>;
  { q.LatestReminderType } -> std::convertible_to<std::int32_t>;
  { q.LatestReminderSentTime } -> std::convertible_to<Timestamp>;
};

// QuoteReminderType is the kind of a reminder letter; the database stores the same numbers.
class QuoteReminderType {
 public:
  constexpr QuoteReminderType() = default;
  constexpr explicit QuoteReminderType(std::int64_t value) : value_(value) {}
  constexpr std::int64_t value() const { return value_; }
  // String names the kind in the reminder run's output: "FirstReminder", "SecondReminder",
  // "ThirdReminder", and "UnknownReminder" for anything else.
  std::string_view String() const;
  friend constexpr bool operator==(QuoteReminderType, QuoteReminderType) = default;

 private:
  std::int64_t value_ = 0;
};

inline constexpr QuoteReminderType FirstReminder{1};
inline constexpr QuoteReminderType SecondReminder{2};
inline constexpr QuoteReminderType ThirdReminder{3};

// reminderTypeString labels a kind on the page: "No Reminder" for 0, "First Reminder", "Second Reminder",
// "Final Reminder" for 3, and empty text for anything else.
std::string_view reminderTypeString(std::int64_t reminderType);

// formatDate writes a timestamp as RFC 3339 in UTC to whole seconds ("2025-03-05T00:00:00Z"); the unset
// timestamp, and any time in 1970 (a quote without reminders), give empty text.
Text formatDate(const Timestamp& t);
// IsBlankDate reports whether formatDate writes `t` as empty text.
bool IsBlankDate(const Timestamp& t);

// ExpiryInfo is the wording of how far a quote's validity is from today, and the two day counts.
struct ExpiryInfo {
  Text relative;
  std::int64_t daysUntil = 0;
  std::int64_t daysSince = 0;
};

// Today is the local midnight of `now`'s date, at the offset in force at that midnight: the instant every
// quote's expiry is counted from. Asking the local zone for that offset is the costly part, so a page
// works it out once for all its rows.
class Today {
 public:
  explicit Today(const Timestamp& now);
  Timestamp::TimePoint start() const { return start_; }

 private:
  Timestamp::TimePoint start_;
};

// calcExpiryInfo compares `today` with the midnight, in its own offset, of `validUntil`'s date. Dates from
// the database are UTC, so away from UTC the counts lean by the offset: east of UTC yesterday's quote has
// "expired today", west of UTC today's quote has.
ExpiryInfo calcExpiryInfo(const Timestamp& validUntil, const Today& today);

// QuotePageRow is one quote as the page shows it. Each field is named after the key the page template
// reads it by, and has the kind that key is bound to.
struct QuotePageRow {
  std::int32_t ID = 0;
  Text Username;  // title-cased
  std::int32_t EnquiryID = 0;
  Text EnquiryRef;
  Text CustomerName;  // trimmed
  Text CustomerEmail;
  Text DateIssued;  // formatDate
  Text ValidUntil;  // formatDate
  Text ValidUntilRelative;
  std::int64_t DaysUntilExpiry = 0;
  std::int64_t DaysSinceExpiry = 0;
  Text LatestReminderSent;  // formatDate
  Text LatestReminderType;  // reminderTypeString
};

// formatQuoteRow gives the page's row of a quote, counting its expiry from `today`.
template <QuoteRow Row>
QuotePageRow formatQuoteRow(Row q, const Today& today) {
  ExpiryInfo expiry = calcExpiryInfo(q.ValidUntil, today);
  return {
      .ID = q.DocumentID,
      .Username = Text(platform::TitleCase(q.Username)),
      .EnquiryID = q.EnquiryID,
      .EnquiryRef = Text(q.EnquiryRef),
      .CustomerName = Text(platform::TrimSpace(q.CustomerName)),
      .CustomerEmail = Text(q.CustomerEmail),
      .DateIssued = formatDate(q.DateIssued),
      .ValidUntil = formatDate(q.ValidUntil),
      .ValidUntilRelative = std::move(expiry.relative),
      .DaysUntilExpiry = expiry.daysUntil,
      .DaysSinceExpiry = expiry.daysSince,
      .LatestReminderSent = formatDate(q.LatestReminderSentTime),
      .LatestReminderType = Text(reminderTypeString(q.LatestReminderType)),
  };
}

// QuoteRowMap is the quote row map the page template reads: the row's thirteen values under their keys.
Value::Map QuoteRowMap(QuotePageRow row);

// QuoteRowMaps formats every row of a window, in the order of the rows. The maps are made in one block
// that every row's value shares, so that a page's rows do not take an allocation each for their maps.
template <QuoteRow Row>
Value::List QuoteRowMaps(std::vector<Row> rows, const Today& today) {
  auto maps = std::make_shared<std::vector<Value::Map>>();
  maps->reserve(rows.size());
  for (Row& row : rows) maps->push_back(QuoteRowMap(formatQuoteRow(std::move(row), today)));
  Value::List values;
  values.reserve(maps->size());
  for (const Value::Map& map : *maps) values.emplace_back(std::shared_ptr<const Value::Map>(maps, &map));
  return values;
}

}  // namespace lumo::quotes
