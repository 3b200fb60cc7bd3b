// The principles group: the manufacturers whose products are sold, and each principle's products.
// Principles are never deleted.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "lumo/db/db.h"
#include "lumo/db/models.h"

namespace lumo::db {

// ShortName can be NULL, while Name and Code have no null state, so leaving them unset stores an
// empty name and code 0.
struct CreatePrincipleParams {
  std::string Name;
  NullString ShortName;
  std::int32_t Code = 0;

  static constexpr auto kFields = std::tuple{
      Field{"name", &CreatePrincipleParams::Name},
      Field{"short_name", &CreatePrincipleParams::ShortName},
      Field{"code", &CreatePrincipleParams::Code},
  };
};

// Adds the key of the row to change to the values an insert takes.
struct UpdatePrincipleParams : CreatePrincipleParams {
  std::int32_t ID = 0;

  // Hides the base's kFields. Without this redeclaration the inherited list would be used and id
  // left out. The joined order is name, short_name, code, id.
  static constexpr auto kFields =
      std::tuple_cat(CreatePrincipleParams::kFields, std::tuple{
                                                         Field{"id", &UpdatePrincipleParams::ID},
                                                     });
};

struct ListPrinciplesParams : Page {};

class PrincipleStatements {
 public:
  virtual ~PrincipleStatements() = default;

  Result<ExecResult> CreatePrinciple(const Context& ctx, const CreatePrincipleParams& arg) const;
  Result<Principle> GetPrinciple(const Context& ctx, std::int32_t id) const;
  Result<std::vector<Principle>> ListPrinciples(const Context& ctx, const ListPrinciplesParams& arg) const;
  platform::Status UpdatePrinciple(const Context& ctx, const UpdatePrincipleParams& arg) const;
  // Takes only the principle's id and no Page, so the caller cannot ask for part of the list.
  Result<std::vector<Product>> GetPrincipleProducts(const Context& ctx, std::int32_t principleID) const;

 protected:
  // The one override in Queries serves this and every other group. It is const yet returns a
  // mutable DBTX, which lets the const operations run statements.
  virtual DBTX& db() const = 0;
};

// The statement texts, as sent to the server.
extern const std::string_view kCreatePrinciple;
extern const std::string_view kGetPrinciple;
extern const std::string_view kListPrinciples;
extern const std::string_view kUpdatePrinciple;
extern const std::string_view kGetPrincipleProducts;

}  // namespace lumo::db
