#include "lumo/quotes/reminder_guard.h"

#include <functional>

#include <fmt/format.h>

namespace lumo::quotes {
namespace {

using platform::mysql::Args;

class DatabaseHold final : public ReminderGuard::Hold {
 public:
  DatabaseHold(std::unique_ptr<platform::mysql::Tx> session, std::string name)
      : session_(std::move(session)), name_(std::move(name)) {}
  ~DatabaseHold() override {
    // Closing the session would free the lock too; releasing it first lets a waiter in without delay.
    (void)session_->QueryRowContext(platform::Context::Background(), "SELECT RELEASE_LOCK(?)", Args(name_));
  }

 private:
  std::unique_ptr<platform::mysql::Tx> session_;
  std::string name_;
};

}  // namespace

DatabaseReminderGuard::DatabaseReminderGuard(std::shared_ptr<platform::mysql::Pool> pool, std::string database,
                                             std::chrono::seconds wait)
    : pool_(std::move(pool)), database_(std::move(database)), wait_(wait) {}

std::string DatabaseReminderGuard::LockName(std::int32_t quote_id, std::int64_t reminder_type) const {
  // Lock names are global to the server and at most 64 characters long.
  std::string name = fmt::format("lumo.reminder.{}.{}.{}", database_, quote_id, reminder_type);
  if (name.size() > 64) {
    name = fmt::format("lumo.reminder.{:x}.{}.{}", std::hash<std::string>{}(database_), quote_id, reminder_type);
  }
  return name;
}

platform::Result<std::unique_ptr<ReminderGuard::Hold>> DatabaseReminderGuard::Acquire(
    const platform::Context& ctx, std::int32_t quote_id, std::int64_t reminder_type) const {
  // A named lock belongs to the connection that took it; a transaction is how the pool hands out one
  // connection for a while. Nothing is written in it.
  auto session = pool_->Begin(ctx);
  if (!session) return platform::Fail(session.error());
  std::string name = LockName(quote_id, reminder_type);
  platform::mysql::NullInt32 got;
  auto s = (*session)->QueryRowContext(ctx, "SELECT GET_LOCK(?, ?)", Args(name, static_cast<std::int32_t>(wait_.count())))
               .Scan(got);
  if (!s) return platform::Fail(s.error());
  if (!got.Valid || got.Int32 != 1) {
    return platform::Fail(fmt::format("another run has held the reminder lock {} for over {} s", name, wait_.count()));
  }
  return std::unique_ptr<Hold>(std::make_unique<DatabaseHold>(std::move(*session), std::move(name)));
}

}  // namespace lumo::quotes
