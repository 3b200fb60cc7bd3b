/*
 * Checks how a quote row becomes what the page and the letters show: the expiry phrase with its
 * day counts, dates as text, reminder labels, the map for the templates and the reminder letter
 * itself. The expiry tests pin the process's zone, work out a local "now" in it and compare
 * UTC-midnight dates with the local midnight that Today stands for. The zone is process-wide
 * state, so a guard object sets it for one test and puts it back. Rows are built by hand, without
 * a database.
 */
#include "lumo/quotes/quote_rows.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>

#include "lumo/db/quotes.h"
#include "lumo/quotes/due_letters.h"

namespace lumo::quotes {
namespace {

using namespace std::chrono_literals;
using date::January;
using date::March;

// LocalZone sets the process's zone for one test.
class LocalZone {
 public:
  // The old value is copied into a string before setenv, because the pointer from getenv may not
  // survive the change. tzset then makes the C library take up the new TZ. The setting holds for
  // the whole process, so tests using it must not run side by side in threads.
  explicit LocalZone(const char* tz) {
    if (const char* old = std::getenv("TZ")) old_ = old;
    setenv("TZ", tz, 1);
    tzset();
  }
  ~LocalZone() {
    if (old_)
      setenv("TZ", old_->c_str(), 1);
    else
      unsetenv("TZ");
    tzset();
  }

