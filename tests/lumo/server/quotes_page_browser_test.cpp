// The outstanding-quotes page of the real service as headless Chromium builds it: both lists and the week
// picture are in the document, data carrying markup stays text, and a screenshot is left in the build
// directory for a person to look at.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <iostream>
#include <thread>

#include "service_process.h"
#include "tests/support/chromium.h"
#include "tests/support/http_test_client.h"

namespace lumo::server::testing {
namespace {

using namespace std::chrono_literals;
using ::testing::HasSubstr;
using ::testing::Not;

TEST(QuotesPageInBrowser, ShowsBothListsAndTheWeekWithMarkupAsText) {
  tests::TestDatabase db;
  db.ExecFile("db/demo.sql");
  // Quotes 5 and 11 (contact 14) expire within the week.
  db.Exec(
      "UPDATE users SET first_name = '<img src=x onerror=alert(1)>' WHERE id = 14;"
      "UPDATE enquiries SET title = 'RL-0456 <script>alert(2)</script> sensors' WHERE id = 5");
  ServiceDir dir;
  const int port = FreePort();
  ServiceProcess service(BaseEnvironment(db, port), dir.path());
  ASSERT_TRUE(service.WaitForLog("Starting server on port"));
  bool up = false;
  for (int attempt = 0; attempt < 100 && !up; ++attempt) {
    std::this_thread::sleep_for(50ms);
    auto res = platform::http::testing::Fetch(port, "GET", "/go/quotes");
    up = res && res->status == 200;
  }
  ASSERT_TRUE(up);
  const std::string url = "http://127.0.0.1:" + std::to_string(port) + "/go/quotes";
  tests::Chromium chromium;

  const std::string dom = chromium.Run("--dump-dom", url);
  EXPECT_THAT(dom, HasSubstr("Outstanding quotes"));
  EXPECT_THAT(dom, HasSubstr("quote-list--expiring"));
  EXPECT_THAT(dom, HasSubstr("quote-list--expired"));
  EXPECT_THAT(dom, HasSubstr("<svg"));
  EXPECT_THAT(dom, HasSubstr("HF-1041 Magnetic flow meters"));  // expires in 7 days
  EXPECT_THAT(dom, HasSubstr("TW-0877 Chlorine analysers"));    // expired 60 days ago
  EXPECT_THAT(dom, HasSubstr("&lt;img src=x onerror=alert(1)&gt;"));
  EXPECT_THAT(dom, HasSubstr("RL-0456 &lt;script&gt;alert(2)&lt;/script&gt; sensors"));
  EXPECT_THAT(dom, Not(HasSubstr("<img src=\"x\"")));
  EXPECT_THAT(dom, Not(HasSubstr("<script>alert(2)")));

  const std::string shot = std::string(LUMO_BUILD_DIR) + "/quotes-page.png";
  std::filesystem::remove(shot);
  chromium.Run("--screenshot='" + shot + "' --window-size=1280,1600 --hide-scrollbars", url);
  ASSERT_TRUE(std::filesystem::exists(shot));
  EXPECT_GT(std::filesystem::file_size(shot), 10'000u);
  std::cout << "screenshot of the quotes page: " << shot << std::endl;
}

}  // namespace
}  // namespace lumo::server::testing
