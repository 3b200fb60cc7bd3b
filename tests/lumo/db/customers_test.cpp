// Customers, addresses, countries and states against a real database: round trips, the database's own
// `created`, ABN lookups with NULL, the name searches with their wildcards and limits, and addresses
// whose state or country is missing.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "tests/lumo/db/db_test_support.h"

namespace lumo::db::testing {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

// Runs the customer, address, country and state queries against a real database and compares what
// comes back with what was sent. SomeCustomer fills the fields a test doesn't care about. The
// fixtures inherit the database, pool, Queries object and context from SalesDatabase, and gtest
// builds a new fixture for each test, so no rows carry over. A test usually gets an id from
// Insert, unwraps later reads with Must, and passes both records to DiffFields, where an empty
// list means they are equal. Addresses also needs the rows its SetUp adds before each test.
CreateCustomerParams SomeCustomer(std::string name, std::string trading_name, NullString abn = NullString{}) {
  return {std::move(name),
          std::move(trading_name),
          std::move(abn),
          "notes",
          "10% off pumps",
          "30 days",
          4,
          "https://example.com",
          1};
}

class Customers : public SalesDatabase {};

TEST_F(Customers, RoundTripKeepsTheDatabasesCreatedTime) {
  const CreateCustomerParams p = SomeCustomer("Acme Pty Ltd", "Acme", Text("51 824 753 556"));
  const std::int32_t id = Insert(q_.CreateCustomer(ctx_, p));
  const Customer got = Must(q_.GetCustomer(ctx_, id));
  // The age is worked out by the server with NOW(), so the test machine's clock and time zone play
  // no part: 59 passes, 60 fails. There is no WHERE clause, so this relies on the table holding a
  // single customer.
  EXPECT_LT(std::stoi(db_.Scalar("SELECT TIMESTAMPDIFF(SECOND, created, NOW()) FROM customers")), 60)
      << "created is the database's time of the insert";
  // Created is copied from the row just read, because the create parameters carry no such value.
  // The comparison below therefore can't fail on it; the age check above covers that column.
  const Customer want{id,
                      p.Name,
                      p.TradingName,
                      p.Abn,
                      got.Created,
                      p.Notes,
                      p.DiscountPricingPolicies,
                      p.PaymentTerms,
                      p.CustomerCategoryID,
                      p.Url,
                      p.CountryID};
  EXPECT_THAT(DiffFields(got, want), IsEmpty());

  // Pins created to a fixed past time so the check after the update can be exact. If
  // UpdateCustomer touched the column, it would no longer read back as 2020-01-02 03:04:05 UTC.
  db_.Exec("UPDATE customers SET created = '2020-01-02 03:04:05'");
  // Every value differs from the one inserted, and the ABN goes from text to NULL, so a column the
  // update left out would show up in the diff. The inner braces hold the fields shared with
  // create; the id comes last.
  const UpdateCustomerParams u{{"Acme Holdings", "Acme Co", NullString{}, "n", "none", "7 days", 5, "u", 2}, id};
  Must(q_.UpdateCustomer(ctx_, u));
  const Customer updated{id,
                         u.Name,
                         u.TradingName,
                         u.Abn,
                         Utc(2020, 1, 2, 3, 4, 5),
                         u.Notes,
                         u.DiscountPricingPolicies,
                         u.PaymentTerms,
                         u.CustomerCategoryID,
                         u.Url,
                         u.CountryID};
  EXPECT_THAT(DiffFields(Must(q_.GetCustomer(ctx_, id)), updated), IsEmpty());

  Must(q_.DeleteCustomer(ctx_, id));
  EXPECT_TRUE(IsNoRows(q_.GetCustomer(ctx_, id)));
  // Deleting an id that is already gone must succeed: affecting zero rows is not an error.
  Must(q_.DeleteCustomer(ctx_, id));
}

TEST_F(Customers, ByAbnNeverMatchesNull) {
  // This row holds a NULL ABN, so the NULL lookup below has something it could wrongly match.
  Insert(q_.CreateCustomer(ctx_, SomeCustomer("No ABN", "x")));
  const std::int32_t with_abn = Insert(q_.CreateCustomer(ctx_, SomeCustomer("Has ABN", "y", Text("123"))));
  EXPECT_EQ(Must(q_.GetCustomerByABN(ctx_, Text("123"))).ID, with_abn);
  // In SQL, NULL = NULL is not true, so a NULL argument finds nothing. A null-safe comparison in
  // the query would return the "No ABN" customer here.
  EXPECT_TRUE(IsNoRows(q_.GetCustomerByABN(ctx_, NullString{})));
  EXPECT_TRUE(IsNoRows(q_.GetCustomerByABN(ctx_, Text("999"))));
}

// Each case passes one term for the name and one for the trading name, and a customer matches when
// either fits. "-" occurs in none of the stored names, so it switches one side off.
TEST_F(Customers, SearchByNameOrTradingName) {
  const std::int32_t acme = Insert(q_.CreateCustomer(ctx_, SomeCustomer("Acme Pty Ltd", "Roadrunner Supplies")));
  const std::int32_t bolt = Insert(q_.CreateCustomer(ctx_, SomeCustomer("Bolt_Co", "Bolts 100%")));
  const std::int32_t coyote = Insert(q_.CreateCustomer(ctx_, SomeCustomer("Coyote Ltd", "Acme Traps")));

  struct Case {
    const char* name;
    Untyped in_name, in_trading_name;
    // Compared as a vector, so the order of the ids counts as well as the set.
    std::vector<std::int32_t> want;
  };
  // "acme" in both terms finds Acme Pty Ltd by name and Coyote Ltd by its trading name Acme Traps;
  // with "-" as the second term only the first is left. "a%ltd" needs an "a" somewhere before
  // "ltd", which Acme Pty Ltd has and Coyote Ltd lacks.
  const Case kCases[] = {
      {"empty terms give everyone by name", "", "", {acme, bolt, coyote}},
      {"one term in both names", "acme", "acme", {acme, coyote}},
      {"name only", "acme", "-", {acme}},
      {"trading name only", "-", "supplies", {acme}},
      {"underscore is a wildcard", "t_co", "-", {bolt}},
      {"percent is a wildcard", "a%ltd", "-", {acme}},
      {"no match", "zzz", "zzz", {}},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(Ids(Must(q_.SearchCustomersByName(ctx_, {c.in_name, c.in_trading_name, 10, 0}))), c.want);
  }
  // The last two arguments are limit and offset. Three customers match the empty terms, so
  // skipping two leaves only coyote, though the limit would allow two.
  EXPECT_THAT(Ids(Must(q_.SearchCustomersByName(ctx_, {"", "", 2, 2}))), ElementsAre(coyote));
  EXPECT_THAT(Ids(Must(q_.ListCustomers(ctx_, {{2, 0}}))), ElementsAre(acme, bolt));
  EXPECT_THAT(Ids(Must(q_.ListCustomers(ctx_, {{2, 2}}))), ElementsAre(coyote));
  // An offset equal to the row count gives an empty list, not the no-rows error that single-row
  // reads return.
  EXPECT_THAT(Must(q_.ListCustomers(ctx_, {{2, 3}})), IsEmpty());
}

class Addresses : public SalesDatabase {
 protected:
  // The state and country get the fixed id 1 so tests can name them directly. The customers get
  // their ids from the database, so those are kept in acme_ and bolt_.
  void SetUp() override {
    db_.Exec("INSERT INTO states (id, name, shortform, enqform) VALUES (1, 'Victoria', 'VIC', NULL)");
    db_.Exec("INSERT INTO countries (id, name) VALUES (1, 'Australia')");
    acme_ = Insert(q_.CreateCustomer(ctx_, SomeCustomer("Acme", "Acme")));
    bolt_ = Insert(q_.CreateCustomer(ctx_, SomeCustomer("Bolt", "Bolt")));
  }
  std::int32_t acme_ = 0;
  std::int32_t bolt_ = 0;
};

TEST_F(Addresses, RoundTripAndMoveToAnotherCustomer) {
  const CreateAddressParams p{"Head office", "1 Main St", "Melbourne", 1, 1, acme_, "billing", "3000"};
  const std::int32_t id = Insert(q_.CreateAddress(ctx_, p));
  EXPECT_THAT(DiffFields(Must(q_.GetAddress(ctx_, id)), Address{id, p.Name, p.Address, p.City, p.StateID, p.CountryID,
                                                                p.CustomerID, p.Type, p.Postcode}),
              IsEmpty());

  // State 2 and country 3 have no rows, yet the update must go through and store both ids as
  // given. The customer changes too, which moves the address from acme_ to bolt_.
  const UpdateAddressParams u{{"Depot", "2 Side Rd", "Geelong", 2, 3, bolt_, "shipping", "3220"}, id};
  Must(q_.UpdateAddress(ctx_, u));
  EXPECT_THAT(DiffFields(Must(q_.GetAddress(ctx_, id)),
                         Address{id, u.Name, u.Address, u.City, u.StateID, u.CountryID, bolt_, u.Type, u.Postcode}),
              IsEmpty());
  // The move is checked from both sides: the old owner must lose the address and the new one must
  // list it.
  EXPECT_THAT(Must(q_.ListAddressesByCustomer(ctx_, acme_)), IsEmpty());
  EXPECT_THAT(Ids(Must(q_.ListAddressesByCustomer(ctx_, bolt_))), ElementsAre(id));

  Must(q_.DeleteAddress(ctx_, id));
  EXPECT_TRUE(IsNoRows(q_.GetAddress(ctx_, id)));
  Must(q_.DeleteAddress(ctx_, id));
}

TEST_F(Addresses, CustomerAddressesCarryStateAndCountryNamesOrNull) {
  // B site is inserted before A site, so name order and insertion order disagree and the expected
  // order below shows that the lists sort by name.
  const std::int32_t known = Insert(q_.CreateAddress(ctx_, {"B site", "a", "c", 1, 1, acme_, "t", "1"}));
  // No rows exist for state 8 or country 9. An inner join would drop this address; it must stay,
  // with NULL names.
  const std::int32_t unknown = Insert(q_.CreateAddress(ctx_, {"A site", "a", "c", 8, 9, acme_, "t", "2"}));
  const std::int32_t other = Insert(q_.CreateAddress(ctx_, {"C site", "a", "c", 1, 1, bolt_, "t", "3"}));

  const auto rows = Must(q_.GetCustomerAddresses(ctx_, acme_));
  // ASSERT stops the test here if the rows are wrong, since the lines below index rows[0] and
  // rows[1].
  ASSERT_THAT(Ids(rows), ElementsAre(unknown, known));
  EXPECT_EQ(rows[0].StateName, NullString{});
  EXPECT_EQ(rows[0].StateShortform, NullString{});
  EXPECT_EQ(rows[0].CountryName, NullString{});
  EXPECT_EQ(rows[1].StateName, Text("Victoria"));
  EXPECT_EQ(rows[1].StateShortform, Text("VIC"));
  EXPECT_EQ(rows[1].CountryName, Text("Australia"));
  EXPECT_EQ(rows[1].Postcode, "1");
  EXPECT_EQ(rows[1].CustomerID, acme_);
  EXPECT_THAT(Ids(Must(q_.ListAddressesByCustomer(ctx_, acme_))), ElementsAre(unknown, known));
  // This list spans all customers: A, B and C site in name order, so offset 1 skips A and the
  // limit of 2 returns B and C.
  EXPECT_THAT(Ids(Must(q_.ListAddresses(ctx_, {{2, 1}}))), ElementsAre(known, other));
}

// A customer's addresses belong to it: deleting the customer takes them along rather than failing.
TEST_F(Addresses, DeletingACustomerTakesItsAddresses) {
  const std::int32_t id = Insert(q_.CreateAddress(ctx_, {"Office", "a", "c", 1, 1, acme_, "t", "1"}));
  Must(q_.DeleteCustomer(ctx_, acme_));
  EXPECT_TRUE(IsNoRows(q_.GetAddress(ctx_, id)));
}

// Starts with no countries or states, which the exact counts in these tests depend on.
class Places : public SalesDatabase {};

TEST_F(Places, CountriesRoundTripAndSearchAtMostTen) {
  const std::int32_t id = Insert(q_.CreateCountry(ctx_, "Austraila"));
  Must(q_.UpdateCountry(ctx_, {"Australia", id}));
  EXPECT_THAT(DiffFields(Must(q_.GetCountry(ctx_, id)), Country{id, "Australia"}), IsEmpty());
  // Inserts "Land L" down to "Land B", the reverse of name order, so an ascending result can't
  // come from insertion order. With Australia that makes 12 countries.
  for (char c = 'L'; c > 'A'; --c) Insert(q_.CreateCountry(ctx_, std::string("Land ") + c));  // 11 more

  const auto all = Must(q_.SearchCountriesByName(ctx_, ""));
  // The search stops at ten: Australia plus Land B to Land J, leaving out K and L. "land" alone
  // matches 11 and is cut to ten as well, while GetAllCountries below has no such cap.
  ASSERT_EQ(all.size(), 10u);
  EXPECT_EQ(all[0].Name, "Australia");
  EXPECT_EQ(all[9].Name, "Land J");
  EXPECT_EQ(Must(q_.SearchCountriesByName(ctx_, "land")).size(), 10u);
  EXPECT_THAT(Ids(Must(q_.SearchCountriesByName(ctx_, "str%a"))), ElementsAre(id));
  EXPECT_EQ(Must(q_.GetAllCountries(ctx_)).size(), 12u);
  EXPECT_EQ(Must(q_.ListCountries(ctx_, {{5, 10}})).size(), 2u);

  Must(q_.DeleteCountry(ctx_, id));
  EXPECT_TRUE(IsNoRows(q_.GetCountry(ctx_, id)));
}

TEST_F(Places, StatesRoundTrip) {
  const std::int32_t id = Insert(q_.CreateState(ctx_, {"Queensland", Text("QLD"), NullString{}}));
  EXPECT_THAT(DiffFields(Must(q_.GetState(ctx_, id)), State{id, "Queensland", Text("QLD"), NullString{}}), IsEmpty());
  // The update swaps which of the two nullable columns is NULL, so mixing them up in either
  // statement would show in a diff.
  Must(q_.UpdateState(ctx_, {{"Tasmania", NullString{}, Text("T")}, id}));
  EXPECT_THAT(DiffFields(Must(q_.GetState(ctx_, id)), State{id, "Tasmania", NullString{}, Text("T")}), IsEmpty());
  const std::int32_t act = Insert(q_.CreateState(ctx_, {"ACT", NullString{}, NullString{}}));
  // ACT was created last but comes first, so the list doesn't follow insertion order.
  EXPECT_THAT(Ids(Must(q_.ListStates(ctx_, {{1, 0}}))), ElementsAre(act));
  EXPECT_THAT(Ids(Must(q_.ListStates(ctx_, {{5, 1}}))), ElementsAre(id));
  Must(q_.DeleteState(ctx_, id));
  EXPECT_TRUE(IsNoRows(q_.GetState(ctx_, id)));
}

// Every group runs on the executor it is given: inside a transaction, writes vanish with its rollback.
TEST_F(Places, GroupsRunInsideATransaction) {
  auto tx = pool_->Begin(ctx_);
  // ASSERT because the transaction is dereferenced from here on.
  ASSERT_TRUE(tx) << tx.error().message();
  // in_tx runs on the transaction, while q_ stays on the pool. Using both lets the test look at
  // the data from inside and from outside.
  const Queries in_tx = q_.WithTx(**tx);
  const std::int32_t id = Insert(in_tx.CreateCountry(ctx_, "Atlantis"));
  // The transaction sees its own uncommitted row.
  EXPECT_EQ(Must(in_tx.GetCountry(ctx_, id)).Name, "Atlantis");
  Insert(in_tx.CreateState(ctx_, {"Lost", NullString{}, NullString{}}));
  Must((*tx)->Rollback());
  // Read through the pool after the rollback. A group that ignored the transaction and wrote
  // through the pool would leave its row behind here.
  EXPECT_THAT(Must(q_.GetAllCountries(ctx_)), IsEmpty());
  EXPECT_THAT(Must(q_.GetAllStates(ctx_)), IsEmpty());
}

}  // namespace
}  // namespace lumo::db::testing
