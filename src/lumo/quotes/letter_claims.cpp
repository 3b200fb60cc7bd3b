/*
 * Tracks each held letter as an entry in one map under one mutex. Settling a claim stores the
 * outcome in its entry; destroying the claim marks the entry let go and erases it. Waiters for all
 * letters share one condition variable, so each wakes on every change and rechecks its own entry.
 */
#include "lumo/quotes/letter_claims.h"

#include <algorithm>

namespace lumo::quotes {

LetterClaims::Claim::Claim(Claim&& other) noexcept
    : claims_(std::exchange(other.claims_, nullptr)), letter_(other.letter_) {}

LetterClaims::Claim& LetterClaims::Claim::operator=(Claim&& other) noexcept {
  if (this != &other) {
    if (claims_ != nullptr) claims_->LetGo(letter_);
    claims_ = std::exchange(other.claims_, nullptr);
    letter_ = other.letter_;
  }
  return *this;
}

LetterClaims::Claim::~Claim() {
  if (claims_ != nullptr) claims_->LetGo(letter_);
}

void LetterClaims::Claim::Settle(const platform::Status& outcome) {
  if (claims_ != nullptr) claims_->Publish(letter_, outcome);
}

std::optional<LetterClaims::Claim> LetterClaims::TryClaim(Letter letter) {
  std::lock_guard lock(mu_);
  if (!pending_.try_emplace(letter, std::make_shared<Pending>()).second) return std::nullopt;
  return Claim(this, letter);
}

LetterClaims::Awaited LetterClaims::Await(Letter letter, const platform::Context& ctx,
                                          std::chrono::steady_clock::duration& budget) {
  using Clock = std::chrono::steady_clock;
  const Clock::time_point until = Clock::now() + budget;
  // The registration is made before the lock is taken and withdrawn after it is released, since its
  // callback takes the lock itself.
  platform::Context::Registration wake = ctx.OnDone([this] {
    std::lock_guard l(mu_);
    settled_.notify_all();
  });
  Awaited found;
  {
    std::unique_lock lock(mu_);
    // A letter let go without an outcome sends the waiter round again. If another waiter claims it
    // first, this one waits on the new entry, still until the same deadline.
    for (;;) {
      auto [it, free] = pending_.try_emplace(letter, nullptr);
      if (free) {
        it->second = std::make_shared<Pending>();
        found.claim = Claim(this, letter);
        break;
      }
      // This copy keeps the entry readable after LetGo erases it from the map. The predicate is
      // tested before sleeping, so even a zero budget picks up an outcome already published.
      const std::shared_ptr<Pending> theirs = it->second;
      settled_.wait_until(lock, until, [&] { return theirs->outcome || theirs->let_go || ctx.Done(); });
      if (theirs->outcome) {
        found.outcome = *theirs->outcome;
        break;
      }
      if (!theirs->let_go) break;  // the budget is spent, or the run is stopping
    }
  }
  // Of a 5 s budget, a 2 s wait leaves 3 s; an overrun leaves zero.
  budget = std::max(Clock::duration::zero(), until - Clock::now());
  return found;
}

void LetterClaims::Publish(Letter letter, const platform::Status& outcome) {
  std::lock_guard lock(mu_);
  pending_.at(letter)->outcome = outcome;
  settled_.notify_all();
}

void LetterClaims::LetGo(Letter letter) {
  std::lock_guard lock(mu_);
  auto it = pending_.find(letter);
  it->second->let_go = true;
  pending_.erase(it);
  settled_.notify_all();
}

}  // namespace lumo::quotes
