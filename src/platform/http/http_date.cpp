/*
 * Turns Unix seconds into the HTTP date text and reads such text back. Reading goes through
 * ParseFields, which tries three layouts in turn, each with a fresh Cursor over the whole text,
 * and ParseHttpDate then checks the fields and converts them to seconds. A Cursor remembers its
 * first mismatch, so a layout is written as a straight run of steps and judged once at its end by
 * Done.
 */
#include "platform/http/http_date.h"

#include <date/date.h>
#include <fmt/format.h>

#include <array>
#include <chrono>

#include "platform/base/civil_time.h"

namespace platform::http {
namespace {

// Sunday comes first because FormatHttpDate indexes this table with the weekday's C encoding,
// where Sunday is 0.
constexpr std::array<std::string_view, 7> kDays = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
constexpr std::array<std::string_view, 7> kLongDays = {"Sunday",   "Monday", "Tuesday", "Wednesday",
                                                       "Thursday", "Friday", "Saturday"};
constexpr std::array<std::string_view, 12> kMonths = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                                      "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

// Cursor walks a date text; every Take fails (and stays failed) on a mismatch.
class Cursor {
 public:
  explicit Cursor(std::string_view text) : text_(text) {}

  void Literal(std::string_view expected) {
    if (!ok_ || !text_.starts_with(expected)) {
      ok_ = false;
      return;
    }
    text_.remove_prefix(expected.size());
  }

  // Takes exactly `digits` characters. With space_padded a blank may stand for the first digit, so
  // " 6" reads as 6. The 0 returned on failure looks like a real value; only Done tells them
  // apart.
  int Number(std::size_t digits, bool space_padded = false) {
    if (!ok_ || text_.size() < digits) return Failed();
    int value = 0;
    for (std::size_t i = 0; i < digits; ++i) {
      const char c = text_[i];
      if (c == ' ' && space_padded && i == 0) continue;
      if (c < '0' || c > '9') return Failed();
      value = value * 10 + (c - '0');
    }
    text_.remove_prefix(digits);
    return value;
  }

  // Gives the index of the first name the text starts with, so no name in a table may be a prefix
  // of a later one.
  template <std::size_t N>
  int OneOf(const std::array<std::string_view, N>& names) {
    for (std::size_t i = 0; i < N; ++i) {
      if (ok_ && text_.starts_with(names[i])) {
        text_.remove_prefix(names[i].size());
        return static_cast<int>(i);
      }
    }
    return Failed();
  }

  bool Done() const { return ok_ && text_.empty(); }

 private:
  int Failed() {
    ok_ = false;
    return 0;
  }
  std::string_view text_;
  bool ok_ = true;
};

void Clock(Cursor& c, CivilTime& f) {
  f.hour = c.Number(2);
  c.Literal(":");
  f.minute = c.Number(2);
  c.Literal(":");
  f.second = c.Number(2);
}

// The attempts share `f`, which is sound because each layout assigns all six fields before it can
// return. The weekday must be a known name but is not compared with the date.
std::optional<CivilTime> ParseFields(std::string_view text) {
  CivilTime f;
  {  // Sun, 06 Nov 1994 08:49:37 GMT
    Cursor c(text);
    c.OneOf(kDays);
    c.Literal(", ");
    f.day = c.Number(2);
    c.Literal(" ");
    f.month = c.OneOf(kMonths) + 1;
    c.Literal(" ");
    f.year = c.Number(4);
    c.Literal(" ");
    Clock(c, f);
    c.Literal(" GMT");
    if (c.Done()) return f;
  }
  {  // Sunday, 06-Nov-94 08:49:37 GMT
    Cursor c(text);
    c.OneOf(kLongDays);
    c.Literal(", ");
    f.day = c.Number(2);
    c.Literal("-");
    f.month = c.OneOf(kMonths) + 1;
    c.Literal("-");
    const int yy = c.Number(2);
    // Two-digit years pivot at 70: 69 becomes 2069, 70 becomes 1970 and 94 becomes 1994.
    f.year = yy < 70 ? 2000 + yy : 1900 + yy;
    c.Literal(" ");
    Clock(c, f);
    c.Literal(" GMT");
    if (c.Done()) return f;
  }
  {  // Sun Nov  6 08:49:37 1994
    Cursor c(text);
    c.OneOf(kDays);
    c.Literal(" ");
    f.month = c.OneOf(kMonths) + 1;
    c.Literal(" ");
    f.day = c.Number(2, /*space_padded=*/true);
    c.Literal(" ");
    Clock(c, f);
    c.Literal(" ");
    f.year = c.Number(4);
    if (c.Done()) return f;
  }
  return std::nullopt;
}

}  // namespace

std::string FormatHttpDate(std::int64_t unix_seconds) {
  const date::sys_seconds t{std::chrono::seconds(unix_seconds)};
  // Rounding down, not toward zero, keeps the time of day non-negative before 1970: -1 gives 31
  // Dec 1969, 23:59:59.
  const date::sys_days day = date::floor<date::days>(t);
  const date::year_month_day ymd(day);
  const date::hh_mm_ss<std::chrono::seconds> time(t - day);
  return fmt::format("{}, {:02} {} {:04} {:02}:{:02}:{:02} GMT", kDays[date::weekday(day).c_encoding()],
                     static_cast<unsigned>(ymd.day()), kMonths[static_cast<unsigned>(ymd.month()) - 1],
                     static_cast<int>(ymd.year()), time.hours().count(), time.minutes().count(),
                     time.seconds().count());
}

std::optional<std::int64_t> ParseHttpDate(std::string_view text) {
  const std::optional<CivilTime> f = ParseFields(text);
  // ParseFields checks only the shape, so an hour of 99 gets as far as this test.
  if (!f || !f->Valid()) return std::nullopt;
  return date::floor<std::chrono::seconds>(f->ToUtc().instant()).time_since_epoch().count();
}

}  // namespace platform::http
