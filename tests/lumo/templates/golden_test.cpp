// The shipped templates/ tree, byte for byte: every page, the quote page with rows of every kind it can
// meet, and the reminder letters, each compared with its file under testdata/golden/.
#include "tests/support/golden.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <string>

#include "lumo/templates/template_manager.h"

namespace lumo::templates {
namespace {

using platform::Timestamp;
using platform::html_template::MapKeys;
using platform::html_template::Value;
using namespace std::chrono_literals;

// One value carries a tag, both kinds of quote, an ampersand and a script scheme, so a single
// string tests the escaping of element text, attributes and links alike.
const std::string kEvil = R"(<script>alert("x")</script> & 'q' javascript:x)";

// Row gives quote row `i` in the row map's shape, with the kinds of value the page meets: empty e-mails
// and names, every reminder kind, hostile text, and a few rows of another shape with keys missing.
Value Row(int i, std::int64_t days_until) {
  // Built once and shared by the full rows. The values further down are matched to these names by
  // position, so a key added here needs its value at the same place there.
  static const auto kKeys = MapKeys::Make({"CustomerEmail", "CustomerName", "DateIssued", "DaysSinceExpiry",
                                           "DaysUntilExpiry", "EnquiryID", "EnquiryRef", "ID", "LatestReminderSent",
                                           "LatestReminderType", "Username", "ValidUntil", "ValidUntilRelative"});
  static const char* const kTypes[] = {"No Reminder", "First Reminder", "Second Reminder", "Final Reminder", ""};
  // Rows 10, 21, 32 and so on carry only four keys, each text among them hostile. With 60 rows a
  // list, five such rows land in each list.
  if (i % 11 == 10) {
    return Value(Value::Map{{"EnquiryRef", Value(kEvil)},
                            {"CustomerName", Value(kEvil)},
                            {"DaysUntilExpiry", Value(days_until)},
                            {"LatestReminderType", Value(kEvil)}});
  }
  // The sign picks the wording: -3 gives "expired 3 days ago", while 0 still counts as not expired
  // and gives "expires in 0 days".
  const std::string relative =
      days_until < 0 ? fmt::format("expired {} days ago", -days_until) : fmt::format("expires in {} days", days_until);
  // The e-mail tests run in order, so row 15 gets an empty address although 15 % 7 is 1; rows 1
  // and 8 get the one that tries to break out of an attribute. The differing moduli mix empty and
  // filled fields in many combinations.
  return Value(Value::Map(
      kKeys, {Value(i % 3 == 0   ? ""
                    : i % 7 == 1 ? "x\" onclick=\"alert(1)@evil.example"
                                 : fmt::format("buyer{}@cust.example", i)),
              Value(i % 2 == 0 ? "Harbour Water <Services>" : "Blue Gum Mining Pty Ltd"), Value("2025-02-10T00:00:00Z"),
              Value(-days_until), Value(days_until), Value(std::int32_t{5000 + i}),
              Value(fmt::format("ENQ-{} Pump seals & gaskets", 5000 + i)), Value(std::int32_t{1000 + i}),
              Value(i % 4 == 0 ? "" : "2025-03-01T09:30:00Z"), Value(kTypes[i % 5]),
              Value(i % 6 == 0 ? "" : "Tom O'Neil"), Value("2025-03-12T00:00:00Z"), Value(relative)}));
}

Value PageData(int rows, std::string user) {
  Value::List expiring, expired;
  // Integer division spreads the rows over days 0 to 8: with 60 rows, row 59 gives 531 / 61 = 8.
  // Each thirteenth row is moved back three days, so row 12 gets 1 - 3 = -2 and an expired quote
  // turns up among the expiring ones.
  for (int i = 0; i < rows; ++i) expiring.push_back(Row(i, i * 9 / (rows + 1) - (i % 13 == 12 ? 3 : 0)));
  // The index carries on from the first list, so IDs and references stay distinct across both.
  // Days run -1, -3, -5 and onwards.
  for (int i = 0; i < rows; ++i) expired.push_back(Row(i + rows, -1 - i * 2));
  return Value(Value::Map{{"ExpiringSoonQuotes", Value(std::move(expiring))},
                          {"RecentlyExpiredQuotes", Value(std::move(expired))},
                          {"User", Value(std::move(user))}});
}

// Flattens the name into one directory: "quotes/index.html" becomes "quotes_index.html". Two names
// that differ only in '/' against '_' would share a file.
std::string GoldenPath(std::string name) {
  for (char& c : name) c = c == '/' ? '_' : c;
  return "tests/lumo/templates/testdata/golden/" + name;
}

class GoldenTest : public ::testing::Test {
 protected:
  // A fatal failure here makes gtest skip the test body, so ExpectPage can use manager_ without a
  // null check.
  void SetUp() override {
    auto m = TemplateManager::New("templates", clock_);
    ASSERT_TRUE(m) << m.error().message();
    manager_ = *m;
  }
  // A failed render is compared too, as "ERROR: " and its message in place of the partial output,
  // so a golden file can pin an error.
  void ExpectPage(std::string_view page, const Value& data, std::string_view file) {
    SCOPED_TRACE(file);
    platform::StringSink out;
    auto st = manager_->Render(out, page, data);
    tests::ExpectGolden(GoldenPath(std::string(file)), st ? out.str() : "ERROR: " + st.error().message());
  }

