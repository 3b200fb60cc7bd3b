// Principles, products and line items against a real database: round trips of all their columns, the
// title search, the line items of a document with their products (or NULL), the largest item number,
// and the price update that leaves everything else alone.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "tests/lumo/db/db_test_support.h"

namespace lumo::db::testing {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

// Adds short inserts for principles and products to the database fixture. Each helper returns the
// new row's id and fills the fields its caller does not choose with fixed values.
class Catalogue : public SalesDatabase {
 protected:
  std::int32_t AddPrinciple(std::string name, std::int32_t code = 1) {
    return Insert(q_.CreatePrinciple(ctx_, {std::move(name), NullString{}, code}));
  }
  std::int32_t AddProduct(std::int32_t principle, std::string title, std::int32_t category = 1) {
    // The counter gives each product of a test its own item code: IC-1, IC-2 and so on. GoogleTest
    // builds a new fixture object per test, so the count starts again each time.
    return Insert(q_.CreateProduct(ctx_, {principle, category, std::move(title), "d", NullString{}, NullString{},
                                          NullString{}, false, "IC-" + std::to_string(++codes_), "id"}));
  }
  int codes_ = 0;
};

TEST_F(Catalogue, PrinciplesRoundTripAndList) {
  const std::int32_t id = Insert(q_.CreatePrinciple(ctx_, {"Hydraulic Works", Text("HW"), 42}));
  EXPECT_THAT(DiffFields(Must(q_.GetPrinciple(ctx_, id)), Principle{id, "Hydraulic Works", Text("HW"), 42}), IsEmpty());
  // The second text goes from a value to NULL, which shows that an update can clear a column and
  // not only change it.
  Must(q_.UpdatePrinciple(ctx_, {{"Aqua Works", NullString{}, 43}, id}));
  EXPECT_THAT(DiffFields(Must(q_.GetPrinciple(ctx_, id)), Principle{id, "Aqua Works", NullString{}, 43}), IsEmpty());
  const std::int32_t zeta = AddPrinciple("Zeta");
  // The inner braces hold the limit, then the offset. With two principles stored, offset 1 leaves
  // only Zeta, and offset 2 lies past the end, which gives an empty list and not an error.
  EXPECT_THAT(Ids(Must(q_.ListPrinciples(ctx_, {{1, 1}}))), ElementsAre(zeta));
  EXPECT_THAT(Must(q_.ListPrinciples(ctx_, {{1, 2}})), IsEmpty());
  // Unlike the list, a lookup of a single row reports a missing id as the no-rows error.
  EXPECT_TRUE(IsNoRows(q_.GetPrinciple(ctx_, 999)));
}

TEST_F(Catalogue, ProductsRoundTrip) {
  const std::int32_t principle = AddPrinciple("HW");
  // The text values all differ from one another, so two text columns swapped in the insert or the
  // select show up in the comparison.
  const CreateProductParams p{principle,     3,    "Pump 50", "A pump",     Text("P-50"), Text("P-##"),
                              Text("heavy"), true, "HW-50",   "Pump, fifty"};
  const std::int32_t id = Insert(q_.CreateProduct(ctx_, p));
  EXPECT_THAT(DiffFields(Must(q_.GetProduct(ctx_, id)),
                         Product{id, p.PrincipleID, p.ProductCategoryID, p.Title, p.Description, p.ModelNumber,
                                 p.ModelNumberFormat, p.Notes, p.Stock, p.ItemCode, p.ItemDescription}),
              IsEmpty());
  EXPECT_EQ(Must(q_.GetProductByItemCode(ctx_, "HW-50")).ID, id);
  EXPECT_TRUE(IsNoRows(q_.GetProductByItemCode(ctx_, "nope")));

  const std::int32_t other = AddPrinciple("Other");
  // The update takes the create fields in an inner group, then the id. It moves the product to
  // another principle, turns Stock off and sets the three optional texts to NULL, so each of these
  // changes has to reach the row.
  const UpdateProductParams u{
      {other, 4, "Valve", "A valve", NullString{}, NullString{}, NullString{}, false, "V-1", "Valve, one"}, id};
  Must(q_.UpdateProduct(ctx_, u));
  EXPECT_THAT(DiffFields(Must(q_.GetProduct(ctx_, id)),
                         Product{id, u.PrincipleID, u.ProductCategoryID, u.Title, u.Description, u.ModelNumber,
                                 u.ModelNumberFormat, u.Notes, u.Stock, u.ItemCode, u.ItemDescription}),
              IsEmpty());

  Must(q_.DeleteProduct(ctx_, id));
  EXPECT_TRUE(IsNoRows(q_.GetProduct(ctx_, id)));
  // The row is already gone, and deleting it again must still succeed.
  Must(q_.DeleteProduct(ctx_, id));
}

TEST_F(Catalogue, ProductListsAndTitleSearch) {
  const std::int32_t hw = AddPrinciple("HW");
  const std::int32_t other = AddPrinciple("Other");
  // The products go in against title order (valve, pump, hose), so a query that merely returned
  // rows in insertion order would fail the checks below.
  const std::int32_t valve = AddProduct(hw, "Valve 10%", 2);
  const std::int32_t pump = AddProduct(hw, "Pump", 1);
  const std::int32_t hose = AddProduct(other, "Hose_1", 1);

  EXPECT_THAT(Ids(Must(q_.GetPrincipleProducts(ctx_, hw))), ElementsAre(pump, valve));
  // The arguments are category, limit and offset. Category 1 holds the hose and the pump, so
  // offset 1 skips the hose and leaves the pump.
  EXPECT_THAT(Ids(Must(q_.GetProductsByCategory(ctx_, {1, 10, 0}))), ElementsAre(hose, pump));
  EXPECT_THAT(Ids(Must(q_.GetProductsByCategory(ctx_, {1, 10, 1}))), ElementsAre(pump));
  EXPECT_THAT(Ids(Must(q_.ListProducts(ctx_, {{2, 0}}))), ElementsAre(hose, pump));
  EXPECT_THAT(Ids(Must(q_.ListProducts(ctx_, {{2, 2}}))), ElementsAre(valve));

  struct Case {
    Untyped term;
    std::vector<std::int32_t> want;
  };
  // The term matches anywhere in the title and without regard to case. A lone % finds all three
  // products although only the valve's title contains one, so wildcards in the term act as
  // wildcards; escaping them in the query would break that case. The empty term also finds
  // everything.
  const Case kCases[] = {
      {"", {hose, pump, valve}}, {"PUMP", {pump}}, {"%", {hose, pump, valve}},
      {"se_1", {hose}},          {"10%", {valve}}, {"x", {}},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(std::get<std::string>(c.term));
    EXPECT_EQ(Ids(Must(q_.SearchProductsByTitle(ctx_, {c.term, 10, 0}))), c.want);
  }
  // Limit 1 after offset 2 gives the last of the three titles.
  EXPECT_THAT(Ids(Must(q_.SearchProductsByTitle(ctx_, {"", 1, 2}))), ElementsAre(valve));
}

class LineItems : public Catalogue {
 protected:
  void SetUp() override {
    // The ids are fixed so that tests can write documents 1 and 2 directly. The second document
    // holds items that queries on the first must leave out, and it is where an item can be moved
    // to.
    db_.Exec(
        "INSERT INTO documents (id, type, created, user_id, lumo_reference, pdf_created_at, email_sent_at) VALUES"
        " (1, 'quote', NOW(), 1, 'Q1', NOW(), NOW()), (2, 'quote', NOW(), 1, 'Q2', NOW(), NOW())");
    principle_ = AddPrinciple("HW");
  }

