/*
 * Checks that wrapping an error prefixes its text yet keeps the chain of causes, and that matching
 * follows an identity shared by copies instead of the message.
 */
#include "platform/base/error.h"

#include <gtest/gtest.h>

namespace platform {
namespace {

const Error kErrSentinel = Error::Sentinel("sentinel");

TEST(Error, WrapKeepsTextAndIdentityOfEveryCause) {
  Error err = Wrap("outer", Wrap("middle", kErrSentinel));
  EXPECT_EQ(err.message(), "outer: middle: sentinel");
  EXPECT_TRUE(Is(err, kErrSentinel));
  ASSERT_NE(err.cause(), nullptr);
  EXPECT_EQ(err.cause()->message(), "middle: sentinel");
}

TEST(Error, IdentityIsNotTheText) {
  EXPECT_FALSE(Is(Error("sentinel"), kErrSentinel));
  // A second sentinel with the same text still has its own identity.
  EXPECT_FALSE(Is(Error::Sentinel("sentinel"), kErrSentinel));
  EXPECT_FALSE(Is(kErrSentinel, Error("sentinel")));  // a plain error has no identity to match
  Error copy = kErrSentinel;
  EXPECT_TRUE(Is(copy, kErrSentinel));
}

}  // namespace
}  // namespace platform
