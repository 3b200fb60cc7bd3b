// A fresh sales database with Queries over the service's own pool, and small helpers that keep the group
// tests to the point: unwrap a result or fail the test, compare two records field by field (naming the
// JSON key of every field that differs), and build UTC timestamps.
#pragma once

#include <chrono>
#include <memory>
#include <source_location>
#include <string>
#include <tuple>
#include <vector>

#include <gtest/gtest.h>

#include "lumo/db/queries.h"
#include "platform/mysql/pool.h"
#include "tests/support/test_database.h"

namespace lumo::db::testing {

using namespace std::chrono_literals;

inline std::shared_ptr<platform::mysql::Pool> OpenPool(const tests::TestDatabase& db) {
  platform::mysql::Config c;
  c.host = db.server().host;
  c.port = std::to_string(db.server().port);
  c.user = db.server().user;
  c.password = db.server().password;
  c.database = db.name();
  auto pool = platform::mysql::Pool::Open(c);
  EXPECT_TRUE(pool.has_value());
  return *pool;
}

class SalesDatabase : public ::testing::Test {
 protected:
  SalesDatabase() : pool_(OpenPool(db_)), q_(pool_) {}

  tests::TestDatabase db_;
  std::shared_ptr<platform::mysql::Pool> pool_;
  Queries q_;
  const Context ctx_ = Context::Background();
};

// Must gives the value of a result, or fails the test at the caller's line and gives a zero value.
template <class T>
T Must(Result<T> r, std::source_location at = std::source_location::current()) {
  if (!r) {
    ADD_FAILURE_AT(at.file_name(), static_cast<int>(at.line())) << r.error().message();
    return T{};
  }
  return *std::move(r);
}

inline void Must(const platform::Status& s, std::source_location at = std::source_location::current()) {
  if (!s) ADD_FAILURE_AT(at.file_name(), static_cast<int>(at.line())) << s.error().message();
}

// Insert runs a create statement and gives the new row's id.
inline std::int32_t Insert(Result<ExecResult> r, std::source_location at = std::source_location::current()) {
  return static_cast<std::int32_t>(Must(std::move(r), at).LastInsertId());
}

// IsNoRows tells whether a `:one` result failed with the no-rows error.
template <class T>
bool IsNoRows(const Result<T>& r) {
  return !r && platform::Is(r.error(), ErrNoRows());
}

// DiffFields lists the JSON keys of the fields in which two records differ.
template <Record R>
std::vector<std::string> DiffFields(const R& a, const R& b) {
  std::vector<std::string> diff;
  std::apply(
      [&](const auto&... f) {
        ((a.*(f.member) == b.*(f.member) ? void() : void(diff.emplace_back(f.key))), ...);
      },
      R::kFields);
  return diff;
}

inline Timestamp Utc(int y, unsigned m, unsigned d, int hh = 0, int mm = 0, int ss = 0) {
  return Timestamp::FromUtc(date::year{y} / m / d, std::chrono::hours{hh}, std::chrono::minutes{mm},
                            std::chrono::seconds{ss});
}

inline NullString Text(std::string s) { return NullString{std::move(s), true}; }
inline NullInt32 Int(std::int32_t v) { return NullInt32{v, true}; }

// Ids gives the ids of a list of records, in list order.
template <class R>
std::vector<std::int32_t> Ids(const std::vector<R>& rows) {
  std::vector<std::int32_t> ids;
  for (const auto& r : rows) ids.push_back(r.ID);
  return ids;
}

}  // namespace lumo::db::testing
