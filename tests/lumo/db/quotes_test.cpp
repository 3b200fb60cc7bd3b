/*
 * Checks the quote windows and the reminder statements against a real database, and the statement
 * texts without one. The fixture opens a pool, builds Queries on it and inserts one owner and one
 * contact; helpers then add quotes and reminders through plain SQL, so that only the reads under
 * test go through Queries. Window results are mostly reduced to document ids in row order, which
 * checks membership and sorting in one comparison. Quote dates are relative to the database's
 * CURRENT_DATE, so expectations do not depend on the calendar day.
 */
#include "lumo/db/quotes.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "lumo/db/queries.h"
#include "platform/mysql/pool.h"
#include "tests/support/test_database.h"
#include "tests/support/test_pool.h"

namespace lumo::db {
namespace {

using namespace std::chrono_literals;
const Context kBackground = Context::Background();

// A small sales world: owners and contacts, enquiries in status 5, and quotes dated from CURRENT_DATE.
class QuoteWindows : public ::testing::Test {
 protected:
  // The pool must exist before Queries is built on it. User 1 and user 2 are the default owner and
  // contact of AddQuote, so its joins find both unless a test passes other ids.
  void SetUp() override {
    pool_ = tests::OpenPool(db_);
    queries_ = std::make_unique<Queries>(pool_);
    db_.Exec(
        "INSERT INTO users (id, username, first_name, last_name, email, type) VALUES"
        " (1, 'jsmith', 'John', 'Smith', 'john@lumo.example', 'user'),"
        " (2, 'contact', 'Ann', 'Lee', 'ann@customer.example', 'contact')");
  }

  // AddQuote makes a quote (document id = `id`) valid until CURRENT_DATE plus `days`.
  void AddQuote(int id, int days, int status = 5, int owner = 1, int contact = 2, bool with_document = true) {
    // Without this row the quote below still names document `id`, so the join to documents finds
    // nothing.
    if (with_document) {
      db_.Exec(fmt::format(
          "INSERT INTO documents (id, type, created, user_id, lumo_reference, pdf_created_at, email_sent_at)"
          " VALUES ({0}, 'quote', NOW(), {1}, 'Q{0}', NOW(), NOW())",
          id, owner));
    }
    db_.Exec(fmt::format(
        "INSERT INTO enquiries (id, created, title, user_id, customer_id, contact_id, contact_user_id, state_id,"
        " country_id, principle_id, status_id, comments, principle_code)"
        " VALUES ({0}, NOW(), 'ENQ-{0}', 1, 1, 1, {1}, 1, 1, 1, {2}, '', 1)",
        id, contact, status));
    // The one id serves as document, enquiry and both links of the quote. A negative `days` puts
    // valid_until in the past. The issue date is fixed at 30 days ago, so a quote spans 30 + days.
    db_.Exec(
        fmt::format("INSERT INTO quotes (document_id, enquiry_id, date_issued, valid_until)"
                    " VALUES ({0}, {0}, CURRENT_DATE - INTERVAL 30 DAY, CURRENT_DATE + INTERVAL {1} DAY)",
                    id, days));
  }

  // `quote` is the id given to AddQuote, which is also the document id. The username is not set
  // here.
  void AddReminder(int quote, int type, const char* sent) {
    db_.Exec(fmt::format("INSERT INTO quote_reminders (quote_id, reminder_type, date_sent) VALUES ({}, {}, '{}')",
                         quote, type, sent));
  }

  // A failed query is recorded as a test failure and gives an empty list, so a test that expects
  // no rows still fails on an error. EXPECT is used because ASSERT cannot return from a function
  // with a result.
  template <class Rows>
  static std::vector<int> Ids(const Result<Rows>& rows) {
    EXPECT_TRUE(rows) << rows.error().message();
    std::vector<int> ids;
    if (rows) {
      for (const auto& r : *rows) ids.push_back(r.DocumentID);
    }
    return ids;
  }

