#include "platform/base/text.h"

#include <gtest/gtest.h>

namespace platform {
namespace {

TEST(TitleCase, Words) {
  struct Case {
    const char* in;
    const char* want;
  };
  const Case cases[] = {
      {"jane smith", "Jane Smith"},
      {"mary-ann o'neil", "Mary-Ann O'Neil"},
      {"jSMITH", "JSMITH"},
      {"john_doe", "John_doe"},
      {"JANE", "JANE"},
      {"", ""},
      {"émile zola", "Émile Zola"},            // non-ASCII letters are title-cased too
      {"ǆemal", "ǅemal"},                      // a digraph takes its title form, not its capital
      {"a\u00a0b c\u2003d", "A\u00a0B C\u2003D"},  // non-ASCII spaces separate words
      {"x·y", "X·y"},                          // other non-ASCII characters do not
      {"3rd street", "3rd Street"},
      {"bad\xff" "byte", "Bad\xff" "byte"},    // invalid UTF-8 stays as it is
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.in);
    EXPECT_EQ(TitleCase(c.in), c.want);
  }
}

TEST(TrimSpace, UnicodeWhiteSpaceAtBothEndsOnly) {
  EXPECT_EQ(TrimSpace("  Ann  "), "Ann");
  EXPECT_EQ(TrimSpace("\u3000\t Ann Lee\u00a0\n"), "Ann Lee");
  EXPECT_EQ(TrimSpace(" \u2003 "), "");
  EXPECT_EQ(TrimSpace("Zoë"), "Zoë");
}

}  // namespace
}  // namespace platform
