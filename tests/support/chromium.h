// Headless Chromium for tests: loads a page in a throw-away profile, talks to nothing but the page's own
// server, and gives up after two minutes.
#pragma once

#include <filesystem>
#include <string>

namespace tests {

class Chromium {
 public:
  Chromium();
  ~Chromium();
  Chromium(const Chromium&) = delete;
  Chromium& operator=(const Chromium&) = delete;

  // Run gives what Chromium writes on standard output for `args` and the page at `url`.
  std::string Run(const std::string& args, const std::string& url) const;

 private:
  std::filesystem::path profile_;
};

}  // namespace tests
