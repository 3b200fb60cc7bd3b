// Named locks of the database server: advisory locks that every process sharing the server can take by
// name, used to keep replicas of the service from doing the same piece of work at once.
//
// A named lock belongs to the connection that took it and ends with that connection, so these statements
// run on one held connection (platform::mysql::Session), never on the pool:
//
//   auto session = pool->Hold(ctx);
//   lumo::db::LockStatements locks(**session);
//   auto got = locks.GetLock(ctx, {.Name = "lumo.reminder.sales.7.1", .Timeout = 5});
//   if (got && got->Valid && got->Int32 == 1) { ...; (void)locks.ReleaseLock(ctx, "lumo.reminder.sales.7.1"); }
//
// These are not statements of the sales schema and so not part of Queries.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <tuple>

#include "lumo/db/db.h"

namespace lumo::db {

struct GetLockParams {
  std::string Name;          // at most 64 characters, global to the server
  std::int32_t Timeout = 0;  // seconds to wait for another holder

  static constexpr auto kFields =
      std::tuple{Field{"name", &GetLockParams::Name}, Field{"timeout", &GetLockParams::Timeout}};
};

class LockStatements {
 public:
  // `conn` is the held connection the locks belong to; it outlives this object.
  explicit LockStatements(DBTX& conn) : conn_(conn) {}

  // GetLock waits up to the timeout for the lock: 1 when taken, 0 when another connection still holds
  // it, NULL when the wait ended otherwise (the statement was killed, the server ran out of memory).
  Result<NullInt32> GetLock(const Context& ctx, const GetLockParams& arg) const;
  // ReleaseLock gives the lock back: 1 when released, 0 when another connection holds it, NULL when no
  // one does.
  Result<NullInt32> ReleaseLock(const Context& ctx, const std::string& name) const;

 private:
  DBTX& conn_;
};

extern const std::string_view kGetLock;
extern const std::string_view kReleaseLock;

}  // namespace lumo::db
