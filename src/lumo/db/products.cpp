/*
 * Holds the SQL for the product catalogue and the thin methods that run it. Each method hands its
 * statement text, its arguments and the executor from db() to a helper: ExecWithResult for the
 * insert, Exec for update and delete, QueryOne for a single row, QueryMany for lists. Placeholders
 * are positional, so the order of kFields in each params struct has to match the order of the
 * question marks here. The methods keep no state between calls.
 */
#include "lumo/db/products.h"

namespace lumo::db {

// The newline after the name line is essential: an SQL comment runs to the end of its line, so
// without it the statement itself would be commented out. The constant is visible to other files
// only because products.h declares it extern; a plain namespace-scope const is local to its file.
const std::string_view kCreateProduct =
    "-- name: CreateProduct :execresult\n"
    "INSERT INTO products (\n"
    "    principle_id, product_category_id, title, description, model_number, model_number_format, notes, stock,\n"
    "    item_code, item_description\n"
    ") VALUES (\n"
    "    ?, ?, ?, ?, ?, ?, ?, ?, ?, ?\n"
    ")\n";

const std::string_view kDeleteProduct =
    "-- name: DeleteProduct :exec\n"
    "DELETE FROM products\n"
    "WHERE id = ?\n";

// Every SELECT in this group names the same eleven columns in the same order, because they all
// fill a Product. A new column has to go into each of them.
const std::string_view kGetProduct =
    "-- name: GetProduct :one\n"
    "SELECT id, principle_id, product_category_id, title, description, model_number, model_number_format, notes,\n"
    "       stock, item_code, item_description\n"
    "FROM products\n"
    "WHERE id = ?\n";

// LIMIT 1 keeps the answer to a single row even if several products share the code.
const std::string_view kGetProductByItemCode =
    "-- name: GetProductByItemCode :one\n"
    "SELECT id, principle_id, product_category_id, title, description, model_number, model_number_format, notes,\n"
    "       stock, item_code, item_description\n"
    "FROM products\n"
    "WHERE item_code = ?\n"
    "LIMIT 1\n";

const std::string_view kGetProductsByCategory =
    "-- name: GetProductsByCategory :many\n"
    "SELECT id, principle_id, product_category_id, title, description, model_number, model_number_format, notes,\n"
    "       stock, item_code, item_description\n"
    "FROM products\n"
    "WHERE product_category_id = ?\n"
    "ORDER BY title\n"
    "LIMIT ? OFFSET ?\n";

const std::string_view kListProducts =
    "-- name: ListProducts :many\n"
    "SELECT id, principle_id, product_category_id, title, description, model_number, model_number_format, notes,\n"
    "       stock, item_code, item_description\n"
    "FROM products\n"
    "ORDER BY title\n"
    "LIMIT ? OFFSET ?\n";

// The search word lands between two wildcards: "pump" becomes '%pump%' and matches the word
// anywhere in the title. A % or _ inside the word also acts as a wildcard.
const std::string_view kSearchProductsByTitle =
    "-- name: SearchProductsByTitle :many\n"
    "SELECT id, principle_id, product_category_id, title, description, model_number, model_number_format, notes,\n"
    "       stock, item_code, item_description\n"
    "FROM products\n"
    "WHERE title LIKE CONCAT('%', ?, '%')\n"
    "ORDER BY title\n"
    "LIMIT ? OFFSET ?\n";

// Ten SET values come first and the id eleventh.
const std::string_view kUpdateProduct =
    "-- name: UpdateProduct :exec\n"
    "UPDATE products\n"
    "SET principle_id = ?, product_category_id = ?, title = ?, description = ?, model_number = ?,\n"
    "    model_number_format = ?, notes = ?, stock = ?, item_code = ?, item_description = ?\n"
    "WHERE id = ?\n";

Result<ExecResult> ProductStatements::CreateProduct(const Context& ctx, const CreateProductParams& arg) const {
  return ExecWithResult(db(), ctx, kCreateProduct, arg);
}

// An id with no row is not an SQL error, and the caller gets a Status without a row count.
platform::Status ProductStatements::DeleteProduct(const Context& ctx, std::int32_t id) const {
  return Exec(db(), ctx, kDeleteProduct, id);
}

Result<Product> ProductStatements::GetProduct(const Context& ctx, std::int32_t id) const {
  return QueryOne<Product>(db(), ctx, kGetProduct, id);
}

Result<Product> ProductStatements::GetProductByItemCode(const Context& ctx, std::string_view itemCode) const {
  return QueryOne<Product>(db(), ctx, kGetProductByItemCode, itemCode);
}

Result<std::vector<Product>> ProductStatements::GetProductsByCategory(const Context& ctx,
                                                                      const GetProductsByCategoryParams& arg) const {
  return QueryMany<Product>(db(), ctx, kGetProductsByCategory, arg);
}

Result<std::vector<Product>> ProductStatements::ListProducts(const Context& ctx, const ListProductsParams& arg) const {
  return QueryMany<Product>(db(), ctx, kListProducts, arg);
}

Result<std::vector<Product>> ProductStatements::SearchProductsByTitle(const Context& ctx,
                                                                      const SearchProductsByTitleParams& arg) const {
  return QueryMany<Product>(db(), ctx, kSearchProductsByTitle, arg);
}

platform::Status ProductStatements::UpdateProduct(const Context& ctx, const UpdateProductParams& arg) const {
  return Exec(db(), ctx, kUpdateProduct, arg);
}

}  // namespace lumo::db
