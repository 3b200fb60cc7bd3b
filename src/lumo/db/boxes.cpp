/*
 * Holds the SQL for reading and changing boxes, with thin methods that run it. Each method picks
 * one text and hands it, with its arguments, to the db.h helper for that result kind, which binds
 * the parameters and reads rows back through kFields. Placeholders and columns match record fields
 * by position alone, so a change to a text needs the same change in the record it serves.
 */
#include "lumo/db/boxes.h"

namespace lumo::db {

const std::string_view kCreateBox =
    "-- name: CreateBox :execresult\n"
    "INSERT INTO boxes (shipment_id, length, width, height, weight)\n"
    "VALUES (?, ?, ?, ?, ?)\n";

const std::string_view kDeleteBox =
    "-- name: DeleteBox :exec\n"
    "DELETE FROM boxes\n"
    "WHERE id = ?\n";

const std::string_view kGetBox =
    "-- name: GetBox :one\n"
    "SELECT id, shipment_id, length, width, height, weight\n"
    "FROM boxes\n"
    "WHERE id = ?\n";

const std::string_view kListBoxes =
    "-- name: ListBoxes :many\n"
    "SELECT id, shipment_id, length, width, height, weight\n"
    "FROM boxes\n"
    "ORDER BY id DESC\n"
    "LIMIT ? OFFSET ?\n";

const std::string_view kListBoxesByShipment =
    "-- name: ListBoxesByShipment :many\n"
    "SELECT id, shipment_id, length, width, height, weight\n"
    "FROM boxes\n"
    "WHERE shipment_id = ?\n"
    "ORDER BY id ASC\n";

// The four measures fill the SET placeholders and the id fills the one in WHERE, which is why
// UpdateBoxParams declares id as its last field.
const std::string_view kUpdateBox =
    "-- name: UpdateBox :exec\n"
    "UPDATE boxes\n"
    "SET length = ?, width = ?, height = ?, weight = ?\n"
    "WHERE id = ?\n";

Result<ExecResult> BoxStatements::CreateBox(const Context& ctx, const CreateBoxParams& arg) const {
  return ExecWithResult(db(), ctx, kCreateBox, arg);
}

// Deleting an id that matches no box also succeeds, because Exec reports only the client's errors.
platform::Status BoxStatements::DeleteBox(const Context& ctx, std::int32_t id) const {
  return Exec(db(), ctx, kDeleteBox, id);
}

Result<Box> BoxStatements::GetBox(const Context& ctx, std::int32_t id) const {
  return QueryOne<Box>(db(), ctx, kGetBox, id);
}

Result<std::vector<Box>> BoxStatements::ListBoxes(const Context& ctx, const ListBoxesParams& arg) const {
  return QueryMany<Box>(db(), ctx, kListBoxes, arg);
}

Result<std::vector<Box>> BoxStatements::ListBoxesByShipment(const Context& ctx, std::int32_t shipmentID) const {
  return QueryMany<Box>(db(), ctx, kListBoxesByShipment, shipmentID);
}

platform::Status BoxStatements::UpdateBox(const Context& ctx, const UpdateBoxParams& arg) const {
  return Exec(db(), ctx, kUpdateBox, arg);
}

}  // namespace lumo::db
