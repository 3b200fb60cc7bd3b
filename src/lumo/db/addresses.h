// The addresses group: each customer's addresses, by name, with the names of their state and country.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "lumo/db/db.h"
#include "lumo/db/models.h"

namespace lumo::db {

// GetCustomerAddressesRow is an address with the names of its state and country (NULL when missing).
struct GetCustomerAddressesRow : Address {
  NullString StateName;
  NullString StateShortform;
  NullString CountryName;

  // Address's own fields come first and the joined names after them, as in the SELECT of
  // kGetCustomerAddresses. This kFields hides the one inherited from Address, so the base tuple
  // has to be joined in by hand.
  static constexpr auto kFields =
      std::tuple_cat(Address::kFields, std::tuple{
                                           Field{"state_name", &GetCustomerAddressesRow::StateName},
                                           Field{"state_shortform", &GetCustomerAddressesRow::StateShortform},
                                           Field{"country_name", &GetCustomerAddressesRow::CountryName},
                                       });
};

struct CreateAddressParams {
  std::string Name;
  std::string Address;
  std::string City;
  // The ids are plain integers, not nullable ones: a field left unset holds 0, not NULL.
  std::int32_t StateID = 0;
  std::int32_t CountryID = 0;
  std::int32_t CustomerID = 0;
  std::string Type;
  std::string Postcode;

  // Same order as the columns and ? marks of kCreateAddress. A new column needs its place in both,
  // and in kUpdateAddress, which reuses this tuple.
  static constexpr auto kFields = std::tuple{
      Field{"name", &CreateAddressParams::Name},
      Field{"address", &CreateAddressParams::Address},
      Field{"city", &CreateAddressParams::City},
      Field{"state_id", &CreateAddressParams::StateID},
      Field{"country_id", &CreateAddressParams::CountryID},
      Field{"customer_id", &CreateAddressParams::CustomerID},
      Field{"type", &CreateAddressParams::Type},
      Field{"postcode", &CreateAddressParams::Postcode},
  };
};

// UpdateAddressParams sets `customer_id` too, so an address can move to another customer.
struct UpdateAddressParams : CreateAddressParams {
  std::int32_t ID = 0;

  // The id goes last because its mark stands in the WHERE clause, after the eight of SET: name is
  // the first value, postcode the eighth, id the ninth.
  static constexpr auto kFields =
      std::tuple_cat(CreateAddressParams::kFields, std::tuple{
                                                       Field{"id", &UpdateAddressParams::ID},
                                                   });
};

// Adds nothing to Page, whose fields serve the marks of LIMIT and OFFSET.
struct ListAddressesParams : Page {};

// Abstract group of statements that holds no connection itself; a derived class supplies one
// through db().
class AddressStatements {
 public:
  virtual ~AddressStatements() = default;

  Result<ExecResult> CreateAddress(const Context& ctx, const CreateAddressParams& arg) const;
  platform::Status DeleteAddress(const Context& ctx, std::int32_t id) const;
  Result<Address> GetAddress(const Context& ctx, std::int32_t id) const;
  Result<std::vector<GetCustomerAddressesRow>> GetCustomerAddresses(const Context& ctx, std::int32_t customerID) const;
  Result<std::vector<Address>> ListAddresses(const Context& ctx, const ListAddressesParams& arg) const;
  Result<std::vector<Address>> ListAddressesByCustomer(const Context& ctx, std::int32_t customerID) const;
  platform::Status UpdateAddress(const Context& ctx, const UpdateAddressParams& arg) const;

 protected:
  // Asked anew on every statement call, so the override decides which connection each one runs on.
  // It returns a reference, so the object must outlive the call. A class deriving from several
  // groups with this same signature can serve them all with one override.
  virtual DBTX& db() const = 0;
};

// The statement texts, as sent to the server.
extern const std::string_view kCreateAddress;
extern const std::string_view kDeleteAddress;
extern const std::string_view kGetAddress;
extern const std::string_view kGetCustomerAddresses;
extern const std::string_view kListAddresses;
extern const std::string_view kListAddressesByCustomer;
extern const std::string_view kUpdateAddress;

}  // namespace lumo::db
