/*
 * Runs GET_LOCK and RELEASE_LOCK as one-row selects, so a lock that was not obtained is still a
 * successful query and callers must read the value inside the Result.
 */
#include "lumo/db/locks.h"

namespace lumo::db {

const std::string_view kGetLock =
    "-- name: GetLock :one\n"
    "SELECT GET_LOCK(?, ?)\n";

const std::string_view kReleaseLock =
    "-- name: ReleaseLock :one\n"
    "SELECT RELEASE_LOCK(?)\n";

Result<NullInt32> LockStatements::GetLock(const Context& ctx, const GetLockParams& arg) const {
  return QueryOne<NullInt32>(conn_, ctx, kGetLock, arg);
}

Result<NullInt32> LockStatements::ReleaseLock(const Context& ctx, const std::string& name) const {
  return QueryOne<NullInt32>(conn_, ctx, kReleaseLock, name);
}

}  // namespace lumo::db
