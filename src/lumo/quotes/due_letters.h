// Due letters: which letters one pass of the reminder run handles today, and how each of them reads. The
// run and its preview share this, so the preview shows exactly what the run would do.
//
// A pass handles the quotes whose `valid_until` is exactly its day. With catch-up on (a number of days N,
// off by default), it also handles the letters of its kind that fell due within the N days before that
// day and were never recorded, as after a day the service was down. A first letter says the quote
// expires soon, so it is never sent late once the quote has expired.
//
//   for (const DueQuotes& due : FetchDueQuotes(queries, reminderJobs[0], catch_up_days, 30s)) {
//     if (!due.rows) Print(FetchErrorLine(reminderJobs[0], due.rows.error()));
//   }
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "lumo/db/quotes.h"
#include "lumo/quotes/quote_rows.h"
#include "lumo/quotes/quote_windows.h"
#include "platform/base/error.h"

namespace lumo::quotes {

// quoteReminderJob is one pass of the reminder run.
struct quoteReminderJob {
  std::int64_t DayOffset = 0;         // the `valid_until` day it selects, in days from the database's today
  QuoteReminderType ReminderType;     // the kind of letter it sends
  std::string_view Subject;           // with one "%s" for the quote's reference
  std::string_view Template;          // file name under the e-mail template directory
};

inline constexpr quoteReminderJob reminderJobs[] = {
    {7, FirstReminder, "Reminder: Quote %s Expires Soon", "first_reminder.html"},
    {-7, SecondReminder, "Follow-Up: Quote %s Expired", "second_reminder.html"},
    {-60, ThirdReminder, "Final Reminder: Quote %s Closed", "final_reminder.html"},
};

// DueQuotes is the result of one fetch of a pass: the quotes of the pass's own day, or (`late`) those
// whose letter it missed.
struct DueQuotes {
  bool late = false;
  platform::Result<std::vector<QuoteWindowRow>> rows;
};

// MissedWindow gives the days whose unrecorded letters a pass catches up on with `catch_up_days`, or
// nothing when there are none.
std::optional<db::GetQuotesWithoutReminderParams> MissedWindow(const quoteReminderJob& job,
                                                               std::int64_t catch_up_days);

// FetchDueQuotes runs the fetches of one pass in order, each under `limit`: the quotes of the pass's day,
// then the missed ones when MissedWindow gives any.
std::vector<DueQuotes> FetchDueQuotes(const db::QuoteQueries& queries, const quoteReminderJob& job,
                                      std::int64_t catch_up_days, std::chrono::milliseconds limit);

// LetterSubject is the pass's subject with the quote's reference in place of its "%s".
std::string LetterSubject(const quoteReminderJob& job, const QuoteWindowRow& quote);

// LetterDate writes a quote's date for a letter as day/month/year in UTC ("05/03/2025"); a date that
// formatDate leaves blank is blank here too.
std::string LetterDate(const Timestamp& t);

// LetterData is the template data of one quote's letter: CustomerName, SubmissionDate, ExpiryDate and
// QuoteRef.
Value::Map LetterData(const QuoteWindowRow& quote);

// CheckLetter refuses a letter before anything else is looked at: a blank recipient, absent template
// data (null), or a kind other than the three.
platform::Status CheckLetter(const std::string& recipient, const Value::Map* templateData,
                             QuoteReminderType reminderType);

// The run's lines about a pass and its letters. An error's text may carry a server's reply, so it stands
// in the line as OneLine makes it: one line, escaped and capped.
std::string FetchErrorLine(const quoteReminderJob& job, const platform::Error& err);
std::string SendErrorLine(const quoteReminderJob& job, std::int32_t quoteID, const platform::Error& err);
std::string SentLine(const quoteReminderJob& job, std::int32_t quoteID);

}  // namespace lumo::quotes
