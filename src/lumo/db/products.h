// The products group: the catalogue, listed and searched by title.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "lumo/db/db.h"
#include "lumo/db/models.h"

namespace lumo::db {

// The members from ModelNumber to Notes can be NULL; the others always carry a value, so an unset
// Stock is stored as false.
struct CreateProductParams {
  std::int32_t PrincipleID = 0;
  std::int32_t ProductCategoryID = 0;
  std::string Title;
  std::string Description;
  NullString ModelNumber;
  NullString ModelNumberFormat;
  NullString Notes;
  bool Stock = false;
  std::string ItemCode;
  std::string ItemDescription;

  // Same order as the column list of kCreateProduct. Reordering entries here without the SQL would
  // put values in the wrong columns.
  static constexpr auto kFields = std::tuple{
      Field{"principle_id", &CreateProductParams::PrincipleID},
      Field{"product_category_id", &CreateProductParams::ProductCategoryID},
      Field{"title", &CreateProductParams::Title},
      Field{"description", &CreateProductParams::Description},
      Field{"model_number", &CreateProductParams::ModelNumber},
      Field{"model_number_format", &CreateProductParams::ModelNumberFormat},
      Field{"notes", &CreateProductParams::Notes},
      Field{"stock", &CreateProductParams::Stock},
      Field{"item_code", &CreateProductParams::ItemCode},
      Field{"item_description", &CreateProductParams::ItemDescription},
  };
};

// An update rewrites all ten columns, so fill every inherited member, usually from a product just
// read. A member left at its default overwrites the stored value.
struct UpdateProductParams : CreateProductParams {
  std::int32_t ID = 0;

  // id is appended last because WHERE id = ? follows the SET list in kUpdateProduct.
  static constexpr auto kFields =
      std::tuple_cat(CreateProductParams::kFields, std::tuple{
                                                       Field{"id", &UpdateProductParams::ID},
                                                   });
};

struct GetProductsByCategoryParams {
  std::int32_t ProductCategoryID = 0;
  // A Limit left at 0 asks for no rows, so callers have to set it. With Limit 20 and Offset 40 the
  // result is the 41st to 60th product of the category by title.
  std::int32_t Limit = 0;
  std::int32_t Offset = 0;

  // Limit and offset have the same type, so the compiler would not notice if they were swapped.
  static constexpr auto kFields = std::tuple{
      Field{"product_category_id", &GetProductsByCategoryParams::ProductCategoryID},
      Field{"limit", &GetProductsByCategoryParams::Limit},
      Field{"offset", &GetProductsByCategoryParams::Offset},
  };
};

// Page supplies the two values for LIMIT and OFFSET in kListProducts, limit first.
struct ListProductsParams : Page {};

struct SearchProductsByTitleParams {
  // The bare search word, named after the SQL function that wraps it. Callers add no % signs of
  // their own; a NULL here makes the pattern NULL, which matches nothing.
  Untyped CONCAT;
  std::int32_t Limit = 0;
  std::int32_t Offset = 0;

  static constexpr auto kFields = std::tuple{
      Field{"CONCAT", &SearchProductsByTitleParams::CONCAT},
      Field{"limit", &SearchProductsByTitleParams::Limit},
      Field{"offset", &SearchProductsByTitleParams::Offset},
  };
};

class ProductStatements {
 public:
  virtual ~ProductStatements() = default;

  Result<ExecResult> CreateProduct(const Context& ctx, const CreateProductParams& arg) const;
  platform::Status DeleteProduct(const Context& ctx, std::int32_t id) const;
  Result<Product> GetProduct(const Context& ctx, std::int32_t id) const;
  // The view is only borrowed, so its text has to stay alive during the call.
  Result<Product> GetProductByItemCode(const Context& ctx, std::string_view itemCode) const;
  Result<std::vector<Product>> GetProductsByCategory(const Context& ctx, const GetProductsByCategoryParams& arg) const;
  Result<std::vector<Product>> ListProducts(const Context& ctx, const ListProductsParams& arg) const;
  Result<std::vector<Product>> SearchProductsByTitle(const Context& ctx, const SearchProductsByTitleParams& arg) const;
  platform::Status UpdateProduct(const Context& ctx, const UpdateProductParams& arg) const;

 protected:
  // Left pure so that the derived class decides whether statements run on the pool or inside a
  // transaction.
  virtual DBTX& db() const = 0;
};

// The statement texts, as sent to the server.
extern const std::string_view kCreateProduct;
extern const std::string_view kDeleteProduct;
extern const std::string_view kGetProduct;
extern const std::string_view kGetProductByItemCode;
extern const std::string_view kGetProductsByCategory;
extern const std::string_view kListProducts;
extern const std::string_view kSearchProductsByTitle;
extern const std::string_view kUpdateProduct;

}  // namespace lumo::db
