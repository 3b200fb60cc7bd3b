/*
 * Holds the SQL for the addresses table and sends it: each method pairs one statement text with
 * the helper that suits its outcome, be it many rows, one row, a result or a bare status. A call
 * takes the connection from db(), hands on the context and the argument, and returns what the
 * helper returns. The ? marks are positional, so a params struct has to list its kFields in the
 * order of the marks.
 */
#include "lumo/db/addresses.h"

namespace lumo::db {

// The first line is an SQL comment that travels with the statement, so the line break ending it is
// needed: without it the whole INSERT would be commented out.
const std::string_view kCreateAddress =
    "-- name: CreateAddress :execresult\n"
    "INSERT INTO addresses (name, address, city, state_id, country_id, customer_id, type, postcode)\n"
    "VALUES (?, ?, ?, ?, ?, ?, ?, ?)\n";

const std::string_view kDeleteAddress =
    "-- name: DeleteAddress :exec\n"
    "DELETE FROM addresses\n"
    "WHERE id = ?\n";

const std::string_view kGetAddress =
    "-- name: GetAddress :one\n"
    "SELECT id, name, address, city, state_id, country_id, customer_id, type, postcode\n"
    "FROM addresses\n"
    "WHERE id = ?\n";

// LEFT JOIN keeps an address whose state or country has no matching row; an inner join would drop
// it from the customer's list. The aliases keep the three name columns apart.
const std::string_view kGetCustomerAddresses =
    "-- name: GetCustomerAddresses :many\n"
    "SELECT a.id, a.name, a.address, a.city, a.state_id, a.country_id, a.customer_id, a.type, a.postcode,\n"
    "       s.name AS state_name, s.shortform AS state_shortform,\n"
    "       c.name AS country_name\n"
    "FROM addresses a\n"
    "LEFT JOIN states s ON s.id = a.state_id\n"
    "LEFT JOIN countries c ON c.id = a.country_id\n"
    "WHERE a.customer_id = ?\n"
    "ORDER BY a.name\n";

const std::string_view kListAddresses =
    "-- name: ListAddresses :many\n"
    "SELECT id, name, address, city, state_id, country_id, customer_id, type, postcode\n"
    "FROM addresses\n"
    "ORDER BY name\n"
    "LIMIT ? OFFSET ?\n";

const std::string_view kListAddressesByCustomer =
    "-- name: ListAddressesByCustomer :many\n"
    "SELECT id, name, address, city, state_id, country_id, customer_id, type, postcode\n"
    "FROM addresses\n"
    "WHERE customer_id = ?\n"
    "ORDER BY name\n";

// Eight marks in SET, then the id as the ninth.
const std::string_view kUpdateAddress =
    "-- name: UpdateAddress :exec\n"
    "UPDATE addresses\n"
    "SET name = ?, address = ?, city = ?, state_id = ?, country_id = ?, customer_id = ?, type = ?, postcode = ?\n"
    "WHERE id = ?\n";

Result<ExecResult> AddressStatements::CreateAddress(const Context& ctx, const CreateAddressParams& arg) const {
  return ExecWithResult(db(), ctx, kCreateAddress, arg);
}

platform::Status AddressStatements::DeleteAddress(const Context& ctx, std::int32_t id) const {
  return Exec(db(), ctx, kDeleteAddress, id);
}

Result<Address> AddressStatements::GetAddress(const Context& ctx, std::int32_t id) const {
  return QueryOne<Address>(db(), ctx, kGetAddress, id);
}

Result<std::vector<GetCustomerAddressesRow>> AddressStatements::GetCustomerAddresses(const Context& ctx,
                                                                                     std::int32_t customerID) const {
  return QueryMany<GetCustomerAddressesRow>(db(), ctx, kGetCustomerAddresses, customerID);
}

Result<std::vector<Address>> AddressStatements::ListAddresses(const Context& ctx,
                                                              const ListAddressesParams& arg) const {
  return QueryMany<Address>(db(), ctx, kListAddresses, arg);
}

Result<std::vector<Address>> AddressStatements::ListAddressesByCustomer(const Context& ctx,
                                                                        std::int32_t customerID) const {
  return QueryMany<Address>(db(), ctx, kListAddressesByCustomer, customerID);
}

// Overwrites all eight columns, so a caller changing one field must fill in the others with their
// current values, for instance from GetAddress.
platform::Status AddressStatements::UpdateAddress(const Context& ctx, const UpdateAddressParams& arg) const {
  return Exec(db(), ctx, kUpdateAddress, arg);
}

}  // namespace lumo::db
