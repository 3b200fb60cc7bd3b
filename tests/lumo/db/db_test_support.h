// A fresh sales database with Queries over the service's own pool, and small helpers that keep the group
// tests to the point: unwrap a result or fail the test, compare two records field by field (naming the
// JSON key of every field that differs), and build UTC timestamps.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <source_location>
#include <string>
#include <tuple>
#include <vector>

#include "lumo/db/queries.h"
#include "platform/mysql/pool.h"
#include "tests/support/must.h"
#include "tests/support/test_database.h"
#include "tests/support/test_pool.h"

namespace lumo::db::testing {

using namespace std::chrono_literals;

using ::tests::Must;

class SalesDatabase : public ::testing::Test {
 protected:
  SalesDatabase() : pool_(tests::OpenPool(db_)), q_(pool_) {}

  tests::TestDatabase db_;
  std::shared_ptr<platform::mysql::Pool> pool_;
  Queries q_;
  const Context ctx_ = Context::Background();
};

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
      [&](const auto&... f) { ((a.*(f.member) == b.*(f.member) ? void() : void(diff.emplace_back(f.key))), ...); },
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