 private:
  // No value means TZ was not set at all, which the destructor restores with unsetenv; an empty TZ
  // is a different setting and is put back as such.
  std::optional<std::string> old_;
};

Timestamp Day(date::year_month_day d) { return Timestamp::FromUtc(d); }

// Now at `local_time` on `day` in the process's zone, as the system clock would give it.
Timestamp LocalNow(date::year_month_day day, std::chrono::seconds local_time) {
  // Reads the wall time as if it were UTC and subtracts the zone's offset at that moment. For 6:00
  // on 10 March in Brisbane the guess is 06:00 UTC, the offset 10 h and the result 20:00 UTC on
  // the 9th. This holds as long as no zone change lies between guess and result, so pick times
  // clear of one.
  const auto guess = Timestamp::TimePoint{date::sys_days{day}} + local_time;
  return Timestamp::InLocalZone(guess - platform::LocalUtcOffset(guess));
}

struct ExpiryCase {
  date::year_month_day valid_until;
  const char* relative;
  std::int64_t days_until;
  std::int64_t days_since;
};

// The parameter is a reference to an array of exactly five cases, so a table of another length
// does not compile.
void ExpectExpiry(const ExpiryCase (&cases)[5], Timestamp now) {
  for (const auto& c : cases) {
    SCOPED_TRACE(FormatRfc3339Utc(Day(c.valid_until)));
    ExpiryInfo info = calcExpiryInfo(Day(c.valid_until), Today(now));
    EXPECT_EQ(info.relative, c.relative);
    EXPECT_EQ(info.daysUntil, c.days_until);
    EXPECT_EQ(info.daysSince, c.days_since);
  }
}

constexpr auto y2025 = date::year{2025};

// The afternoon hour must not matter: days count from midnight on 10 March. 9 January is 22 + 28 +
// 10 = 60 days before it.
TEST(CalcExpiryInfo, InUtc) {
  LocalZone zone("UTC");
  const ExpiryCase cases[] = {
      {y2025 / March / 10, "expires today", 0, 0},           {y2025 / March / 11, "expires tomorrow", 1, -1},
      {y2025 / March / 17, "expires in 7 days", 7, -7},      {y2025 / March / 9, "expired yesterday", -1, 1},
      {y2025 / January / 9, "expired 60 days ago", -60, 60},
  };
  ExpectExpiry(cases, LocalNow(y2025 / March / 10, 15h));
}

// Local midnight on the 10th is 14:00 UTC on the 9th. The 10th at 00:00 UTC lies 10 h after it and
// the 9th 14 h before, both less than a whole day, so both count 0 and the wording alone differs.
// The 8th is 38 h back, one whole day.
TEST(CalcExpiryInfo, EastOfUtcALocalDayEarlierHasExpiredToday) {
  LocalZone zone("Australia/Brisbane");  // UTC+10, no daylight saving
  const ExpiryCase cases[] = {
      {y2025 / March / 10, "expires today", 0, 0},      {y2025 / March / 9, "expired today", 0, 0},
      {y2025 / March / 8, "expired yesterday", -1, 1},  {y2025 / March / 12, "expires in 2 days", 2, -2},
      {y2025 / March / 5, "expired 4 days ago", -4, 4},
  };
  ExpectExpiry(cases, LocalNow(y2025 / March / 10, 6h));  // 6 am in Brisbane is still the 9th in UTC
}

// Local midnight on the 10th is 07:00 UTC that day. The 11th at 00:00 UTC is 17 h ahead and still
// expires today, while the 10th is already 7 h past; the 12th, 41 h ahead, counts one whole day.
TEST(CalcExpiryInfo, WestOfUtcTodayHasExpiredAlready) {
  LocalZone zone("America/Phoenix");  // UTC-7, no daylight saving
  const ExpiryCase cases[] = {
      {y2025 / March / 11, "expires today", 0, 0},      {y2025 / March / 10, "expired today", 0, 0},
      {y2025 / March / 12, "expires tomorrow", 1, -1},  {y2025 / March / 9, "expired yesterday", -1, 1},
      {y2025 / March / 7, "expired 3 days ago", -3, 3},
  };
  ExpectExpiry(cases, LocalNow(y2025 / March / 10, 20h));  // 8 pm in Phoenix is already the 11th in UTC
}

// The blank is not just for the first instant of 1970: 31 December at 23:00 gives an empty string
// too.
TEST(FormatDate, BlanksUnsetAnd1970) {
  EXPECT_EQ(formatDate(Timestamp()), "");
  EXPECT_EQ(formatDate(Day(date::year{1970} / January / 1)), "");
  EXPECT_EQ(formatDate(Timestamp::FromUtc(date::year{1970} / 12 / 31, 23h)), "");
  EXPECT_EQ(formatDate(Day(y2025 / March / 5)), "2025-03-05T00:00:00Z");
  // Written in UTC whatever the offset it is read in, to whole seconds.
  const Timestamp sydney(Timestamp::FromUtc(y2025 / March / 4, 20h, 30min).instant() + 250ms, 10h);
  EXPECT_EQ(formatDate(sydney), "2025-03-04T20:30:00Z");
}

// Zero and the out-of-range values 4 and -1 share a name, so the label is what tells them apart.
TEST(ReminderKinds, NamesAndLabels) {
  struct Case {
    std::int64_t value;
    std::string_view name;
    std::string_view label;
  };
  const Case cases[] = {
      {0, "UnknownReminder", "No Reminder"},
      {1, "FirstReminder", "First Reminder"},
      {2, "SecondReminder", "Second Reminder"},
      {3, "ThirdReminder", "Final Reminder"},
      {4, "UnknownReminder", ""},
      {-1, "UnknownReminder", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.value);
    EXPECT_EQ(QuoteReminderType(c.value).String(), c.name);
    EXPECT_EQ(reminderTypeString(c.value), c.label);
  }
}

// Every value of the row is told apart from every other, so a value under the wrong key shows.
TEST(FormatQuoteRow, ThirteenKeysOfTheirKinds) {
  LocalZone zone("UTC");
  db::GetExpiringSoonQuotesRow row;
  row.DocumentID = 1234;
  row.Username = "mary-ann o'neil";
  row.EnquiryID = 77;
  row.EnquiryRef = "ENQ-77 <pumps>";
  // The padding holds a no-break space as well as plain ones, so trimming has to know more than
  // ASCII blanks. The email below is padded too but must come out as it went in.
  row.CustomerName = "  Zoë \u00a0";
  row.CustomerEmail = " zoe@example.com ";
  row.DateIssued = Day(y2025 / March / 5);
  row.ValidUntil = Day(y2025 / March / 12);
  row.LatestReminderType = 3;
  row.LatestReminderSentTime = Timestamp::FromUtc(y2025 / March / 8, 9h, 30min);
  const Today today(LocalNow(y2025 / March / 10, 9h));

  const Value::Map m = QuoteRowMap(formatQuoteRow(row, today));
  EXPECT_EQ(m.size(), 13u);
  EXPECT_EQ(*m.at("ID").Get<std::int32_t>(), 1234);
  EXPECT_EQ(*m.at("EnquiryID").Get<std::int32_t>(), 77);
  EXPECT_EQ(*m.at("Username").Get<Text>(), "Mary-Ann O'Neil");
  EXPECT_EQ(*m.at("EnquiryRef").Get<Text>(), "ENQ-77 <pumps>");
  EXPECT_EQ(*m.at("CustomerName").Get<Text>(), "Zoë");
  EXPECT_EQ(*m.at("CustomerEmail").Get<Text>(), " zoe@example.com ");
  EXPECT_EQ(*m.at("DateIssued").Get<Text>(), "2025-03-05T00:00:00Z");
  EXPECT_EQ(*m.at("ValidUntil").Get<Text>(), "2025-03-12T00:00:00Z");
  EXPECT_EQ(*m.at("ValidUntilRelative").Get<Text>(), "expires in 2 days");
  EXPECT_EQ(*m.at("DaysUntilExpiry").Get<std::int64_t>(), 2);
  EXPECT_EQ(*m.at("DaysSinceExpiry").Get<std::int64_t>(), -2);
  EXPECT_EQ(*m.at("LatestReminderSent").Get<Text>(), "2025-03-08T09:30:00Z");
  EXPECT_EQ(*m.at("LatestReminderType").Get<Text>(), "Final Reminder");

  // A quote without reminders: type 0 and the 1970 the database gives for it.
  row.LatestReminderType = 0;
  row.LatestReminderSentTime = Day(date::year{1970} / January / 1);
  const QuotePageRow none = formatQuoteRow(row, today);
  EXPECT_EQ(none.LatestReminderSent, "");
  EXPECT_EQ(none.LatestReminderType, "No Reminder");
}

// The row maps of a window share one block: a row kept after its list and the other rows are gone still
// holds its values.
TEST(QuoteRowMaps, ARowOutlivesItsList) {
  LocalZone zone("UTC");
  std::vector<db::GetExpiringSoonQuotesRow> rows(3);
  for (std::size_t i = 0; i < rows.size(); ++i) {
    rows[i].DocumentID = static_cast<std::int32_t>(i);
    // Longer than the usual in-place buffer of std::string, so the text lives on the heap and a
    // row that did not keep its block alive would point at freed memory.
    rows[i].CustomerEmail = "customer" + std::to_string(i) + "@a-long-domain.example";
  }
  Value kept;
  {
    const Value::List list = QuoteRowMaps(std::move(rows), Today(LocalNow(y2025 / March / 10, 9h)));
    ASSERT_EQ(list.size(), 3u);
    kept = list[1];
  }
  EXPECT_EQ(*kept.Find("ID")->Get<std::int32_t>(), 1);
  EXPECT_EQ(*kept.Find("CustomerEmail")->Get<Text>(), "customer1@a-long-domain.example");
}

TEST(ReminderLetter, DatesAsDayMonthYearInUtc) {
  struct Case {
    Timestamp date;
    const char* want;
  };
  const Case cases[] = {
      {Day(y2025 / March / 5), "05/03/2025"},
      {Timestamp(Day(y2025 / date::April / 4).instant() + 23h), "04/04/2025"},
      // Read at UTC+10 it is already the 5th, but letters write the day the database holds.
      {Timestamp(Day(y2025 / date::April / 4).instant() + 19h, 10h), "04/04/2025"},
      {Timestamp(), ""},
      {Day(date::year{1970} / January / 1), ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(FormatRfc3339Utc(c.date));
    EXPECT_EQ(LetterDate(c.date), c.want);
  }

  db::GetRecentlyExpiredQuotesOnDayRow quote;
  quote.DocumentID = 1041;
  quote.CustomerName = " Ann ";
  quote.CustomerEmail = " ann@harbourfoods.example ";
  quote.EnquiryRef = "HF-1041";
  quote.DateIssued = Day(y2025 / March / 5);
  quote.ValidUntil = Day(y2025 / date::April / 4);
  // Entry 1 of reminderJobs is the second reminder. The recipient keeps its spaces while the
  // customer name loses them.
  const Letter letter = ReminderLetter(reminderJobs[1], quote, /*late=*/true);
  EXPECT_EQ(letter.quoteID, 1041);
  EXPECT_EQ(letter.reminderType, SecondReminder);
  EXPECT_EQ(letter.recipient, " ann@harbourfoods.example ");
  EXPECT_EQ(letter.subject, "Follow-Up: Quote HF-1041 Expired");
  EXPECT_EQ(letter.templateName, "second_reminder.html");
  EXPECT_EQ(letter.username, std::nullopt);
  EXPECT_TRUE(letter.late);
  const Value::Map& data = letter.templateData;
  EXPECT_EQ(data.size(), 4u);
  EXPECT_EQ(*data.at("CustomerName").Get<Text>(), "Ann");
  EXPECT_EQ(*data.at("QuoteRef").Get<Text>(), "HF-1041");
  EXPECT_EQ(*data.at("SubmissionDate").Get<Text>(), "05/03/2025");
  EXPECT_EQ(*data.at("ExpiryDate").Get<Text>(), "04/04/2025");
}

TEST(CalcExpiryInfo, SydneyOnTheDaysItsOffsetChanges) {
  // Today starts at local midnight, at the offset in force then: UTC+11 on 5 April 2026 (summer time
  // ends at 03:00) and UTC+10 on 4 October 2026 (it starts at 02:00). Noon comes after the change.
  LocalZone sydney("Australia/Sydney");
  constexpr auto y2026 = date::year{2026};
  // Midnight on 5 April is 13:00 UTC on the 4th. The 4th at 00:00 UTC is 13 h before it, so today;
  // the 3rd is 37 h before, so yesterday; 4 February is 59 days and 13 h back and the part day is
  // dropped.
  const ExpiryCase april[] = {
      {y2026 / date::April / 5, "expires today", 0, 0},
      {y2026 / date::April / 12, "expires in 7 days", 7, -7},
      {y2026 / date::April / 4, "expired today", 0, 0},
      {y2026 / date::April / 3, "expired yesterday", -1, 1},
      {y2026 / date::February / 4, "expired 59 days ago", -59, 59},
  };
  ExpectExpiry(april, LocalNow(y2026 / date::April / 5, 12h));
  // Midnight on 4 October is 14:00 UTC on the 3rd. The 5th lies 34 h ahead, one whole day, and 5
  // August 59 days and 14 h back.
  const ExpiryCase october[] = {
      {y2026 / date::October / 4, "expires today", 0, 0},
      {y2026 / date::October / 5, "expires tomorrow", 1, -1},
      {y2026 / date::October / 3, "expired today", 0, 0},
      {y2026 / date::October / 2, "expired yesterday", -1, 1},
      {y2026 / date::August / 5, "expired 59 days ago", -59, 59},
  };
  ExpectExpiry(october, LocalNow(y2026 / date::October / 4, 12h));
}

}  // namespace
}  // namespace lumo::quotes
