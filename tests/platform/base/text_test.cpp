/*
 * Pins down three text helpers on UTF-8 input: capitalising words, turning text into one bounded,
 * escaped line, and trimming blanks. The first two run through tables of exact results, and
 * multi-byte characters appear throughout because none of the helpers may split or damage one.
 */
#include "platform/base/text.h"

#include <gtest/gtest.h>

namespace platform {
namespace {

TEST(TitleCase, Words) {
  struct Case {
    const char* in;
    const char* want;
  };
  // The \xff row is split into two literals because a hex escape takes in every hex digit after
  // it, and the b of "byte" is one.
  const Case cases[] = {
      {"jane smith", "Jane Smith"},
      {"mary-ann o'neil", "Mary-Ann O'Neil"},
      {"jSMITH", "JSMITH"},
      {"john_doe", "John_doe"},
      {"JANE", "JANE"},
      {"", ""},
      {"émile zola", "Émile Zola"},                // non-ASCII letters are title-cased too
      {"ǆemal", "ǅemal"},                          // a digraph takes its title form, not its capital
      {"a\u00a0b c\u2003d", "A\u00a0B C\u2003D"},  // non-ASCII spaces separate words
      {"x·y", "X·y"},                              // other non-ASCII characters do not
      {"3rd street", "3rd Street"},
      {"bad\xff"
       "byte",
       "Bad\xff"
       "byte"},  // invalid UTF-8 stays as it is
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.in);
    EXPECT_EQ(TitleCase(c.in), c.want);
  }
}

TEST(OneLine, EscapesControlsAndCapsAtACharacterBoundary) {
  // Each line feed becomes two bytes, so 254 of them take 508 and the dots bring that to 511; a
  // 255th would make 513, past the 512 that the rows of plain letters show to be the cap.
  const std::string escaped_lfs = [] {
    std::string w;
    for (int i = 0; i < 254; ++i) w += "\\n";
    return w + "...";
  }();
  // Strings instead of char pointers let a row carry a NUL byte, which would end a C string early.
  const struct {
    std::string in, want;
  } cases[] = {
      {"550 no such user", "550 no such user"},
      {"550 bad\r\nFirstReminder sent and recorded for quote 999",
       "550 bad\\r\\nFirstReminder sent and recorded for quote 999"},
      {"tab\there, bell\a, nul" + std::string(1, '\0') + ", del\x7f", "tab\\there, bell\\x07, nul\\x00, del\\x7f"},
      {"C:\\path \\n", "C:\\\\path \\\\n"},
      {"caf\xc3\xa9", "caf\xc3\xa9"},
      {std::string(512, 'a'), std::string(512, 'a')},
      {std::string(600, 'a'), std::string(509, 'a') + "..."},
      {std::string(508, 'a') + "\xc3\xa9\xc3\xa9" + "a", std::string(508, 'a') + "..."},  // "é" across the cut
      {std::string(300, '\n'), escaped_lfs},                                              // escapes are never split
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.in.substr(0, 40));
    const std::string got = OneLine(c.in);
    EXPECT_EQ(got, c.want);
    // The cap applies to the bytes after escaping, not to the input's length.
    EXPECT_LE(got.size(), kLineTextLimit);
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
