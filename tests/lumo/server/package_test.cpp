// The Debian package as an operator gets it: built by CPack from this build's binaries, its contents and
// control data read with dpkg-deb, its unit checked by systemd-analyze, and the service unpacked into a
// temporary root and run from the installed layout against the test database.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <stdio.h>
#include <sys/wait.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <regex>
#include <sstream>
#include <thread>
#include <vector>

#include "service_process.h"
#include "tests/support/http_test_client.h"

namespace lumo::server::testing {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using ::testing::HasSubstr;

struct Ran {
  int status = -1;
  std::string output;  // standard output and standard error
};

// Sh runs a shell command.
Ran Sh(const std::string& command) {
  Ran ran;
  FILE* pipe = popen((command + " 2>&1").c_str(), "r");
  if (pipe == nullptr) return ran;
  char buf[4096];
  for (std::size_t n; (n = fread(buf, 1, sizeof buf, pipe)) > 0;) ran.output.append(buf, n);
  const int status = pclose(pipe);
  ran.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return ran;
}

class TempDir {
 public:
  TempDir() {
    std::string pattern = (fs::temp_directory_path() / "lumo-package-XXXXXX").string();
    if (mkdtemp(pattern.data()) == nullptr) ADD_FAILURE() << "mkdtemp failed";
    path_ = pattern;
  }
  ~TempDir() {
    std::error_code ignored;
    fs::remove_all(path_, ignored);
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const fs::path& path() const { return path_; }

 private:
  fs::path path_;
};

// Contents gives each entry of the package's data by path ("./etc/lumo/lumo.env") as dpkg-deb lists it:
// its mode and owner ("-rw-r----- root/root"), and for a link its target after " -> ".
std::map<std::string, std::string> Contents(const fs::path& deb) {
  std::map<std::string, std::string> entries;
  std::istringstream listing(Sh("dpkg-deb -c " + deb.string()).output);
  for (std::string line; std::getline(listing, line);) {
    std::istringstream fields(line);
    std::string mode, owner, size, day, time, path, arrow, target;
    fields >> mode >> owner >> size >> day >> time >> path >> arrow >> target;
    entries[path] = mode + " " + owner + (target.empty() ? "" : " -> " + target);
  }
  return entries;
}

class Package : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    dir_ = new TempDir;
    const Ran built = Sh("cpack --config " LUMO_BUILD_DIR "/CPackConfig.cmake -B " + dir_->path().string());
    ASSERT_EQ(built.status, 0) << built.output;
    for (const auto& entry : fs::directory_iterator(dir_->path())) {
      if (entry.path().extension() == ".deb") deb_ = entry.path();
    }
    ASSERT_FALSE(deb_.empty()) << built.output;
    root_ = dir_->path() / "root";
    const Ran unpacked = Sh("dpkg-deb -x " + deb_.string() + " " + root_.string());
    ASSERT_EQ(unpacked.status, 0) << unpacked.output;
  }
  static void TearDownTestSuite() { delete dir_; }

  static inline TempDir* dir_ = nullptr;
  static inline fs::path deb_;
  static inline fs::path root_;
};

TEST_F(Package, LaysOutTheServiceItsDataAndItsSettings) {
  ASSERT_FALSE(deb_.empty());
  const std::map<std::string, std::string> contents = Contents(deb_);
  const std::pair<const char*, const char*> kWanted[] = {
      {"./usr/bin/lumo-server", "-rwxr-xr-x root/root"},
      {"./usr/bin/lumo-render", "-rwxr-xr-x root/root"},
      {"./usr/share/lumo/templates/quotes/index.html", "-rw-r--r-- root/root"},
      {"./usr/share/lumo/templates/quotes/first_reminder.html", "-rw-r--r-- root/root"},
      {"./usr/share/lumo/static/css/lumo.css", "-rw-r--r-- root/root"},
      {"./usr/share/lumo/webroot/pdf", "lrwxrwxrwx root/root -> /var/lib/lumo/pdf"},
      {"./var/lib/lumo/pdf/", "drwxr-xr-x root/root"},
      {"./etc/lumo/lumo.env", "-rw-r----- root/root"},  // it holds passwords
      {"./lib/systemd/system/lumo.service", "-rw-r--r-- root/root"},
      {"./usr/share/doc/lumo/schema.sql", "-rw-r--r-- root/root"},
      {"./usr/share/doc/lumo/copyright", "-rw-r--r-- root/root"},
      {"./usr/share/doc/lumo/changelog.gz", "-rw-r--r-- root/root"},
  };
  for (const auto& [path, entry] : kWanted) {
    auto found = contents.find(path);
    ASSERT_NE(found, contents.end()) << path << " is not in the package";
    EXPECT_EQ(found->second, entry) << path;
  }
  // Settings changed by the operator survive an upgrade.
  EXPECT_EQ(Sh("dpkg-deb -I " + deb_.string() + " conffiles").output, "/etc/lumo/lumo.env\n");
  // Dependencies come from the libraries the binaries link, plus the zone data read at run time.
  const std::string depends = Sh("dpkg-deb -f " + deb_.string() + " Depends").output;
  for (const char* package : {"libmariadb3", "libssl3", "libspdlog1.10", "tzdata", "libc6"}) {
    EXPECT_THAT(depends, HasSubstr(package));
  }
}

