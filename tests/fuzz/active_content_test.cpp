// The escaping oracle's reading of HTML: what it misses, the oracle can never report, so each way a
// browser turns markup into script must show up here.
#include "fuzz/html_escape/active_content.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace lumo::fuzz {
namespace {

using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::Not;

TEST(ActiveContent, ListsElementsInDocumentOrder) {
  EXPECT_THAT(ActiveContent("<p>a<b title=\"javascript:x\">b</b></p><svg><circle/></svg>"),
              ElementsAre("<html", "<head", "<body", "<p", "<b", "<svg:svg", "<svg:circle"));
}

TEST(ActiveContent, FindsWhatRunsScriptTheWayBrowsersReadIt) {
  struct Case {
    std::string_view html;
    std::string_view want;
  };
  const Case kCases[] = {
      {"<a href=\" JaVa&#x53;cript:alert(1)\">", "a@href=javascript"},
      {"<a href=\"java&#9;script:x\">", "a@href=javascript"},
      {"<img src=data:image/svg+xml,x>", "img@src=data"},
      {"<form><button formaction=vbscript:x>", "button@formaction=vbscript"},
      {"<svg><a xlink:href=\"javascript:x\"></a></svg>", "svg:a@href=javascript"},
      {"<meta http-equiv=Refresh content=\"0; URL='javascript:x'\">", "meta@content=javascript"},
      {"<p OnClick=x>", "p@onclick"},
      {"<p style=\"background:URL(x)\">", "css:url("},
      {"<style>p{width:Expression(x)}</style>", "css:expression("},
      {"<iframe srcdoc=\"&lt;img src=x onerror=f()&gt;\">", "img@onerror"},
      {"<script>\"</script><img onerror=x src=y>", "img@onerror"},
      {"<p>x</p><!--<script>--><template><script>x</script></template>", "<script"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.html);
    EXPECT_THAT(ActiveContent(c.html), Contains(std::string(c.want)));
  }
}

TEST(ActiveContent, IgnoresLookalikesThatStayData) {
  const std::string_view kCases[] = {
      "<a href=\"#javascript:x\">",
      "<a href=\"/javascript:x\">",
      "<a title=\"javascript:x\" data-x=\"onclick\">",
      "<textarea><script>x</script></textarea>",
      "<p>&lt;script&gt; onclick= url(</p>",
      "<meta name=refresh content=\"0;url=javascript:x\">",
  };
  for (const std::string_view html : kCases) {
    SCOPED_TRACE(html);
    const auto found = ActiveContent(html);
    EXPECT_THAT(found, Not(Contains(::testing::AnyOf("<script", "a@href=javascript", "meta@content=javascript",
                                                     "css:url("))));
    EXPECT_THAT(found, Not(Contains(::testing::EndsWith("@onclick"))));
  }
}

}  // namespace
}  // namespace lumo::fuzz
