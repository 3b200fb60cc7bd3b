// Purchase orders, boxes and attachments against a real database: round trips, revisions one level deep,
// boxes ordered both ways, and attachments that are archived rather than deleted.
#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "tests/lumo/db/db_test_support.h"

namespace lumo::db::testing {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

// Builds the row a read should return after a write: the id, then the parameters one by one. The
// list is positional, so its order must follow the members of PurchaseOrder; two neighbouring
// strings swapped here would still compile and only show up as a field difference.
PurchaseOrder AsRecord(std::int32_t id, const CreatePurchaseOrderParams& p) {
  return {id,
          p.IssueDate,
          p.DispatchDate,
          p.DateArrived,
          p.Title,
          p.PrincipleID,
          p.PrincipleReference,
          p.DocumentID,
          p.CurrencyID,
          p.OrderedFrom,
          p.Description,
          p.DispatchBy,
          p.DeliverTo,
          p.ShippingInstructions,
          p.JobsText,
          p.FreightForwarderText,
          p.ParentPurchaseOrderID};
}

// Fixes every field except title, issue date, principle and parent. A parent of 0 stands for an
// order that revises nothing. All these orders share document 10, so a lookup by document cannot
// tell them apart.
CreatePurchaseOrderParams SomeOrder(std::string title, Timestamp issued, std::int32_t principle = 1,
                                    std::int32_t parent = 0) {
  return {issued, Utc(2025, 2, 1), Utc(2025, 3, 1), std::move(title), principle, "REF",  10,   NullInt32{},
          "HW",   "desc",          "air",           "store",          "fragile", "jobs", "ff", parent};
}

class PurchaseOrders : public SalesDatabase {};

TEST_F(PurchaseOrders, RoundTripAndUpdateOfParentAndDocument) {
  // The texts all differ, so two columns swapped in a statement would be noticed. The times of
  // day, 03:04:05 and 14:00, check that more than the date is stored.
  const CreatePurchaseOrderParams p{Utc(2025, 1, 2, 3, 4, 5),
                                    Utc(2025, 1, 10),
                                    Utc(2025, 2, 20, 14),
                                    "PO-1",
                                    4,
                                    "HW-77",
                                    12,
                                    Int(3),
                                    "Hydraulic Works",
                                    "pumps",
                                    "sea",
                                    "warehouse",
                                    "keep dry",
                                    "job 9",
                                    "Fast Freight",
                                    0};
  const std::int32_t id = Insert(q_.CreatePurchaseOrder(ctx_, p));
  EXPECT_THAT(DiffFields(Must(q_.GetPurchaseOrder(ctx_, id)), AsRecord(id, p)), IsEmpty());
  EXPECT_EQ(Must(q_.GetPurchaseOrderByDocumentID(ctx_, 12)).ID, id);
  // A miss must report no rows, not an empty record. This has to run before the update below,
  // which moves the order to document 13.
  EXPECT_TRUE(IsNoRows(q_.GetPurchaseOrderByDocumentID(ctx_, 13)));

  // The inner braces hold the same fields as a create, which is why AsRecord accepts u as well;
  // the id follows them. Every field changes: the currency goes from 3 to null, and the parent
  // from 0 to 99, an order this test never creates.
  const UpdatePurchaseOrderParams u{{Utc(2026, 1, 1), Utc(2026, 1, 2), Utc(2026, 1, 3), "PO-1 rev", 5, "HW-78", 13,
                                     NullInt32{}, "a", "b", "c", "d", "e", "f", "g", 99},
                                    id};
  Must(q_.UpdatePurchaseOrder(ctx_, u));
  EXPECT_THAT(DiffFields(Must(q_.GetPurchaseOrder(ctx_, id)), AsRecord(id, u)), IsEmpty());

  Must(q_.DeletePurchaseOrder(ctx_, id));
  EXPECT_TRUE(IsNoRows(q_.GetPurchaseOrder(ctx_, id)));
  // Deleting an order that is already gone must still succeed, so zero affected rows is not an
  // error.
  Must(q_.DeletePurchaseOrder(ctx_, id));
}

TEST_F(PurchaseOrders, RevisionsAreOneLevelDeepNewestFirst) {
  // Builds a small tree: rev1 and rev2 hang under root, and rev1a hangs under rev1.
  const std::int32_t root = Insert(q_.CreatePurchaseOrder(ctx_, SomeOrder("PO", Utc(2025, 1, 1))));
  const std::int32_t rev1 = Insert(q_.CreatePurchaseOrder(ctx_, SomeOrder("PO r1", Utc(2025, 1, 2), 1, root)));
  const std::int32_t rev2 = Insert(q_.CreatePurchaseOrder(ctx_, SomeOrder("PO r2", Utc(2025, 1, 3), 1, root)));
  const std::int32_t rev1a = Insert(q_.CreatePurchaseOrder(ctx_, SomeOrder("PO r1a", Utc(2025, 1, 4), 1, rev1)));

  // rev1a has the latest issue date of all but is missing here, because only orders whose parent
  // is root itself count. A leaf such as rev2 gives an empty list rather than a no-rows error.
  EXPECT_THAT(Ids(Must(q_.GetPurchaseOrderRevisions(ctx_, root))), ElementsAre(rev2, rev1));
  EXPECT_THAT(Ids(Must(q_.GetPurchaseOrderRevisions(ctx_, rev1))), ElementsAre(rev1a));
  EXPECT_THAT(Must(q_.GetPurchaseOrderRevisions(ctx_, rev2)), IsEmpty());
}

TEST_F(PurchaseOrders, ListsByIssueDateAndTitleSearch) {
  // March goes in before February so that insertion order differs from date order. Sorting by
  // falling id would give feb, mar, jan, while the lists below expect mar, feb, jan.
  const std::int32_t jan = Insert(q_.CreatePurchaseOrder(ctx_, SomeOrder("Pumps for Acme", Utc(2025, 1, 1), 1)));
  const std::int32_t mar = Insert(q_.CreatePurchaseOrder(ctx_, SomeOrder("Valves 5%", Utc(2025, 3, 1), 2)));
  const std::int32_t feb = Insert(q_.CreatePurchaseOrder(ctx_, SomeOrder("Pump_spares", Utc(2025, 2, 1), 1)));

  // The pair is limit, then offset. With three orders, offset 2 leaves one row on the second page,
  // and offset 3 lies past the end and gives an empty list.
  EXPECT_THAT(Ids(Must(q_.ListPurchaseOrders(ctx_, {{2, 0}}))), ElementsAre(mar, feb));
  EXPECT_THAT(Ids(Must(q_.ListPurchaseOrders(ctx_, {{2, 2}}))), ElementsAre(jan));
  EXPECT_THAT(Must(q_.ListPurchaseOrders(ctx_, {{2, 3}})), IsEmpty());
  // Principle comes first, then limit and offset. The offset counts only that principle's orders:
  // mar belongs to principle 2, so skipping one leaves jan.
  EXPECT_THAT(Ids(Must(q_.GetPurchaseOrdersByPrinciple(ctx_, {1, 10, 0}))), ElementsAre(feb, jan));
  EXPECT_THAT(Ids(Must(q_.GetPurchaseOrdersByPrinciple(ctx_, {1, 10, 1}))), ElementsAre(jan));

  struct Case {
    // The trace in the loop reads the term with std::get<std::string>, which throws on another
    // type, so each term must hold a string.
    Untyped term;
    std::vector<std::int32_t> want;
  };
  // An empty term matches every title, and case is ignored. The underscore in "pump_" acts as a
  // one-character wildcard, so it matches "Pumps" as well as "Pump_". The term "5%" finds just the
  // title containing a 5.
  const Case kCases[] = {
      {"", {mar, feb, jan}}, {"pump", {feb, jan}}, {"pump_", {feb, jan}}, {"5%", {mar}}, {"zzz", {}},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(std::get<std::string>(c.term));
    EXPECT_EQ(Ids(Must(q_.SearchPurchaseOrdersByTitle(ctx_, {c.term, 10, 0}))), c.want);
  }
  EXPECT_THAT(Ids(Must(q_.SearchPurchaseOrdersByTitle(ctx_, {"", 1, 1}))), ElementsAre(feb));
}

class Boxes : public SalesDatabase {};

TEST_F(Boxes, RoundTripAndUpdateKeepsTheShipment) {
  const std::int32_t id = Insert(q_.CreateBox(ctx_, {7, "10.5", "20", "30.25", "4.75"}));
  // Measures travel as decimal text and come back with two places, so "10.5" is read as "10.50".
  // The expected strings must be written in that padded form.
  EXPECT_THAT(DiffFields(Must(q_.GetBox(ctx_, id)), Box{id, 7, "10.50", "20.00", "30.25", "4.75"}), IsEmpty());
  // The update takes the four measures and the id but no shipment, so the 7 from the insert must
  // survive it.
  Must(q_.UpdateBox(ctx_, {"1", "2", "3", "4", id}));
  EXPECT_THAT(DiffFields(Must(q_.GetBox(ctx_, id)), Box{id, 7, "1.00", "2.00", "3.00", "4.00"}), IsEmpty());
  Must(q_.DeleteBox(ctx_, id));
  EXPECT_TRUE(IsNoRows(q_.GetBox(ctx_, id)));
  Must(q_.DeleteBox(ctx_, id));
}

TEST_F(Boxes, ShipmentListRunsUpAndFullListDown) {
  // Boxes a and c share shipment 1 with b between them, so the shipment filter has a row to skip.
  const std::int32_t a = Insert(q_.CreateBox(ctx_, {1, "1", "1", "1", "1"}));
  const std::int32_t b = Insert(q_.CreateBox(ctx_, {2, "1", "1", "1", "1"}));
  const std::int32_t c = Insert(q_.CreateBox(ctx_, {1, "1", "1", "1", "1"}));
  EXPECT_THAT(Ids(Must(q_.ListBoxesByShipment(ctx_, 1))), ElementsAre(a, c));
  // The full list runs by falling id: c and b fill the first page of two, and offset 2 leaves a.
  EXPECT_THAT(Ids(Must(q_.ListBoxes(ctx_, {{2, 0}}))), ElementsAre(c, b));
  EXPECT_THAT(Ids(Must(q_.ListBoxes(ctx_, {{2, 2}}))), ElementsAre(a));
  EXPECT_THAT(Must(q_.ListBoxesByShipment(ctx_, 3)), IsEmpty());
}

class Attachments : public SalesDatabase {
 protected:
  // Gives the attachments their two owners before each test; Add's first argument is one of these
  // ids.
  void SetUp() override { db_.Exec("INSERT INTO principles (id, name, code) VALUES (1, 'HW', 1), (2, 'Other', 2)"); }
  // Only principle and name vary. The tests below repeat the other literals in their expected
  // rows, so a change here must be made there too.
  std::int32_t Add(std::int32_t principle, std::string name) {
    return Insert(q_.CreateAttachment(
        ctx_, {principle, std::move(name), "f.pdf", "store/f.pdf", "application/pdf", 2048, "a file"}));
  }
  // SecondsSince gives how long ago the database's clock stood at a column of one attachment.
  int SecondsSince(const char* column, std::int32_t id) {
    // Both times come from the database, so the clock and time zone of the test machine play no
    // part. The column name is pasted into the SQL as text, because a placeholder cannot stand for
    // an identifier; pass literal column names.
    return std::stoi(
        db_.Scalar(fmt::format("SELECT TIMESTAMPDIFF(SECOND, {}, NOW()) FROM attachments WHERE id = {}", column, id)));
  }
};

TEST_F(Attachments, RoundTripStampsTheDatabasesTime) {
  const std::int32_t id = Add(1, "Brochure");
  const Attachment got = Must(q_.GetAttachment(ctx_, id));
  // The insert time cannot be known beforehand, so it is taken from the row itself. Using
  // got.Created in both time slots also checks that created and modified start out equal.
  EXPECT_THAT(DiffFields(got, Attachment{id, 1, got.Created, got.Created, "Brochure", "f.pdf", "store/f.pdf",
                                         "application/pdf", 2048, "a file", false}),
              IsEmpty());
  EXPECT_LT(SecondsSince("created", id), 60);

  // Moves both times far back; otherwise a modified time left over from the insert seconds ago
  // would pass the check below. No WHERE is needed, as the test has added one attachment.
  db_.Exec("UPDATE attachments SET created = '2020-01-01', modified = '2020-01-01'");
  Must(q_.UpdateAttachment(ctx_, {"Catalogue", "the 2025 catalogue", id}));
  const Attachment updated = Must(q_.GetAttachment(ctx_, id));
  // Created must still be 2020, so the update may not touch it. Modified is copied from the row
  // here and checked for freshness afterwards.
  EXPECT_THAT(DiffFields(updated, Attachment{id, 1, Utc(2020, 1, 1), updated.Modified, "Catalogue", "f.pdf",
                                             "store/f.pdf", "application/pdf", 2048, "the 2025 catalogue", false}),
              IsEmpty())
      << "the file columns stay as they were";
  EXPECT_LT(SecondsSince("modified", id), 60);
}

TEST_F(Attachments, DeleteArchivesForGood) {
  const std::int32_t old = Add(1, "Old");
  const std::int32_t other = Add(2, "Other");
  const std::int32_t keep = Add(1, "Keep");
  // Backdating modified lets the test see the deletion set it anew. The created times now run old,
  // other, keep.
  db_.Exec(fmt::format("UPDATE attachments SET created = '2020-01-01', modified = '2020-01-01' WHERE id = {}", old));
  db_.Exec(fmt::format("UPDATE attachments SET created = '2021-01-01' WHERE id = {}", other));

  Must(q_.DeleteAttachment(ctx_, old));
  // The row can still be fetched by id after the deletion, with its name intact and the archived
  // flag set.
  const Attachment gone = Must(q_.GetAttachment(ctx_, old));
  EXPECT_TRUE(gone.Archived);
  EXPECT_EQ(gone.Name, "Old");
  EXPECT_LT(SecondsSince("modified", old), 60) << "modified is the time of the deletion";

  // The archived row is left out before paging: with a limit of 1, offset 1 gives other, the
  // second live attachment. The archived list is the reverse and holds old alone.
  EXPECT_THAT(Ids(Must(q_.ListAttachments(ctx_, {{10, 0}}))), ElementsAre(keep, other));
  EXPECT_THAT(Ids(Must(q_.ListAttachments(ctx_, {{1, 1}}))), ElementsAre(other));
  EXPECT_THAT(Ids(Must(q_.ListAttachmentsByPrinciple(ctx_, 1))), ElementsAre(keep));
  EXPECT_THAT(Ids(Must(q_.ListArchivedAttachments(ctx_, {{10, 0}}))), ElementsAre(old));
  EXPECT_THAT(Must(q_.ListArchivedAttachments(ctx_, {{10, 1}})), IsEmpty());

  // Archiving an unknown id succeeds without effect, and no row appears under that id.
  Must(q_.DeleteAttachment(ctx_, 999));
  EXPECT_TRUE(IsNoRows(q_.GetAttachment(ctx_, 999)));
}

}  // namespace
}  // namespace lumo::db::testing
