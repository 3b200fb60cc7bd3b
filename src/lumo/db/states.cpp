/*
 * Holds the SQL of the states table and the methods that run it. Each method hands its constant
 * and arguments to the helper that fits what comes back: QueryOne for a row, QueryMany for a list,
 * ExecWithResult for the insert, Exec for a bare status. The connection comes from db(), which a
 * derived class supplies.
 */
#include "lumo/db/states.h"

namespace lumo::db {

const std::string_view kCreateState =
    "-- name: CreateState :execresult\n"
    "INSERT INTO states (name, shortform, enqform)\n"
    "VALUES (?, ?, ?)\n";

const std::string_view kDeleteState =
    "-- name: DeleteState :exec\n"
    "DELETE FROM states\n"
    "WHERE id = ?\n";

const std::string_view kGetState =
    "-- name: GetState :one\n"
    "SELECT id, name, shortform, enqform\n"
    "FROM states\n"
    "WHERE id = ?\n";

// Name is the sole sort key, so rows with equal names have no fixed order from one page to the
// next.
const std::string_view kListStates =
    "-- name: ListStates :many\n"
    "SELECT id, name, shortform, enqform\n"
    "FROM states\n"
    "ORDER BY name\n"
    "LIMIT ? OFFSET ?\n";

// All three columns are overwritten, so a caller must fill in the unchanged ones too.
const std::string_view kUpdateState =
    "-- name: UpdateState :exec\n"
    "UPDATE states\n"
    "SET name = ?, shortform = ?, enqform = ?\n"
    "WHERE id = ?\n";

Result<ExecResult> StateStatements::CreateState(const Context& ctx, const CreateStateParams& arg) const {
  return ExecWithResult(db(), ctx, kCreateState, arg);
}

platform::Status StateStatements::DeleteState(const Context& ctx, std::int32_t id) const {
  return Exec(db(), ctx, kDeleteState, id);
}

Result<State> StateStatements::GetState(const Context& ctx, std::int32_t id) const {
  return QueryOne<State>(db(), ctx, kGetState, id);
}

Result<std::vector<State>> StateStatements::ListStates(const Context& ctx, const ListStatesParams& arg) const {
  return QueryMany<State>(db(), ctx, kListStates, arg);
}

platform::Status StateStatements::UpdateState(const Context& ctx, const UpdateStateParams& arg) const {
  return Exec(db(), ctx, kUpdateState, arg);
}

}  // namespace lumo::db
