#include "lumo/quotes/reminder_guard.h"

#include <fmt/format.h>

#include <functional>

#include "lumo/db/locks.h"
#include "lumo/db/queries.h"

namespace lumo::quotes {

const platform::Error kErrLetterBusy = platform::Error::Sentinel("another run is still sending this letter");

namespace {

using platform::Context;
using platform::Fail;

class DatabaseHold final : public ReminderGuard::Hold {
 public:
  DatabaseHold(std::unique_ptr<platform::mysql::Session> session, std::string name, std::chrono::seconds db_call)
      : session_(std::move(session)),
        queries_(db::New(std::shared_ptr<db::DBTX>(std::shared_ptr<db::DBTX>(), session_.get()))),
        name_(std::move(name)),
        db_call_(db_call) {}

  ~DatabaseHold() override {
    // Giving the connection back would free the lock too, but only once the pool closes it; releasing it
    // lets a waiting replica in at once.
    auto [ctx, cancel] = Context::WithTimeout(Context::Background(), db_call_);
    // A failed release costs only the wait until the connection is closed, as said above.
    (void)db::LockStatements(*session_).ReleaseLock(ctx, name_);
  }

  const db::QuoteQueries& queries() const override { return queries_; }

 private:
  std::unique_ptr<platform::mysql::Session> session_;
  const db::Queries queries_;  // on `session_`
  std::string name_;
  std::chrono::seconds db_call_;
};

}  // namespace

DatabaseReminderGuard::DatabaseReminderGuard(std::shared_ptr<platform::mysql::Pool> pool, std::string database,
                                             ReminderLimits limits)
    : pool_(std::move(pool)), database_(std::move(database)), db_call_(limits.db_call) {}

std::string DatabaseReminderGuard::LockName(std::int32_t quote_id, std::int64_t reminder_type) const {
  // Lock names are global to the server and at most 64 characters long.
  std::string name = fmt::format("lumo.reminder.{}.{}.{}", database_, quote_id, reminder_type);
  if (name.size() > 64) {
    name = fmt::format("lumo.reminder.{:x}.{}.{}", std::hash<std::string>{}(database_), quote_id, reminder_type);
  }
  return name;
}

platform::Result<std::unique_ptr<ReminderGuard::Hold>> DatabaseReminderGuard::Acquire(const Context& ctx,
                                                                                      std::int32_t quote_id,
                                                                                      std::int64_t reminder_type,
                                                                                      std::chrono::seconds wait) const {
  auto session = [&] {
    auto [call, cancel] = Context::WithTimeout(ctx, db_call_);
    return pool_->Hold(call);
  }();
  if (!session) return Fail(session.error());

  std::string name = LockName(quote_id, reminder_type);
  auto [call, cancel] = Context::WithTimeout(ctx, wait + db_call_);
  auto got =
      db::LockStatements(**session).GetLock(call, {.Name = name, .Timeout = static_cast<std::int32_t>(wait.count())});
  if (!got) return Fail(got.error());
  // NULL is no answer about the lock at all (the wait was killed, the server ran out of memory): it must
  // not read as another run holding the letter.
  if (!got->Valid) return Fail(fmt::format("the server gave no answer for the reminder lock {}", name));
  if (got->Int32 != 1) {
    return Fail(
        platform::Wrap(fmt::format("waited {} s for the reminder lock {}", wait.count(), name), kErrLetterBusy));
  }
  return std::unique_ptr<Hold>(std::make_unique<DatabaseHold>(std::move(*session), std::move(name), db_call_));
}

}  // namespace lumo::quotes
