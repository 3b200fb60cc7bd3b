// The line items group: the numbered rows of a document. Item numbers, quantities and amounts travel as
// text, exactly as the database gives and takes them; lists follow the column's own order of item
// numbers, and GetMaxItemNumber hands on the largest one as the client delivers it.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "lumo/db/db.h"
#include "lumo/db/models.h"

namespace lumo::db {

// GetLineItemsTableRow is a line item with its product's title and model number, NULL when the item
// names no product or its product is gone.
struct GetLineItemsTableRow : LineItem {
  // Separate from the inherited Title, which holds the item's own wording and may differ from the
  // product's.
  NullString ProductTitle;
  NullString ModelNumber;

  // Hides the base's kFields with a longer tuple: the twenty LineItem fields first, then these
  // two, matching the column order of kGetLineItemsTable. The members must be declared above it,
  // since the initializer is compiled where it stands.
  static constexpr auto kFields =
      std::tuple_cat(LineItem::kFields, std::tuple{
                                            Field{"product_title", &GetLineItemsTableRow::ProductTitle},
                                            Field{"model_number", &GetLineItemsTableRow::ModelNumber},
                                        });
};

// The values of a new row: the fields of LineItem without ID, which the database assigns on
// insert.
struct CreateLineItemParams {
  std::string ItemNumber;
  bool Option = false;
  std::string Quantity;
  std::string Title;
  std::string Description;
  std::int32_t DocumentID = 0;
  NullInt32 ProductID;
  bool HasTextPrices = false;
  // A small integer and not a bool, as in LineItem, so a value copied from a record keeps its
  // exact number.
  std::int8_t HasPrice = 0;
  NullString UnitPriceString;
  NullString GrossPriceString;
  NullInt32 CostingID;
  NullString GrossUnitPrice;
  NullString NetUnitPrice;
  NullString DiscountPercent;
  NullString DiscountAmountUnit;
  NullString DiscountAmountTotal;
  NullString GrossPrice;
  NullString NetPrice;

  // The order follows the placeholders of kCreateLineItem and, for the first nineteen, of
  // kUpdateLineItem. Swapping two entries of the same type would still compile but pair values
  // with the wrong columns.
  static constexpr auto kFields = std::tuple{
      Field{"item_number", &CreateLineItemParams::ItemNumber},
      Field{"option", &CreateLineItemParams::Option},
      Field{"quantity", &CreateLineItemParams::Quantity},
      Field{"title", &CreateLineItemParams::Title},
      Field{"description", &CreateLineItemParams::Description},
      Field{"document_id", &CreateLineItemParams::DocumentID},
      Field{"product_id", &CreateLineItemParams::ProductID},
      Field{"has_text_prices", &CreateLineItemParams::HasTextPrices},
      Field{"has_price", &CreateLineItemParams::HasPrice},
      Field{"unit_price_string", &CreateLineItemParams::UnitPriceString},
      Field{"gross_price_string", &CreateLineItemParams::GrossPriceString},
      Field{"costing_id", &CreateLineItemParams::CostingID},
      Field{"gross_unit_price", &CreateLineItemParams::GrossUnitPrice},
      Field{"net_unit_price", &CreateLineItemParams::NetUnitPrice},
      Field{"discount_percent", &CreateLineItemParams::DiscountPercent},
      Field{"discount_amount_unit", &CreateLineItemParams::DiscountAmountUnit},
      Field{"discount_amount_total", &CreateLineItemParams::DiscountAmountTotal},
      Field{"gross_price", &CreateLineItemParams::GrossPrice},
      Field{"net_price", &CreateLineItemParams::NetPrice},
  };
};

// Extends the insert values with the row's id. Because of the inheritance it also converts to
// CreateLineItemParams, so passing it to CreateLineItem compiles and inserts a new row, ignoring
// ID.
struct UpdateLineItemParams : CreateLineItemParams {
  std::int32_t ID = 0;

  // ID comes last to match WHERE id = ?, which follows every SET placeholder in the text.
  static constexpr auto kFields =
      std::tuple_cat(CreateLineItemParams::kFields, std::tuple{
                                                        Field{"id", &UpdateLineItemParams::ID},
                                                    });
};

// UpdateLineItemPricesParams set the four computed prices only; discounts and price texts stay as they are.
struct UpdateLineItemPricesParams {
  NullString GrossUnitPrice;
  NullString NetUnitPrice;
  NullString GrossPrice;
  NullString NetPrice;
  std::int32_t ID = 0;

  // Five entries in the order of kUpdateLineItemPrices: both unit prices, both totals, then the id
  // for the WHERE clause.
  static constexpr auto kFields = std::tuple{
      Field{"gross_unit_price", &UpdateLineItemPricesParams::GrossUnitPrice},
      Field{"net_unit_price", &UpdateLineItemPricesParams::NetUnitPrice},
      Field{"gross_price", &UpdateLineItemPricesParams::GrossPrice},
      Field{"net_price", &UpdateLineItemPricesParams::NetPrice},
      Field{"id", &UpdateLineItemPricesParams::ID},
  };
};

// Takes Limit, Offset and their kFields from Page unchanged. Limit starts at 0, which in SQL means
// no rows, so callers must set it.
struct ListLineItemsParams : Page {};

// Abstract group of statements: a derived class supplies the connection through db(), and the
// methods here hold no state of their own.
class LineItemStatements {
 public:
  virtual ~LineItemStatements() = default;

  Result<ExecResult> CreateLineItem(const Context& ctx, const CreateLineItemParams& arg) const;
  platform::Status DeleteLineItem(const Context& ctx, std::int32_t id) const;
  Result<LineItem> GetLineItem(const Context& ctx, std::int32_t id) const;
  // Takes a nullable id because the column is nullable; pass a valid one, as NULL matches no row.
  Result<std::vector<LineItem>> GetLineItemsByProduct(const Context& ctx, const NullInt32& productID) const;
  // Same rows and order as ListLineItemsByDocument, with the two product columns added by a join;
  // use the other when they are not needed.
  Result<std::vector<GetLineItemsTableRow>> GetLineItemsTable(const Context& ctx, std::int32_t documentID) const;
  Result<Untyped> GetMaxItemNumber(const Context& ctx, std::int32_t documentID) const;
  Result<std::vector<LineItem>> ListLineItems(const Context& ctx, const ListLineItemsParams& arg) const;
  Result<std::vector<LineItem>> ListLineItemsByDocument(const Context& ctx, std::int32_t documentID) const;
  platform::Status UpdateLineItem(const Context& ctx, const UpdateLineItemParams& arg) const;
  platform::Status UpdateLineItemPrices(const Context& ctx, const UpdateLineItemPricesParams& arg) const;

 protected:
  // Asked for anew by each statement method, so the override decides where every call runs. It
  // returns a reference, so the connection must outlive the call.
  virtual DBTX& db() const = 0;
};

// The statement texts, as sent to the server.
extern const std::string_view kCreateLineItem;
// The extern matters: a const at namespace scope is otherwise private to its source file, and the
// definitions in the .cpp get external linkage by including these declarations first.
extern const std::string_view kDeleteLineItem;
extern const std::string_view kGetLineItem;
extern const std::string_view kGetLineItemsByProduct;
extern const std::string_view kGetLineItemsTable;
extern const std::string_view kGetMaxItemNumber;
extern const std::string_view kListLineItems;
extern const std::string_view kListLineItemsByDocument;
extern const std::string_view kUpdateLineItem;
extern const std::string_view kUpdateLineItemPrices;

}  // namespace lumo::db
