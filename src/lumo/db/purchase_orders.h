// The purchase orders group: orders to principles, newest issue first, and their revisions. A revision
// names the order it revises in `parent_purchase_order_id`; GetPurchaseOrderRevisions reads one level.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "lumo/db/db.h"
#include "lumo/db/models.h"

namespace lumo::db {

// The values of a new order, and through UpdatePurchaseOrderParams also those of a changed one.
// The row's own id is absent because the insert does not name that column.
struct CreatePurchaseOrderParams {
  // The three dates are plain Timestamps with no separate null state, unlike CurrencyID below.
  Timestamp IssueDate;
  Timestamp DispatchDate;
  Timestamp DateArrived;
  std::string Title;
  std::int32_t PrincipleID = 0;
  std::string PrincipleReference;
  // The key that GetPurchaseOrderByDocumentID looks up.
  std::int32_t DocumentID = 0;
  // The one member here that can be NULL, for an order without a currency. The other ids are plain
  // integers, so leaving them unset sends 0.
  NullInt32 CurrencyID;
  std::string OrderedFrom;
  std::string Description;
  std::string DispatchBy;
  std::string DeliverTo;
  std::string ShippingInstructions;
  std::string JobsText;
  std::string FreightForwarderText;
  // Sent as 0, not NULL, when the order revises nothing. To record a revision, set it to the id of
  // the order being revised.
  std::int32_t ParentPurchaseOrderID = 0;

  // Follows the column order of kCreatePurchaseOrder and of the SET list in kUpdatePurchaseOrder.
  // Many neighbours are strings, such as dispatch_by and deliver_to, so a swapped pair would
  // compile and store each text in the other's column.
  static constexpr auto kFields = std::tuple{
      Field{"issue_date", &CreatePurchaseOrderParams::IssueDate},
      Field{"dispatch_date", &CreatePurchaseOrderParams::DispatchDate},
      Field{"date_arrived", &CreatePurchaseOrderParams::DateArrived},
      Field{"title", &CreatePurchaseOrderParams::Title},
      Field{"principle_id", &CreatePurchaseOrderParams::PrincipleID},
      Field{"principle_reference", &CreatePurchaseOrderParams::PrincipleReference},
      Field{"document_id", &CreatePurchaseOrderParams::DocumentID},
      Field{"currency_id", &CreatePurchaseOrderParams::CurrencyID},
      Field{"ordered_from", &CreatePurchaseOrderParams::OrderedFrom},
      Field{"description", &CreatePurchaseOrderParams::Description},
      Field{"dispatch_by", &CreatePurchaseOrderParams::DispatchBy},
      Field{"deliver_to", &CreatePurchaseOrderParams::DeliverTo},
      Field{"shipping_instructions", &CreatePurchaseOrderParams::ShippingInstructions},
      Field{"jobs_text", &CreatePurchaseOrderParams::JobsText},
      Field{"freight_forwarder_text", &CreatePurchaseOrderParams::FreightForwarderText},
      Field{"parent_purchase_order_id", &CreatePurchaseOrderParams::ParentPurchaseOrderID},
  };
};

// Start from the stored order and change what is needed: each inherited member is written back, so
// one left at its default clears what the row held.
struct UpdatePurchaseOrderParams : CreatePurchaseOrderParams {
  std::int32_t ID = 0;

  // Joins the sixteen inherited entries with id in seventeenth place, where the WHERE clause
  // expects it. The base's member pointers work on this type as well because it derives from it.
  static constexpr auto kFields =
      std::tuple_cat(CreatePurchaseOrderParams::kFields, std::tuple{
                                                             Field{"id", &UpdatePurchaseOrderParams::ID},
                                                         });
};

// All three members are integers of one type, so name them when filling the struct: a mix-up would
// compile.
struct GetPurchaseOrdersByPrincipleParams {
  std::int32_t PrincipleID = 0;
  // Zero returns an empty list, so there is no "no limit" default.
  std::int32_t Limit = 0;
  std::int32_t Offset = 0;

  static constexpr auto kFields = std::tuple{
      Field{"principle_id", &GetPurchaseOrdersByPrincipleParams::PrincipleID},
      Field{"limit", &GetPurchaseOrdersByPrincipleParams::Limit},
      Field{"offset", &GetPurchaseOrdersByPrincipleParams::Offset},
  };
};

// Adds nothing to Page but gives the operation its own argument type.
struct ListPurchaseOrdersParams : Page {};

struct SearchPurchaseOrdersByTitleParams {
  // The text to find in the title, without wildcards; kSearchPurchaseOrdersByTitle puts them
  // around it. NULL would match no order.
  Untyped CONCAT;
  std::int32_t Limit = 0;
  std::int32_t Offset = 0;

  // The search text comes first because its placeholder is in the WHERE clause, ahead of LIMIT and
  // OFFSET.
  static constexpr auto kFields = std::tuple{
      Field{"CONCAT", &SearchPurchaseOrdersByTitleParams::CONCAT},
      Field{"limit", &SearchPurchaseOrdersByTitleParams::Limit},
      Field{"offset", &SearchPurchaseOrdersByTitleParams::Offset},
  };
};

class PurchaseOrderStatements {
 public:
  virtual ~PurchaseOrderStatements() = default;

  // The only operation of the group that returns an ExecResult.
  Result<ExecResult> CreatePurchaseOrder(const Context& ctx, const CreatePurchaseOrderParams& arg) const;
  platform::Status DeletePurchaseOrder(const Context& ctx, std::int32_t id) const;
  Result<PurchaseOrder> GetPurchaseOrder(const Context& ctx, std::int32_t id) const;
  Result<PurchaseOrder> GetPurchaseOrderByDocumentID(const Context& ctx, std::int32_t documentID) const;
  // Unlike the other lists it takes no limit or offset.
  Result<std::vector<PurchaseOrder>> GetPurchaseOrderRevisions(const Context& ctx,
                                                               std::int32_t parentPurchaseOrderID) const;
  Result<std::vector<PurchaseOrder>> GetPurchaseOrdersByPrinciple(const Context& ctx,
                                                                  const GetPurchaseOrdersByPrincipleParams& arg) const;
  Result<std::vector<PurchaseOrder>> ListPurchaseOrders(const Context& ctx, const ListPurchaseOrdersParams& arg) const;
  Result<std::vector<PurchaseOrder>> SearchPurchaseOrdersByTitle(const Context& ctx,
                                                                 const SearchPurchaseOrdersByTitleParams& arg) const;
  platform::Status UpdatePurchaseOrder(const Context& ctx, const UpdatePurchaseOrderParams& arg) const;

 protected:
  // Called anew by each operation, so the executor is the one the derived object holds at that
  // moment.
  virtual DBTX& db() const = 0;
};

// The statement texts, as sent to the server.
extern const std::string_view kCreatePurchaseOrder;
extern const std::string_view kDeletePurchaseOrder;
extern const std::string_view kGetPurchaseOrder;
extern const std::string_view kGetPurchaseOrderByDocumentID;
extern const std::string_view kGetPurchaseOrderRevisions;
extern const std::string_view kGetPurchaseOrdersByPrinciple;
extern const std::string_view kListPurchaseOrders;
extern const std::string_view kSearchPurchaseOrdersByTitle;
extern const std::string_view kUpdatePurchaseOrder;

}  // namespace lumo::db
