/*
 * Creates, reads, lists, updates and deletes rows of line_items, each through one fixed SQL text
 * and one thin method. A method pairs its text with the connection from db() and the caller's
 * arguments, and the helper it picks sets the result shape: a status, an exec result, one record
 * or a vector. Placeholders are positional, so a text, its parameter struct and its record must
 * change together. No method checks values or computes prices; what the caller passes is what gets
 * stored.
 */
#include "lumo/db/line_items.h"

namespace lumo::db {

// Nineteen columns, nineteen placeholders, in the same order as CreateLineItemParams::kFields; a
// new column goes at the same position in all three. The id is left out, so the database assigns
// it. Backquotes stay around option because it is a reserved word in MySQL.
const std::string_view kCreateLineItem =
    "-- name: CreateLineItem :execresult\n"
    "INSERT INTO line_items (\n"
    "    item_number, `option`, quantity, title, description, document_id, product_id, has_text_prices, has_price,\n"
    "    unit_price_string, gross_price_string, costing_id, gross_unit_price, net_unit_price, discount_percent,\n"
    "    discount_amount_unit, discount_amount_total, gross_price, net_price\n"
    ") VALUES (\n"
    "    ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?\n"
    ")\n";

// The leading "-- name:" line is sent along as an SQL comment. Its \n must stay: the literals are
// joined into one string, and without the break the whole statement would become part of the
// comment.
const std::string_view kDeleteLineItem =
    "-- name: DeleteLineItem :exec\n"
    "DELETE FROM line_items\n"
    "WHERE id = ?\n";

// Columns are named rather than selected with *, so a column added to the table cannot shift the
// twenty that line up with LineItem::kFields.
const std::string_view kGetLineItem =
    "-- name: GetLineItem :one\n"
    "SELECT id, item_number, `option`, quantity, title, description, document_id, product_id, has_text_prices,\n"
    "       has_price, unit_price_string, gross_price_string, costing_id, gross_unit_price, net_unit_price,\n"
    "       discount_percent, discount_amount_unit, discount_amount_total, gross_price, net_price\n"
    "FROM line_items\n"
    "WHERE id = ?\n";

// Spans all documents. In SQL, product_id = NULL is not true for any row, so a NULL argument finds
// nothing, not the items without a product.
const std::string_view kGetLineItemsByProduct =
    "-- name: GetLineItemsByProduct :many\n"
    "SELECT id, item_number, `option`, quantity, title, description, document_id, product_id, has_text_prices,\n"
    "       has_price, unit_price_string, gross_price_string, costing_id, gross_unit_price, net_unit_price,\n"
    "       discount_percent, discount_amount_unit, discount_amount_total, gross_price, net_price\n"
    "FROM line_items\n"
    "WHERE product_id = ?\n"
    "ORDER BY item_number ASC\n";

// LEFT JOIN keeps items whose product_id is NULL or matches no product; an inner join would drop
// those rows from the document. The filter is on li, not p, for the same reason. The alias
// product_title keeps the product's title apart from the item's own.
const std::string_view kGetLineItemsTable =
    "-- name: GetLineItemsTable :many\n"
    "SELECT li.id, li.item_number, li.`option`, li.quantity, li.title, li.description, li.document_id, li.product_id,\n"
    "       li.has_text_prices, li.has_price, li.unit_price_string, li.gross_price_string, li.costing_id,\n"
    "       li.gross_unit_price, li.net_unit_price, li.discount_percent, li.discount_amount_unit,\n"
    "       li.discount_amount_total, li.gross_price, li.net_price,\n"
    "       p.title AS product_title, p.model_number\n"
    "FROM line_items li\n"
    "LEFT JOIN products p ON p.id = li.product_id\n"
    "WHERE li.document_id = ?\n"
    "ORDER BY li.item_number ASC\n";

// MAX over no rows is NULL, which COALESCE turns into 0 for a document without items. Items 1, 2
// and 7 give 7, the largest number and not the count.
const std::string_view kGetMaxItemNumber =
    "-- name: GetMaxItemNumber :one\n"
    "SELECT COALESCE(MAX(item_number), 0) AS max_item_number\n"
    "FROM line_items\n"
    "WHERE document_id = ?\n";

// Pages through the whole table, so rows of different documents mix by item number. LIMIT 20
// OFFSET 40 skips 40 rows and returns at most the next 20.
const std::string_view kListLineItems =
    "-- name: ListLineItems :many\n"
    "SELECT id, item_number, `option`, quantity, title, description, document_id, product_id, has_text_prices,\n"
    "       has_price, unit_price_string, gross_price_string, costing_id, gross_unit_price, net_unit_price,\n"
    "       discount_percent, discount_amount_unit, discount_amount_total, gross_price, net_price\n"
    "FROM line_items\n"
    "ORDER BY item_number ASC\n"
    "LIMIT ? OFFSET ?\n";

const std::string_view kListLineItemsByDocument =
    "-- name: ListLineItemsByDocument :many\n"
    "SELECT id, item_number, `option`, quantity, title, description, document_id, product_id, has_text_prices,\n"
    "       has_price, unit_price_string, gross_price_string, costing_id, gross_unit_price, net_unit_price,\n"
    "       discount_percent, discount_amount_unit, discount_amount_total, gross_price, net_price\n"
    "FROM line_items\n"
    "WHERE document_id = ?\n"
    "ORDER BY item_number ASC\n";

// The id is the twentieth placeholder, after the nineteen of SET, which is why
// UpdateLineItemParams appends ID last.
const std::string_view kUpdateLineItem =
    "-- name: UpdateLineItem :exec\n"
    "UPDATE line_items\n"
    "SET item_number = ?, `option` = ?, quantity = ?, title = ?, description = ?, document_id = ?, product_id = ?,\n"
    "    has_text_prices = ?, has_price = ?, unit_price_string = ?, gross_price_string = ?, costing_id = ?,\n"
    "    gross_unit_price = ?, net_unit_price = ?, discount_percent = ?, discount_amount_unit = ?,\n"
    "    discount_amount_total = ?, gross_price = ?, net_price = ?\n"
    "WHERE id = ?\n";

// Does no arithmetic: unit prices and row totals are stored as given, so the caller keeps them
// consistent with the quantity. A NULL argument overwrites the old price with NULL.
const std::string_view kUpdateLineItemPrices =
    "-- name: UpdateLineItemPrices :exec\n"
    "UPDATE line_items\n"
    "SET gross_unit_price = ?, net_unit_price = ?, gross_price = ?, net_price = ?\n"
    "WHERE id = ?\n";

Result<ExecResult> LineItemStatements::CreateLineItem(const Context& ctx, const CreateLineItemParams& arg) const {
  return ExecWithResult(db(), ctx, kCreateLineItem, arg);
}

// Deleting an id that has no row is not an error in SQL; it simply removes nothing.
platform::Status LineItemStatements::DeleteLineItem(const Context& ctx, std::int32_t id) const {
  return Exec(db(), ctx, kDeleteLineItem, id);
}

Result<LineItem> LineItemStatements::GetLineItem(const Context& ctx, std::int32_t id) const {
  return QueryOne<LineItem>(db(), ctx, kGetLineItem, id);
}

Result<std::vector<LineItem>> LineItemStatements::GetLineItemsByProduct(const Context& ctx,
                                                                        const NullInt32& productID) const {
  return QueryMany<LineItem>(db(), ctx, kGetLineItemsByProduct, productID);
}

Result<std::vector<GetLineItemsTableRow>> LineItemStatements::GetLineItemsTable(const Context& ctx,
                                                                                std::int32_t documentID) const {
  return QueryMany<GetLineItemsTableRow>(db(), ctx, kGetLineItemsTable, documentID);
}

// Untyped because the value comes from an expression and not from a column of a record; the caller
// must look at the kind it holds before using it as a number.
Result<Untyped> LineItemStatements::GetMaxItemNumber(const Context& ctx, std::int32_t documentID) const {
  return QueryOne<Untyped>(db(), ctx, kGetMaxItemNumber, documentID);
}

Result<std::vector<LineItem>> LineItemStatements::ListLineItems(const Context& ctx,
                                                                const ListLineItemsParams& arg) const {
  return QueryMany<LineItem>(db(), ctx, kListLineItems, arg);
}

Result<std::vector<LineItem>> LineItemStatements::ListLineItemsByDocument(const Context& ctx,
                                                                          std::int32_t documentID) const {
  return QueryMany<LineItem>(db(), ctx, kListLineItemsByDocument, documentID);
}

// Replaces the whole row, document_id included. To change one field, start from the values
// GetLineItem returns; a field left at its default is written too, such as 0 for DocumentID.
platform::Status LineItemStatements::UpdateLineItem(const Context& ctx, const UpdateLineItemParams& arg) const {
  return Exec(db(), ctx, kUpdateLineItem, arg);
}

platform::Status LineItemStatements::UpdateLineItemPrices(const Context& ctx,
                                                          const UpdateLineItemPricesParams& arg) const {
  return Exec(db(), ctx, kUpdateLineItemPrices, arg);
}

}  // namespace lumo::db
