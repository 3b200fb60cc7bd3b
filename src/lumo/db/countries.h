// The countries group: the reference list of countries, with a short name search for pickers.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "lumo/db/db.h"
#include "lumo/db/models.h"

namespace lumo::db {

struct UpdateCountryParams {
  std::string Name;
  std::int32_t ID = 0;

  // Binding follows the order of this tuple, not that of the members: name fills the placeholder
  // in SET and id the one in WHERE.
  static constexpr auto kFields = std::tuple{
      Field{"name", &UpdateCountryParams::Name},
      Field{"id", &UpdateCountryParams::ID},
  };
};

// Adds nothing to Page, so Page's own fields have to fill LIMIT and OFFSET, in that order.
struct ListCountriesParams : Page {};

class CountryStatements {
 public:
  virtual ~CountryStatements() = default;

  Result<ExecResult> CreateCountry(const Context& ctx, std::string_view name) const;
  platform::Status DeleteCountry(const Context& ctx, std::int32_t id) const;
  Result<Country> GetCountry(const Context& ctx, std::int32_t id) const;
  Result<std::vector<Country>> ListCountries(const Context& ctx, const ListCountriesParams& arg) const;
  // Takes the bare term: the statement adds the wildcards, and its limit is fixed, so there is no
  // paging.
  Result<std::vector<Country>> SearchCountriesByName(const Context& ctx, const Untyped& concat) const;
  platform::Status UpdateCountry(const Context& ctx, const UpdateCountryParams& arg) const;

 protected:
  // Each method asks for the executor again on every call; a deriving class has to supply it.
  virtual DBTX& db() const = 0;
};

// The statement texts, as sent to the server.
extern const std::string_view kCreateCountry;
extern const std::string_view kDeleteCountry;
extern const std::string_view kGetCountry;
extern const std::string_view kListCountries;
extern const std::string_view kSearchCountriesByName;
extern const std::string_view kUpdateCountry;

}  // namespace lumo::db
