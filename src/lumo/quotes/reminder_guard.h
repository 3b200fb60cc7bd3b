// ReminderGuard: keeps two reminder runs from handling the same letter at once.
//
// A letter is one quote and one kind. The run checks `quote_reminders`, sends, then records; two runs
// doing that at the same moment (the 08:00 run beside the minute run, or two replicas of the service on
// one database) would both find nothing and both send. Holding the guard across the check, the sending and
// the record makes the second run find the row and send nothing.
//
// DatabaseReminderGuard uses a named lock of the database server (GET_LOCK), so it holds across every
// process that shares the database. The lock belongs to a connection held for the letter: the re-check and
// the record run on that same connection, and if the holder dies, the server drops the connection and the
// lock with it, and the next run takes over. A holder that died after the server accepted the letter but
// before the record was written leaves no row, so that one letter goes out a second time; nothing short of
// a mail server taking part in the transaction can close that gap.
//
// Waiting for another holder is short and bounded by what the caller allows: a letter another replica is
// still sending (its mail server may hang for minutes) costs this run that letter's error line,
// kErrLetterBusy, and the next run looks again. Runs of one process never wait here for each other:
// LetterClaims settles them first.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>

#include "lumo/db/quotes.h"
#include "platform/base/context.h"
#include "platform/base/error.h"
#include "platform/mysql/pool.h"

namespace lumo::quotes {

// ReminderLimits bound what the reminder run may cost the database.
struct ReminderLimits {
  // How long a run waits, all its letters together, for letters that other runs are sending (in this
  // process or another replica); past it such a letter is reported busy at once.
  std::chrono::seconds lock_wait{10};
  // How long any one database call of the run may take (the lock's wait comes on top for GET_LOCK).
  std::chrono::seconds db_call{30};
};

// kErrLetterBusy: another replica held the letter's lock for the whole of the lock wait.
extern const platform::Error kErrLetterBusy;

class ReminderGuard {
 public:
  // Hold is a held guard; destroying it lets the next holder in.
  class Hold {
   public:
    virtual ~Hold() = default;
    // queries reach the database within the guard, so that the re-check and the record happen while it
    // is held.
    virtual const db::QuoteQueries& queries() const = 0;
  };

  virtual ~ReminderGuard() = default;
  // Acquire holds the letter (quote, kind), waiting up to `wait` for another holder to let go (kErrLetterBusy
  // past it). The wait also ends with `ctx`.
  virtual platform::Result<std::unique_ptr<Hold>> Acquire(const platform::Context& ctx, std::int32_t quote_id,
                                                          std::int64_t reminder_type,
                                                          std::chrono::seconds wait) const = 0;
};

class DatabaseReminderGuard final : public ReminderGuard {
 public:
  // `pool` gives the connections the locks live on: the run's own, apart from the page's, so that letters
  // held up by a slow mail server never take a page's connection. `database` keeps the lock names of
  // services on different databases of one server apart. `limits.db_call` bounds each database call.
  DatabaseReminderGuard(std::shared_ptr<platform::mysql::Pool> pool, std::string database, ReminderLimits limits = {});

  platform::Result<std::unique_ptr<Hold>> Acquire(const platform::Context& ctx, std::int32_t quote_id,
                                                  std::int64_t reminder_type, std::chrono::seconds wait) const override;

 private:
  std::string LockName(std::int32_t quote_id, std::int64_t reminder_type) const;

  std::shared_ptr<platform::mysql::Pool> pool_;
  std::string database_;
  std::chrono::seconds db_call_;
};

}  // namespace lumo::quotes