  // Members are destroyed in reverse order: first the queries, then the fixture's hold on the
  // pool, and the database last.
  tests::TestDatabase db_;
  std::shared_ptr<platform::mysql::Pool> pool_;
  std::unique_ptr<Queries> queries_;
};

TEST_F(QuoteWindows, BoundsAndOrderOfEachWindow) {
  // Document id encodes the offset: 100 + days.
  for (int days : {8, 7, 3, 0, -1, -30, -60, -61}) AddQuote(100 + days, days);

  // Both ends count: day 0 and day 7 are in, day 8 is out, and the soonest to expire comes first.
  EXPECT_EQ(Ids(queries_->GetExpiringSoonQuotes(kBackground, std::int64_t{7})), (std::vector<int>{100, 103, 107}));
  // Runs backwards from yesterday: ids 99, 70 and 40 are 1, 30 and 60 days past, and 61 days is
  // out. A quote valid until today has not expired, so 100 is absent.
  EXPECT_EQ(Ids(queries_->GetRecentlyExpiredQuotes(kBackground, std::int64_t{60})), (std::vector<int>{99, 70, 40}));
  EXPECT_EQ(Ids(queries_->GetExpiringSoonQuotes(kBackground, std::int64_t{0})), (std::vector<int>{100}));
  // Zero days back leaves nothing, since the date would have to be both before today and not
  // before today.
  EXPECT_EQ(Ids(queries_->GetRecentlyExpiredQuotes(kBackground, std::int64_t{0})), (std::vector<int>{}));

  // The OnDay forms match a single date, so 7 finds 107 but not the nearer 100 and 103.
  EXPECT_EQ(Ids(queries_->GetExpiringSoonQuotesOnDay(kBackground, std::int64_t{7})), (std::vector<int>{107}));
  EXPECT_EQ(Ids(queries_->GetExpiringSoonQuotesOnDay(kBackground, std::int64_t{0})), (std::vector<int>{100}));
  EXPECT_EQ(Ids(queries_->GetRecentlyExpiredQuotesOnDay(kBackground, std::int64_t{60})), (std::vector<int>{40}));
  EXPECT_EQ(Ids(queries_->GetRecentlyExpiredQuotesOnDay(kBackground, std::int64_t{1})), (std::vector<int>{99}));
  EXPECT_EQ(Ids(queries_->GetRecentlyExpiredQuotesOnDay(kBackground, std::int64_t{0})), (std::vector<int>{}));
}

TEST_F(QuoteWindows, RowsCarryTheQuoteItsPeopleAndDates) {
  AddQuote(5, 2);
  auto rows = queries_->GetExpiringSoonQuotes(kBackground, std::int64_t{7});
  ASSERT_TRUE(rows);
  ASSERT_EQ(rows->size(), 1u);
  const GetExpiringSoonQuotesRow& r = rows->front();
  EXPECT_EQ(r.DocumentID, 5);
  EXPECT_EQ(r.Username, "jsmith");
  EXPECT_EQ(r.EnquiryID, 5);
  EXPECT_EQ(r.EnquiryRef, "ENQ-5");
  EXPECT_EQ(r.CustomerName, "Ann");
  EXPECT_EQ(r.CustomerEmail, "ann@customer.example");
  EXPECT_EQ(r.ValidUntil.offset(), 0s);
  // Issued 30 days ago and valid for 2 more days makes 32.
  EXPECT_EQ(r.ValidUntil.instant() - r.DateIssued.instant(), std::chrono::days{32});
  // The expected text is made by the database from its own date, and shows that a plain date is
  // read as midnight UTC.
  EXPECT_EQ(platform::FormatRfc3339Utc(r.ValidUntil),
            db_.Scalar("SELECT DATE_FORMAT(CURRENT_DATE + INTERVAL 2 DAY, '%Y-%m-%dT00:00:00Z')"));
  // A quote without reminders still gets a row, with kind 0 and the 1970 epoch in place of nulls.
  EXPECT_EQ(r.LatestReminderType, 0);
  EXPECT_EQ(platform::FormatRfc3339Utc(r.LatestReminderSentTime), "1970-01-01T00:00:00Z");
}

TEST_F(QuoteWindows, LatestReminderIsTheHighestKindThenTheLatest) {
  AddQuote(1, 1);
  AddReminder(1, 2, "2025-01-10 09:00:00");
  AddReminder(1, 1, "2025-02-01 09:00:00");  // sent later, but of a lower kind
  // Both reminders are of the same kind, so the later time decides. Being valid one day longer,
  // this quote sorts second and is row 1 below.
  AddQuote(2, 2);
  AddReminder(2, 1, "2025-01-10 09:00:00");
  AddReminder(2, 1, "2025-01-12 09:00:00");
  auto rows = queries_->GetExpiringSoonQuotes(kBackground, std::int64_t{7});
  ASSERT_TRUE(rows);
  ASSERT_EQ(rows->size(), 2u);  // one row per quote, however many reminders
  EXPECT_EQ((*rows)[0].LatestReminderType, 2);
  EXPECT_EQ(platform::FormatRfc3339Utc((*rows)[0].LatestReminderSentTime), "2025-01-10T09:00:00Z");
  EXPECT_EQ((*rows)[1].LatestReminderType, 1);
  EXPECT_EQ(platform::FormatRfc3339Utc((*rows)[1].LatestReminderSentTime), "2025-01-12T09:00:00Z");
}

// Every quote here is valid until tomorrow and so inside the 7-day window; quotes 2 to 5 can only
// drop out for the one thing each has wrong.
TEST_F(QuoteWindows, OnlyOutstandingQuotesWithAllTheirPeople) {
  AddQuote(1, 1);                                    // kept
  AddQuote(2, 1, /*status=*/4);                      // enquiry not in status 5
  AddQuote(3, 1, 5, 1, /*contact=*/99);              // contact user missing
  AddQuote(4, 1, 5, /*owner=*/99);                   // document owner missing
  AddQuote(5, 1, 5, 1, 2, /*with_document=*/false);  // document missing
  EXPECT_EQ(Ids(queries_->GetExpiringSoonQuotes(kBackground, std::int64_t{7})), (std::vector<int>{1}));
}

TEST_F(QuoteWindows, RemindersAreRecordedAndLookedUpByKind) {
  EXPECT_EQ(queries_->GetQuoteRemindersByType(kBackground, {42, 1})->size(), 0u);
  // The odd 3 seconds check that the time is stored to the second. No quote 42 is added, so
  // recording a reminder does not depend on one.
  const platform::Timestamp sent = platform::Timestamp::FromUtc(date::year{2025} / 3 / 5, 8h, 0min, 3s);
  auto r = queries_->InsertQuoteReminder(kBackground, {42, 1, sent, NullString{}});
  ASSERT_TRUE(r) << r.error().message();
  EXPECT_GT(r->LastInsertId(), 0);
  ASSERT_TRUE(queries_->InsertQuoteReminder(kBackground, {42, 2, sent, NullString{"jane", true}}));

  // Two reminders of quote 42 now exist, and asking for kind 1 must return just the first. Its
  // null username comes back as not Valid, while the second row's name is read directly from the
  // table.
  auto first = queries_->GetQuoteRemindersByType(kBackground, {42, 1});
  ASSERT_TRUE(first);
  ASSERT_EQ(first->size(), 1u);
  EXPECT_EQ((*first)[0].QuoteID, 42);
  EXPECT_EQ((*first)[0].ReminderType, 1);
  EXPECT_EQ((*first)[0].DateSent, sent);
  EXPECT_FALSE((*first)[0].Username.Valid);
  EXPECT_EQ(db_.Scalar("SELECT username FROM quote_reminders WHERE reminder_type = 2"), "jane");
}

TEST(QuoteStatementsText, HeaderLineAndFinalLineFeed) {
  const std::pair<std::string_view, std::string_view> statements[] = {
      {kGetExpiringSoonQuotes, "-- name: GetExpiringSoonQuotes :many\n"},
      {kGetExpiringSoonQuotesOnDay, "-- name: GetExpiringSoonQuotesOnDay :many\n"},
      {kGetRecentlyExpiredQuotes, "-- name: GetRecentlyExpiredQuotes :many\n"},
      {kGetRecentlyExpiredQuotesOnDay, "-- name: GetRecentlyExpiredQuotesOnDay :many\n"},
      {kGetQuoteRemindersByType, "-- name: GetQuoteRemindersByType :many\n"},
      {kGetQuotesWithoutReminder, "-- name: GetQuotesWithoutReminder :many\n"},
      {kInsertQuoteReminder, "-- name: InsertQuoteReminder :execresult\n"},
  };
  // Each header includes its line feed, so nothing may follow the name and result kind on that
  // line. A constant holding another statement's text would fail here by name.
  for (const auto& [text, header] : statements) {
    SCOPED_TRACE(header);
    EXPECT_TRUE(text.starts_with(header));
    EXPECT_TRUE(text.ends_with("\n"));
  }
}

}  // namespace
}  // namespace lumo::db
