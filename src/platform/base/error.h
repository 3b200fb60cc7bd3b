// Error values and Result<T>: the one way failures travel through the service.
//
// An Error carries its text, an optional wrapped cause and an optional identity. Sentinels are errors made
// once with an identity (ErrNoRows, ErrCanceled); callers recognise them anywhere in a chain of causes:
//
//   const platform::Error kErrBusy = platform::Error::Sentinel("busy");
//   Result<int> r = Work();
//   if (!r && platform::Is(r.error(), kErrBusy)) { ... }
//   return platform::Fail(platform::Wrap("failed to work", r.error()));  // "failed to work: busy"
#pragma once

#include <expected>
#include <memory>
#include <string>
#include <string_view>
#include <utility>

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

// Result<T> is a T or the Error that kept it from being made: std::expected<T, Error>, marked [[nodiscard]]
// so that a dropped result is a compile error (the build turns -Wunused-result into an error). A caller
// that means to ignore one says so, with the reason, in a `(void)` cast.
template <class T>
class [[nodiscard]] Result : public std::expected<T, Error> {
 public:
  using std::expected<T, Error>::expected;
  Result() = default;
};

// Status is the result of an operation that gives nothing but success or an error.
using Status = Result<void>;

// Fail spells the error branch of a Result: `return Fail("bad port");` or `return Fail(std::move(err));`.
inline std::unexpected<Error> Fail(Error err) { return std::unexpected<Error>(std::move(err)); }
inline std::unexpected<Error> Fail(std::string message) { return Fail(Error(std::move(message))); }

// RETURN_IF_ERROR hands the error of a Status or Result on to the caller of the enclosing function, and
// otherwise lets it continue:
//
//   RETURN_IF_ERROR(rows->Close());
#define RETURN_IF_ERROR(expr)                                     \
  if (auto platform_result_ = (expr); !platform_result_) {        \
    return ::platform::Fail(std::move(platform_result_).error()); \
  } else                                                          \
    static_cast<void>(0)

}  // namespace platform
