/*
 * Checks that a Text keeps exactly the bytes it was given, whether they fit in place or not. One
 * set of sample strings feeds both tests, with std::string as the reference for contents, equality
 * and order.
 */
#include "platform/html_template/text.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

namespace platform::html_template {
namespace {

// Texts on both sides of the length held in place, and one with bytes a C string would cut short.
std::vector<std::string> Samples() {
  // The last sample passes its length, 3 + 1 + 6 = 10, since the constructor would otherwise stop
  // at the nul.
  return {"",
          "a",
          std::string(15, 'b'),
          std::string(Text::kInlineCapacity, 'c'),
          std::string(Text::kInlineCapacity + 1, 'd'),
          std::string(1000, 'e'),
          std::string("nul\0inside", 10)};
}

TEST(Text, EveryLengthKeepsItsBytesThroughCopiesMovesAndAssignments) {
  for (const std::string& s : Samples()) {
    SCOPED_TRACE(s.size());
    const Text original(s);
    EXPECT_EQ(original.view(), s);
    EXPECT_EQ(original.size(), s.size());
    EXPECT_EQ(original.empty(), s.empty());

    Text copy(original);
    EXPECT_EQ(copy.view(), s);
    Text moved(std::move(copy));
    EXPECT_EQ(moved.view(), s);
    EXPECT_TRUE(copy.empty());  // NOLINT(bugprone-use-after-move): a moved-from text is empty

    // Pairs every old length with every new one, so assignment crosses the in-place limit in both
    // directions.
    for (const std::string& before : Samples()) {
      Text assigned(before);
      assigned = original;
      EXPECT_EQ(assigned.view(), s);
      Text move_assigned(before);
      move_assigned = std::move(assigned);
      EXPECT_EQ(move_assigned.view(), s);
    }
    Text self(s);
    // Self-assignment, written so that compilers don't warn about it, must not lose the bytes.
    self = *&self;
    EXPECT_EQ(self.view(), s);
  }
}

TEST(Text, ComparesAsItsBytes) {
  const auto samples = Samples();
  for (const std::string& a : samples) {
    for (const std::string& b : samples) {
      EXPECT_EQ(Text(a) == Text(b), a == b);
      EXPECT_EQ(Text(a) == std::string_view(b), a == b);
      EXPECT_EQ(Text(a) <=> Text(b), a <=> b);
    }
  }
}

}  // namespace
}  // namespace platform::html_template
