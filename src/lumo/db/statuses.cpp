/*
 * Holds the SQL of the statuses table and the methods that run it. Every method is a single call
 * that pairs a statement constant with its arguments and with db(), the connection a derived class
 * supplies. Reads name the row type to build, Status, and writes return either an ExecResult or a
 * bare status.
 */
#include "lumo/db/statuses.h"

namespace lumo::db {

const std::string_view kCreateStatus =
    "-- name: CreateStatus :execresult\n"
    "INSERT INTO statuses (name, color)\n"
    "VALUES (?, ?)\n";

const std::string_view kDeleteStatus =
    "-- name: DeleteStatus :exec\n"
    "DELETE FROM statuses\n"
    "WHERE id = ?\n";

const std::string_view kGetStatus =
    "-- name: GetStatus :one\n"
    "SELECT id, name, color\n"
    "FROM statuses\n"
    "WHERE id = ?\n";

// Rows are cut by LIMIT and OFFSET after sorting by name alone, so statuses of the same name may
// change places between pages.
const std::string_view kListStatuses =
    "-- name: ListStatuses :many\n"
    "SELECT id, name, color\n"
    "FROM statuses\n"
    "ORDER BY name\n"
    "LIMIT ? OFFSET ?\n";

// The id is the third placeholder, after name and color, as in UpdateStatusParams::kFields.
const std::string_view kUpdateStatus =
    "-- name: UpdateStatus :exec\n"
    "UPDATE statuses\n"
    "SET name = ?, color = ?\n"
    "WHERE id = ?\n";

Result<ExecResult> StatusStatements::CreateStatus(const Context& ctx, const CreateStatusParams& arg) const {
  return ExecWithResult(db(), ctx, kCreateStatus, arg);
}

platform::Status StatusStatements::DeleteStatus(const Context& ctx, std::int32_t id) const {
  return Exec(db(), ctx, kDeleteStatus, id);
}

Result<Status> StatusStatements::GetStatus(const Context& ctx, std::int32_t id) const {
  return QueryOne<Status>(db(), ctx, kGetStatus, id);
}

Result<std::vector<Status>> StatusStatements::ListStatuses(const Context& ctx, const ListStatusesParams& arg) const {
  return QueryMany<Status>(db(), ctx, kListStatuses, arg);
}

platform::Status StatusStatements::UpdateStatus(const Context& ctx, const UpdateStatusParams& arg) const {
  return Exec(db(), ctx, kUpdateStatus, arg);
}

}  // namespace lumo::db
