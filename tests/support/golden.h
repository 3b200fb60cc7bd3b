// Golden files: output that must stay byte for byte what it was, checked in beside the test that makes it.
//
// A test renders its cases into one text and compares it with the file. After a deliberate change of
// output, run the test once with LUMO_UPDATE_GOLDEN=1 to rewrite the file, and review its diff.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

namespace tests {

// ExpectGolden compares `actual` with the file at `path` (relative to the source tree, where tests run)
// and names the first byte that differs.
inline void ExpectGolden(const std::string& path, const std::string& actual) {
  if (const char* update = std::getenv("LUMO_UPDATE_GOLDEN"); update != nullptr && std::string(update) == "1") {
    std::ofstream(path, std::ios::binary) << actual;
    return;
  }
  std::ifstream in(path, std::ios::binary);
  ASSERT_TRUE(in) << path << " is missing; LUMO_UPDATE_GOLDEN=1 writes it";
  std::ostringstream want;
  want << in.rdbuf();
  const std::string& expected = want.str();
  if (expected == actual) return;
  std::size_t at = 0;
  while (at < expected.size() && at < actual.size() && expected[at] == actual[at]) ++at;
  ADD_FAILURE() << path << " differs at byte " << at << " of " << expected.size() << " (got " << actual.size()
                << ")\n--- want\n"
                << expected.substr(at, 200) << "\n--- got\n"
                << actual.substr(at, 200);
}

}  // namespace tests
