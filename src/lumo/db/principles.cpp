/*
 * Creates, reads, lists and updates rows of principles, and lists the products that belong to one.
 * Each method hands its SQL text, the connection from db() and the arguments to a shared helper,
 * which binds by position and returns a status, an exec result or typed records.
 */
#include "lumo/db/principles.h"

namespace lumo::db {

const std::string_view kCreatePrinciple =
    "-- name: CreatePrinciple :execresult\n"
    "INSERT INTO principles (name, short_name, code)\n"
    "VALUES (?, ?, ?)\n";

// The four columns stand in the order of Principle::kFields; keep both in step.
const std::string_view kGetPrinciple =
    "-- name: GetPrinciple :one\n"
    "SELECT id, name, short_name, code\n"
    "FROM principles\n"
    "WHERE id = ?\n";

// Sorted by name before the cut, so a page is a slice of the alphabetical list: LIMIT 10 OFFSET 10
// gives the 11th to 20th names.
const std::string_view kListPrinciples =
    "-- name: ListPrinciples :many\n"
    "SELECT id, name, short_name, code\n"
    "FROM principles\n"
    "ORDER BY name\n"
    "LIMIT ? OFFSET ?\n";

// Writes all three columns, then matches the id, bound fourth. Enquiries store a principle_code of
// their own, which this statement does not touch when code changes.
const std::string_view kUpdatePrinciple =
    "-- name: UpdatePrinciple :exec\n"
    "UPDATE principles\n"
    "SET name = ?, short_name = ?, code = ?\n"
    "WHERE id = ?\n";

// Reads products, not principles, so an unknown principle and one without products both give zero
// rows. There is no LIMIT; the whole range comes back at once.
const std::string_view kGetPrincipleProducts =
    "-- name: GetPrincipleProducts :many\n"
    "SELECT id, principle_id, product_category_id, title, description, model_number, model_number_format, notes,\n"
    "       stock, item_code, item_description\n"
    "FROM products\n"
    "WHERE principle_id = ?\n"
    "ORDER BY title\n";

Result<ExecResult> PrincipleStatements::CreatePrinciple(const Context& ctx, const CreatePrincipleParams& arg) const {
  return ExecWithResult(db(), ctx, kCreatePrinciple, arg);
}

Result<Principle> PrincipleStatements::GetPrinciple(const Context& ctx, std::int32_t id) const {
  return QueryOne<Principle>(db(), ctx, kGetPrinciple, id);
}

Result<std::vector<Principle>> PrincipleStatements::ListPrinciples(const Context& ctx,
                                                                   const ListPrinciplesParams& arg) const {
  return QueryMany<Principle>(db(), ctx, kListPrinciples, arg);
}

platform::Status PrincipleStatements::UpdatePrinciple(const Context& ctx, const UpdatePrincipleParams& arg) const {
  return Exec(db(), ctx, kUpdatePrinciple, arg);
}

Result<std::vector<Product>> PrincipleStatements::GetPrincipleProducts(const Context& ctx,
                                                                       std::int32_t principleID) const {
  return QueryMany<Product>(db(), ctx, kGetPrincipleProducts, principleID);
}

}  // namespace lumo::db
