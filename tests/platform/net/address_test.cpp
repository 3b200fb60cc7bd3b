#include "platform/net/address.h"

#include <gtest/gtest.h>

namespace platform::net {
namespace {

TEST(SplitHostPortTest, Forms) {
  struct Case {
    const char* address;
    const char* host;  // nullptr: refused with `error`
    const char* port;
    const char* error;
  };
  const Case cases[] = {
      {"mail.example.com:587", "mail.example.com", "587", nullptr},
      {"127.0.0.1:25", "127.0.0.1", "25", nullptr},
      {"[::1]:25", "::1", "25", nullptr},
      {":25", "", "25", nullptr},
      {"::1:25", nullptr, nullptr, "address ::1:25: too many colons in address"},
      {"mail.example.com", nullptr, nullptr, "address mail.example.com: missing port in address"},
      {"[::1:25", nullptr, nullptr, "address [::1:25: missing ']' in address"},
      {"a]b:25", nullptr, nullptr, "address a]b:25: unexpected bracket in address"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.address);
    const Result<HostPort> got = SplitHostPort(c.address);
    if (c.host == nullptr) {
      ASSERT_FALSE(got);
      EXPECT_EQ(got.error().message(), c.error);
      continue;
    }
    ASSERT_TRUE(got) << got.error().message();
    EXPECT_EQ(got->host, c.host);
    EXPECT_EQ(got->port, c.port);
  }
}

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
  for (const char* host : {"db.internal", "10.0.0.7", "128.0.0.1", "::2", "[::1]", "localhost.example.com", ""}) {
    EXPECT_FALSE(IsLoopbackHost(host)) << host;
  }
}

}  // namespace
}  // namespace platform::net
