// Queries: one operation per named statement of the sales schema, over one executor.
//
//   auto queries = lumo::db::New(pool);           // start-up: one over the pool, shared by every thread
//   auto customer = queries.GetCustomer(ctx, 7);
//   auto tx = pool->Begin(ctx);
//   auto in_tx = queries.WithTx(**tx);            // the same operations inside the transaction
#pragma once

#include <memory>

#include "lumo/db/db.h"
#include "lumo/db/quotes.h"

namespace lumo::db {

class Queries final : public QuoteStatements {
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

// New gives Queries over `db`.
inline Queries New(std::shared_ptr<DBTX> db) { return Queries(std::move(db)); }

}  // namespace lumo::db