  // A fixed time keeps the real date out of the output, which would otherwise stop matching the
  // stored files.
  platform::FixedClock clock_{Timestamp::FromUtc(date::year{2026} / 12 / 16, 9h, 0min, 0s)};
  std::shared_ptr<const TemplateManager> manager_;
};

TEST_F(GoldenTest, EveryPage) {
  const Value data = PageData(3, "Jane");
  for (std::string_view page : kPages) ExpectPage(page, data, page);
  // The view page is rendered once per type, each with its own golden file; "other" stands for a
  // type that matches none of the named documents.
  for (std::string_view type : {"quote", "invoice", "purchase-order", "orderack", "packinglist", "other"}) {
    ExpectPage("documents/view.html", Value(Value::Map{{"Type", Value(type)}}),
               fmt::format("documents/view-{}.html", type));
  }
}

TEST_F(GoldenTest, QuotePage) {
  ExpectPage("quotes/index.html", PageData(60, "Jane <Admin>"), "quotes/index-60-rows.html");
  ExpectPage("quotes/index.html", PageData(0, ""), "quotes/index-empty.html");
  // A number stands where the page expects a list, and the other two keys are absent.
  ExpectPage("quotes/index.html", Value(Value::Map{{"ExpiringSoonQuotes", Value(std::int64_t{3})}}),
             "quotes/index-not-a-list.html");
}

TEST(GoldenLetters, EachLetterWithPlainHostileAndMissingData) {
  const Value plain(Value::Map{{"CustomerName", Value("Ann Lee")},
                               {"QuoteRef", Value("ENQ-5001")},
                               {"SubmissionDate", Value("10 February 2025")},
                               {"ExpiryDate", Value("12 March 2025")}});
  // The submission date is an integer here, so the letters also meet a value that is not text.
  const Value hostile(Value::Map{{"CustomerName", Value(kEvil)},
                                 {"QuoteRef", Value(kEvil)},
                                 {"SubmissionDate", Value(std::int64_t{20250210})},
                                 {"ExpiryDate", Value(kEvil)}});
  const std::pair<std::string_view, Value> kData[] = {
      {"plain", plain}, {"hostile", hostile}, {"missing", Value(Value::Map{})}};
  for (std::string_view letter : {"first_reminder", "second_reminder", "final_reminder"}) {
    const std::string name = std::string(letter) + ".html";
    // The letters are parsed on their own, without the manager or a layout. The set bears the
    // file's base name, which is also the name executed below, and it serves all three kinds of
    // data.
    platform::html_template::Set set(name);
    ASSERT_TRUE(set.ParseFile("templates/quotes/" + name));
    for (const auto& [kind, data] : kData) {
      SCOPED_TRACE(name + " " + std::string(kind));
      platform::StringSink out;
      auto st = set.Execute(out, name, data);
      tests::ExpectGolden(GoldenPath(fmt::format("letters/{}-{}.html", letter, kind)),
                          st ? out.str() : "ERROR: " + st.error().message());
    }
  }
}

}  // namespace
}  // namespace lumo::templates
