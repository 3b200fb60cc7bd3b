#include "lumo/quotes/letter_claims.h"

namespace lumo::quotes {

platform::Status LetterClaims::Once(std::int32_t quote_id, std::int64_t kind,
                                    const std::function<platform::Status()>& handle) {
  const auto key = std::make_pair(quote_id, kind);
  std::unique_lock lock(mu_);
  if (auto it = pending_.find(key); it != pending_.end()) {
    const std::shared_ptr<Pending> theirs = it->second;
    settled_.wait(lock, [&] { return theirs->outcome.has_value(); });
    return *theirs->outcome;
  }
  const auto mine = std::make_shared<Pending>();
  pending_.emplace(key, mine);
  lock.unlock();

  platform::Status outcome = handle();

  lock.lock();
  mine->outcome = outcome;
  pending_.erase(key);
  settled_.notify_all();
  return outcome;
}

}  // namespace lumo::quotes
