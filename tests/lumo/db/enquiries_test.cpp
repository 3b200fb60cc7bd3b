// Enquiries and statuses against a real database: every column and joined name in its field, updates
// that leave the counts and the archive flag alone, live and archived lists and counts, the three-way
// search with its wildcards, and the lookup lists.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "tests/lumo/db/db_test_support.h"

namespace lumo::db::testing {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

// The references an enquiry names: an owner, a customer, a contact with telephone numbers, a status, a
// principle, a state and a country.
class Enquiries : public SalesDatabase {
 protected:
  // Ids are fixed so that Params can refer to them. Owner and contact both live in the users
  // table, as rows 1 and 2. The principle has id 1 but code 42, so a query that mixes up the two
  // finds nothing. Only the contact has telephone numbers, and status 6 is there for tests that
  // change the status.
  void SetUp() override {
    db_.Exec(
        "INSERT INTO users (id, username, first_name, last_name, email, type, mobile, direct_phone, phone,"
        " phone_extension) VALUES"
        " (1, 'jsmith', 'John', 'Smith', 'john@lumo.example', 'user', '', '', '', ''),"
        " (2, 'mchen', 'Mary', 'Chen', 'mary@acme.example', 'contact', '0400 111 222', '02 9000 0001',"
        "  '02 9000 0000', '12')");
    db_.Exec(
        "INSERT INTO customers (id, name, trading_name, created, notes, discount_pricing_policies,"
        " payment_terms, customer_category_id, url, country_id)"
        " VALUES (1, 'Acme Pty Ltd', 'Acme', NOW(), '', '', '30 days', 1, '', 1)");
    db_.Exec("INSERT INTO statuses (id, name, color) VALUES (5, 'Quoted', '#00ff00'), (6, 'Lost', NULL)");
    db_.Exec("INSERT INTO principles (id, name, short_name, code) VALUES (1, 'Hydraulic Works', 'HW', 42)");
    db_.Exec("INSERT INTO states (id, name, shortform, enqform) VALUES (1, 'New South Wales', 'NSW', 'N')");
    db_.Exec("INSERT INTO countries (id, name) VALUES (1, 'Australia')");
  }

  // Baseline for an enquiry whose joined names all resolve; tests override single fields to break
  // or move a link. ContactID is 3 but the contact's names come from ContactUserID, which is 2, so
  // a join on the wrong column would not find Mary Chen.
  static CreateEnquiryParams Params(std::string title) {
    CreateEnquiryParams p;
    p.Created = Utc(2025, 6, 1, 8, 30);
    p.Title = std::move(title);
    p.UserID = 1;
    p.CustomerID = 1;
    p.ContactID = 3;
    p.ContactUserID = 2;
    p.StateID = 1;
    p.CountryID = 1;
    p.PrincipleID = 1;
    p.StatusID = 5;
    p.Comments = "call back";
    p.PrincipleCode = 42;
    // Gst and Posted hold opposite values, so swapping them would be noticed.
    p.Gst = true;
    // No address has id 7, so the number is only stored and read back. The shipping address is
    // NULL, which keeps the two columns distinguishable.
    p.BillingAddressID = Int(7);
    p.ShippingAddressID = NullInt32{};
    p.Posted = false;
    p.Archived = 0;
    return p;
  }

