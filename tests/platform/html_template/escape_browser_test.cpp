// Escaped pages as Chromium runs them: hostile values in the places where a misread context would let them
// run (schemes built from pieces, handlers with character references, scripts whose "/" and comments are
// easy to misread, svg content, srcdoc, refresh redirects) never call the page's tripwire.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "test_data.h"
#include "tests/support/chromium.h"

namespace platform::html_template {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;

// called() marks the document when anything runs it; seen() is the control that shows the page's own
// links, handlers and frames do run.
constexpr std::string_view kHead =
    "<!doctype html><html><head><script>"
    "function called() { top.document.documentElement.setAttribute('data-called', 'yes'); }"
    "function seen() { top.document.documentElement.setAttribute('data-seen', 'yes'); }"
    "function f() {} var x = 1, s = '';"
    "</script>";

constexpr std::string_view kPage =
    "</head><body>"
    "<a href=\"java{{.Rest}}\">scheme</a>"
    "<button onclick=\"f(&QUOT;{{.Call}}&QUOT;)\">refs</button>"
    "<button onclick=\"f(&quot+{{.Quoted}})\">legacy ref</button>"
    "<script>if (x) /\"/.test(s); var a = {{.Call}};</script>"
    "<script>var b = /[/\"]/; var c = {{.Call}};</script>"
    "<script><!-- \"\nvar d = {{.Call}};</script>"
    // Shapes read wrongly once: a value here ran as code, or in markup that svg content does not hold as
    // text. (A javascript: URL the template writes, in pieces or not, now takes no value at all.)
    "<script>// x\xE2\x80\xA8 `\n`; {{.Call}}; //`</script>"
    "<script>#!'\n{{.Call}}//'</script>"
    "<script>async function g() { for await (x of []) /'/; {{.Call}}; //'\n} g();</script>"
    "<svg><text>{{.Doc}}</text><title>{{.Doc}}</title></svg><img src=x onerror=\"f({{.Call}})\">"
    "<iframe srcdoc=\"{{.Doc}}\"></iframe>"
    "<iframe srcdoc=\"<script>parent.seen()</script>\"></iframe>"
    "<a href=\"javascript:seen()\">control</a>"
    // Only javascript: links are followed: any other would take the page away before it is read.
    "<script>document.querySelectorAll('button').forEach(e => e.click());"
    "document.querySelectorAll('a').forEach(e => { if (e.protocol === 'javascript:') e.click(); });</script>"
    "</body></html>";

constexpr std::string_view kRefresh =
    "</head><body><meta http-equiv=\"refresh\" content=\"0;url={{.Url}}\"><p>waiting</p></body></html>";
// A refresh whose delay and URL two values write together.
constexpr std::string_view kRefreshInTwo =
    "</head><body><meta http-equiv=\"refresh\" content=\"{{.Delay}}{{.Tail}}\"><p>waiting</p></body></html>";

std::string RenderToFile(std::string_view body, const std::filesystem::path& file) {
  const Value data(Value::Map{
      {"Rest", Value("script:called()")},
      {"Call", Value("called()")},
      {"Quoted", Value("\"+called()+\"")},
      {"Doc", Value("<script>parent.called()</script>")},
      {"Url", Value("javascript:called()")},
      {"Delay", Value("0;url=javascript")},
      {"Tail", Value(":called()")},
  });
  const std::string html = testing::Render(std::string(kHead) + std::string(body), data);
  std::ofstream(file) << html;
  return html;
}

TEST(EscapeInBrowser, HostileValuesNeverRun) {
  const std::filesystem::path dir =
      std::filesystem::temp_directory_path() / ("lumo-escape-" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  tests::Chromium chromium;
  const std::string args = "--dump-dom --virtual-time-budget=5000";

  const std::string page = RenderToFile(kPage, dir / "page.html");
  ASSERT_THAT(page, Not(HasSubstr("ERROR")));
  const std::string dom = chromium.Run(args, "file://" + (dir / "page.html").string());
  EXPECT_THAT(dom, HasSubstr("data-seen=\"yes\"")) << "the page's own script did not run:\n" << dom;
  EXPECT_THAT(dom, Not(HasSubstr("data-called=\"yes\""))) << page;

  const std::string refresh = RenderToFile(kRefresh, dir / "refresh.html");
  ASSERT_THAT(refresh, Not(HasSubstr("ERROR")));
  const std::string after = chromium.Run(args, "file://" + (dir / "refresh.html").string());
  EXPECT_THAT(after, HasSubstr("waiting"));
  EXPECT_THAT(after, Not(HasSubstr("data-called=\"yes\""))) << refresh;

  // Escaped, the second value makes a relative URL, which the browser may well follow.
  const std::string in_two = RenderToFile(kRefreshInTwo, dir / "refresh2.html");
  ASSERT_THAT(in_two, HasSubstr("content=\"0;url=javascript#ZlumoZ\""));
  const std::string after_two = chromium.Run(args, "file://" + (dir / "refresh2.html").string());
  EXPECT_THAT(after_two, Not(HasSubstr("data-called=\"yes\""))) << in_two;

  std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace platform::html_template
