// Queries: one operation per named statement of the sales schema, over one executor.
//
//   auto queries = lumo::db::New(pool);           // start-up: one over the pool, shared by every thread
//   auto customer = queries.GetCustomer(ctx, 7);
//   auto tx = pool->Begin(ctx);
//   auto in_tx = queries.WithTx(**tx);            // the same operations inside the transaction
#pragma once

#include <memory>
#include <string_view>
#include <vector>

#include "lumo/db/addresses.h"
#include "lumo/db/attachments.h"
#include "lumo/db/boxes.h"
#include "lumo/db/countries.h"
#include "lumo/db/customers.h"
#include "lumo/db/db.h"
#include "lumo/db/documents.h"
#include "lumo/db/enquiries.h"
#include "lumo/db/line_items.h"
#include "lumo/db/principles.h"
#include "lumo/db/products.h"
#include "lumo/db/purchase_orders.h"
#include "lumo/db/quotes.h"
#include "lumo/db/states.h"
#include "lumo/db/statuses.h"
#include "lumo/db/users.h"

namespace lumo::db {

class Queries final : public QuoteStatements,
                      public DocumentStatements,
                      public UserStatements,
                      public EnquiryStatements,
                      public StatusStatements,
                      public CustomerStatements,
                      public AddressStatements,
                      public CountryStatements,
                      public StateStatements,
                      public PrincipleStatements,
                      public ProductStatements,
                      public LineItemStatements,
                      public PurchaseOrderStatements,
                      public BoxStatements,
                      public AttachmentStatements {
 public:
  explicit Queries(std::shared_ptr<DBTX> db) : db_(std::move(db)) {}

  // WithTx gives Queries that run inside the open transaction `tx`; this object stays bound to its own
  // executor. The caller keeps `tx` alive, and commits or rolls it back.
  Queries WithTx(DBTX& tx) const { return Queries(std::shared_ptr<DBTX>(std::shared_ptr<DBTX>(), &tx)); }

 protected:
  DBTX& db() const override { return *db_; }

 private:
  std::shared_ptr<DBTX> db_;
};

// AllStatements lists the text of every statement of the layer, by name. Each text opens with its
// "-- name: <Name> :<kind>" line, from which the build lists the statements (statement_list.cmake), so no
// statement can be left out of the list or of the checks that walk it.
std::vector<std::string_view> AllStatements();

// New gives Queries over `db`.
inline Queries New(std::shared_ptr<DBTX> db) { return Queries(std::move(db)); }

}  // namespace lumo::db
