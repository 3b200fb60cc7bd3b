/*
 * Adds, reads, renames and removes countries, and lists them by name in pages or by a search term.
 * Each method passes a bare value or a parameter record to a db.h helper; Bind flattens either
 * into one list of values, so their order has to follow the order of the question marks.
 */
#include "lumo/db/countries.h"

namespace lumo::db {

const std::string_view kCreateCountry =
    "-- name: CreateCountry :execresult\n"
    "INSERT INTO countries (name)\n"
    "VALUES (?)\n";

const std::string_view kDeleteCountry =
    "-- name: DeleteCountry :exec\n"
    "DELETE FROM countries\n"
    "WHERE id = ?\n";

const std::string_view kGetCountry =
    "-- name: GetCountry :one\n"
    "SELECT id, name\n"
    "FROM countries\n"
    "WHERE id = ?\n";

const std::string_view kListCountries =
    "-- name: ListCountries :many\n"
    "SELECT id, name\n"
    "FROM countries\n"
    "ORDER BY name\n"
    "LIMIT ? OFFSET ?\n";

// The percent signs are joined on the server, so the term matches anywhere in the name: "an" finds
// both "France" and "Japan". An empty term matches every name, and % or _ inside the term act as
// wildcards. Ten rows at most come back, the first ones by name.
const std::string_view kSearchCountriesByName =
    "-- name: SearchCountriesByName :many\n"
    "SELECT id, name\n"
    "FROM countries\n"
    "WHERE name LIKE CONCAT('%', ?, '%')\n"
    "ORDER BY name\n"
    "LIMIT 10\n";

const std::string_view kUpdateCountry =
    "-- name: UpdateCountry :exec\n"
    "UPDATE countries\n"
    "SET name = ?\n"
    "WHERE id = ?\n";

Result<ExecResult> CountryStatements::CreateCountry(const Context& ctx, std::string_view name) const {
  return ExecWithResult(db(), ctx, kCreateCountry, name);
}

platform::Status CountryStatements::DeleteCountry(const Context& ctx, std::int32_t id) const {
  return Exec(db(), ctx, kDeleteCountry, id);
}

Result<Country> CountryStatements::GetCountry(const Context& ctx, std::int32_t id) const {
  return QueryOne<Country>(db(), ctx, kGetCountry, id);
}

Result<std::vector<Country>> CountryStatements::ListCountries(const Context& ctx,
                                                              const ListCountriesParams& arg) const {
  return QueryMany<Country>(db(), ctx, kListCountries, arg);
}

Result<std::vector<Country>> CountryStatements::SearchCountriesByName(const Context& ctx, const Untyped& concat) const {
  return QueryMany<Country>(db(), ctx, kSearchCountriesByName, concat);
}

platform::Status CountryStatements::UpdateCountry(const Context& ctx, const UpdateCountryParams& arg) const {
  return Exec(db(), ctx, kUpdateCountry, arg);
}

}  // namespace lumo::db
