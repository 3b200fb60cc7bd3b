/*
 * Stores customers and finds them by id, by abn or by a piece of either name. The four SELECT
 * texts repeat one column list because they all fill the same Customer record by position: a
 * column added to one has to go into the other three and into Customer::kFields at the same place.
 * Writes work the other way round, with a parameter record filling the placeholders in field
 * order.
 */
#include "lumo/db/customers.h"

namespace lumo::db {

// Ten columns but nine placeholders: NOW() supplies created, the fourth column, on the server. The
// fourth bound value is therefore notes, which goes to the question mark after NOW().
const std::string_view kCreateCustomer =
    "-- name: CreateCustomer :execresult\n"
    "INSERT INTO customers (\n"
    "    name, trading_name, abn, created, notes, discount_pricing_policies, payment_terms, customer_category_id,\n"
    "    url, country_id\n"
    ") VALUES (\n"
    "    ?, ?, ?, NOW(), ?, ?, ?, ?, ?, ?\n"
    ")\n";

const std::string_view kDeleteCustomer =
    "-- name: DeleteCustomer :exec\n"
    "DELETE FROM customers\n"
    "WHERE id = ?\n";

const std::string_view kGetCustomer =
    "-- name: GetCustomer :one\n"
    "SELECT id, name, trading_name, abn, created, notes, discount_pricing_policies, payment_terms,\n"
    "       customer_category_id, url, country_id\n"
    "FROM customers\n"
    "WHERE id = ?\n";

// In SQL, abn = NULL is never true, so a null argument gives ErrNoRows even when customers without
// an abn exist. LIMIT 1 returns a single row if several share the abn.
const std::string_view kGetCustomerByABN =
    "-- name: GetCustomerByABN :one\n"
    "SELECT id, name, trading_name, abn, created, notes, discount_pricing_policies, payment_terms,\n"
    "       customer_category_id, url, country_id\n"
    "FROM customers\n"
    "WHERE abn = ?\n"
    "LIMIT 1\n";

const std::string_view kListCustomers =
    "-- name: ListCustomers :many\n"
    "SELECT id, name, trading_name, abn, created, notes, discount_pricing_policies, payment_terms,\n"
    "       customer_category_id, url, country_id\n"
    "FROM customers\n"
    "ORDER BY name\n"
    "LIMIT ? OFFSET ?\n";

// Four values are bound: one term for each name column, then limit and offset. A customer whose
// two names both match still appears once, since OR tests a single row.
const std::string_view kSearchCustomersByName =
    "-- name: SearchCustomersByName :many\n"
    "SELECT id, name, trading_name, abn, created, notes, discount_pricing_policies, payment_terms,\n"
    "       customer_category_id, url, country_id\n"
    "FROM customers\n"
    "WHERE name LIKE CONCAT('%', ?, '%')\n"
    "   OR trading_name LIKE CONCAT('%', ?, '%')\n"
    "ORDER BY name\n"
    "LIMIT ? OFFSET ?\n";

// Nine values for SET come first and the id is the tenth.
const std::string_view kUpdateCustomer =
    "-- name: UpdateCustomer :exec\n"
    "UPDATE customers\n"
    "SET name = ?, trading_name = ?, abn = ?, notes = ?, discount_pricing_policies = ?, payment_terms = ?,\n"
    "    customer_category_id = ?, url = ?, country_id = ?\n"
    "WHERE id = ?\n";

Result<ExecResult> CustomerStatements::CreateCustomer(const Context& ctx, const CreateCustomerParams& arg) const {
  return ExecWithResult(db(), ctx, kCreateCustomer, arg);
}

platform::Status CustomerStatements::DeleteCustomer(const Context& ctx, std::int32_t id) const {
  return Exec(db(), ctx, kDeleteCustomer, id);
}

Result<Customer> CustomerStatements::GetCustomer(const Context& ctx, std::int32_t id) const {
  return QueryOne<Customer>(db(), ctx, kGetCustomer, id);
}

Result<Customer> CustomerStatements::GetCustomerByABN(const Context& ctx, const NullString& abn) const {
  return QueryOne<Customer>(db(), ctx, kGetCustomerByABN, abn);
}

Result<std::vector<Customer>> CustomerStatements::ListCustomers(const Context& ctx,
                                                                const ListCustomersParams& arg) const {
  return QueryMany<Customer>(db(), ctx, kListCustomers, arg);
}

Result<std::vector<Customer>> CustomerStatements::SearchCustomersByName(const Context& ctx,
                                                                        const SearchCustomersByNameParams& arg) const {
  return QueryMany<Customer>(db(), ctx, kSearchCustomersByName, arg);
}

platform::Status CustomerStatements::UpdateCustomer(const Context& ctx, const UpdateCustomerParams& arg) const {
  return Exec(db(), ctx, kUpdateCustomer, arg);
}

}  // namespace lumo::db
