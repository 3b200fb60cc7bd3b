#include "lumo/quotes/due_letters.h"

#include <algorithm>

#include <fmt/format.h>

#include "platform/base/context.h"
#include "platform/base/text.h"

namespace lumo::quotes {

using platform::Context;

std::optional<db::GetQuotesWithoutReminderParams> MissedWindow(const quoteReminderJob& job,
                                                               std::int64_t catch_up_days) {
  if (catch_up_days <= 0) return std::nullopt;
  db::GetQuotesWithoutReminderParams window{.FromDays = job.DayOffset - catch_up_days,
                                            .ToDays = job.DayOffset - 1,
                                            .ReminderType = static_cast<std::int32_t>(job.ReminderType.value())};
  // A quote valid until today has not expired yet and may still be told that it expires soon.
  if (job.ReminderType == FirstReminder) window.FromDays = std::max<std::int64_t>(window.FromDays, 0);
  if (window.FromDays > window.ToDays) return std::nullopt;
  return window;
}

std::vector<DueQuotes> FetchDueQuotes(const db::QuoteQueries& queries, const quoteReminderJob& job,
                                      std::int64_t catch_up_days, std::chrono::milliseconds limit) {
  std::vector<DueQuotes> due;
  {
    auto [call, cancel] = Context::WithTimeout(Context::Background(), limit);
    due.push_back({false, OutstandingQuoteRowsOnDay(queries, call, job.DayOffset)});
  }
  if (auto window = MissedWindow(job, catch_up_days)) {
    auto [call, cancel] = Context::WithTimeout(Context::Background(), limit);
    due.push_back({true, QuotesWithoutReminder(queries, call, *window)});
  }
  return due;
}

std::string LetterSubject(const quoteReminderJob& job, const QuoteWindowRow& quote) {
  std::string subject(job.Subject);
  subject.replace(subject.find("%s"), 2, quote.EnquiryRef);
  return subject;
}

std::string LetterDate(const Timestamp& t) {
  if (IsBlankDate(t)) return "";
  const date::year_month_day d = t.ToUtc().Date();
  return fmt::format("{:02}/{:02}/{:04}", static_cast<unsigned>(d.day()), static_cast<unsigned>(d.month()),
                     static_cast<int>(d.year()));
}

Value::Map LetterData(const QuoteWindowRow& quote) {
  return Value::Map{
      {"CustomerName", Value(std::string(platform::TrimSpace(quote.CustomerName)))},
      {"SubmissionDate", Value(LetterDate(quote.DateIssued))},
      {"ExpiryDate", Value(LetterDate(quote.ValidUntil))},
      {"QuoteRef", Value(quote.EnquiryRef)},
  };
}

platform::Status CheckLetter(const std::string& recipient, const Value::Map* templateData,
                             QuoteReminderType reminderType) {
  if (platform::TrimSpace(recipient).empty()) return platform::Fail("recipient email is required");
  if (templateData == nullptr) return platform::Fail("template data is required");
  if (reminderType != FirstReminder && reminderType != SecondReminder && reminderType != ThirdReminder) {
    return platform::Fail(fmt::format("invalid reminder type: {}", reminderType.String()));
  }
  return {};
}

std::string FetchErrorLine(const quoteReminderJob& job, const platform::Error& err) {
  return fmt::format("Error getting quotes for day offset {}: {}", job.DayOffset, platform::OneLine(err.message()));
}

std::string SendErrorLine(const quoteReminderJob& job, std::int32_t quoteID, const platform::Error& err) {
  return fmt::format("Error sending {} for quote {}: {}", job.ReminderType.String(), quoteID,
                     platform::OneLine(err.message()));
}

std::string SentLine(const quoteReminderJob& job, std::int32_t quoteID) {
  return fmt::format("{} sent and recorded for quote {}", job.ReminderType.String(), quoteID);
}

}  // namespace lumo::quotes
