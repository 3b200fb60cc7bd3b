// Must: the value of a result a test cannot go on without.
//
// A failed result fails the test at the caller's line with the error's text, instead of being
// dereferenced unchecked:
//
//   const Customer c = tests::Must(q.GetCustomer(ctx, id));
//   tests::Must(q.DeleteCustomer(ctx, id));
#pragma once

#include <gtest/gtest.h>

#include <source_location>
#include <utility>

#include "platform/base/error.h"

namespace tests {

// Must gives the value of `r`, or records a failure at the caller's line and gives a zero value.
template <class T>
T Must(platform::Result<T> r, std::source_location at = std::source_location::current()) {
  if (!r) {
    ADD_FAILURE_AT(at.file_name(), static_cast<int>(at.line())) << r.error().message();
    return T{};
  }
  return *std::move(r);
}

// Must records a failure at the caller's line when `s` holds an error.
inline void Must(const platform::Status& s, std::source_location at = std::source_location::current()) {
  if (!s) ADD_FAILURE_AT(at.file_name(), static_cast<int>(at.line())) << s.error().message();
}

}  // namespace tests
