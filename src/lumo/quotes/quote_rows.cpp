#include "lumo/quotes/quote_rows.h"

#include <date/date.h>

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <functional>
#include <memory>
#include <tuple>

#include "platform/base/text.h"

namespace lumo::quotes {
namespace {

using std::chrono::duration;
using std::chrono::hours;

// MidnightOf is the instant that starts `day` at `offset` east of UTC.
Timestamp::TimePoint MidnightOf(date::year_month_day day, std::chrono::seconds offset) {
  return Timestamp::TimePoint{date::sys_days{day}} - offset;
}

// StartOfDay is the instant that starts `t`'s date as read at its own offset. It counts whole days and
// never forms a calendar date, whose divisions every row of a page would pay for.
Timestamp::TimePoint StartOfDay(const Timestamp& t) {
  return Timestamp::TimePoint{date::floor<date::days>(t.Local()).time_since_epoch()} - t.offset();
}

// WholeDays is the length of a span in days, truncated toward zero.
std::int64_t WholeDays(Timestamp::TimePoint from, Timestamp::TimePoint to) {
  const double h = duration<double, hours::period>(to - from).count();
  return static_cast<std::int64_t>(std::trunc(h / 24));
}

// CountedWording is `before`, the decimal `days` and `after`, written in place: every row of a page has
// one.
template <std::size_t BeforeSize, std::size_t AfterSize>
Text CountedWording(const char (&before)[BeforeSize], std::int64_t days, const char (&after)[AfterSize]) {
  constexpr std::size_t kLongestCount = 20;  // "-9223372036854775808"
  char text[BeforeSize + kLongestCount + AfterSize];
  char* p = std::ranges::copy(std::string_view(before), text).out;
  p = std::to_chars(p, p + kLongestCount, days).ptr;
  p = std::ranges::copy(std::string_view(after), p).out;
  return Text(std::string_view(text, p));
}

}  // namespace

std::string_view QuoteReminderType::String() const {
  switch (value_) {
    case 1:
      return "FirstReminder";
    case 2:
      return "SecondReminder";
    case 3:
      return "ThirdReminder";
    default:
      return "UnknownReminder";
  }
}

std::string_view reminderTypeString(std::int64_t reminderType) {
  switch (reminderType) {
    case 0:
      return "No Reminder";
    case 1:
      return "First Reminder";
    case 2:
      return "Second Reminder";
    case 3:
      return "Final Reminder";
    default:
      return "";
  }
}

bool IsBlankDate(const Timestamp& t) {
  // The year 1970 is a span of local time: comparing with its ends spares every date of a page the
  // working out of its calendar date.
  static constexpr date::local_days k1970{date::year{1970} / date::January / 1};
  static constexpr date::local_days k1971{date::year{1971} / date::January / 1};
  const auto local = t.Local();
  return t.IsZero() || (local >= k1970 && local < k1971);
}

Text formatDate(const Timestamp& t) {
  if (IsBlankDate(t)) return Text();
  return Text(platform::Rfc3339Utc(t).view());
}

Today::Today(const Timestamp& now) {
  const date::year_month_day today_date = now.Date();
  const auto guess = MidnightOf(today_date, now.offset());
  start_ = MidnightOf(today_date, platform::LocalUtcOffset(guess));
}

ExpiryInfo calcExpiryInfo(const Timestamp& validUntil, const Today& today) {
  const auto expiry = StartOfDay(validUntil);
  ExpiryInfo info;
  info.daysUntil = WholeDays(today.start(), expiry);
  info.daysSince = WholeDays(expiry, today.start());
  if (expiry >= today.start()) {
    switch (info.daysUntil) {
      case 0:
        info.relative = Text("expires today");
        break;
      case 1:
        info.relative = Text("expires tomorrow");
        break;
      default:
        info.relative = CountedWording("expires in ", info.daysUntil, " days");
        break;
    }
  } else {
    switch (info.daysSince) {
      case 0:
        info.relative = Text("expired today");
        break;
      case 1:
        info.relative = Text("expired yesterday");
        break;
      default:
        info.relative = CountedWording("expired ", info.daysSince, " days ago");
        break;
    }
  }
  return info;
}

namespace {

// PageKey is a key of the quote row map beside the field of QuotePageRow that holds its value.
template <class T>
struct PageKey {
  std::string_view name;
  T QuotePageRow::*field;
};
template <class T>
PageKey(const char*, T QuotePageRow::*) -> PageKey<T>;

// Every row map has these keys. They stand in byte order, as the key list that all rows share needs.
constexpr std::tuple kPageKeys{
    PageKey{"CustomerEmail", &QuotePageRow::CustomerEmail},
    PageKey{"CustomerName", &QuotePageRow::CustomerName},
    PageKey{"DateIssued", &QuotePageRow::DateIssued},
    PageKey{"DaysSinceExpiry", &QuotePageRow::DaysSinceExpiry},
    PageKey{"DaysUntilExpiry", &QuotePageRow::DaysUntilExpiry},
    PageKey{"EnquiryID", &QuotePageRow::EnquiryID},
    PageKey{"EnquiryRef", &QuotePageRow::EnquiryRef},
    PageKey{"ID", &QuotePageRow::ID},
    PageKey{"LatestReminderSent", &QuotePageRow::LatestReminderSent},
    PageKey{"LatestReminderType", &QuotePageRow::LatestReminderType},
    PageKey{"Username", &QuotePageRow::Username},
    PageKey{"ValidUntil", &QuotePageRow::ValidUntil},
    PageKey{"ValidUntilRelative", &QuotePageRow::ValidUntilRelative},
};

static_assert(std::apply(
                  [](const auto&... key) {
                    const std::array names{key.name...};
                    return std::ranges::adjacent_find(names, std::greater_equal<>()) == names.end();
                  },
                  kPageKeys),
              "kPageKeys must list distinct keys in byte order");

}  // namespace

Value::Map QuoteRowMap(QuotePageRow row) {
  // The keys are made once and shared by every row, so that a row brings only its values.
  static const std::shared_ptr<const platform::html_template::MapKeys> kKeys = std::apply(
      [](const auto&... key) { return platform::html_template::MapKeys::Make({std::string(key.name)...}); }, kPageKeys);
  std::vector<Value> values;
  values.reserve(std::tuple_size_v<decltype(kPageKeys)>);
  std::apply([&](const auto&... key) { (values.emplace_back(std::move(row.*key.field)), ...); }, kPageKeys);
  return Value::Map(kKeys, std::move(values));
}

}  // namespace lumo::quotes
