/*
 * Runs address splitting, joining and port parsing through tables of inputs, comparing exact
 * results and exact error texts. Splitting hands the port back as text, empty or not, and joining
 * is checked by splitting its result again.
 */
#include "platform/base/host_port.h"

#include <gtest/gtest.h>

#include <string>

namespace platform {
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
      {":", "", "", nullptr},
      {"::1:25", nullptr, nullptr, "address ::1:25: too many colons in address"},
      {"mail.example.com", nullptr, nullptr, "address mail.example.com: missing port in address"},
      {"[::1:25", nullptr, nullptr, "address [::1:25: missing ']' in address"},
      {"a]b:25", nullptr, nullptr, "address a]b:25: unexpected bracket in address"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.address);
    const Result<HostPort> got = SplitHostPort(c.address);
    // The port pointer is null in the refused rows too, so the loop moves on before comparing
    // either field.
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

TEST(JoinHostPortTest, BracketsOnlyAHostWithColonsAndSplitsBack) {
  for (const auto& [host, joined] : {std::pair{"127.0.0.1", "127.0.0.1:8080"}, std::pair{"::1", "[::1]:8080"},
                                     std::pair{"", ":8080"}, std::pair{"app.internal", "app.internal:8080"}}) {
    SCOPED_TRACE(host);
    EXPECT_EQ(JoinHostPort(host, "8080"), joined);
    EXPECT_EQ(SplitHostPort(joined).value_or(HostPort{}).host, host);
  }
}

TEST(ParsePortTest, DecimalUpTo65535Only) {
  // Each fallback differs from the expected number, so a refused port cannot pass unnoticed: "0"
  // falls back to 1, the others to 0.
  EXPECT_EQ(ParsePort("0").value_or(1), 0);
  EXPECT_EQ(ParsePort("3306").value_or(0), 3306);
  EXPECT_EQ(ParsePort("65535").value_or(0), 65535);
  // 65536 is one past the largest port and 99999999999 does not fit in 32 bits either; signs,
  // blanks and trailing characters refuse the whole text instead of yielding a partial number.
  for (const char* bad : {"", "65536", "99999999999", "-1", "+25", " 25", "25 ", "33o6", "0x19", "smtp"}) {
    SCOPED_TRACE(bad);
    const auto got = ParsePort(bad);
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error().message(), "invalid port \"" + std::string(bad) + "\"");
  }
}

}  // namespace
}  // namespace platform
