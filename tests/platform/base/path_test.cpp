/*
 * Checks how paths are normalised, alone and after joining, in one table of exact results.
 */
#include "platform/base/path.h"

#include <gtest/gtest.h>

#include <string>

namespace platform {
namespace {

TEST(PathTest, CleanAndJoin) {
  struct Case {
    const char* a;
    const char* b;  // nullptr: CleanPath(a) alone
    const char* want;
  };
  // A ".." removes the element before it where there is one: "../../x/.." loses only x, while
  // "templates/" joined with "../etc" gives "etc", so a join can leave its first part.
  const Case cases[] = {
      {"a//b/./c/..", nullptr, "a/b"},
      {"/../x", nullptr, "/x"},
      {"../../x/..", nullptr, "../.."},
      {"", nullptr, "."},
      {"/", nullptr, "/"},
      {"a/", nullptr, "a"},
      {"templates", "quotes/index.html", "templates/quotes/index.html"},
      {"templates/", "../etc", "etc"},
      {"", "layouts", "layouts"},  // the working directory, never the root
      {"templates", "", "templates"},
      {"/srv", "/a/../b", "/srv/b"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.a) + " | " + (c.b == nullptr ? "-" : c.b));
    EXPECT_EQ(c.b == nullptr ? CleanPath(c.a) : JoinPath(c.a, c.b), c.want);
  }
}

}  // namespace
}  // namespace platform
