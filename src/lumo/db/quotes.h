// The quote group: outstanding quotes in a window of days around the database's today, and the reminder
// letters recorded for them.
//
// A quote is identified by its document's id throughout; `quote_reminders.quote_id` holds that id.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "lumo/db/db.h"
#include "lumo/db/models.h"

namespace lumo::db {

// QuoteWindowFields are the ten columns of every quote-window row: the quote, its owner, the enquiry it
// answers, the customer contact to write to, and its latest reminder (type 0 and 1970-01-01 when none).
struct QuoteWindowFields {
  std::int32_t DocumentID = 0;
  std::string Username;
  std::int32_t EnquiryID = 0;
  std::string EnquiryRef;
  std::string CustomerName;
  std::string CustomerEmail;
  Timestamp DateIssued;
  Timestamp ValidUntil;
  std::int32_t LatestReminderType = 0;
  Timestamp LatestReminderSentTime;

  static constexpr auto kFields = std::tuple{
      Field{"document_id", &QuoteWindowFields::DocumentID},
      Field{"username", &QuoteWindowFields::Username},
      Field{"enquiry_id", &QuoteWindowFields::EnquiryID},
      Field{"enquiry_ref", &QuoteWindowFields::EnquiryRef},
      Field{"customer_name", &QuoteWindowFields::CustomerName},
      Field{"customer_email", &QuoteWindowFields::CustomerEmail},
      Field{"date_issued", &QuoteWindowFields::DateIssued},
      Field{"valid_until", &QuoteWindowFields::ValidUntil},
      Field{"latest_reminder_type", &QuoteWindowFields::LatestReminderType},
      Field{"latest_reminder_sent_time", &QuoteWindowFields::LatestReminderSentTime},
  };
};

// One row type per window operation, so that each operation's result keeps its own type.
struct GetExpiringSoonQuotesRow : QuoteWindowFields {};
struct GetExpiringSoonQuotesOnDayRow : QuoteWindowFields {};
struct GetRecentlyExpiredQuotesRow : QuoteWindowFields {};
struct GetRecentlyExpiredQuotesOnDayRow : QuoteWindowFields {};

struct GetQuoteRemindersByTypeParams {
  std::int32_t QuoteID = 0;
  std::int32_t ReminderType = 0;

  static constexpr auto kFields = std::tuple{Field{"quote_id", &GetQuoteRemindersByTypeParams::QuoteID},
                                             Field{"reminder_type", &GetQuoteRemindersByTypeParams::ReminderType}};
};

// GetQuotesWithoutReminderParams: a window of `valid_until` days, both ends included, in days from
// today (negative: past), and the kind of reminder the quotes must not have.
struct GetQuotesWithoutReminderParams {
  std::int64_t FromDays = 0;
  std::int64_t ToDays = 0;
  std::int32_t ReminderType = 0;

  static constexpr auto kFields = std::tuple{Field{"from_days", &GetQuotesWithoutReminderParams::FromDays},
                                             Field{"to_days", &GetQuotesWithoutReminderParams::ToDays},
                                             Field{"reminder_type", &GetQuotesWithoutReminderParams::ReminderType}};
};
struct GetQuotesWithoutReminderRow : QuoteWindowFields {};

struct InsertQuoteReminderParams {
  std::int32_t QuoteID = 0;
  std::int32_t ReminderType = 0;
  Timestamp DateSent;
  NullString Username;

  static constexpr auto kFields = std::tuple{Field{"quote_id", &InsertQuoteReminderParams::QuoteID},
                                             Field{"reminder_type", &InsertQuoteReminderParams::ReminderType},
                                             Field{"date_sent", &InsertQuoteReminderParams::DateSent},
                                             Field{"username", &InsertQuoteReminderParams::Username}};
};

// QuoteQueries is what quote-expiry tracking needs of the database.
class QuoteQueries {
 public:
  virtual ~QuoteQueries() = default;
  // Quotes valid until a day from today through today plus `dateADD` days, soonest first.
  virtual Result<std::vector<GetExpiringSoonQuotesRow>> GetExpiringSoonQuotes(const Context& ctx,
                                                                              const Untyped& dateADD) const = 0;
  // Quotes valid until exactly today plus `dateADD` days.
  virtual Result<std::vector<GetExpiringSoonQuotesOnDayRow>> GetExpiringSoonQuotesOnDay(
      const Context& ctx, const Untyped& dateADD) const = 0;
  // Reminders of one kind recorded for one quote, oldest first.
  virtual Result<std::vector<QuoteReminder>> GetQuoteRemindersByType(
      const Context& ctx, const GetQuoteRemindersByTypeParams& arg) const = 0;
  // Quotes valid until a day from today minus `dateSUB` days through yesterday, most recent first.
  virtual Result<std::vector<GetRecentlyExpiredQuotesRow>> GetRecentlyExpiredQuotes(const Context& ctx,
                                                                                    const Untyped& dateSUB) const = 0;
  // Quotes valid until exactly today minus `dateSUB` days (when that is before today).
  virtual Result<std::vector<GetRecentlyExpiredQuotesOnDayRow>> GetRecentlyExpiredQuotesOnDay(
      const Context& ctx, const Untyped& dateSUB) const = 0;
  // Quotes valid until a day of the window that have no reminder of the kind recorded, soonest first:
  // the letters a reminder run missed while the service was down.
  virtual Result<std::vector<GetQuotesWithoutReminderRow>> GetQuotesWithoutReminder(
      const Context& ctx, const GetQuotesWithoutReminderParams& arg) const = 0;
  // Records one reminder letter.
  virtual Result<ExecResult> InsertQuoteReminder(const Context& ctx, const InsertQuoteReminderParams& arg) const = 0;
};

class QuoteStatements : public QuoteQueries {
 public:
  Result<std::vector<GetExpiringSoonQuotesRow>> GetExpiringSoonQuotes(const Context& ctx,
                                                                      const Untyped& dateADD) const final;
  Result<std::vector<GetExpiringSoonQuotesOnDayRow>> GetExpiringSoonQuotesOnDay(const Context& ctx,
                                                                                const Untyped& dateADD) const final;
  Result<std::vector<QuoteReminder>> GetQuoteRemindersByType(const Context& ctx,
                                                             const GetQuoteRemindersByTypeParams& arg) const final;
  Result<std::vector<GetRecentlyExpiredQuotesRow>> GetRecentlyExpiredQuotes(const Context& ctx,
                                                                            const Untyped& dateSUB) const final;
  Result<std::vector<GetRecentlyExpiredQuotesOnDayRow>> GetRecentlyExpiredQuotesOnDay(
      const Context& ctx, const Untyped& dateSUB) const final;
  Result<std::vector<GetQuotesWithoutReminderRow>> GetQuotesWithoutReminder(
      const Context& ctx, const GetQuotesWithoutReminderParams& arg) const final;
  Result<ExecResult> InsertQuoteReminder(const Context& ctx, const InsertQuoteReminderParams& arg) const final;

 protected:
  virtual DBTX& db() const = 0;
};

// The statement texts, as sent to the server.
extern const std::string_view kGetExpiringSoonQuotes;
extern const std::string_view kGetExpiringSoonQuotesOnDay;
extern const std::string_view kGetQuoteRemindersByType;
extern const std::string_view kGetRecentlyExpiredQuotes;
extern const std::string_view kGetRecentlyExpiredQuotesOnDay;
extern const std::string_view kGetQuotesWithoutReminder;
extern const std::string_view kInsertQuoteReminder;

}  // namespace lumo::db
