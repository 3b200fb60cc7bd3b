// The quote-window statements look up each quote's latest reminder per quote. This test holds them to the
// rows of the plain form that ranks every reminder row with a window function and joins the first of each
// quote back in: on randomized sales data (missing owners, contacts and documents, other statuses, quotes
// sharing a document, reminders of unknown quotes, reminders tying on kind and time) both must give the
// same rows, in an order that follows `valid_until`.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include "lumo/db/quotes.h"
#include "tests/lumo/db/db_test_support.h"

namespace lumo::db {
namespace {

using testing::SalesDatabase;

std::string ReferenceStatement(std::string_view condition, std::string_view order) {
  return fmt::format(
      "WITH ranked_reminders AS (\n"
      "    SELECT id, quote_id, reminder_type, date_sent, username,\n"
      "           ROW_NUMBER() OVER (PARTITION BY quote_id ORDER BY reminder_type DESC, date_sent DESC) AS rn\n"
      "    FROM quote_reminders\n"
      "),\n"
      "latest_quote_reminder AS (\n"
      "    SELECT id, quote_id, reminder_type, date_sent, username FROM ranked_reminders WHERE rn = 1\n"
      ")\n"
      "SELECT d.id AS document_id, u.username, e.id AS enquiry_id, e.title AS enquiry_ref,\n"
      "    contact.first_name AS customer_name, contact.email AS customer_email, q.date_issued, q.valid_until,\n"
      "    COALESCE(lqr.reminder_type, 0) AS latest_reminder_type,\n"
      "    COALESCE(lqr.date_sent, CAST('1970-01-01 00:00:00' AS DATETIME)) AS latest_reminder_sent_time\n"
      "FROM quotes q\n"
      "JOIN documents d ON d.id = q.document_id\n"
      "JOIN users u ON u.id = d.user_id\n"
      "JOIN enquiries e ON e.id = q.enquiry_id\n"
      "JOIN users contact ON contact.id = e.contact_user_id\n"
      "LEFT JOIN latest_quote_reminder lqr ON lqr.quote_id = d.id\n"
      "WHERE e.status_id = 5 AND {}\n"
      "ORDER BY q.valid_until {}\n",
      condition, order);
}

struct Window {
  std::string_view name;
  std::string_view statement;
  std::string reference;
  bool descending;
};

// Windows pairs each window statement with its reference form.
const std::vector<Window>& Windows() {
  static const std::vector<Window> windows = {
      {"ExpiringSoon", kGetExpiringSoonQuotes,
       ReferenceStatement("q.valid_until >= CURRENT_DATE AND q.valid_until <= DATE_ADD(CURRENT_DATE, INTERVAL ? DAY)",
                          "ASC"),
       false},
      {"ExpiringSoonOnDay", kGetExpiringSoonQuotesOnDay,
       ReferenceStatement("q.valid_until >= CURRENT_DATE AND q.valid_until = DATE_ADD(CURRENT_DATE, INTERVAL ? DAY)",
                          "ASC"),
       false},
      {"RecentlyExpired", kGetRecentlyExpiredQuotes,
       ReferenceStatement("q.valid_until < CURRENT_DATE AND q.valid_until >= DATE_SUB(CURRENT_DATE, INTERVAL ? DAY)",
                          "DESC"),
       true},
      {"RecentlyExpiredOnDay", kGetRecentlyExpiredQuotesOnDay,
       ReferenceStatement("q.valid_until < CURRENT_DATE AND q.valid_until = DATE_SUB(CURRENT_DATE, INTERVAL ? DAY)",
                          "DESC"),
       true},
  };
  return windows;
}

// Key renders every field of a row, valid_until first, so that sorted keys compare rows as sets per date.
std::string Key(const QuoteWindowFields& r) {
  return fmt::format("{}|{}|{}|{}|{}|{}|{}|{}|{}|{}", platform::FormatRfc3339Utc(r.ValidUntil), r.DocumentID,
                     r.Username, r.EnquiryID, r.EnquiryRef, r.CustomerName, r.CustomerEmail,
                     platform::FormatRfc3339Utc(r.DateIssued), r.LatestReminderType,
                     platform::FormatRfc3339Utc(r.LatestReminderSentTime));
}

class QuoteWindowEquivalence : public SalesDatabase {
 protected:
  // Fill loads a random sales world. Ids run past the rows that exist so that some joins find nothing.
  void Fill(unsigned seed) {
    std::mt19937 rng(seed);
    auto pick = [&](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng); };
    constexpr int kUsers = 12, kQuotes = 400, kReminders = 1200;

