/*
 * Runs the installed Chromium through the shell for a test and collects its standard output, with
 * a temporary profile directory that lives as long as the object.
 */
#include "tests/support/chromium.h"

#include <gtest/gtest.h>
#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

#include <array>

namespace tests {

Chromium::Chromium() {
  std::string pattern = (std::filesystem::temp_directory_path() / "lumo-chromium-XXXXXX").string();
  // mkdtemp replaces the X's in place, so `pattern` then holds the real name.
  if (mkdtemp(pattern.data()) == nullptr) ADD_FAILURE() << "mkdtemp failed";
  profile_ = pattern;
}

Chromium::~Chromium() {
  std::error_code ignored;
  std::filesystem::remove_all(profile_, ignored);
}

std::string Chromium::Run(const std::string& args, const std::string& url) const {
  // Chromium refuses to run as root with its sandbox; any other user keeps it.
  const char* sandbox = ::geteuid() == 0 ? " --no-sandbox" : "";
  // `args` goes in unquoted so that the shell splits it into separate flags.
  const std::string command = std::string("timeout 120 /usr/bin/chromium --headless") + sandbox +
                              " --disable-gpu --disable-quic --no-first-run --disable-background-networking"
                              " --disable-component-update --disable-sync --user-data-dir='" +
                              profile_.string() + "' " + args + " '" + url + "' 2>/dev/null";
  std::string out;
  FILE* pipe = popen(command.c_str(), "r");
  if (pipe == nullptr) {
    ADD_FAILURE() << "could not start chromium";
    return out;
  }
  std::array<char, 4096> buf;
  for (std::size_t n; (n = fread(buf.data(), 1, buf.size(), pipe)) > 0;) out.append(buf.data(), n);
  // timeout ends with a status other than 0 when it cuts Chromium off, so a hang fails here too.
  EXPECT_EQ(pclose(pipe), 0) << command;
  return out;
}

}  // namespace tests
