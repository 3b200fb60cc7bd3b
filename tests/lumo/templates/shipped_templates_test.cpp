// The templates/ tree that ships with the service: every page must build, and the outstanding-quotes page
// must show what its data holds. Tests run from the source tree, where templates/ lives.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <thread>
#include <vector>

#include "lumo/templates/template_manager.h"

namespace lumo::templates {
namespace {

using platform::html_template::Value;
using ::testing::AllOf;
using ::testing::HasSubstr;
using ::testing::Not;

// Builds a full row. The days since expiry are the negated days until it, but the relative wording
// is passed in as it stands, so a caller must keep the two in agreement.
Value QuoteRow(std::int32_t id, std::string ref, std::string customer, std::string email, std::int64_t days_until,
               std::string relative, std::string reminder_type, std::string reminder_sent) {
  return Value(Value::Map{
      {"ID", Value(id)},
      {"Username", Value("Jane Smith")},
      {"EnquiryID", Value(std::int32_t{id + 100})},
      {"EnquiryRef", Value(std::move(ref))},
      {"CustomerName", Value(std::move(customer))},
      {"CustomerEmail", Value(std::move(email))},
      {"DateIssued", Value("2025-02-10T00:00:00Z")},
      {"ValidUntil", Value("2025-03-12T00:00:00Z")},
      {"ValidUntilRelative", Value(std::move(relative))},
      {"DaysUntilExpiry", Value(days_until)},
      {"DaysSinceExpiry", Value(-days_until)},
      {"LatestReminderSent", Value(std::move(reminder_sent))},
      {"LatestReminderType", Value(std::move(reminder_type))},
  });
}

// The lists are taken by value and moved into the map, so callers can pass braced lists of rows
// directly. Each key is present even when its list is empty.
Value PageData(Value::List expiring, Value::List expired, std::string user = "Jane") {
  return Value(Value::Map{{"ExpiringSoonQuotes", Value(std::move(expiring))},
                          {"RecentlyExpiredQuotes", Value(std::move(expired))},
                          {"User", Value(std::move(user))}});
}

class ShippedTemplatesTest : public ::testing::Test {
 protected:
  // The path is relative, so the working directory must be the one that holds templates/. On
  // failure gtest skips the test body, and no test meets a null manager_.
  void SetUp() override {
    auto m = TemplateManager::New("templates");
    ASSERT_TRUE(m) << m.error().message();
    manager_ = *m;
  }
  // Uses EXPECT because a fatal assertion cannot return from a function with a result. After a
  // failed render the caller still gets the text written so far, and its own checks report on
  // that.
  std::string RenderQuotes(const Value& data) {
    platform::StringSink out;
    auto st = manager_->Render(out, "quotes/index.html", data);
    EXPECT_TRUE(st) << st.error().message();
    return out.str();
  }
  std::shared_ptr<const TemplateManager> manager_;
};

TEST_F(ShippedTemplatesTest, EveryPageRendersOnTheLayout) {
  // Pages that have nothing to do with quotes get the same data with two empty lists, so each must
  // render without needing other keys.
  for (std::string_view page : kPages) {
    SCOPED_TRACE(page);
    platform::StringSink out;
    auto st = manager_->Render(out, page, PageData({}, {}));
    ASSERT_TRUE(st) << st.error().message();
    // The first two texts come from the top of the layout; the closing tag shows that the render
    // ran to the end of it.
    EXPECT_THAT(out.str(),
                AllOf(HasSubstr("<!DOCTYPE html>"), HasSubstr("/go/static/css/lumo.css"), HasSubstr("</html>")));
  }
}

TEST_F(ShippedTemplatesTest, QuotesPageShowsBothListsAndTheWeek) {
  // The days 0, 3 and 3 are chosen for the week chart: one column with a single quote and one with
  // a stack of two. The quote at -12 belongs to the other list and must not appear in the chart.
  const std::string html = RenderQuotes(PageData(
      {QuoteRow(1, "ENQ-1001", "Acme Pty Ltd", "buyer@acme.example", 0, "expires today", "No Reminder", ""),
       QuoteRow(2, "ENQ-1002", "Bolt & Nut", "", 3, "expires in 3 days", "First Reminder", "2025-03-01T09:30:00Z"),
       QuoteRow(3, "ENQ-1003", "Cog Co", "cog@cog.example", 3, "expires in 3 days", "No Reminder", "")},
      {QuoteRow(4, "ENQ-0999", "Dyn Ltd", "d@dyn.example", -12, "expired 12 days ago", "Final Reminder",
                "2025-02-26T00:00:00Z")}));
  EXPECT_THAT(html, AllOf(HasSubstr("<title>Outstanding quotes · Lumo</title>"), HasSubstr("Hello, Jane"),
                          HasSubstr(R"(Expiring soon <span class="count">3</span>)"),
                          HasSubstr(R"(Recently expired <span class="count">1</span>)")));
  // The row: reference, mail link, owner, calendar days, wording, badge with the day it went out.
  EXPECT_THAT(
      html,
      AllOf(HasSubstr("ENQ-1001"), HasSubstr("Bolt &amp; Nut"), HasSubstr("mailto:"), HasSubstr("Jane Smith"),
            HasSubstr(R"(<time datetime="2025-02-10T00:00:00Z">2025-02-10</time>)"), HasSubstr("expires in 3 days"),
            HasSubstr(R"(<span class="badge badge--final">Final Reminder</span>)"),
            HasSubstr("sent <time datetime=\"2025-02-26T00:00:00Z\">2025-02-26</time>")));
  // The text stops before "in" on purpose: it is also the start of "No quotes expired", so this
  // one check rules out the empty message of both lists.
  EXPECT_THAT(html, Not(HasSubstr("No quotes expire")));
  // The week: two quotes stacked on day 3, one on day 0; the last count printed in a column is its total.
  EXPECT_THAT(html, AllOf(HasSubstr("translate(0 1)"), HasSubstr("translate(3 1)"), HasSubstr("translate(3 2)"),
                          Not(HasSubstr("translate(3 3)")), Not(HasSubstr("translate(-12"))));
}

TEST_F(ShippedTemplatesTest, QuotesPageWithNothingOutstanding) {
  const std::string html = RenderQuotes(PageData({}, {}, "Guest"));
  // The two lists have different messages, so both are looked for. "<table" is left open to match
  // a table with any attributes.
  EXPECT_THAT(html, AllOf(HasSubstr("Hello, Guest"), HasSubstr("No quotes expire in the next seven days."),
                          HasSubstr("No quotes expired in the last sixty days."),
                          HasSubstr(R"(Expiring soon <span class="count">0</span>)"), Not(HasSubstr("<table"))));
}

TEST_F(ShippedTemplatesTest, QuotesPageEscapesWhatItPrints) {
  const std::string evil = R"(<script>alert(1)</script>)";
  // The script text goes in as reference, customer, relative wording and reminder type, and the
  // user name brings a tag of its own.
  const std::string html = RenderQuotes(PageData({QuoteRow(1, evil, evil, "javascript:alert(1)", 1, evil, evil, "")},
                                                 {}, "<img src=x onerror=alert(1)>"));
  // The raw forms must be gone and the escaped form present, so a page that merely dropped the
  // values would fail. An escaped user name reads "&lt;img src=x", which does not contain the
  // forbidden "<img src=x".
  EXPECT_THAT(html, AllOf(Not(HasSubstr(evil)), Not(HasSubstr("<img src=x")),
                          HasSubstr("&lt;script&gt;alert(1)&lt;/script&gt;")));
}

TEST_F(ShippedTemplatesTest, ConcurrentRendersOfOnePageAgree) {
  // The first execution of a set works out its escaping; requests racing for it must all see the result.
  const Value data =
      PageData({QuoteRow(1, "ENQ-1", "Acme", "a@acme.example", 2, "expires in 2 days", "No Reminder", "")}, {});
  // Sized before a thread starts and not resized after, so each thread keeps a valid reference to
  // its own string and needs no lock.
  std::vector<std::string> pages(4);
  std::vector<std::thread> threads;
  for (auto& page : pages) {
    threads.emplace_back([&] {
      platform::StringSink out;
      // A failed render leaves its string empty, which the comparison below then catches. SetUp
      // has just built the manager, so no earlier render has done the first execution for these
      // threads.
      if (manager_->Render(out, "quotes/index.html", data)) page = out.str();
    });
  }
  // The strings may be read only after the joins; before that a thread could still be writing.
  for (auto& t : threads) t.join();
  // Without this check, four failed renders would agree on the empty string and pass.
  EXPECT_THAT(pages[0], HasSubstr("ENQ-1"));
  for (const auto& page : pages) EXPECT_EQ(page, pages[0]);
}

}  // namespace
}  // namespace lumo::templates
