/*
 * Holds the SQL for purchase orders and the methods that run it. A call takes the executor from
 * db() and passes it on with the context, the statement text and either a bare id or a params
 * struct. Reads come back as PurchaseOrder rows, one through QueryOne or several through
 * QueryMany; the insert returns an ExecResult, while update and delete return only a Status. Since
 * the SQL marks its values by position alone, any change to a column list has to be matched in the
 * kFields of the params struct.
 */
#include "lumo/db/purchase_orders.h"

namespace lumo::db {

// Sixteen columns and sixteen question marks, in the order of CreatePurchaseOrderParams::kFields.
// Adding a column means changing the column list, the marks, kFields and kUpdatePurchaseOrder
// together.
const std::string_view kCreatePurchaseOrder =
    "-- name: CreatePurchaseOrder :execresult\n"
    "INSERT INTO purchase_orders (\n"
    "    issue_date, dispatch_date, date_arrived, title, principle_id, principle_reference, document_id, currency_id,\n"
    "    ordered_from, description, dispatch_by, deliver_to, shipping_instructions, jobs_text,\n"
    "    freight_forwarder_text, parent_purchase_order_id\n"
    ") VALUES (\n"
    "    ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?\n"
    ")\n";

// Removes only the row with this id. The statement does nothing about revisions that name it as
// their parent.
const std::string_view kDeletePurchaseOrder =
    "-- name: DeletePurchaseOrder :exec\n"
    "DELETE FROM purchase_orders\n"
    "WHERE id = ?\n";

// The seventeen columns, id first, are repeated in the same order in every SELECT below, so that
// each one yields a complete PurchaseOrder.
const std::string_view kGetPurchaseOrder =
    "-- name: GetPurchaseOrder :one\n"
    "SELECT id, issue_date, dispatch_date, date_arrived, title, principle_id, principle_reference, document_id,\n"
    "       currency_id, ordered_from, description, dispatch_by, deliver_to, shipping_instructions, jobs_text,\n"
    "       freight_forwarder_text, parent_purchase_order_id\n"
    "FROM purchase_orders\n"
    "WHERE id = ?\n";

// The value compared is the id of the order's document, not of the order itself. LIMIT 1 caps the
// result at one row should several orders carry the same document.
const std::string_view kGetPurchaseOrderByDocumentID =
    "-- name: GetPurchaseOrderByDocumentID :one\n"
    "SELECT id, issue_date, dispatch_date, date_arrived, title, principle_id, principle_reference, document_id,\n"
    "       currency_id, ordered_from, description, dispatch_by, deliver_to, shipping_instructions, jobs_text,\n"
    "       freight_forwarder_text, parent_purchase_order_id\n"
    "FROM purchase_orders\n"
    "WHERE document_id = ?\n"
    "LIMIT 1\n";

// Sorted by id and not by issue date, so the revision with the highest id comes first. If orders
// 14 and 15 both name 10 as parent, asking for 10 gives 15, then 14. An order 19 that revises 14
// is not among them, and neither is order 10 itself. There is no LIMIT, so all direct revisions
// come back at once.
const std::string_view kGetPurchaseOrderRevisions =
    "-- name: GetPurchaseOrderRevisions :many\n"
    "SELECT id, issue_date, dispatch_date, date_arrived, title, principle_id, principle_reference, document_id,\n"
    "       currency_id, ordered_from, description, dispatch_by, deliver_to, shipping_instructions, jobs_text,\n"
    "       freight_forwarder_text, parent_purchase_order_id\n"
    "FROM purchase_orders\n"
    "WHERE parent_purchase_order_id = ?\n"
    "ORDER BY id DESC\n";

// The filter's placeholder stands before the two paging ones, so the principle's id is the first
// value, then limit, then offset.
const std::string_view kGetPurchaseOrdersByPrinciple =
    "-- name: GetPurchaseOrdersByPrinciple :many\n"
    "SELECT id, issue_date, dispatch_date, date_arrived, title, principle_id, principle_reference, document_id,\n"
    "       currency_id, ordered_from, description, dispatch_by, deliver_to, shipping_instructions, jobs_text,\n"
    "       freight_forwarder_text, parent_purchase_order_id\n"
    "FROM purchase_orders\n"
    "WHERE principle_id = ?\n"
    "ORDER BY issue_date DESC\n"
    "LIMIT ? OFFSET ?\n";

// Paging counts from the newest issue date: limit 10 with offset 20 skips the 20 newest orders and
// returns the next 10.
const std::string_view kListPurchaseOrders =
    "-- name: ListPurchaseOrders :many\n"
    "SELECT id, issue_date, dispatch_date, date_arrived, title, principle_id, principle_reference, document_id,\n"
    "       currency_id, ordered_from, description, dispatch_by, deliver_to, shipping_instructions, jobs_text,\n"
    "       freight_forwarder_text, parent_purchase_order_id\n"
    "FROM purchase_orders\n"
    "ORDER BY issue_date DESC\n"
    "LIMIT ? OFFSET ?\n";

// The wildcards are added in SQL, so the search word "valve" finds titles with that text at any
// position. Matches are ordered by issue date, not by title or closeness of match.
const std::string_view kSearchPurchaseOrdersByTitle =
    "-- name: SearchPurchaseOrdersByTitle :many\n"
    "SELECT id, issue_date, dispatch_date, date_arrived, title, principle_id, principle_reference, document_id,\n"
    "       currency_id, ordered_from, description, dispatch_by, deliver_to, shipping_instructions, jobs_text,\n"
    "       freight_forwarder_text, parent_purchase_order_id\n"
    "FROM purchase_orders\n"
    "WHERE title LIKE CONCAT('%', ?, '%')\n"
    "ORDER BY issue_date DESC\n"
    "LIMIT ? OFFSET ?\n";

// Replaces all sixteen columns, including the parent link, with no way to leave one untouched. The
// id is the seventeenth value and only selects the row.
const std::string_view kUpdatePurchaseOrder =
    "-- name: UpdatePurchaseOrder :exec\n"
    "UPDATE purchase_orders\n"
    "SET issue_date = ?, dispatch_date = ?, date_arrived = ?, title = ?, principle_id = ?, principle_reference = ?,\n"
    "    document_id = ?, currency_id = ?, ordered_from = ?, description = ?, dispatch_by = ?, deliver_to = ?,\n"
    "    shipping_instructions = ?, jobs_text = ?, freight_forwarder_text = ?, parent_purchase_order_id = ?\n"
    "WHERE id = ?\n";

Result<ExecResult> PurchaseOrderStatements::CreatePurchaseOrder(const Context& ctx,
                                                                const CreatePurchaseOrderParams& arg) const {
  return ExecWithResult(db(), ctx, kCreatePurchaseOrder, arg);
}

platform::Status PurchaseOrderStatements::DeletePurchaseOrder(const Context& ctx, std::int32_t id) const {
  return Exec(db(), ctx, kDeletePurchaseOrder, id);
}

Result<PurchaseOrder> PurchaseOrderStatements::GetPurchaseOrder(const Context& ctx, std::int32_t id) const {
  return QueryOne<PurchaseOrder>(db(), ctx, kGetPurchaseOrder, id);
}

Result<PurchaseOrder> PurchaseOrderStatements::GetPurchaseOrderByDocumentID(const Context& ctx,
                                                                            std::int32_t documentID) const {
  return QueryOne<PurchaseOrder>(db(), ctx, kGetPurchaseOrderByDocumentID, documentID);
}

// Pass the id of the order that was revised. An order with no revisions matches no rows.
Result<std::vector<PurchaseOrder>> PurchaseOrderStatements::GetPurchaseOrderRevisions(
    const Context& ctx, std::int32_t parentPurchaseOrderID) const {
  return QueryMany<PurchaseOrder>(db(), ctx, kGetPurchaseOrderRevisions, parentPurchaseOrderID);
}

Result<std::vector<PurchaseOrder>> PurchaseOrderStatements::GetPurchaseOrdersByPrinciple(
    const Context& ctx, const GetPurchaseOrdersByPrincipleParams& arg) const {
  return QueryMany<PurchaseOrder>(db(), ctx, kGetPurchaseOrdersByPrinciple, arg);
}

Result<std::vector<PurchaseOrder>> PurchaseOrderStatements::ListPurchaseOrders(
    const Context& ctx, const ListPurchaseOrdersParams& arg) const {
  return QueryMany<PurchaseOrder>(db(), ctx, kListPurchaseOrders, arg);
}

Result<std::vector<PurchaseOrder>> PurchaseOrderStatements::SearchPurchaseOrdersByTitle(
    const Context& ctx, const SearchPurchaseOrdersByTitleParams& arg) const {
  return QueryMany<PurchaseOrder>(db(), ctx, kSearchPurchaseOrdersByTitle, arg);
}

// If no row has the id, the SQL changes nothing and raises no error; the Status carries no row
// count to tell the caller so.
platform::Status PurchaseOrderStatements::UpdatePurchaseOrder(const Context& ctx,
                                                              const UpdatePurchaseOrderParams& arg) const {
  return Exec(db(), ctx, kUpdatePurchaseOrder, arg);
}

}  // namespace lumo::db
