#include "lumo/quotes/quote_rows.h"

#include <charconv>
#include <cmath>

#include <date/date.h>

#include "platform/base/text.h"

namespace lumo::quotes {
namespace {

using std::chrono::duration;
using std::chrono::hours;

// MidnightOf is the instant that starts `day` at `offset` east of UTC.
Timestamp::TimePoint MidnightOf(date::year_month_day day, std::chrono::seconds offset) {
  return Timestamp::TimePoint{date::sys_days{day}} - offset;
}

// WholeDays is the length of a span in days, truncated toward zero.
std::int64_t WholeDays(Timestamp::TimePoint from, Timestamp::TimePoint to) {
  const double h = duration<double, hours::period>(to - from).count();
  return static_cast<std::int64_t>(std::trunc(h / 24));
}

// CountedWording is `before`, the decimal `days` and `after`, built in one allocation: every row of a page
// has one.
std::string CountedWording(std::string_view before, std::int64_t days, std::string_view after) {
  char digits[20];
  const auto [end, ec] = std::to_chars(digits, digits + sizeof digits, days);
  std::string out;
  out.reserve(before.size() + static_cast<std::size_t>(end - digits) + after.size());
  out.append(before).append(digits, end).append(after);
  return out;
}

}  // namespace

std::string_view QuoteReminderType::String() const {
  switch (value_) {
    case 1: return "FirstReminder";
    case 2: return "SecondReminder";
    case 3: return "ThirdReminder";
    default: return "UnknownReminder";
  }
}

std::string_view reminderTypeString(std::int64_t reminderType) {
  switch (reminderType) {
    case 0: return "No Reminder";
    case 1: return "First Reminder";
    case 2: return "Second Reminder";
    case 3: return "Final Reminder";
    default: return "";
  }
}

bool IsBlankDate(const Timestamp& t) { return t.IsZero() || t.Date().year() == date::year{1970}; }

std::string formatDate(const Timestamp& t) {
  if (IsBlankDate(t)) return "";
  return platform::FormatRfc3339Utc(t);
}

Today::Today(const Timestamp& now) {
  const date::year_month_day today_date = now.Date();
  const auto guess = MidnightOf(today_date, now.offset());
  start_ = MidnightOf(today_date, platform::LocalUtcOffset(guess));
}

ExpiryInfo calcExpiryInfo(const Timestamp& validUntil, const Today& today) {
  const auto expiry = MidnightOf(validUntil.Date(), validUntil.offset());
  ExpiryInfo info;
  info.daysUntil = WholeDays(today.start(), expiry);
  info.daysSince = WholeDays(expiry, today.start());
  if (expiry >= today.start()) {
    switch (info.daysUntil) {
      case 0: info.relative = "expires today"; break;
      case 1: info.relative = "expires tomorrow"; break;
      default: info.relative = CountedWording("expires in ", info.daysUntil, " days"); break;
    }
  } else {
    switch (info.daysSince) {
      case 0: info.relative = "expired today"; break;
      case 1: info.relative = "expired yesterday"; break;
      default: info.relative = CountedWording("expired ", info.daysSince, " days ago"); break;
    }
  }
  return info;
}

Value::Map formatQuoteRow(const QuoteRow& q, const Today& today) {
  // Every row map has the same thirteen keys: they are made once and shared, and each row brings only its
  // values, given here in the keys' byte order.
  static const std::shared_ptr<const platform::html_template::MapKeys> kKeys =
      platform::html_template::MapKeys::Make({
          "CustomerEmail", "CustomerName", "DateIssued", "DaysSinceExpiry", "DaysUntilExpiry", "EnquiryID",
          "EnquiryRef", "ID", "LatestReminderSent", "LatestReminderType", "Username", "ValidUntil",
          "ValidUntilRelative",
      });
  ExpiryInfo expiry = calcExpiryInfo(q.GetValidUntil(), today);
  std::vector<Value> values;
  values.reserve(13);
  values.emplace_back(q.GetCustomerEmail());
  values.emplace_back(platform::TrimSpace(q.GetCustomerName()));
  values.emplace_back(formatDate(q.GetDateIssued()));
  values.emplace_back(expiry.daysSince);
  values.emplace_back(expiry.daysUntil);
  values.emplace_back(q.GetEnquiryID());
  values.emplace_back(q.GetEnquiryRef());
  values.emplace_back(q.GetID());
  values.emplace_back(formatDate(q.GetReminderSent()));
  values.emplace_back(reminderTypeString(q.GetReminderType()));
  values.emplace_back(platform::TitleCase(q.GetUsername()));
  values.emplace_back(formatDate(q.GetValidUntil()));
  values.emplace_back(std::move(expiry.relative));
  return Value::Map(kKeys, std::move(values));
}

}  // namespace lumo::quotes
