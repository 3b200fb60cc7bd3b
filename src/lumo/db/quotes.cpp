#include "lumo/db/quotes.h"

#include <fmt/format.h>

namespace lumo::db {
namespace {

// The four window statements share one shape: each quote with its owner, its enquiry, the enquiry's
// contact and its latest reminder (highest kind first, then the latest sent), for enquiries in status 5,
// differing only in the condition on `valid_until` and the direction of the order.
std::string QuoteWindowStatement(std::string_view name, std::string_view condition, std::string_view order) {
  return fmt::format(
      "-- name: {} :many\n"
      "WITH ranked_reminders AS (\n"
      "    SELECT id, quote_id, reminder_type, date_sent, username,\n"
      "           ROW_NUMBER() OVER (PARTITION BY quote_id ORDER BY reminder_type DESC, date_sent DESC) AS rn\n"
      "    FROM quote_reminders\n"
      "),\n"
      "latest_quote_reminder AS (\n"
      "    SELECT id, quote_id, reminder_type, date_sent, username\n"
      "    FROM ranked_reminders\n"
      "    WHERE rn = 1\n"
      ")\n"
      "SELECT\n"
      "    d.id AS document_id,\n"
      "    u.username,\n"
      "    e.id AS enquiry_id,\n"
      "    e.title AS enquiry_ref,\n"
      "    contact.first_name AS customer_name,\n"
      "    contact.email AS customer_email,\n"
      "    q.date_issued,\n"
      "    q.valid_until,\n"
      "    COALESCE(lqr.reminder_type, 0) AS latest_reminder_type,\n"
      "    COALESCE(lqr.date_sent, CAST('1970-01-01 00:00:00' AS DATETIME)) AS latest_reminder_sent_time\n"
      "FROM quotes q\n"
      "JOIN documents d ON d.id = q.document_id\n"
      "JOIN users u ON u.id = d.user_id\n"
      "JOIN enquiries e ON e.id = q.enquiry_id\n"
      "JOIN users contact ON contact.id = e.contact_user_id\n"
      "LEFT JOIN latest_quote_reminder lqr ON lqr.quote_id = d.id\n"
      "WHERE e.status_id = 5\n"
      "  AND {}\n"
      "ORDER BY q.valid_until {}\n",
      name, condition, order);
}

const std::string kExpiringSoon = QuoteWindowStatement(
    "GetExpiringSoonQuotes",
    "q.valid_until >= CURRENT_DATE\n  AND q.valid_until <= DATE_ADD(CURRENT_DATE, INTERVAL ? DAY)", "ASC");
const std::string kExpiringSoonOnDay = QuoteWindowStatement(
    "GetExpiringSoonQuotesOnDay",
    "q.valid_until >= CURRENT_DATE\n  AND q.valid_until = DATE_ADD(CURRENT_DATE, INTERVAL ? DAY)", "ASC");
const std::string kRecentlyExpired = QuoteWindowStatement(
    "GetRecentlyExpiredQuotes",
    "q.valid_until < CURRENT_DATE\n  AND q.valid_until >= DATE_SUB(CURRENT_DATE, INTERVAL ? DAY)", "DESC");
const std::string kRecentlyExpiredOnDay = QuoteWindowStatement(
    "GetRecentlyExpiredQuotesOnDay",
    "q.valid_until < CURRENT_DATE\n  AND q.valid_until = DATE_SUB(CURRENT_DATE, INTERVAL ? DAY)", "DESC");

}  // namespace

const std::string_view kGetExpiringSoonQuotes = kExpiringSoon;
const std::string_view kGetExpiringSoonQuotesOnDay = kExpiringSoonOnDay;
const std::string_view kGetRecentlyExpiredQuotes = kRecentlyExpired;
const std::string_view kGetRecentlyExpiredQuotesOnDay = kRecentlyExpiredOnDay;

const std::string_view kGetQuoteRemindersByType =
    "-- name: GetQuoteRemindersByType :many\n"
    "SELECT id, quote_id, reminder_type, date_sent, username\n"
    "FROM quote_reminders\n"
    "WHERE quote_id = ? AND reminder_type = ?\n"
    "ORDER BY date_sent\n";

const std::string_view kInsertQuoteReminder =
    "-- name: InsertQuoteReminder :execresult\n"
    "INSERT INTO quote_reminders (quote_id, reminder_type, date_sent, username)\n"
    "VALUES (?, ?, ?, ?)\n";

Result<std::vector<GetExpiringSoonQuotesRow>> QuoteStatements::GetExpiringSoonQuotes(const Context& ctx,
                                                                                     const Untyped& dateADD) const {
  return QueryMany<GetExpiringSoonQuotesRow>(db(), ctx, kGetExpiringSoonQuotes, dateADD);
}

Result<std::vector<GetExpiringSoonQuotesOnDayRow>> QuoteStatements::GetExpiringSoonQuotesOnDay(
    const Context& ctx, const Untyped& dateADD) const {
  return QueryMany<GetExpiringSoonQuotesOnDayRow>(db(), ctx, kGetExpiringSoonQuotesOnDay, dateADD);
}

Result<std::vector<QuoteReminder>> QuoteStatements::GetQuoteRemindersByType(
    const Context& ctx, const GetQuoteRemindersByTypeParams& arg) const {
  return QueryMany<QuoteReminder>(db(), ctx, kGetQuoteRemindersByType, arg);
}

Result<std::vector<GetRecentlyExpiredQuotesRow>> QuoteStatements::GetRecentlyExpiredQuotes(
    const Context& ctx, const Untyped& dateSUB) const {
  return QueryMany<GetRecentlyExpiredQuotesRow>(db(), ctx, kGetRecentlyExpiredQuotes, dateSUB);
}

Result<std::vector<GetRecentlyExpiredQuotesOnDayRow>> QuoteStatements::GetRecentlyExpiredQuotesOnDay(
    const Context& ctx, const Untyped& dateSUB) const {
  return QueryMany<GetRecentlyExpiredQuotesOnDayRow>(db(), ctx, kGetRecentlyExpiredQuotesOnDay, dateSUB);
}

Result<ExecResult> QuoteStatements::InsertQuoteReminder(const Context& ctx,
                                                        const InsertQuoteReminderParams& arg) const {
  return ExecWithResult(db(), ctx, kInsertQuoteReminder, arg);
}

}  // namespace lumo::db