  // Item fills in a plain line item and leaves the prices and discounts at their defaults, so a
  // test sets only those it checks. Without a product argument the item refers to none.
  static CreateLineItemParams Item(std::string number, std::int32_t document, NullInt32 product = NullInt32{}) {
    CreateLineItemParams p;
    p.ItemNumber = std::move(number);
    p.Quantity = "1";
    p.Title = "item";
    p.Description = "";
    p.DocumentID = document;
    p.ProductID = product;
    return p;
  }
  std::int32_t Add(CreateLineItemParams p) { return Insert(q_.CreateLineItem(ctx_, p)); }

  std::int32_t principle_ = 0;
};

TEST_F(LineItems, RoundTripLandsEveryColumn) {
  const std::int32_t product = AddProduct(principle_, "Pump");
  // The item number is written as 1.00 because the database gives it back with two decimals; a
  // bare 1 would not match what is read.
  const CreateLineItemParams p{"1.00",        true,         "2.5",      "Pump",         "A pump",     1,
                               Int(product),  true,         1,          Text("$10 ea"), Text("$25"),  Int(77),
                               Text("10.00"), Text("9.00"), Text("10"), Text("1.00"),   Text("2.50"), Text("25.00"),
                               Text("22.50")};
  const std::int32_t id = Add(p);
  const LineItem want{id,
                      p.ItemNumber,
                      p.Option,
                      p.Quantity,
                      p.Title,
                      p.Description,
                      p.DocumentID,
                      p.ProductID,
                      p.HasTextPrices,
                      p.HasPrice,
                      p.UnitPriceString,
                      p.GrossPriceString,
                      p.CostingID,
                      p.GrossUnitPrice,
                      p.NetUnitPrice,
                      p.DiscountPercent,
                      p.DiscountAmountUnit,
                      p.DiscountAmountTotal,
                      p.GrossPrice,
                      p.NetPrice};
  EXPECT_THAT(DiffFields(Must(q_.GetLineItem(ctx_, id)), want), IsEmpty());

  // The inner group repeats the create fields in the same order, and the id follows. Nearly every
  // value differs from the inserted one, so a column left out of the update would keep its old
  // value and be noticed.
  const UpdateLineItemParams u{
      {"2.00", false, "3", "Valve", "A valve", 2, NullInt32{}, false, 0, NullString{}, NullString{}, NullInt32{},
       NullString{}, NullString{}, NullString{}, NullString{}, NullString{}, NullString{}, NullString{}},
      id};
  Must(q_.UpdateLineItem(ctx_, u));
  LineItem updated;  // every flag false and every NULL-able column NULL, as the update set them
  updated.ID = id;
  updated.ItemNumber = "2.00";
  updated.Quantity = "3";
  updated.Title = "Valve";
  updated.Description = "A valve";
  updated.DocumentID = 2;
  EXPECT_THAT(DiffFields(Must(q_.GetLineItem(ctx_, id)), updated), IsEmpty()) << "document_id moves too";

  Must(q_.DeleteLineItem(ctx_, id));
  EXPECT_TRUE(IsNoRows(q_.GetLineItem(ctx_, id)));
  Must(q_.DeleteLineItem(ctx_, id));
}

TEST_F(LineItems, PriceUpdateLeavesEverythingElse) {
  CreateLineItemParams p = Item("1", 1);
  // These columns sit beside the updated prices and are given values on purpose: were they NULL,
  // an update that wrongly cleared them would go unnoticed.
  p.UnitPriceString = Text("ten");
  p.GrossPriceString = Text("twenty");
  p.GrossUnitPrice = Text("10.00");
  p.DiscountPercent = Text("5");
  p.DiscountAmountUnit = Text("0.50");
  p.DiscountAmountTotal = Text("1.00");
  const std::int32_t id = Add(p);
  // The expected row starts from what the database returns, so it already has the stored form of
  // each column, and only the four updated prices are replaced below.
  LineItem want = Must(q_.GetLineItem(ctx_, id));

  // The order is gross unit price, net unit price, gross price, net price, then the item's id.
  Must(q_.UpdateLineItemPrices(ctx_, {Text("12.00"), Text("11.40"), NullString{}, Text("22.80"), id}));
  want.GrossUnitPrice = Text("12.00");
  want.NetUnitPrice = Text("11.40");
  want.GrossPrice = NullString{};
  want.NetPrice = Text("22.80");
  EXPECT_THAT(DiffFields(Must(q_.GetLineItem(ctx_, id)), want), IsEmpty());
}

TEST_F(LineItems, DocumentTableOrdersByItemNumberWithProductsOrNull) {
  const std::int32_t product = Insert(
      q_.CreateProduct(ctx_, {principle_, 1, "Pump", "", Text("P-50"), NullString{}, NullString{}, false, "P", ""}));
  const std::int32_t gone = AddProduct(principle_, "Gone");
  // The items go in as 10, 2 and 1.5, so insertion order would be wrong, and so would text order,
  // which puts 10.00 before 2.00. Only numeric order gives 1.5, 2, 10.
  const std::int32_t tenth = Add(Item("10", 1, Int(product)));
  const std::int32_t second = Add(Item("2", 1, Int(gone)));
  const std::int32_t first = Add(Item("1.5", 1));
  const std::int32_t elsewhere = Add(Item("3", 2, Int(product)));
  // The product is deleted after an item refers to it; that item must stay in the table, with a
  // NULL title.
  Must(q_.DeleteProduct(ctx_, gone));

  const auto table = Must(q_.GetLineItemsTable(ctx_, 1));
  ASSERT_THAT(Ids(table), ElementsAre(first, second, tenth)) << "item numbers order as numbers";
  EXPECT_EQ(table[0].ProductTitle, NullString{});
  EXPECT_EQ(table[0].ModelNumber, NullString{});
  EXPECT_EQ(table[1].ProductTitle, NullString{}) << "its product was deleted";
  EXPECT_EQ(table[2].ProductTitle, Text("Pump"));
  EXPECT_EQ(table[2].ModelNumber, Text("P-50"));
  EXPECT_EQ(table[2].ItemNumber, "10.00");

  EXPECT_THAT(Ids(Must(q_.ListLineItemsByDocument(ctx_, 1))), ElementsAre(first, second, tenth));
  // This lookup spans documents: item 3 of document 2 comes before item 10 of document 1.
  EXPECT_THAT(Ids(Must(q_.GetLineItemsByProduct(ctx_, Int(product)))), ElementsAre(elsewhere, tenth));
  EXPECT_THAT(Must(q_.GetLineItemsByProduct(ctx_, NullInt32{})), IsEmpty()) << "NULL matches no item";
  // Over both documents the order is 1.5, 2, 3, 10, so limit 2 at offset 1 gives 2 and 3, and
  // offset 4 is past the end.
  EXPECT_THAT(Ids(Must(q_.ListLineItems(ctx_, {{2, 1}}))), ElementsAre(second, elsewhere));
  EXPECT_THAT(Must(q_.ListLineItems(ctx_, {{2, 4}})), IsEmpty());
}

TEST_F(LineItems, MaxItemNumberIsTheDatabasesOwnValue) {
  // The largest number comes as the client delivers the DECIMAL column: its decimal text.
  EXPECT_EQ(Must(q_.GetMaxItemNumber(ctx_, 1)), Untyped(std::string("0.00"))) << "a document without items";
  // As text 9.00 would beat 10.00, so this pair shows that the maximum is numeric. The 99 belongs
  // to document 2 and must not count for document 1.
  Add(Item("9", 1));
  Add(Item("10", 1));
  Add(Item("99", 2));
  EXPECT_EQ(Must(q_.GetMaxItemNumber(ctx_, 1)), Untyped(std::string("10.00")));
  EXPECT_EQ(Must(q_.GetMaxItemNumber(ctx_, 3)), Untyped(std::string("0.00"))) << "no such document";
}

// A document's line items belong to it: deleting the document takes them along.
TEST_F(LineItems, DeletingADocumentTakesItsItems) {
  const std::int32_t id = Add(Item("1", 1));
  Must(q_.DeleteDocument(ctx_, 1));
  // The lookup goes by the item's own id, so it would still find a row that was merely left
  // without its document.
  EXPECT_TRUE(IsNoRows(q_.GetLineItem(ctx_, id)));
}

}  // namespace
}  // namespace lumo::db::testing
