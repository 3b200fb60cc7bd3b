/*
 * Builds errors as chains: Wrap joins the texts and keeps the cause, and Is follows the causes
 * comparing identity pointers, so sentinels with equal text stay distinct.
 */
#include "platform/base/error.h"

namespace platform {

Error Error::Sentinel(std::string message) {
  Error err(std::move(message));
  err.identity_ = std::make_shared<const Identity>();
  return err;
}

Error Wrap(std::string_view prefix, Error cause) {
  std::string text;
  text.reserve(prefix.size() + 2 + cause.message_.size());
  text.append(prefix).append(": ").append(cause.message_);
  Error err(std::move(text));
  err.cause_ = std::make_shared<const Error>(std::move(cause));
  return err;
}

bool Is(const Error& err, const Error& target) {
  // Without this check two plain errors would match, both identities being null.
  if (!target.identity_) return false;
  for (const Error* e = &err; e != nullptr; e = e->cause()) {
    if (e->identity_ == target.identity_) return true;
  }
  return false;
}

}  // namespace platform
