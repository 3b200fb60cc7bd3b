// Error values and Result<T>: the one way failures travel through the service.
//
// An Error carries its text, an optional wrapped cause and an optional identity. Sentinels are errors made
// once with an identity (ErrNoRows, ErrCanceled); callers recognise them anywhere in a chain of causes:
//
//   const platform::Error kErrBusy = platform::Error::Sentinel("busy");
//   Result<int> r = Work();
//   if (!r && platform::Is(r.error(), kErrBusy)) { ... }
//   return std::unexpected(platform::Wrap("failed to work", r.error()));  // "failed to work: busy"
#pragma once

#include <expected>
#include <memory>
#include <string>
#include <string_view>

namespace platform {

class Error {
 public:
  // Error makes a plain error with `message` as its whole text.
  explicit Error(std::string message) : message_(std::move(message)) {}

  // Sentinel makes an error with an identity of its own; copies share that identity.
  static Error Sentinel(std::string message);

  // message is the full text, causes included.
  const std::string& message() const { return message_; }
  // cause is the wrapped error, or nullptr.
  const Error* cause() const { return cause_.get(); }

  friend Error Wrap(std::string_view prefix, Error cause);
  friend bool Is(const Error& err, const Error& target);

 private:
  struct Identity {};
  std::string message_;
  std::shared_ptr<const Error> cause_;
  std::shared_ptr<const Identity> identity_;
};

// Wrap gives the error "<prefix>: <cause text>" that keeps `cause` findable with Is.
[[nodiscard]] Error Wrap(std::string_view prefix, Error cause);

// Is reports whether `err` or any error it wraps has the identity of the sentinel `target`.
[[nodiscard]] bool Is(const Error& err, const Error& target);

template <class T>
using Result = std::expected<T, Error>;

// Status is the result of an operation that gives nothing but success or an error.
using Status = std::expected<void, Error>;

// Fail spells the error branch of a Result: `return Fail("bad port");` or `return Fail(std::move(err));`.
inline std::unexpected<Error> Fail(Error err) { return std::unexpected<Error>(std::move(err)); }
inline std::unexpected<Error> Fail(std::string message) { return Fail(Error(std::move(message))); }

}  // namespace platform
