// The users group: staff and customer contacts. Users are never deleted; archiving takes them out of
// the live lists (GetAllUsers, GetUserByUsername) while they stay readable by id.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "lumo/db/db.h"
#include "lumo/db/models.h"

namespace lumo::db {

// UserFields are the account columns of a user, without the telephone numbers. `Archived` is NULL-able:
// a user whose flag is NULL is neither live nor archived and drops out of the live lists.
struct UserFields {
  std::int32_t ID = 0;
  std::string Username;
  std::string FirstName;
  std::string LastName;
  std::string Email;
  UsersType Type;
  bool Enabled = false;
  NullBool Archived;

  static constexpr auto kFields = std::tuple{
      Field{"id", &UserFields::ID},
      Field{"username", &UserFields::Username},
      Field{"first_name", &UserFields::FirstName},
      Field{"last_name", &UserFields::LastName},
      Field{"email", &UserFields::Email},
      Field{"type", &UserFields::Type},
      Field{"enabled", &UserFields::Enabled},
      Field{"archived", &UserFields::Archived},
  };
};

struct GetAllUsersRow : UserFields {};
struct GetUserRow : UserFields {};
struct GetUserByUsernameRow : UserFields {};

struct CreateUserParams {
  std::string Username;
  std::string FirstName;
  std::string LastName;
  std::string Email;
  UsersType Type;
  bool Enabled = false;

  static constexpr auto kFields = std::tuple{
      Field{"username", &CreateUserParams::Username},  Field{"first_name", &CreateUserParams::FirstName},
      Field{"last_name", &CreateUserParams::LastName}, Field{"email", &CreateUserParams::Email},
      Field{"type", &CreateUserParams::Type},          Field{"enabled", &CreateUserParams::Enabled},
  };
};

// UpdateUserParams leaves `archived` alone: only ArchiveUser and UnarchiveUser move it.
struct UpdateUserParams : CreateUserParams {
  std::int32_t ID = 0;

  static constexpr auto kFields = std::tuple_cat(CreateUserParams::kFields, std::tuple{
                                                                                Field{"id", &UpdateUserParams::ID},
                                                                            });
};

class UserStatements {
 public:
  virtual ~UserStatements() = default;

  platform::Status ArchiveUser(const Context& ctx, std::int32_t id) const;
  Result<ExecResult> CreateUser(const Context& ctx, const CreateUserParams& arg) const;
  Result<std::vector<GetAllUsersRow>> GetAllUsers(const Context& ctx) const;
  Result<GetUserRow> GetUser(const Context& ctx, std::int32_t id) const;
  Result<GetUserByUsernameRow> GetUserByUsername(const Context& ctx, std::string_view username) const;
  platform::Status UnarchiveUser(const Context& ctx, std::int32_t id) const;
  platform::Status UpdateUser(const Context& ctx, const UpdateUserParams& arg) const;

 protected:
  virtual DBTX& db() const = 0;
};

// The statement texts, as sent to the server.
extern const std::string_view kArchiveUser;
extern const std::string_view kCreateUser;
extern const std::string_view kGetAllUsers;
extern const std::string_view kGetUser;
extern const std::string_view kGetUserByUsername;
extern const std::string_view kUnarchiveUser;
extern const std::string_view kUpdateUser;

}  // namespace lumo::db
