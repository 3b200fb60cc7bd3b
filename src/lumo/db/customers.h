// The customers group: the businesses that buy, listed and searched by name. `created` is the database's
// own time of the insert and never changes.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "lumo/db/db.h"
#include "lumo/db/models.h"

namespace lumo::db {

// CreateCustomerParams are every column but `id` and `created`, which the database sets.
struct CreateCustomerParams {
  std::string Name;
  std::string TradingName;
  // Null and empty text differ here: GetCustomerByABN can match an empty abn but never a null one.
  NullString Abn;
  std::string Notes;
  std::string DiscountPricingPolicies;
  std::string PaymentTerms;
  // Has no null form: if left at zero, zero is what the insert sends.
  std::int32_t CustomerCategoryID = 0;
  std::string Url;
  std::int32_t CountryID = 0;

  // The order serves two statements, the nine placeholders of CreateCustomer and the SET list of
  // UpdateCustomer. Moving a field here means changing both texts.
  static constexpr auto kFields = std::tuple{
      Field{"name", &CreateCustomerParams::Name},
      Field{"trading_name", &CreateCustomerParams::TradingName},
      Field{"abn", &CreateCustomerParams::Abn},
      Field{"notes", &CreateCustomerParams::Notes},
      Field{"discount_pricing_policies", &CreateCustomerParams::DiscountPricingPolicies},
      Field{"payment_terms", &CreateCustomerParams::PaymentTerms},
      Field{"customer_category_id", &CreateCustomerParams::CustomerCategoryID},
      Field{"url", &CreateCustomerParams::Url},
      Field{"country_id", &CreateCustomerParams::CountryID},
  };
};

// An update writes the whole customer, so a field left at its default overwrites the stored value.
// To change one column, start from the values now in the row.
struct UpdateCustomerParams : CreateCustomerParams {
  std::int32_t ID = 0;

  // Hides the inherited kFields and appends id for the WHERE placeholder, which makes ten values.
  // Without this declaration the inherited nine would bind and the id would never be sent.
  static constexpr auto kFields =
      std::tuple_cat(CreateCustomerParams::kFields, std::tuple{
                                                        Field{"id", &UpdateCustomerParams::ID},
                                                    });
};

struct ListCustomersParams : Page {};

// SearchCustomersByNameParams are the terms for `name` and for `trading_name`; a customer matches either.
struct SearchCustomersByNameParams {
  // Both terms go without percent signs, which the statement adds. Give the same value twice to
  // look for one text in both names.
  Untyped CONCAT;
  Untyped CONCAT_2;
  // LIMIT 0 is valid SQL, so a limit left at zero gives an empty list and no error.
  std::int32_t Limit = 0;
  std::int32_t Offset = 0;

  // Position decides which placeholder a value fills; the key strings play no part in binding.
  static constexpr auto kFields = std::tuple{
      Field{"CONCAT", &SearchCustomersByNameParams::CONCAT},
      Field{"CONCAT_2", &SearchCustomersByNameParams::CONCAT_2},
      Field{"limit", &SearchCustomersByNameParams::Limit},
      Field{"offset", &SearchCustomersByNameParams::Offset},
  };
};

class CustomerStatements {
 public:
  virtual ~CustomerStatements() = default;

  Result<ExecResult> CreateCustomer(const Context& ctx, const CreateCustomerParams& arg) const;
  platform::Status DeleteCustomer(const Context& ctx, std::int32_t id) const;
  Result<Customer> GetCustomer(const Context& ctx, std::int32_t id) const;
  Result<Customer> GetCustomerByABN(const Context& ctx, const NullString& abn) const;
  Result<std::vector<Customer>> ListCustomers(const Context& ctx, const ListCustomersParams& arg) const;
  Result<std::vector<Customer>> SearchCustomersByName(const Context& ctx, const SearchCustomersByNameParams& arg) const;
  // Success does not show that the id exists: an update that matches no row gives no error.
  platform::Status UpdateCustomer(const Context& ctx, const UpdateCustomerParams& arg) const;

 protected:
  virtual DBTX& db() const = 0;
};

// The statement texts, as sent to the server.
extern const std::string_view kCreateCustomer;
extern const std::string_view kDeleteCustomer;
extern const std::string_view kGetCustomer;
extern const std::string_view kGetCustomerByABN;
extern const std::string_view kListCustomers;
extern const std::string_view kSearchCustomersByName;
extern const std::string_view kUpdateCustomer;

}  // namespace lumo::db
