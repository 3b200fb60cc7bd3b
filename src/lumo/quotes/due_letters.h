// Due letters: which letters one pass of the reminder run handles today, and how each of them reads.
//
// A pass handles the quotes whose `valid_until` is exactly its day. With catch-up on (a number of days N,
// off by default), it also handles the letters of its kind that fell due within the N days before that
// day and were never recorded, as after a day the service was down. A first letter says the quote
// expires soon, so it is never sent late once the quote has expired.
//
//   for (DueLetters& due : FetchDueLetters(queries, reminderJobs[0], catch_up_days, 30s)) {
//     if (!due.letters) Print(FetchErrorLine(*due.job, due.letters.error()));
//   }
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "lumo/db/quotes.h"
#include "lumo/quotes/quote_rows.h"
#include "platform/base/error.h"
#include "platform/base/text.h"

namespace lumo::quotes {

// quoteReminderJob is one pass of the reminder run.
struct quoteReminderJob {
  std::int64_t DayOffset = 0;      // the `valid_until` day it selects, in days from the database's today
  QuoteReminderType ReminderType;  // the kind of letter it sends
  std::string_view Subject;        // with one "%s" for the quote's reference
  std::string_view Template;       // file name under the e-mail template directory
};

inline constexpr quoteReminderJob reminderJobs[] = {
    {7, FirstReminder, "Reminder: Quote %s Expires Soon", "first_reminder.html"},
    {-7, SecondReminder, "Follow-Up: Quote %s Expired", "second_reminder.html"},
    {-60, ThirdReminder, "Final Reminder: Quote %s Closed", "final_reminder.html"},
};

// Letter is one reminder letter for one quote, as it goes out.
struct Letter {
  std::int32_t quoteID = 0;
  QuoteReminderType reminderType = {};
  std::string recipient = {};
  std::string subject = {};
  std::string templateName = {};
  Value::Map templateData = {};
  std::optional<std::string> username = std::nullopt;  // recorded as NULL when absent
  bool late = false;                                   // found by catch-up, after its own day
};

// LetterDate writes a quote's date for a letter as day/month/year in UTC ("05/03/2025"); a date that
// formatDate leaves blank is blank here too.
std::string LetterDate(const Timestamp& t);

// ReminderLetter is the letter of `job` to the customer contact of `quote`: the pass's subject with the
// quote's reference in place of its "%s", and the template data CustomerName, SubmissionDate, ExpiryDate
// and QuoteRef.
template <QuoteRow Row>
Letter ReminderLetter(const quoteReminderJob& job, Row quote, bool late) {
  std::string subject(job.Subject);
  subject.replace(subject.find("%s"), 2, quote.EnquiryRef);
  return {
      .quoteID = quote.DocumentID,
      .reminderType = job.ReminderType,
      .recipient = std::move(quote.CustomerEmail),
      .subject = std::move(subject),
      .templateName = std::string(job.Template),
      .templateData =
          Value::Map{
              {"CustomerName", Value(platform::TrimSpace(quote.CustomerName))},
              {"SubmissionDate", Value(LetterDate(quote.DateIssued))},
              {"ExpiryDate", Value(LetterDate(quote.ValidUntil))},
              {"QuoteRef", Value(std::move(quote.EnquiryRef))},
          },
      .late = late,
  };
}

// DueLetters is the result of one fetch of a pass: the letters for the quotes of the pass's own day, or
// (late) for those whose letter it missed.
struct DueLetters {
  const quoteReminderJob* job;
  platform::Result<std::vector<Letter>> letters;
};

// MissedWindow gives the days whose unrecorded letters a pass catches up on with `catch_up_days`, or
// nothing when there are none.
std::optional<db::GetQuotesWithoutReminderParams> MissedWindow(const quoteReminderJob& job, std::int64_t catch_up_days);

// FetchDueLetters runs the fetches of one pass in order, each under `limit`: the quotes of the pass's day,
// then the missed ones when MissedWindow gives any.
std::vector<DueLetters> FetchDueLetters(const db::QuoteQueries& queries, const quoteReminderJob& job,
                                        std::int64_t catch_up_days, std::chrono::milliseconds limit);

// CheckLetter refuses a letter before anything else is looked at: a blank recipient, absent template
// data (null), or a kind other than the three.
platform::Status CheckLetter(const std::string& recipient, const Value::Map* templateData,
                             QuoteReminderType reminderType);

// The run's lines about a pass and its letters. An error's text may carry a server's reply, so it stands
// in the line as OneLine makes it: one line, escaped and capped.
std::string FetchErrorLine(const quoteReminderJob& job, const platform::Error& err);
std::string SendErrorLine(const Letter& letter, const platform::Error& err);
std::string SentLine(const Letter& letter);

}  // namespace lumo::quotes