  std::int32_t Add(CreateEnquiryParams p) { return Insert(q_.CreateEnquiry(ctx_, p)); }
};

TEST_F(Enquiries, RoundTripWithEveryJoinedName) {
  // Must run before Add, because a default applies at the moment of the insert. With email_count
  // at 3 and the other counts at 0, a count read into the wrong field shows up.
  db_.Exec("ALTER TABLE enquiries ALTER email_count SET DEFAULT 3");  // counts come from the database
  const CreateEnquiryParams p = Params("ENQ-100");
  const std::int32_t id = Add(p);

  const GetEnquiryRow row = Must(q_.GetEnquiry(ctx_, id));
  // Submitted is expected to be NULL, since the create parameters have no such field. The four
  // numbers near the end are the counts, email first.
  const Enquiry want{id,
                     p.Created,
                     NullTime{},
                     p.Title,
                     p.UserID,
                     p.CustomerID,
                     p.ContactID,
                     p.ContactUserID,
                     p.StateID,
                     p.CountryID,
                     p.PrincipleID,
                     p.StatusID,
                     p.Comments,
                     p.PrincipleCode,
                     p.Gst,
                     p.BillingAddressID,
                     p.ShippingAddressID,
                     p.Posted,
                     3,
                     0,
                     0,
                     0,
                     p.Archived};
  // Compares only the fields of the Enquiry part of the row; the joined names follow one by one.
  EXPECT_THAT(DiffFields<Enquiry>(row, want), IsEmpty());
  EXPECT_EQ(row.UserFirstName, Text("John"));
  EXPECT_EQ(row.UserLastName, Text("Smith"));
  EXPECT_EQ(row.CustomerName, Text("Acme Pty Ltd"));
  EXPECT_EQ(row.ContactFirstName, Text("Mary"));
  EXPECT_EQ(row.ContactLastName, Text("Chen"));
  EXPECT_EQ(row.ContactEmail, Text("mary@acme.example"));
  EXPECT_EQ(row.ContactMobile, Text("0400 111 222"));
  EXPECT_EQ(row.ContactDirectPhone, Text("02 9000 0001"));
  EXPECT_EQ(row.ContactPhone, Text("02 9000 0000"));
  EXPECT_EQ(row.ContactPhoneExtension, Text("12"));
  EXPECT_EQ(row.StatusName, Text("Quoted"));
  EXPECT_EQ(row.PrincipleName, Text("Hydraulic Works"));
  EXPECT_EQ(row.PrincipleShortName, Text("HW"));
  EXPECT_EQ(row.StateName, Text("New South Wales"));
  EXPECT_EQ(row.StateShortform, Text("NSW"));
  EXPECT_EQ(row.CountryName, Text("Australia"));

  const auto listed = Must(q_.ListEnquiries(ctx_, {{10, 0}}));
  ASSERT_EQ(listed.size(), 1u);
  // The list and the single read share these fields, so each is checked against the other. The
  // single read was already compared with literal values above.
  EXPECT_THAT(DiffFields<EnquiryContactFields>(listed[0], row), IsEmpty());
  // The arguments are the customer's id, the limit and the offset.
  const auto by_customer = Must(q_.GetEnquiriesByCustomer(ctx_, {1, 10, 0}));
  ASSERT_EQ(by_customer.size(), 1u);
  EXPECT_EQ(by_customer[0].ContactLastName, Text("Chen"));
  EXPECT_EQ(by_customer[0].PrincipleShortName, Text("HW"));
  EXPECT_THAT(DiffFields<Enquiry>(by_customer[0], want), IsEmpty());
}

TEST_F(Enquiries, UpdatesLeaveCreatedArchivedAndCountsAlone) {
  const std::int32_t id = Add(Params("ENQ-1"));
  // Archived before the update, so that an update resetting the flag would be caught by the final
  // 1 in the expected record.
  Must(q_.ArchiveEnquiry(ctx_, id));
  // Four different counts, so both a reset and a mix-up between them would show. There is no WHERE
  // clause because the table holds one enquiry.
  db_.Exec("UPDATE enquiries SET email_count = 1, invoice_count = 2, job_count = 3, quote_count = 4");

  // In order: title, then owner, customer, contact, contact user, state, country and principle as
  // 11 to 17, then status 6. Distinct numbers expose swapped columns. Of these references only
  // status 6 exists, and the update must accept the rest.
  const UpdateEnquiryParams u{
      "ENQ-1b", 11,    12, 13,    14,          15,     16,   17,
      6,        "new", 43, false, NullInt32{}, Int(9), true, NullTime{Utc(2025, 7, 1, 12), true},
      id};
  Must(q_.UpdateEnquiry(ctx_, u));
  // Created is the time set by Params. The closing 1, 2, 3, 4 are the counts written by SQL, and
  // the last 1 is the archived flag.
  const Enquiry want{id,
                     Utc(2025, 6, 1, 8, 30),
                     u.Submitted,
                     u.Title,
                     u.UserID,
                     u.CustomerID,
                     u.ContactID,
                     u.ContactUserID,
                     u.StateID,
                     u.CountryID,
                     u.PrincipleID,
                     u.StatusID,
                     u.Comments,
                     u.PrincipleCode,
                     u.Gst,
                     u.BillingAddressID,
                     u.ShippingAddressID,
                     u.Posted,
                     1,
                     2,
                     3,
                     4,
                     1};
  const GetEnquiryRow row = Must(q_.GetEnquiry(ctx_, id));
  EXPECT_THAT(DiffFields<Enquiry>(row, want), IsEmpty());
  // The status is the one reference that still has a row, so its name resolves while the others
  // turn NULL, and the enquiry itself is still returned.
  EXPECT_EQ(row.StatusName, Text("Lost"));
  EXPECT_EQ(row.UserFirstName, NullString{}) << "user 11 does not exist";
  EXPECT_EQ(row.ContactEmail, NullString{});
  EXPECT_EQ(row.CountryName, NullString{});

  // The update above stored a submission time, so NULL here has something to clear. The next call
  // then sets a new time.
  Must(q_.MarkEnquirySubmitted(ctx_, {NullTime{}, id}));
  EXPECT_EQ(Must(q_.GetEnquiry(ctx_, id)).Submitted, NullTime{});
  Must(q_.MarkEnquirySubmitted(ctx_, {NullTime{Utc(2025, 8, 2, 3, 4, 5), true}, id}));
  EXPECT_EQ(Must(q_.GetEnquiry(ctx_, id)).Submitted, (NullTime{Utc(2025, 8, 2, 3, 4, 5), true}));
  // Submitted holds a time again at this point, so reading NULL afterwards shows that the update
  // writes the NULL and doesn't keep the old value.
  Must(q_.UpdateEnquiry(ctx_, UpdateEnquiryParams{u.Title, 1, 1, 1, 2, 1, 1, 1, 5, "", 42, true, NullInt32{},
                                                  NullInt32{}, false, NullTime{}, id}));
  EXPECT_EQ(Must(q_.GetEnquiry(ctx_, id)).Submitted, NullTime{}) << "an update with no submission clears it";

  // The previous update put the status back to 5, so reading 6 must come from this call.
  Must(q_.UpdateEnquiryStatus(ctx_, {6, id}));
  EXPECT_EQ(Must(q_.GetEnquiry(ctx_, id)).StatusID, 6);
  EXPECT_TRUE(IsNoRows(q_.GetEnquiry(ctx_, id + 1)));
}

TEST_F(Enquiries, ArchivedEnquiriesListAndCountOnlyWhereMeant) {
  const std::int32_t live = Add(Params("ENQ-1"));
  const std::int32_t archived = Add(Params("ENQ-2"));
  CreateEnquiryParams other = Params("ENQ-3");
  // State 2 and user 9 have no rows. The enquiry must still be listed, and it gives the per-user
  // list and the per-state count something to tell apart.
  other.StateID = 2;
  other.UserID = 9;
  const std::int32_t elsewhere = Add(other);
  Must(q_.ArchiveEnquiry(ctx_, archived));

  // All three share one creation time, so the newest is the one with the highest id, and elsewhere
  // comes before live.
  EXPECT_THAT(Ids(Must(q_.ListEnquiries(ctx_, {{10, 0}}))), ElementsAre(elsewhere, live));
  EXPECT_THAT(Ids(Must(q_.ListArchivedEnquiries(ctx_, {{10, 0}}))), ElementsAre(archived));
  EXPECT_THAT(Ids(Must(q_.GetEnquiriesByCustomer(ctx_, {1, 10, 0}))), ElementsAre(elsewhere, live));
  // Owner 1 has two enquiries, one of them archived, and elsewhere belongs to user 9, which leaves
  // one.
  EXPECT_THAT(Ids(Must(q_.GetEnquiriesByUser(ctx_, {1, 10, 0}))), ElementsAre(live));
  EXPECT_THAT(Ids(Must(q_.SearchEnquiries(ctx_, {"", "", "", 10, 0}))), ElementsAre(elsewhere, live));
  EXPECT_EQ(Must(q_.GetEnquiry(ctx_, archived)).Archived, 1);

  // The total and the per-status count cover live enquiries only, 2 of 3.
  EXPECT_EQ(Must(q_.CountEnquiries(ctx_)), 2);
  EXPECT_EQ(Must(q_.CountEnquiriesByStatus(ctx_, 5)), 2);
  EXPECT_EQ(Must(q_.CountEnquiriesByStatus(ctx_, 6)), 0);
  // The counts by principle include archived enquiries, so this gives 3. Split by state, it is 2
  // for state 1, one of them archived, and 1 for state 2. The argument is the principle's code,
  // not its id.
  EXPECT_EQ(Must(q_.CountEnquiriesByPrinciple(ctx_, 42)), 3);
  EXPECT_EQ(Must(q_.CountEnquiriesByPrincipleAndState(ctx_, {42, 1})), 2);
  EXPECT_EQ(Must(q_.CountEnquiriesByPrincipleAndState(ctx_, {42, 2})), 1);

  Must(q_.UnarchiveEnquiry(ctx_, archived));
  // The restored enquiry returns to its place by id, between the other two, and not to the front.
  EXPECT_THAT(Ids(Must(q_.ListEnquiries(ctx_, {{10, 0}}))), ElementsAre(elsewhere, archived, live));
  EXPECT_THAT(Must(q_.ListArchivedEnquiries(ctx_, {{10, 0}})), IsEmpty());
}

TEST_F(Enquiries, ListsPageFromTheNewest) {
  const std::int32_t a = Add(Params("A"));
  const std::int32_t b = Add(Params("B"));
  const std::int32_t c = Add(Params("C"));
  EXPECT_THAT(Ids(Must(q_.ListEnquiries(ctx_, {{2, 0}}))), ElementsAre(c, b));
  // Skipping c and b leaves one row for a page of two. Offsets at or past the end, as below, give
  // an empty list and no error.
  EXPECT_THAT(Ids(Must(q_.ListEnquiries(ctx_, {{2, 2}}))), ElementsAre(a));
  EXPECT_THAT(Must(q_.ListEnquiries(ctx_, {{2, 3}})), IsEmpty());
  EXPECT_THAT(Must(q_.ListEnquiries(ctx_, {{2, 100}})), IsEmpty());
}

TEST_F(Enquiries, SearchMatchesTitleCustomerOrContactName) {
  db_.Exec(
      "INSERT INTO customers (id, name, trading_name, created, notes, discount_pricing_policies,"
      " payment_terms, customer_category_id, url, country_id)"
      " VALUES (2, 'Widget Co', 'Widgets', NOW(), '', '', '', 1, '', 1)");
  // The second contact, so that a contact term can pick out one enquiry and leave the other.
  db_.Exec(
      "INSERT INTO users (id, username, first_name, last_name, email, type) VALUES"
      " (3, 'pjones', 'Pat', 'Jones', 'pat@widget.example', 'contact')");
  // Upper case lets the "pump" search show that case is ignored, and the percent sign gives a
  // search for "50%" something to find.
  CreateEnquiryParams p = Params("PUMP 50%");
  const std::int32_t pump = Add(p);  // Acme, contact Mary Chen
  p = Params("Valve order");
  p.CustomerID = 2;
  p.ContactUserID = 3;
  const std::int32_t valve = Add(p);  // Widget Co, contact Pat Jones
  p = Params("Orphan");
  // With no customer or contact row, the joined names are NULL. Comparing NULL with a pattern is
  // never true, so only the title can match this enquiry.
  p.CustomerID = 99;
  p.ContactUserID = 99;
  const std::int32_t orphan = Add(p);  // no customer, no contact
  p = Params("Pump archived");
  // Archived from the moment it is created. Its id isn't kept because no case may return it,
  // although its title matches "pump".
  p.Archived = 1;
  Add(p);

  // One term each for title, customer and contact; an enquiry matches when any of them fits. "-"
  // appears in none of the titles or names, so it turns that term off.
  struct Case {
    const char* name;
    Untyped title, customer, contact;
    std::vector<std::int32_t> want;
  };
  // "Mary Chen" spans two columns, so the first and last name must be joined with a space before
  // matching. "50%" still finds "PUMP 50%", because a wildcard can also match nothing or the
  // percent sign itself.
  const Case kCases[] = {
      {"empty terms match every live enquiry", "", "", "", {orphan, valve, pump}},
      {"title substring, any case", "pump", "-", "-", {pump}},
      {"customer name", "-", "Widget", "-", {valve}},
      {"contact full name", "-", "-", "Mary Chen", {pump}},
      {"contact first name alone", "-", "-", "Pat", {valve}},
      {"one term in all three", "Chen", "Chen", "Chen", {pump}},
      {"percent is a wildcard", "V%order", "-", "-", {valve}},
      {"underscore is a wildcard", "Valve_order", "-", "-", {valve}},
      {"a literal percent is still found", "50%", "-", "-", {pump}},
      {"NULL customer and contact never match", "-", "Acme", "Mary", {pump}},
      {"no match", "nothing", "nothing", "nothing", {}},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(Ids(Must(q_.SearchEnquiries(ctx_, {c.title, c.customer, c.contact, 10, 0}))), c.want);
  }
  // Newest first, the live matches are orphan, valve and pump, so offset 2 leaves pump. If the
  // archived enquiry took a place, valve would appear here as well.
  EXPECT_THAT(Ids(Must(q_.SearchEnquiries(ctx_, {"", "", "", 2, 2}))), ElementsAre(pump));
}

TEST_F(Enquiries, DeletedStatusLeavesItsEnquiriesListedWithoutAName) {
  const std::int32_t id = Add(Params("ENQ-1"));
  // The delete must succeed although an enquiry still uses status 5. That enquiry keeps the number
  // 5 and only loses the name.
  Must(q_.DeleteStatus(ctx_, 5));
  const auto listed = Must(q_.ListEnquiries(ctx_, {{10, 0}}));
  ASSERT_EQ(listed.size(), 1u);
  EXPECT_EQ(listed[0].ID, id);
  EXPECT_EQ(listed[0].StatusID, 5);
  EXPECT_EQ(listed[0].StatusName, NullString{});
  // One broken reference must not affect the other joined names.
  EXPECT_EQ(listed[0].CustomerName, Text("Acme Pty Ltd"));
}

// The rows added here have higher ids but mostly earlier names than those from SetUp, so sorting
// by id and sorting by name give different results.
TEST_F(Enquiries, LookupListsRunByName) {
  db_.Exec("INSERT INTO statuses (id, name) VALUES (7, 'Assigned')");
  db_.Exec("INSERT INTO countries (id, name) VALUES (2, 'Austria'), (3, 'Aruba')");
  db_.Exec("INSERT INTO states (id, name, shortform, enqform) VALUES (2, 'Bavaria', NULL, NULL)");
  db_.Exec("INSERT INTO principles (id, name, short_name, code) VALUES (2, 'Acme Valves', NULL, 7)");

  const auto statuses = Must(q_.GetAllStatuses(ctx_));
  // By name: Assigned (7), Lost (6), Quoted (5), the exact reverse of the ids.
  EXPECT_THAT(Ids(statuses), ElementsAre(7, 6, 5));
  EXPECT_EQ(statuses[0].Name, "Assigned");
  // Aruba, Australia, Austria: the last two differ only at the sixth letter, "a" before "i".
  EXPECT_THAT(Ids(Must(q_.GetAllCountries(ctx_))), ElementsAre(3, 1, 2));
  const auto states = Must(q_.GetAllStates(ctx_));
  // ASSERT protects the indexing below. Bavaria comes first, so the full record from SetUp is at
  // index 1.
  ASSERT_THAT(Ids(states), ElementsAre(2, 1));
  // Shortform and enqform hold different text, "NSW" and "N", so reading one into the other would
  // be reported.
  EXPECT_THAT(DiffFields(states[1], State{1, "New South Wales", Text("NSW"), Text("N")}), IsEmpty());
  EXPECT_EQ(states[0].Shortform, NullString{});
  const auto principles = Must(q_.GetAllPrinciples(ctx_));
  ASSERT_THAT(Ids(principles), ElementsAre(2, 1));
  EXPECT_THAT(DiffFields(principles[1], Principle{1, "Hydraulic Works", Text("HW"), 42}), IsEmpty());
}

class Statuses : public SalesDatabase {};

TEST_F(Statuses, RoundTripAndPaging) {
  const std::int32_t won = Insert(q_.CreateStatus(ctx_, {"Won", Text("#0f0")}));
  const std::int32_t open = Insert(q_.CreateStatus(ctx_, {"Open", NullString{}}));
  EXPECT_THAT(DiffFields(Must(q_.GetStatus(ctx_, won)), Status{won, "Won", Text("#0f0")}), IsEmpty());
  EXPECT_THAT(DiffFields(Must(q_.GetStatus(ctx_, open)), Status{open, "Open", NullString{}}), IsEmpty());

  // Changes the name and clears the colour in one call, so the read below shows that an update can
  // turn a value into NULL.
  Must(q_.UpdateStatus(ctx_, {{"Lost", NullString{}}, won}));
  EXPECT_THAT(DiffFields(Must(q_.GetStatus(ctx_, won)), Status{won, "Lost", NullString{}}), IsEmpty());
  // Pages of one row: the renamed status, then the other, then an empty list once the offset
  // reaches the row count of two.
  EXPECT_THAT(Ids(Must(q_.ListStatuses(ctx_, {{1, 0}}))), ElementsAre(won));
  EXPECT_THAT(Ids(Must(q_.ListStatuses(ctx_, {{1, 1}}))), ElementsAre(open));
  EXPECT_THAT(Must(q_.ListStatuses(ctx_, {{1, 2}})), IsEmpty());

  Must(q_.DeleteStatus(ctx_, won));
  EXPECT_TRUE(IsNoRows(q_.GetStatus(ctx_, won)));
  // A repeated delete affects no rows and must still succeed.
  Must(q_.DeleteStatus(ctx_, won));
}

}  // namespace
}  // namespace lumo::db::testing
