#include "lumo/db/quotes.h"

namespace lumo::db {
namespace {

// The four window statements share one shape: each quote with its owner, its enquiry, the enquiry's
// contact and its latest reminder (highest kind first, then the latest sent), for enquiries in status 5,
// differing only in the condition on `valid_until` and the direction of the order.
//
// The latest reminder is read per quote in the window, as the last entry of the quote's range in the
// (quote_id, reminder_type, date_sent) index, so the cost follows the size of the window and not that of
// the whole reminders table, whatever plan the server picks; ranking every reminder row in a derived
// table and joining the first back in leaves that to the optimizer. Reminders that tie on kind and time
// give the same two values, whichever of them is read.
constexpr std::string_view kWindowSelect =
    "SELECT\n"
    "    d.id AS document_id,\n"
    "    u.username,\n"
    "    e.id AS enquiry_id,\n"
    "    e.title AS enquiry_ref,\n"
    "    contact.first_name AS customer_name,\n"
    "    contact.email AS customer_email,\n"
    "    q.date_issued,\n"
    "    q.valid_until,\n"
    "    COALESCE((SELECT r.reminder_type FROM quote_reminders r WHERE r.quote_id = d.id\n"
    "              ORDER BY r.reminder_type DESC, r.date_sent DESC LIMIT 1), 0) AS latest_reminder_type,\n"
    "    COALESCE((SELECT r.date_sent FROM quote_reminders r WHERE r.quote_id = d.id\n"
    "              ORDER BY r.reminder_type DESC, r.date_sent DESC LIMIT 1),\n"
    "             CAST('1970-01-01 00:00:00' AS DATETIME)) AS latest_reminder_sent_time\n"
    "FROM quotes q\n"
    "JOIN documents d ON d.id = q.document_id\n"
    "JOIN users u ON u.id = d.user_id\n"
    "JOIN enquiries e ON e.id = q.enquiry_id\n"
    "JOIN users contact ON contact.id = e.contact_user_id\n"
    "WHERE e.status_id = 5\n";

constexpr std::string_view kExpiringSoonHeader = "-- name: GetExpiringSoonQuotes :many\n";
constexpr std::string_view kExpiringSoonOnDayHeader = "-- name: GetExpiringSoonQuotesOnDay :many\n";
constexpr std::string_view kRecentlyExpiredHeader = "-- name: GetRecentlyExpiredQuotes :many\n";
constexpr std::string_view kRecentlyExpiredOnDayHeader = "-- name: GetRecentlyExpiredQuotesOnDay :many\n";
constexpr std::string_view kWithoutReminderHeader = "-- name: GetQuotesWithoutReminder :many\n";

constexpr std::string_view kWithinNextDays =
    "  AND q.valid_until >= CURRENT_DATE\n  AND q.valid_until <= DATE_ADD(CURRENT_DATE, INTERVAL ? DAY)\n";
constexpr std::string_view kOnDayAhead =
    "  AND q.valid_until >= CURRENT_DATE\n  AND q.valid_until = DATE_ADD(CURRENT_DATE, INTERVAL ? DAY)\n";
constexpr std::string_view kWithinPastDays =
    "  AND q.valid_until < CURRENT_DATE\n  AND q.valid_until >= DATE_SUB(CURRENT_DATE, INTERVAL ? DAY)\n";
constexpr std::string_view kOnDayPast =
    "  AND q.valid_until < CURRENT_DATE\n  AND q.valid_until = DATE_SUB(CURRENT_DATE, INTERVAL ? DAY)\n";
// The index on (quote_id, reminder_type, date_sent) answers the NOT EXISTS with one probe per quote.
constexpr std::string_view kBetweenDaysWithoutReminder =
    "  AND q.valid_until >= DATE_ADD(CURRENT_DATE, INTERVAL ? DAY)\n"
    "  AND q.valid_until <= DATE_ADD(CURRENT_DATE, INTERVAL ? DAY)\n"
    "  AND NOT EXISTS (SELECT 1 FROM quote_reminders r WHERE r.quote_id = d.id AND r.reminder_type = ?)\n";

constexpr std::string_view kSoonestFirst = "ORDER BY q.valid_until ASC\n";
constexpr std::string_view kLatestFirst = "ORDER BY q.valid_until DESC\n";

}  // namespace

const std::string_view kGetExpiringSoonQuotes =
    JoinedText<kExpiringSoonHeader, kWindowSelect, kWithinNextDays, kSoonestFirst>::value;
const std::string_view kGetExpiringSoonQuotesOnDay =
    JoinedText<kExpiringSoonOnDayHeader, kWindowSelect, kOnDayAhead, kSoonestFirst>::value;
const std::string_view kGetRecentlyExpiredQuotes =
    JoinedText<kRecentlyExpiredHeader, kWindowSelect, kWithinPastDays, kLatestFirst>::value;
const std::string_view kGetRecentlyExpiredQuotesOnDay =
    JoinedText<kRecentlyExpiredOnDayHeader, kWindowSelect, kOnDayPast, kLatestFirst>::value;
const std::string_view kGetQuotesWithoutReminder =
    JoinedText<kWithoutReminderHeader, kWindowSelect, kBetweenDaysWithoutReminder, kSoonestFirst>::value;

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

Result<std::vector<GetQuotesWithoutReminderRow>> QuoteStatements::GetQuotesWithoutReminder(
    const Context& ctx, const GetQuotesWithoutReminderParams& arg) const {
  return QueryMany<GetQuotesWithoutReminderRow>(db(), ctx, kGetQuotesWithoutReminder, arg);
}

Result<ExecResult> QuoteStatements::InsertQuoteReminder(const Context& ctx,
                                                        const InsertQuoteReminderParams& arg) const {
  return ExecWithResult(db(), ctx, kInsertQuoteReminder, arg);
}

}  // namespace lumo::db
