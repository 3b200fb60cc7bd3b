// LetterClaims: the reminder letters this process's runs are working on right now.
//
// Runs of one process overlap (the 08:00 run beside a minute run, a run that outlasts its minute) and meet
// the same letters. A run claims every letter it found before it sends any. A letter another run holds is
// that run's to send: this run takes its outcome as its own line once there is one, and waits for it,
// holding nothing else (no database connection, no lock), only while the run's wait budget lasts. An
// outcome stays with the letter until the run that holds it lets all its letters go. So a mail server
// that hangs holds one run on the letter it is sending, with the run's other letters behind it, and each
// later run spends its budget once, reports those letters and ends, instead of a thread a minute piling
// up behind the stall.
//
// A claim let go without an outcome (the run stopped, or an exception unwound it) frees the letter; a run
// waiting for it then takes it over.
//
//   LetterClaims claims;
//   std::optional<LetterClaims::Claim> mine = claims.TryClaim({quote_id, kind});
//   if (!mine) auto awaited = claims.Await({quote_id, kind}, stop, budget);
//   mine->Settle(sent_and_recorded);
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

#include "platform/base/context.h"
#include "platform/base/error.h"

namespace lumo::quotes {

class LetterClaims {
 public:
  // A letter: the quote's id and the kind of reminder.
  using Letter = std::pair<std::int32_t, std::int64_t>;

  // Claim is a letter held by one run until it is destroyed; destroyed unsettled, it lets the letter go
  // without an outcome.
  class Claim {
   public:
    Claim(Claim&& other) noexcept;
    Claim& operator=(Claim&& other) noexcept;
    ~Claim();
    // Settle gives the letter's outcome to the runs that wait for it or come to it while the claim lives.
    void Settle(const platform::Status& outcome);

   private:
    friend class LetterClaims;
    Claim(LetterClaims* claims, Letter letter) : claims_(claims), letter_(letter) {}
    LetterClaims* claims_;  // null once let go
    Letter letter_;
  };

  // TryClaim claims `letter` unless another run holds it.
  std::optional<Claim> TryClaim(Letter letter);

  // Awaited is what a wait found: the holder's outcome, or the letter itself when it was let go without
  // one. Neither means the wait gave up.
  struct Awaited {
    std::optional<platform::Status> outcome;
    std::optional<Claim> claim;
  };
  // Await waits for the run that holds `letter` while `budget` lasts and `ctx` lives, and takes the time
  // it waited off `budget`.
  Awaited Await(Letter letter, const platform::Context& ctx, std::chrono::steady_clock::duration& budget);

 private:
  struct Pending {
    std::optional<platform::Status> outcome;
    bool let_go = false;
  };
  void Publish(Letter letter, const platform::Status& outcome);
  void LetGo(Letter letter);

  std::mutex mu_;
  std::condition_variable settled_;
  std::map<Letter, std::shared_ptr<Pending>> pending_;
};

}  // namespace lumo::quotes
