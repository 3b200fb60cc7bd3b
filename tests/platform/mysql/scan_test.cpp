/*
 * Sends values to a MySQL table and reads them back through the pool, checking the results and the
 * texts of conversion errors. The fixture creates table t for each test and opens the pool on the
 * same database. Statements under test go through pool_, while db_ prepares rows and reads stored
 * values back as text, apart from the Scan being tested. The last test runs each query twice, once
 * as a single row and once through a cursor, and expects the same outcome.
 */
#include <fmt/format.h>
#include <gtest/gtest.h>

#include "platform/mysql/pool.h"
#include "tests/support/test_pool.h"

namespace platform::mysql {
namespace {

using namespace std::chrono_literals;
using date::March;

const Context kBackground = Context::Background();

class Scanning : public ::testing::Test {
 protected:
  void SetUp() override {
    // Every column but id is nullable, so a test inserts only the columns it needs.
    db_.Exec(
        "SET SESSION sql_mode = '';"
        "CREATE TABLE t (id INT PRIMARY KEY, s VARCHAR(20) NULL, i INT NULL, b BOOLEAN NULL, tm DATETIME NULL,"
        " d DATE NULL, small TINYINT NULL, big BIGINT NULL, txt TEXT NULL)");
    pool_ = tests::OpenPool(db_);
  }
  // Declared before pool_ and so destroyed after it: the fixture gives up its pool before the
  // database goes.
  tests::TestDatabase db_{""};
  std::shared_ptr<Pool> pool_;
};

TEST_F(Scanning, NullWrappersRoundTrip) {
  ASSERT_TRUE(pool_->ExecContext(kBackground, "INSERT INTO t (id, s, i, b, tm) VALUES (?, ?, ?, ?, ?)",
                                 Args(1, NullString{}, NullInt32{}, NullBool{}, NullTime{})));
  const Timestamp when = Timestamp::FromUtc(date::year{2025} / March / 5, 9h, 15min);
  ASSERT_TRUE(pool_->ExecContext(
      kBackground, "INSERT INTO t (id, s, i, b, tm) VALUES (?, ?, ?, ?, ?)",
      Args(2, NullString{"x", true}, NullInt32{-7, true}, NullBool{true, true}, NullTime{when, true})));
  // CONCAT_WS skips NULL arguments, but IS NULL yields 0 or 1, so all four flags appear in the
  // text.
  EXPECT_EQ(db_.Scalar("SELECT CONCAT_WS(',', s IS NULL, i IS NULL, b IS NULL, tm IS NULL) FROM t WHERE id = 1"),
            "1,1,1,1");

  for (int id : {1, 2}) {
    // s and i start with values neither row holds, so a Scan that left them untouched would fail
    // for both ids. tm starts with the right time but invalid, so row 2 must set Valid.
    NullString s{"junk", true};
    NullInt32 i{5, true};
    NullBool b{true, true};
    NullTime tm{when, false};
    ASSERT_TRUE(
        pool_->QueryRowContext(kBackground, "SELECT s, i, b, tm FROM t WHERE id = ?", Args(id)).Scan(s, i, b, tm));
    if (id == 1) {
      EXPECT_EQ(s, NullString{});
      EXPECT_EQ(i, NullInt32{});
      EXPECT_EQ(b, NullBool{});
      EXPECT_EQ(tm, NullTime{});
    } else {
      EXPECT_EQ(s, (NullString{"x", true}));
      EXPECT_EQ(i, (NullInt32{-7, true}));
      EXPECT_EQ(b, (NullBool{true, true}));
      EXPECT_EQ(tm, (NullTime{when, true}));
    }
  }
}

TEST_F(Scanning, DatesReadAsUtcAndZeroDatesAsTheZeroTimestamp) {
  // The empty sql_mode lets the server accept the all-zero DATETIME, which strict modes with
  // NO_ZERO_DATE reject.
  db_.Exec("SET SESSION sql_mode = ''; INSERT INTO t (id, d, tm) VALUES (1, '2025-03-05', '0000-00-00 00:00:00')");
  Timestamp d;
  NullTime tm;
  ASSERT_TRUE(pool_->QueryRowContext(kBackground, "SELECT d, tm FROM t", {}).Scan(d, tm));
  EXPECT_EQ(d, Timestamp::FromUtc(date::year{2025} / March / 5));
  EXPECT_EQ(d.offset(), 0s);
  // A zero date is not NULL: Valid is true, and only IsZero tells it from a real time.
  EXPECT_TRUE(tm.Valid);
  EXPECT_TRUE(tm.Time.IsZero());
}

TEST_F(Scanning, TimestampParametersAreStoredAsUtcWallClock) {
  // 18:30 at UTC+10 is 08:30 UTC.
  const Timestamp sydney(Timestamp::FromUtc(date::year{2025} / March / 5, 8h, 30min).instant(), 10h);
  ASSERT_TRUE(pool_->ExecContext(kBackground, "INSERT INTO t (id, tm) VALUES (1, ?)", Args(sydney)));
  // Read as the server's text, since a Timestamp read could undo a shift made on writing and hide
  // it.
  EXPECT_EQ(db_.Scalar("SELECT tm FROM t"), "2025-03-05 08:30:00");
}

TEST_F(Scanning, ConversionFailuresNameTheColumn) {
  db_.Exec("INSERT INTO t (id, s, small, big, txt) VALUES (1, NULL, 100, 300, REPEAT('x', 5000))");
  std::string text;
  // A plain string cannot express NULL, so the read must fail rather than give an empty text.
  auto null_text = pool_->QueryRowContext(kBackground, "SELECT s FROM t", {}).Scan(text);
  ASSERT_FALSE(null_text);
  EXPECT_EQ(null_text.error().message(),
            "sql: Scan error on column index 0, name \"s\": converting NULL to string is unsupported");
  // int8 ends at 127; a silent narrowing of 300 would give 300 - 256 = 44.
  std::int8_t tiny = 0;
  auto too_big = pool_->QueryRowContext(kBackground, "SELECT big FROM t", {}).Scan(tiny);
  ASSERT_FALSE(too_big);
  EXPECT_EQ(too_big.error().message(),
            "sql: Scan error on column index 0, name \"big\": converting 300 to int8: value out of range");
  // Long texts arrive whole.
  ASSERT_TRUE(pool_->QueryRowContext(kBackground, "SELECT txt FROM t", {}).Scan(text));
  EXPECT_EQ(text.size(), 5000u);
  // An untyped target keeps what the client delivered.
  Value untyped;
  ASSERT_TRUE(pool_->QueryRowContext(kBackground, "SELECT COALESCE(MAX(big), 0) FROM t", {}).Scan(untyped));
  // std::get throws if another alternative is held, so this checks the type as well as the number.
  EXPECT_EQ(std::get<std::int64_t>(untyped), 300);
}

// A cursor reads its rows in place rather than as Values; every target must come out as from the Value of
// the column, error texts included, and a long text whole in any row.
TEST_F(Scanning, CursorRowsReadAsTheirValues) {
  db_.Exec(
      "INSERT INTO t (id, s, i, tm, big, txt) VALUES (1, 'short', -7, '2025-03-05 09:15:00', 300, REPEAT('x', 5000)),"
      " (2, NULL, NULL, NULL, NULL, 'y'), (3, 'z', 2147483647, '2025-03-06 00:00:00', 5000000000, REPEAT('w', 700))");
  // Each target reads each column through Rows (cells) and through QueryRowContext (Values).
  auto both = [&](int id, std::string_view column, auto target) {
    const std::string sql = fmt::format("SELECT {} FROM t WHERE id = ?", column);
    auto from_value = target;
    const Status want = pool_->QueryRowContext(kBackground, sql, Args(id)).Scan(from_value);
    auto rows = pool_->QueryContext(kBackground, sql, Args(id));
    EXPECT_TRUE(rows && rows->Next());
    auto from_cell = target;
    const Status got = rows->Scan(from_cell);
    EXPECT_EQ(got.has_value(), want.has_value());
    if (!got && !want) {
      EXPECT_EQ(got.error().message(), want.error().message());
    }
    EXPECT_EQ(from_cell, from_value);
  };
  for (int id : {1, 2, 3}) {
    SCOPED_TRACE(id);
    // The last entry is an expression, giving 1.5 for id 1, so a fractional number is read too.
    for (const char* column : {"s", "i", "tm", "big", "txt", "id + 0.5"}) {
      SCOPED_TRACE(column);
      both(id, column, std::string());
      both(id, column, std::int32_t{0});
      both(id, column, std::int64_t{0});
      both(id, column, Timestamp());
      both(id, column, NullString{});
      both(id, column, NullInt32{});
      both(id, column, Value());
    }
  }
  // Texts longer than the first row's buffer, in successive rows of one cursor.
  auto rows = pool_->QueryContext(kBackground, "SELECT txt FROM t ORDER BY id", {});
  ASSERT_TRUE(rows);
  std::vector<std::size_t> sizes;
  // text is reused, so bytes left over from the 5000-character row would show in the next size, 1.
  for (std::string text; rows->Next();) {
    ASSERT_TRUE(rows->Scan(text));
    sizes.push_back(text.size());
  }
  EXPECT_EQ(sizes, (std::vector<std::size_t>{5000, 1, 700}));
}

}  // namespace
}  // namespace platform::mysql
