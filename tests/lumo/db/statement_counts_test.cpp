// The statement counts: each statement of the layer is found under its own name, and each run of it is
// counted once, by outcome, whichever helper ran it.
#include "lumo/db/statement_counts.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "tests/lumo/db/db_test_support.h"

namespace lumo::db::testing {
namespace {

// HeaderName reads <Name> off a text's "-- name: <Name> :<kind>" line.
std::string_view HeaderName(std::string_view text) {
  text.remove_prefix(std::string_view("-- name: ").size());
  return text.substr(0, text.find(' '));
}

TEST(StatementCounts, EachStatementIsFoundUnderItsOwnName) {
  const auto names = StatementNames();
  ASSERT_EQ(names.size(), AllStatements().size());
  for (const std::string_view text : AllStatements()) {
    const auto index = StatementIndex(text);
    ASSERT_TRUE(index) << text;
    EXPECT_EQ(names[*index], HeaderName(text));
  }
  // Found by the constant's own text, never by an equal one made elsewhere.
  EXPECT_FALSE(StatementIndex(std::string(kGetCountry)));
}

// Delta reads how far a statement's counts moved while `run` ran.
template <class Run>
std::pair<std::uint64_t, std::uint64_t> Delta(std::string_view statement, Run run) {
  const StatementCount& count = StatementCounts()[*StatementIndex(statement)];
  const std::uint64_t ok = count.ok.Value(), error = count.error.Value();
  run();
  return {count.ok.Value() - ok, count.error.Value() - error};
}

using StatementCountsTest = SalesDatabase;

TEST_F(StatementCountsTest, EachRunIsCountedByOutcome) {
  using Moved = std::pair<std::uint64_t, std::uint64_t>;  // ok, error
  const Queries elsewhere(Must(platform::mysql::Pool::Open(tests::PoolConfig(db_.server(), db_.name() + "_missing"))));
  ListCountriesParams page;
  page.Limit = 10;

  EXPECT_EQ(Delta(kCreateCountry, [&] { (void)Must(q_.CreateCountry(ctx_, "Australia")); }), Moved(1, 0));
  EXPECT_EQ(Delta(kListCountries, [&] { (void)Must(q_.ListCountries(ctx_, page)); }), Moved(1, 0));
  // Finding nothing is an answer: the statement ran as it should.
  EXPECT_EQ(Delta(kGetCountry, [&] { EXPECT_TRUE(IsNoRows(q_.GetCountry(ctx_, 999))); }), Moved(1, 0));
  EXPECT_EQ(Delta(kGetCountry, [&] { EXPECT_FALSE(elsewhere.GetCountry(ctx_, 1)); }), Moved(0, 1));
  EXPECT_EQ(Delta(kListCountries, [&] { EXPECT_FALSE(elsewhere.ListCountries(ctx_, page)); }), Moved(0, 1));
  EXPECT_EQ(Delta(kDeleteCountry, [&] { EXPECT_FALSE(elsewhere.DeleteCountry(ctx_, 1)); }), Moved(0, 1));
}

}  // namespace
}  // namespace lumo::db::testing
