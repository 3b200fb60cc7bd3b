/*
 * Holds the SQL of the users table and the methods that run it through db(). A user is created
 * live, changed by UpdateUser, and moved in and out of the live lists by ArchiveUser and
 * UnarchiveUser, which touch the archived flag alone. The three reads select the same eight
 * columns but differ in their filter and in the row type they fill.
 */
#include "lumo/db/users.h"

namespace lumo::db {

const std::string_view kArchiveUser =
    "-- name: ArchiveUser :exec\n"
    "UPDATE users\n"
    "SET archived = 1\n"
    "WHERE id = ?\n";

// The literal 0 makes a new user live. It takes no placeholder, so the six placeholders match the
// six fields of CreateUserParams.
const std::string_view kCreateUser =
    "-- name: CreateUser :execresult\n"
    "INSERT INTO users (username, first_name, last_name, email, type, enabled, archived)\n"
    "VALUES (?, ?, ?, ?, ?, ?, 0)\n";

// There is no LIMIT: every live user is loaded into one vector.
const std::string_view kGetAllUsers =
    "-- name: GetAllUsers :many\n"
    "SELECT id, username, first_name, last_name, email, type, enabled, archived\n"
    "FROM users\n"
    "WHERE archived = 0\n"
    "ORDER BY first_name, last_name\n";

const std::string_view kGetUser =
    "-- name: GetUser :one\n"
    "SELECT id, username, first_name, last_name, email, type, enabled, archived\n"
    "FROM users\n"
    "WHERE id = ?\n";

// LIMIT 1 has no ORDER BY, so if two live users shared a username, which one comes back would be
// left to the server.
const std::string_view kGetUserByUsername =
    "-- name: GetUserByUsername :one\n"
    "SELECT id, username, first_name, last_name, email, type, enabled, archived\n"
    "FROM users\n"
    "WHERE username = ? AND archived = 0\n"
    "LIMIT 1\n";

// Also makes a user live whose flag was NULL, since the old value is not looked at.
const std::string_view kUnarchiveUser =
    "-- name: UnarchiveUser :exec\n"
    "UPDATE users\n"
    "SET archived = 0\n"
    "WHERE id = ?\n";

// Six values and then the id, the order in which UpdateUserParams::kFields appends its own field.
const std::string_view kUpdateUser =
    "-- name: UpdateUser :exec\n"
    "UPDATE users\n"
    "SET username = ?, first_name = ?, last_name = ?, email = ?, type = ?, enabled = ?\n"
    "WHERE id = ?\n";

platform::Status UserStatements::ArchiveUser(const Context& ctx, std::int32_t id) const {
  return Exec(db(), ctx, kArchiveUser, id);
}

Result<ExecResult> UserStatements::CreateUser(const Context& ctx, const CreateUserParams& arg) const {
  return ExecWithResult(db(), ctx, kCreateUser, arg);
}

Result<std::vector<GetAllUsersRow>> UserStatements::GetAllUsers(const Context& ctx) const {
  return QueryMany<GetAllUsersRow>(db(), ctx, kGetAllUsers);
}

Result<GetUserRow> UserStatements::GetUser(const Context& ctx, std::int32_t id) const {
  return QueryOne<GetUserRow>(db(), ctx, kGetUser, id);
}

Result<GetUserByUsernameRow> UserStatements::GetUserByUsername(const Context& ctx, std::string_view username) const {
  return QueryOne<GetUserByUsernameRow>(db(), ctx, kGetUserByUsername, username);
}

platform::Status UserStatements::UnarchiveUser(const Context& ctx, std::int32_t id) const {
  return Exec(db(), ctx, kUnarchiveUser, id);
}

platform::Status UserStatements::UpdateUser(const Context& ctx, const UpdateUserParams& arg) const {
  return Exec(db(), ctx, kUpdateUser, arg);
}

}  // namespace lumo::db
