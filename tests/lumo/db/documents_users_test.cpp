// Documents and users against a real database: round trips that land every column in its field, the
// display names of recent documents, outer joins that leave NULL, archived users, and the reading of a
// `type` column that holds NULL.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "tests/lumo/db/db_test_support.h"

namespace lumo::db::testing {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

// Stores documents and users in a real database and checks single reads, joined reads, lists and
// counts against them. SomeDocument gives a usable baseline that tests then override, leaving
// ShippingDetails, BillTo and ShipTo at their defaults. AddUser creates the users whose names the
// document joins look up; a document may also carry a user id with no row behind it, and the
// joined names are then NULL. The Users tests turn on the archived flag: GetUser reads a user
// whatever the flag says, while GetAllUsers and GetUserByUsername return only users whose flag is
// false.
CreateDocumentParams SomeDocument(DocumentsType type, std::string ref, Timestamp created, std::int32_t user) {
  CreateDocumentParams p;
  p.Type = std::move(type);
  p.Created = created;
  p.UserID = user;
  p.DocPageCount = 3;
  p.LumoReference = std::move(ref);
  p.PdfFilename = "doc.pdf";
  p.PdfCreatedAt = Utc(2025, 3, 6, 9, 15);
  p.PdfCreatedByUserID = 0;
  p.Revision = 1;
  p.EmailSentAt = Utc(2025, 3, 7, 16, 45, 5);
  p.EmailSentByUserID = 0;
  return p;
}

class Documents : public SalesDatabase {
 protected:
  std::int32_t AddUser(std::string username, std::string first, std::string last) {
    return Insert(q_.CreateUser(ctx_, {username, first, last, username + "@lumo.example", "user", true}));
  }
};

TEST_F(Documents, RoundTripLandsEveryColumn) {
  const std::int32_t author = AddUser("jsmith", "John", "Smith");
  // The overrides below make neighbouring columns differ: 77 and 88 for the two user ids, text in
  // BillTo against NULL in ShipTo. A value landing in the wrong field then shows up in the diff.
  // Neither 77 nor 88 is a user, and the insert must still accept them.
  CreateDocumentParams p = SomeDocument(DocumentsTypeInvoice, "INV-0042", Utc(2025, 3, 5, 10, 30, 45), author);
  p.PdfCreatedByUserID = 77;
  p.ShippingDetails = Text("by sea");
  p.Revision = 4;
  p.BillTo = Text("Bill\nStreet 1");
  p.ShipTo = NullString{};
  p.EmailSentByUserID = 88;
  const std::int32_t id = Insert(q_.CreateDocument(ctx_, p));

  // Initialized by position, so the values must follow the field order of Document.
  const Document want{id,
                      p.Type,
                      p.Created,
                      p.UserID,
                      p.DocPageCount,
                      p.LumoReference,
                      p.PdfFilename,
                      p.PdfCreatedAt,
                      p.PdfCreatedByUserID,
                      p.ShippingDetails,
                      p.Revision,
                      p.BillTo,
                      p.ShipTo,
                      p.EmailSentAt,
                      p.EmailSentByUserID};
  EXPECT_THAT(DiffFields(Must(q_.GetDocument(ctx_, id)), want), IsEmpty());

  // Swaps the NULLs, so BillTo becomes NULL and ShipTo gets text, and changes every other field
  // too. The parameters have no creation time. Only one user was added, so author + 1 names
  // nobody; the joined read below relies on that.
  UpdateDocumentParams u{DocumentsTypeOrderAck,
                         author + 1,
                         9,
                         "OA-7",
                         "oa.pdf",
                         Utc(2026, 1, 2, 3, 4, 5),
                         5,
                         NullString{},
                         6,
                         NullString{},
                         Text("Ship\nRoad 2"),
                         Utc(2026, 2, 3),
                         11,
                         id};
  Must(q_.UpdateDocument(ctx_, u));
  // Created comes from the insert parameters, the other fields from the update, so an update that
  // reset the creation time would be reported.
  const Document updated{id,
                         u.Type,
                         p.Created,
                         u.UserID,
                         u.DocPageCount,
                         u.LumoReference,
                         u.PdfFilename,
                         u.PdfCreatedAt,
                         u.PdfCreatedByUserID,
                         u.ShippingDetails,
                         u.Revision,
                         u.BillTo,
                         u.ShipTo,
                         u.EmailSentAt,
                         u.EmailSentByUserID};
  EXPECT_THAT(DiffFields(Must(q_.GetDocument(ctx_, id)), updated), IsEmpty()) << "created must stay as inserted";

  const GetDocumentWithUserRow joined = Must(q_.GetDocumentWithUser(ctx_, id));
  // The joined row extends Document, so the cast limits the comparison to the document's own
  // columns; the joined names are checked one by one below.
  EXPECT_THAT(DiffFields(static_cast<const Document&>(joined), updated), IsEmpty());
  // The document must still come back when its user is missing. An inner join would turn this read
  // into a no-rows error.
  EXPECT_EQ(joined.UserUsername, NullString{}) << "user " << u.UserID << " does not exist";
  EXPECT_EQ(joined.UserEmail, NullString{});
  EXPECT_EQ(joined.PdfCreatorUsername, NullString{});
  EXPECT_EQ(joined.PdfCreatorLastName, NullString{});

  Must(q_.DeleteDocument(ctx_, id));
  EXPECT_TRUE(IsNoRows(q_.GetDocument(ctx_, id)));
  Must(q_.DeleteDocument(ctx_, id));  // deleting what is gone succeeds
}

// The users table is joined twice, once for the document's creator and once for whoever made the
// PDF. Two users with no name in common make crossed joins visible.
TEST_F(Documents, WithUserJoinsCreatorAndPdfRendererSeparately) {
  const std::int32_t author = AddUser("jsmith", "John", "Smith");
  const std::int32_t renderer = AddUser("akim", "Ann", "Kim");
  CreateDocumentParams p = SomeDocument(DocumentsTypeQuote, "Q-1", Utc(2025, 1, 1), author);
  p.PdfCreatedByUserID = renderer;
  const GetDocumentWithUserRow row = Must(q_.GetDocumentWithUser(ctx_, Insert(q_.CreateDocument(ctx_, p))));
  EXPECT_EQ(row.UserUsername, Text("jsmith"));
  EXPECT_EQ(row.UserFirstName, Text("John"));
  EXPECT_EQ(row.UserLastName, Text("Smith"));
  EXPECT_EQ(row.UserEmail, Text("jsmith@lumo.example"));
  EXPECT_EQ(row.PdfCreatorUsername, Text("akim"));
  EXPECT_EQ(row.PdfCreatorFirstName, Text("Ann"));
  EXPECT_EQ(row.PdfCreatorLastName, Text("Kim"));
  EXPECT_EQ(row.PdfCreatorEmail, Text("akim@lumo.example"));
  // A missing document is a no-rows error, unlike a missing user, which only leaves NULL names.
  EXPECT_TRUE(IsNoRows(q_.GetDocumentWithUser(ctx_, 999)));
}

TEST_F(Documents, RecentDocumentsAreNamedNewestFirst) {
  const std::int32_t author = AddUser("jsmith", "John", "Smith");
  struct Case {
    const char* type;
    const char* display_name;
  };
  // Listed from oldest to newest. The display name is a label for the type, a space and the
  // reference, as in "Order Ack R4". The creditNote type has no label of its own, so its raw text
  // is used: "creditNote R6".
  const Case kCases[] = {
      {"quote", "Quote R1"},        {"invoice", "Invoice R2"},          {"purchaseOrder", "Purchase Order R3"},
      {"orderAck", "Order Ack R4"}, {"packingList", "Packing List R5"}, {"creditNote", "creditNote R6"},
  };
  // Serves as both the reference number and the day in April: the third case becomes "R3", created
  // on 2025-04-03.
  int day = 1;
  for (const Case& c : kCases) {
    const std::string ref = "R" + std::to_string(day);
    // The last document names a user that does not exist.
    const std::int32_t user = day == 6 ? 999 : author;
    Insert(q_.CreateDocument(ctx_, SomeDocument(c.type, ref, Utc(2025, 4, static_cast<unsigned>(day)), user)));
    ++day;
  }

  const auto recent = Must(q_.GetRecentDocuments(ctx_, 10));
  // Must stop the test on a wrong count, because the loop indexes kCases with 5 - i, which would
  // wrap around for a seventh row.
  ASSERT_EQ(recent.size(), 6u);
  for (std::size_t i = 0; i < recent.size(); ++i) {
    // The result is newest first and the table oldest first, so recent[0] pairs with kCases[5] and
    // recent[5] with kCases[0].
    const Case& c = kCases[5 - i];
    SCOPED_TRACE(c.type);
    EXPECT_EQ(recent[i].Type, DocumentsType(c.type));
    // DisplayName is an Untyped value, so the expected text is wrapped as one holding a string
    // before comparing.
    EXPECT_EQ(recent[i].DisplayName, Untyped(std::string(c.display_name)));
  }
  // recent[0] is the sixth document, whose user 999 doesn't exist: it stays in the list without a
  // username. recent[1] is the fifth, dated 5 April, by a real author.
  EXPECT_EQ(recent[0].CreatedByUsername, NullString{});
  EXPECT_EQ(recent[1].CreatedByUsername, Text("jsmith"));
  EXPECT_EQ(recent[1].Created, Utc(2025, 4, 5));
  EXPECT_EQ(recent[1].LumoReference, "R5");
  EXPECT_EQ(recent[1].PdfFilename, "doc.pdf");
  EXPECT_EQ(recent[1].Revision, 1);

  EXPECT_THAT(Must(q_.GetRecentDocuments(ctx_, 2)), ::testing::SizeIs(2));
  // A limit of zero means no rows, not an unlimited list.
  EXPECT_THAT(Must(q_.GetRecentDocuments(ctx_, 0)), IsEmpty());
}

TEST_F(Documents, ListsPagesAndCounts) {
  std::vector<std::int32_t> ids;
  // Only index 1 is an invoice, so the quotes are ids[0], ids[2] and ids[3]. Creation dates rise
  // with the index, which makes ids[3] the newest.
  const DocumentsType types[] = {DocumentsTypeQuote, DocumentsTypeInvoice, DocumentsTypeQuote, DocumentsTypeQuote};
  for (unsigned i = 0; i < 4; ++i) {
    // User 1 is never created in this test; lists and counts must work without it.
    ids.push_back(Insert(q_.CreateDocument(ctx_, SomeDocument(types[i], "D", Utc(2025, 5, i + 1), 1))));
  }
  EXPECT_THAT(Ids(Must(q_.ListDocuments(ctx_, {{2, 0}}))), ElementsAre(ids[3], ids[2]));
  EXPECT_THAT(Ids(Must(q_.ListDocuments(ctx_, {{2, 2}}))), ElementsAre(ids[1], ids[0]));
  EXPECT_THAT(Must(q_.ListDocuments(ctx_, {{2, 4}})), IsEmpty());
  // Newest first, the quotes are ids[3], ids[2], ids[0]. Offset 1 skips ids[3], and the invoice
  // ids[1] must not take up a place.
  EXPECT_THAT(Ids(Must(q_.ListDocumentsByType(ctx_, {DocumentsTypeQuote, 10, 1}))), ElementsAre(ids[2], ids[0]));

  EXPECT_EQ(Must(q_.CountDocuments(ctx_)), 4);
  EXPECT_EQ(Must(q_.CountDocumentsByType(ctx_, DocumentsTypeQuote)), 3);
  // A type with no documents counts as 0, not as a no-rows error.
  EXPECT_EQ(Must(q_.CountDocumentsByType(ctx_, DocumentsTypePackingList)), 0);
}

// A NULL `type` is not a document kind: the read fails with the enumeration's own message as the cause.
TEST_F(Documents, NullTypeFailsTheRead) {
  // Both type columns must accept NULL before the rows below can be inserted.
  db_.Exec("ALTER TABLE documents MODIFY type VARCHAR(32) NULL");
  db_.Exec("ALTER TABLE users MODIFY type VARCHAR(32) NULL");
  // Written in plain SQL with a fixed id, so the reads below can ask for id 1. The columns not
  // named here take their defaults.
  db_.Exec(
      "INSERT INTO documents (id, type, created, user_id, lumo_reference, pdf_created_at, email_sent_at)"
      " VALUES (1, NULL, NOW(), 1, 'X', NOW(), NOW())");
  db_.Exec("INSERT INTO users (id, username, first_name, last_name, email, type) VALUES (1, 'u', 'U', 'V', 'e', NULL)");

  const auto doc = q_.GetDocument(ctx_, 1);
  ASSERT_FALSE(doc);
  // The cause is a pointer, so it is checked before the next line follows it.
  ASSERT_NE(doc.error().cause(), nullptr);
  EXPECT_EQ(doc.error().cause()->message(), "unsupported scan type for DocumentsType: <nil>");
  // The outer error adds the column to the cause's own message. The index counts from zero: id is
  // 0, type is 1.
  EXPECT_EQ(doc.error().message(),
            "sql: Scan error on column index 1, name \"type\": unsupported scan type for DocumentsType: <nil>");
  // The bad row must fail the whole list; it is neither skipped nor returned half filled.
  const auto list = q_.ListDocuments(ctx_, {{10, 0}});
  ASSERT_FALSE(list) << "a :many read fails as a whole";

  const auto user = q_.GetUser(ctx_, 1);
  ASSERT_FALSE(user);
  ASSERT_NE(user.error().cause(), nullptr);
  EXPECT_EQ(user.error().cause()->message(), "unsupported scan type for UsersType: <nil>");
}

class Users : public SalesDatabase {};

TEST_F(Users, RoundTripArchiveAndUnarchive) {
  const std::int32_t id = Insert(q_.CreateUser(ctx_, {"jsmith", "John", "Smith", "john@lumo.example", "admin", true}));
  const GetUserRow created = Must(q_.GetUser(ctx_, id));
  // UserFields is given explicitly because a type can't be deduced from the braced list. A new
  // user's archived flag reads as a real false, not as NULL.
  EXPECT_THAT(DiffFields<UserFields>(
                  created, {id, "jsmith", "John", "Smith", "john@lumo.example", "admin", true, NullBool{false, true}}),
              IsEmpty());

  Must(q_.ArchiveUser(ctx_, id));
  Must(q_.ArchiveUser(ctx_, id));  // archiving twice is the same as once
  // Updates find the user by id, archived or not. The parameters hold no archived flag, so the
  // read below must still show true.
  Must(q_.UpdateUser(ctx_, {{"john", "Jon", "Smyth", "jon@lumo.example", "user", false}, id}));
  const GetUserRow updated = Must(q_.GetUser(ctx_, id));
  EXPECT_THAT(DiffFields<UserFields>(
                  updated, {id, "john", "Jon", "Smyth", "jon@lumo.example", "user", false, NullBool{true, true}}),
              IsEmpty())
      << "an update leaves the archived flag alone";
  // The username now belongs to an archived user, so this lookup finds nothing, although GetUser
  // above returned the same row.
  EXPECT_TRUE(IsNoRows(q_.GetUserByUsername(ctx_, "john")));
  EXPECT_THAT(Must(q_.GetAllUsers(ctx_)), IsEmpty());

  Must(q_.UnarchiveUser(ctx_, id));
  EXPECT_EQ(Must(q_.GetUserByUsername(ctx_, "john")).ID, id);
  EXPECT_THAT(Ids(Must(q_.GetAllUsers(ctx_))), ElementsAre(id));
}

TEST_F(Users, LiveListsSkipArchivedAndUnflaggedUsers) {
  // The list sorts by first name, then last name: Ann Avery, Ann Brown, Zoe Adams. Sorting by last
  // name alone would put Zoe Adams first, and insertion order would begin with her too.
  const std::int32_t zed = Insert(q_.CreateUser(ctx_, {"z", "Zoe", "Adams", "z@x", "user", true}));
  const std::int32_t ann_b = Insert(q_.CreateUser(ctx_, {"ab", "Ann", "Brown", "ab@x", "user", true}));
  const std::int32_t ann_a = Insert(q_.CreateUser(ctx_, {"aa", "Ann", "Avery", "aa@x", "user", true}));
  const std::int32_t gone = Insert(q_.CreateUser(ctx_, {"g", "Bob", "Gone", "g@x", "user", true}));
  const std::int32_t unflagged = Insert(q_.CreateUser(ctx_, {"n", "Nia", "Null", "n@x", "user", true}));
  Must(q_.ArchiveUser(ctx_, gone));
  // Set with SQL to give a flag that is neither true nor false.
  db_.Exec("UPDATE users SET archived = NULL WHERE id = " + std::to_string(unflagged));

  // A NULL flag doesn't count as live, so this user is left out just like the archived one.
  EXPECT_THAT(Ids(Must(q_.GetAllUsers(ctx_))), ElementsAre(ann_a, ann_b, zed));
  EXPECT_TRUE(IsNoRows(q_.GetUserByUsername(ctx_, "n")));
  EXPECT_TRUE(IsNoRows(q_.GetUserByUsername(ctx_, "g")));
  EXPECT_EQ(Must(q_.GetUser(ctx_, gone)).Archived, (NullBool{true, true}));
  // GetUser keeps the NULL apart from false: an empty NullBool, not NullBool{false, true}.
  EXPECT_EQ(Must(q_.GetUser(ctx_, unflagged)).Archived, NullBool{});
  EXPECT_TRUE(IsNoRows(q_.GetUser(ctx_, 999)));
}

}  // namespace
}  // namespace lumo::db::testing
