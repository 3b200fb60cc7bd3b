// The states group: the reference list of states with their two short forms.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "lumo/db/db.h"
#include "lumo/db/models.h"

namespace lumo::db {

// kFields names the members in the order of the columns in kCreateState, whose placeholders are
// positional. A column added or moved in one has to be added or moved in the other.
struct CreateStateParams {
  std::string Name;
  // The two short forms can be NULL in the table; Name has no way to say NULL.
  NullString Shortform;
  NullString Enqform;

  static constexpr auto kFields = std::tuple{
      Field{"name", &CreateStateParams::Name},
      Field{"shortform", &CreateStateParams::Shortform},
      Field{"enqform", &CreateStateParams::Enqform},
  };
};

struct UpdateStateParams : CreateStateParams {
  std::int32_t ID = 0;

  // The id goes last because kUpdateState has its WHERE after the SET list: name, shortform and
  // enqform fill the first three placeholders and id the fourth.
  static constexpr auto kFields = std::tuple_cat(CreateStateParams::kFields, std::tuple{
                                                                                 Field{"id", &UpdateStateParams::ID},
                                                                             });
};

struct ListStatesParams : Page {};

// Keeps no connection or other state of its own, so a derived class only has to supply db().
class StateStatements {
 public:
  virtual ~StateStatements() = default;

  Result<ExecResult> CreateState(const Context& ctx, const CreateStateParams& arg) const;
  platform::Status DeleteState(const Context& ctx, std::int32_t id) const;
  Result<State> GetState(const Context& ctx, std::int32_t id) const;
  Result<std::vector<State>> ListStates(const Context& ctx, const ListStatesParams& arg) const;
  platform::Status UpdateState(const Context& ctx, const UpdateStateParams& arg) const;

 protected:
  // Asked again by every statement method, so the derived class decides where each call runs.
  virtual DBTX& db() const = 0;
};

// The statement texts, as sent to the server.
extern const std::string_view kCreateState;
extern const std::string_view kDeleteState;
extern const std::string_view kGetState;
extern const std::string_view kListStates;
extern const std::string_view kUpdateState;

}  // namespace lumo::db
