// Quote rows: one quote of any window, as the string-keyed map that the page template and the reminder
// run read, with its dates as text, its relative expiry wording and its latest reminder's label.
//
// Everything here is a pure function of the row and of "now", which callers pass in (from a Clock).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "lumo/db/quotes.h"
#include "platform/base/timestamp.h"
#include "platform/html_template/value.h"

namespace lumo::quotes {

using platform::Timestamp;
using platform::html_template::Value;

// QuoteRow reads the ten fields that every quote window row carries. Texts are views of the row, valid
// while it lives.
class QuoteRow {
 public:
  virtual ~QuoteRow() = default;
  virtual std::int32_t GetID() const = 0;
  virtual std::string_view GetUsername() const = 0;
  virtual std::int32_t GetEnquiryID() const = 0;
  virtual std::string_view GetEnquiryRef() const = 0;
  virtual Timestamp GetDateIssued() const = 0;
  virtual Timestamp GetValidUntil() const = 0;
  virtual std::int32_t GetReminderType() const = 0;
  virtual Timestamp GetReminderSent() const = 0;
  virtual std::string_view GetCustomerName() const = 0;
  virtual std::string_view GetCustomerEmail() const = 0;
};

// QuoteWindowRowWrapper holds a copy of a window row and reads its fields unchanged.
template <class Row>
class QuoteWindowRowWrapper final : public QuoteRow {
 public:
  explicit QuoteWindowRowWrapper(Row row) : row_(std::move(row)) {}
  std::int32_t GetID() const override { return row_.DocumentID; }
  std::string_view GetUsername() const override { return row_.Username; }
  std::int32_t GetEnquiryID() const override { return row_.EnquiryID; }
  std::string_view GetEnquiryRef() const override { return row_.EnquiryRef; }
  Timestamp GetDateIssued() const override { return row_.DateIssued; }
  Timestamp GetValidUntil() const override { return row_.ValidUntil; }
  std::int32_t GetReminderType() const override { return row_.LatestReminderType; }
  Timestamp GetReminderSent() const override { return row_.LatestReminderSentTime; }
  std::string_view GetCustomerName() const override { return row_.CustomerName; }
  std::string_view GetCustomerEmail() const override { return row_.CustomerEmail; }

 private:
  Row row_;
};

using ExpiringSoonQuoteRowWrapper = QuoteWindowRowWrapper<db::GetExpiringSoonQuotesRow>;
using RecentlyExpiredQuoteRowWrapper = QuoteWindowRowWrapper<db::GetRecentlyExpiredQuotesRow>;
using ExpiringSoonQuoteOnDayRowWrapper = QuoteWindowRowWrapper<db::GetExpiringSoonQuotesOnDayRow>;
using RecentlyExpiredQuoteOnDayRowWrapper = QuoteWindowRowWrapper<db::GetRecentlyExpiredQuotesOnDayRow>;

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
std::string formatDate(const Timestamp& t);
// IsBlankDate reports whether formatDate writes `t` as empty text.
bool IsBlankDate(const Timestamp& t);

// ExpiryInfo is the wording of how far a quote's validity is from today, and the two day counts.
struct ExpiryInfo {
  std::string relative;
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

// formatQuoteRow makes the thirteen-key quote row map.
Value::Map formatQuoteRow(const QuoteRow& q, const Today& today);

}  // namespace lumo::quotes
