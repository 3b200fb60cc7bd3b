/*
 * Collects the reminder letters a job owes and words the one-line reports on fetching and sending
 * them. FetchDueLetters queries the job's exact day offset and then, if MissedWindow gives a
 * range, the quotes in that range still without a reminder. Letters turns either result into
 * letters, marked late only for the second. A failed query stays an error in its own batch, so it
 * does not stop the other one.
 */
#include "lumo/quotes/due_letters.h"

#include <fmt/format.h>

#include <algorithm>

#include "lumo/quotes/quote_windows.h"
#include "platform/base/context.h"

namespace lumo::quotes {
namespace {

using platform::Context;

// Letters gives `job`'s letter for every quote a fetch found, in the order found, or the fetch's error.
template <QuoteRow Row>
platform::Result<std::vector<Letter>> Letters(const quoteReminderJob& job, bool late,
                                              platform::Result<std::vector<Row>> quotes) {
  if (!quotes) return platform::Fail(quotes.error());
  std::vector<Letter> letters;
  letters.reserve(quotes->size());
  for (Row& quote : *quotes) letters.push_back(ReminderLetter(job, std::move(quote), late));
  return letters;
}

}  // namespace

// The window ends one day short of the job's own offset, which the exact-day fetch covers. With
// offset 7 and 3 catch-up days it runs from 4 to 6; a FirstReminder with offset 2 and 5 days would
// start at -3 and is raised to 0, giving 0 to 1.
std::optional<db::GetQuotesWithoutReminderParams> MissedWindow(const quoteReminderJob& job,
                                                               std::int64_t catch_up_days) {
  if (catch_up_days <= 0) return std::nullopt;
  db::GetQuotesWithoutReminderParams window{.FromDays = job.DayOffset - catch_up_days,
                                            .ToDays = job.DayOffset - 1,
                                            .ReminderType = static_cast<std::int32_t>(job.ReminderType.value())};
  // A quote valid until today has not expired yet and may still be told that it expires soon.
  if (job.ReminderType == FirstReminder) window.FromDays = std::max<std::int64_t>(window.FromDays, 0);
  // Only the raised start can empty the window: a FirstReminder at offset 0 gets 0 to -1.
  if (window.FromDays > window.ToDays) return std::nullopt;
  return window;
}

// Each batch points at `job`, which must outlive the result. `limit` applies to each query
// separately, so the call may wait about twice that long.
std::vector<DueLetters> FetchDueLetters(const db::QuoteQueries& queries, const quoteReminderJob& job,
                                        std::int64_t catch_up_days, std::chrono::milliseconds limit) {
  std::vector<DueLetters> due;
  {
    auto [call, cancel] = Context::WithTimeout(Context::Background(), limit);
    due.push_back({&job, WithOutstandingQuotesOnDay(queries, call, job.DayOffset, [&](auto quotes) {
                     return Letters(job, /*late=*/false, std::move(quotes));
                   })});
  }
  if (auto window = MissedWindow(job, catch_up_days)) {
    auto [call, cancel] = Context::WithTimeout(Context::Background(), limit);
    due.push_back({&job, Letters(job, /*late=*/true, queries.GetQuotesWithoutReminder(call, *window))});
  }
  return due;
}

// The day is taken in UTC, so 23:30 on 4 March at two hours behind UTC reads 05/03.
std::string LetterDate(const Timestamp& t) {
  if (IsBlankDate(t)) return "";
  const date::year_month_day d = t.ToUtc().Date();
  return fmt::format("{:02}/{:02}/{:04}", static_cast<unsigned>(d.day()), static_cast<unsigned>(d.month()),
                     static_cast<int>(d.year()));
}

platform::Status CheckLetter(const std::string& recipient, const Value::Map* templateData,
                             QuoteReminderType reminderType) {
  if (platform::TrimSpace(recipient).empty()) return platform::Fail("recipient email is required");
  // Only a null map is refused; an empty one passes.
  if (templateData == nullptr) return platform::Fail("template data is required");
  if (reminderType != FirstReminder && reminderType != SecondReminder && reminderType != ThirdReminder) {
    return platform::Fail(fmt::format("invalid reminder type: {}", reminderType.String()));
  }
  return {};
}

std::string FetchErrorLine(const quoteReminderJob& job, const platform::Error& err) {
  return fmt::format("Error getting quotes for day offset {}: {}", job.DayOffset, platform::OneLine(err.message()));
}

// A mail server's refusal can span several lines, hence OneLine.
std::string SendErrorLine(const Letter& letter, const platform::Error& err) {
  return fmt::format("Error sending {} for quote {}: {}", letter.reminderType.String(), letter.quoteID,
                     platform::OneLine(err.message()));
}

std::string SentLine(const Letter& letter) {
  return fmt::format("{} sent and recorded for quote {}", letter.reminderType.String(), letter.quoteID);
}

}  // namespace lumo::quotes
