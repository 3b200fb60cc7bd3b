// The escaping oracle's reading of HTML: what it misses, the oracle can never report, so each way a
// browser turns markup into script must show up here.
#include "fuzz/html_escape/active_content.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "fuzz/html_escape/js_skeleton.h"

namespace lumo::fuzz {
namespace {

using ::testing::AnyOf;
using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::Not;
using ::testing::StartsWith;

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
      {"<a href=\" JaVa&#x53;cript:alert(1)\">", "a@href=javascript:i(n)"},
      {"<a href=\"java&#9;script:%61%28%29\">", "a@href=javascript:i()"},
      {"<img src=data:image/svg+xml,x>", "img@src=data"},
      {"<form><button formaction=vbscript:x>", "button@formaction=vbscript"},
      {"<svg><a xlink:href=\"javascript:x\"></a></svg>", "svg:a@href=javascript:i"},
      {"<meta http-equiv=Refresh content=\"0; URL=javascript:x\">", "meta@content=javascript:i"},
      {"<p OnClick=\"f(&quot;a&quot;)\">", "p@onclick:i(s)"},
      {"<p style=\"background:URL(x)\">", "css:url("},
      {"<style>p{width:Expression(x)}</style>", "css:expression("},
      {"<iframe srcdoc=\"&lt;img src=x onerror=f()&gt;\">", "img@onerror:i()"},
      {"<script>\"</script><img onerror=x src=y>", "img@onerror:i"},
      {"<p>x</p><!--<script>--><template><script>f('a')</script></template>", "js:i(s)"},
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
    EXPECT_THAT(found, Not(Contains(AnyOf("<script", StartsWith("a@href=javascript"),
                                          StartsWith("meta@content=javascript"), "css:url(", HasSubstr("@onclick")))));
  }
}

// Escaped data stays inside one literal, so only data that runs as code changes a skeleton; a regular
// expression must not be taken for a division, or its content would read as code.
TEST(JsSkeleton, ReducesLiteralsToTheirKind) {
  struct Case {
    std::string_view js;
    std::string_view want;
  };
  const Case kCases[] = {
      {"var x = \"a\\\"b\" + 'c</p>';", "ii=s+s;"},
      {"f(`a${ {b: `c`} }d`, 1.5, .5)", "i(t,n,n)"},
      {"x = a / b / c; y = /[/\"]\\//g.test(s)", "i=i/i/i;i=r.i(i)"},
      {"if (a) /\"/.test(s); while (f(b)) /x/; g(a) / 2", "i(i)r.i(i);i(i(i))r;i(i)/n"},
      {"return /a/; // f(\"\n g() /* h */ <!-- i\n--> j\n", "ir;i()"},
      {"f( \"\\u0022);alert(1);\\u002f\\u002f\" )", "i(s)"},
      {"f(\" \"+alert(1)+\" \")", "i(s+i(n)+s)"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.js);
    EXPECT_EQ(JsSkeleton(c.js), c.want);
  }
}

}  // namespace
}  // namespace lumo::fuzz