    std::vector<std::string> values;
    auto flush = [&](std::string_view head) {
      if (!values.empty()) db_.Exec(fmt::format("{} VALUES {}", head, fmt::join(values, ",")));
      values.clear();
    };
    for (int id = 1; id <= kUsers; ++id) {
      values.push_back(fmt::format("({0}, 'user{0}', 'First{0}', 'Last{0}', 'u{0}@lumo.example', 'user')", id));
    }
    flush("INSERT INTO users (id, username, first_name, last_name, email, type)");
    for (int id = 1; id <= kQuotes; ++id) {
      if (pick(0, 19) != 0) {  // some quotes have no document
        values.push_back(fmt::format("({0}, 'quote', NOW(), {1}, 'Q{0}', NOW(), NOW())", id, pick(1, kUsers + 2)));
      }
    }
    flush("INSERT INTO documents (id, type, created, user_id, lumo_reference, pdf_created_at, email_sent_at)");
    for (int id = 1; id <= kQuotes; ++id) {
      values.push_back(fmt::format("({0}, NOW(), 'ENQ-{0}', 1, 1, 1, {1}, 1, 1, 1, {2}, '', 1)", id,
                                   pick(1, kUsers + 2), pick(0, 3) == 0 ? pick(1, 6) : 5));
    }
    flush(
        "INSERT INTO enquiries (id, created, title, user_id, customer_id, contact_id, contact_user_id, state_id,"
        " country_id, principle_id, status_id, comments, principle_code)");
    for (int id = 1; id <= kQuotes; ++id) {
      // A few quotes share a document with another quote.
      const int document = pick(0, 29) == 0 ? pick(1, kQuotes) : id;
      values.push_back(fmt::format("({}, {}, CURRENT_DATE - INTERVAL {} DAY, CURRENT_DATE + INTERVAL {} DAY)", document,
                                   pick(1, kQuotes), pick(0, 90), pick(-70, 70)));
    }
    flush("INSERT INTO quotes (document_id, enquiry_id, date_issued, valid_until)");
    for (int i = 0; i < kReminders; ++i) {
      // Few distinct times, so that reminders of one quote often tie on kind and time.
      values.push_back(fmt::format("({}, {}, '2025-01-01 09:00:00' + INTERVAL {} HOUR, {})", pick(1, kQuotes + 20),
                                   pick(1, 3), pick(0, 3), pick(0, 1) == 0 ? "NULL" : "'clerk'"));
    }
    flush("INSERT INTO quote_reminders (quote_id, reminder_type, date_sent, username)");
  }

  // Compare runs one window both ways and checks the rows and their order by valid_until.
  void Compare(const Window& w, std::int64_t days) {
    SCOPED_TRACE(fmt::format("{} {}", w.name, days));
    auto got = testing::Must(QueryMany<GetExpiringSoonQuotesRow>(*pool_, ctx_, w.statement, days));
    auto want = testing::Must(QueryMany<GetExpiringSoonQuotesRow>(*pool_, ctx_, w.reference, days));
    std::vector<std::string> got_keys, want_keys;
    for (const auto& r : got) got_keys.push_back(Key(r));
    for (const auto& r : want) want_keys.push_back(Key(r));
    const auto by_date = [&](const std::string& a, const std::string& b) {
      return w.descending ? a.substr(0, 20) > b.substr(0, 20) : a.substr(0, 20) < b.substr(0, 20);
    };
    EXPECT_TRUE(std::is_sorted(got_keys.begin(), got_keys.end(), by_date));
    std::sort(got_keys.begin(), got_keys.end());
    std::sort(want_keys.begin(), want_keys.end());
    EXPECT_EQ(got_keys, want_keys);
    compared_rows_ += want_keys.size();
  }

  std::size_t compared_rows_ = 0;
};

TEST_F(QuoteWindowEquivalence, SameRowsAsRankingEveryReminder) {
  for (unsigned seed : {1u, 2u, 3u}) {
    SCOPED_TRACE(seed);
    db_.Exec(
        "DELETE FROM quote_reminders; DELETE FROM quotes; DELETE FROM enquiries; DELETE FROM documents;"
        " DELETE FROM users");
    Fill(seed);
    for (const Window& w : Windows()) {
      for (std::int64_t days : {0, 1, 2, 7, 30, 60, 90}) Compare(w, days);
    }
  }
  // The data must put real rows, with and without reminders, into the windows.
  EXPECT_GT(compared_rows_, 1000u);
  EXPECT_NE(db_.Scalar("SELECT COUNT(*) FROM quote_reminders r JOIN quotes q ON q.document_id = r.quote_id"), "0");
}

}  // namespace
}  // namespace lumo::db
