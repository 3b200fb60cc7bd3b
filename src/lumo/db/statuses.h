// The statuses group: the named, coloured stages of an enquiry. Enquiries refer to a status by id only;
// deleting a status leaves them in place.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "lumo/db/db.h"
#include "lumo/db/models.h"

namespace lumo::db {

struct CreateStatusParams {
  std::string Name;
  NullString Color;

  static constexpr auto kFields = std::tuple{
      Field{"name", &CreateStatusParams::Name},
      Field{"color", &CreateStatusParams::Color},
  };
};

struct UpdateStatusParams : CreateStatusParams {
  std::int32_t ID = 0;

  static constexpr auto kFields = std::tuple_cat(CreateStatusParams::kFields, std::tuple{
                                                                                  Field{"id", &UpdateStatusParams::ID},
                                                                              });
};

struct ListStatusesParams : Page {};

class StatusStatements {
 public:
  virtual ~StatusStatements() = default;

  Result<ExecResult> CreateStatus(const Context& ctx, const CreateStatusParams& arg) const;
  platform::Status DeleteStatus(const Context& ctx, std::int32_t id) const;
  Result<Status> GetStatus(const Context& ctx, std::int32_t id) const;
  Result<std::vector<Status>> ListStatuses(const Context& ctx, const ListStatusesParams& arg) const;
  platform::Status UpdateStatus(const Context& ctx, const UpdateStatusParams& arg) const;

 protected:
  virtual DBTX& db() const = 0;
};

// The statement texts, as sent to the server.
extern const std::string_view kCreateStatus;
extern const std::string_view kDeleteStatus;
extern const std::string_view kGetStatus;
extern const std::string_view kListStatuses;
extern const std::string_view kUpdateStatus;

}  // namespace lumo::db
