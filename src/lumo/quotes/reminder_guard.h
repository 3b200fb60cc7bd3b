// ReminderGuard: keeps two reminder runs from handling the same letter at once.
//
// A letter is one quote and one kind. The run checks `quote_reminders`, sends, then records; two runs
// doing that at the same moment (the 08:00 run beside the minute run, or two replicas of the service on
// one database) would both find nothing and both send. Holding the guard across the check, the sending and
// the record makes the second run wait, then find the row and send nothing.
//
// DatabaseReminderGuard uses a named lock of the database server (GET_LOCK), so it holds across every
// process that shares the database. The lock belongs to a connection of its own: if the holder dies, the
// server drops the connection and the lock with it, and the next run takes over. A holder that died after
// the server accepted the letter but before the record was written leaves no row, so that one letter goes
// out a second time; nothing short of a mail server taking part in the transaction can close that gap.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>

#include "platform/base/context.h"
#include "platform/base/error.h"
#include "platform/mysql/pool.h"

namespace lumo::quotes {

class ReminderGuard {
 public:
  // Hold is a held guard; destroying it lets the next waiter in.
  class Hold {
   public:
    virtual ~Hold() = default;
  };

  virtual ~ReminderGuard() = default;
  // Acquire waits until no one else holds the letter (quote, kind), then holds it.
  virtual platform::Result<std::unique_ptr<Hold>> Acquire(const platform::Context& ctx, std::int32_t quote_id,
                                                          std::int64_t reminder_type) const = 0;
};

class DatabaseReminderGuard final : public ReminderGuard {
 public:
  // `database` keeps the lock names of services on different databases of one server apart; `wait` bounds
  // how long a run waits for another that is sending the same letter.
  DatabaseReminderGuard(std::shared_ptr<platform::mysql::Pool> pool, std::string database,
                        std::chrono::seconds wait = std::chrono::seconds(120));

  platform::Result<std::unique_ptr<Hold>> Acquire(const platform::Context& ctx, std::int32_t quote_id,
                                                  std::int64_t reminder_type) const override;

 private:
  std::string LockName(std::int32_t quote_id, std::int64_t reminder_type) const;

  std::shared_ptr<platform::mysql::Pool> pool_;
  std::string database_;
  std::chrono::seconds wait_;
};

}  // namespace lumo::quotes
