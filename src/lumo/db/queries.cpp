/*
 * Turns each name in the build's statement list into its k constant.
 */
#include "lumo/db/queries.h"

namespace lumo::db {

std::vector<std::string_view> AllStatements() {
  return {
#define LUMO_STATEMENT(name) k##name,
#include "lumo/db/statement_list.inc"
#undef LUMO_STATEMENT
  };
}

}  // namespace lumo::db