// lintian, Debian's own checker of packages, reports no error and no warning: what it would say is mended,
// or overridden in the package with the reason beside it.
TEST_F(Package, LintianReportsNoErrorOrWarning) {
  const Ran checked = Sh("lintian --no-tag-display-limit " + deb_.string());
  std::istringstream lines(checked.output);
  for (std::string line; std::getline(lines, line);) {
    EXPECT_FALSE(line.starts_with("E: ") || line.starts_with("W: ")) << line;
  }
}

// Settings gives the settings of the README's configuration table with their defaults ("" for an empty
// one): each row names one or more variables in back quotes, and then the default in back quotes.
std::vector<std::pair<std::string, std::string>> DocumentedSettings() {
  std::vector<std::pair<std::string, std::string>> settings;
  std::istringstream readme(tests::ReadFile(tests::SourcePath("README.md")));
  const std::regex name("`([A-Z][A-Z_]*)`");
  const std::regex default_value(R"(^ *`([^`]*)` *$)");
  for (std::string line; std::getline(readme, line);) {
    if (!line.starts_with("| `")) continue;
    const std::size_t second_bar = line.find('|', 1);
    const std::string names = line.substr(1, second_bar - 1);
    const std::string second = line.substr(second_bar + 1, line.find('|', second_bar + 1) - second_bar - 1);
    std::smatch value;
    const std::string fallback = std::regex_match(second, value, default_value) ? value[1].str() : "";
    for (std::sregex_iterator it(names.begin(), names.end(), name), end; it != end; ++it) {
      settings.emplace_back((*it)[1].str(), fallback);
    }
  }
  return settings;
}

TEST_F(Package, SettingsFileHoldsEveryDocumentedSettingCommentedOut) {
  const std::string text = tests::ReadFile((root_ / "etc/lumo/lumo.env").string());
  const auto settings = DocumentedSettings();
  ASSERT_GE(settings.size(), 16u) << "the README's configuration table was not found";
  for (const auto& [setting, fallback] : settings) {
    EXPECT_THAT(text, HasSubstr("\n#" + setting + "=" + fallback + "\n"));
  }
  std::istringstream lines(text);
  for (std::string line; std::getline(lines, line);) {
    EXPECT_TRUE(line.empty() || line.starts_with("#")) << "a setting is on by default: " << line;
  }
}

// systemd checks that ExecStart names an executable, so the unit is checked as a copy that points at the
// unpacked binary; every other line is as shipped.
TEST_F(Package, UnitPassesSystemdVerificationAndIsHardened) {
  std::string unit = tests::ReadFile((root_ / "lib/systemd/system/lumo.service").string());
  const std::string exec = "\nExecStart=/usr/bin/lumo-server\n";
  const std::size_t at = unit.find(exec);
  ASSERT_NE(at, std::string::npos) << unit;
  unit.replace(at, exec.size(), "\nExecStart=" + (root_ / "usr/bin/lumo-server").string() + "\n");
  fs::create_directories(dir_->path() / "unit");
  const fs::path copy = dir_->path() / "unit/lumo.service";
  std::ofstream(copy) << unit;

  const Ran verified = Sh("systemd-analyze verify --man=no " + copy.string());
  EXPECT_EQ(verified.status, 0) << verified.output;
  EXPECT_EQ(verified.output, "");
  const Ran security = Sh("systemd-analyze security --offline=true --no-pager " + copy.string());
  std::smatch exposure;
  const std::regex overall(R"(Overall exposure level for lumo\.service: (\d+\.\d) )");
  ASSERT_TRUE(std::regex_search(security.output, exposure, overall)) << security.output;
  EXPECT_LE(std::stod(exposure[1].str()), 2.0) << security.output;
}

TEST_F(Package, UnpackedServiceServesThePageAndBothTrees) {
  tests::TestDatabase db;
  const std::string pdf = "%PDF-1.4\n% price list\n%%EOF\n";
  std::ofstream(root_ / "var/lib/lumo/pdf/price-list.pdf", std::ios::binary) << pdf;
  // The package links the PDF tree to its absolute place under /var; in this unpacked copy of the root it
  // points to that place inside the copy.
  const fs::path link = root_ / "usr/share/lumo/webroot/pdf";
  ASSERT_EQ(fs::read_symlink(link), "/var/lib/lumo/pdf");
  fs::remove(link);
  fs::create_directory_symlink(root_ / "var/lib/lumo/pdf", link);
  const int port = FreePort();
  ServiceProcess service(BaseEnvironment(db, port), root_ / "usr/share/lumo", {}, root_ / "usr/bin/lumo-server");
  ASSERT_TRUE(service.WaitForLog("Starting server on port")) << ::testing::PrintToString(service.LogLines());

  std::optional<int> status;
  for (int attempt = 0; attempt < 100 && status != 200; ++attempt) {
    if (auto page = platform::http::testing::Fetch(port, "GET", "/go/quotes"))
      status = page->status;
    else
      std::this_thread::sleep_for(50ms);
  }
  EXPECT_EQ(status, 200);
  auto css = platform::http::testing::Fetch(port, "GET", "/go/static/css/lumo.css");
  ASSERT_TRUE(css);
  EXPECT_EQ(css->status, 200);
  EXPECT_EQ(css->body, tests::ReadFile(tests::SourcePath("static/css/lumo.css")));
  auto price_list = platform::http::testing::Fetch(port, "GET", "/go/pdf/price-list.pdf");
  ASSERT_TRUE(price_list);
  EXPECT_EQ(price_list->status, 200);
  EXPECT_EQ(price_list->body, pdf);
}

}  // namespace
}  // namespace lumo::server::testing
