// LetterClaims: the reminder letters this process is working on right now.
//
// Runs of one process overlap (the 08:00 run beside a minute run, a run that outlasts its minute) and meet
// the same letters. The first run to reach a letter handles it; a run that reaches it meanwhile waits for
// that outcome, holding nothing else (no database connection, no lock), and takes it as its own. Only one
// run per process therefore ever asks the database's ReminderGuard for a letter, and a mail server that
// hangs costs one held connection, not one per overlapping run.
//
//   LetterClaims claims;
//   platform::Status sent = claims.Once(quote_id, kind, [&] { return SendAndRecord(...); });
#pragma once

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

#include "platform/base/error.h"

namespace lumo::quotes {

class LetterClaims {
 public:
  // Once runs `handle` for the letter (quote, kind) unless another thread is already running it for the
  // same letter; then it waits for that thread and gives its outcome.
  platform::Status Once(std::int32_t quote_id, std::int64_t kind, const std::function<platform::Status()>& handle);

 private:
  struct Pending {
    std::optional<platform::Status> outcome;
  };

  std::mutex mu_;
  std::condition_variable settled_;
  std::map<std::pair<std::int32_t, std::int64_t>, std::shared_ptr<Pending>> pending_;
};

}  // namespace lumo::quotes
