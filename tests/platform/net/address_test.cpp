/*
 * Checks which host strings count as numeric IP addresses and which as this machine.
 */
#include "platform/net/address.h"

#include <gtest/gtest.h>

namespace platform::net {
namespace {

TEST(IsIpLiteralTest, OnlyNumericAddresses) {
  EXPECT_TRUE(IsIpLiteral("127.0.0.2"));
  EXPECT_TRUE(IsIpLiteral("::1"));
  EXPECT_TRUE(IsIpLiteral("2001:db8::7"));
  EXPECT_FALSE(IsIpLiteral("localhost"));
  EXPECT_FALSE(IsIpLiteral("[::1]"));
  EXPECT_FALSE(IsIpLiteral("127.0.0.256"));
}

TEST(IsLoopbackHostTest, ThisMachineOnly) {
  for (const char* host : {"localhost", "127.0.0.1", "127.8.9.10", "::1", "::ffff:127.0.0.1"}) {
    EXPECT_TRUE(IsLoopbackHost(host)) << host;
  }
  // Brackets are URL syntax, and a name merely beginning with localhost is another host.
  for (const char* host : {"db.internal", "10.0.0.7", "128.0.0.1", "::2", "[::1]", "localhost.example.com", ""}) {
    EXPECT_FALSE(IsLoopbackHost(host)) << host;
  }
}

}  // namespace
}  // namespace platform::net
