// Every escaping context against values of every kind, byte for byte: the file testdata/contexts.golden
// holds what each pair printed (or the error it gave), so any change in how values are printed or escaped
// shows up as a diff of that file.
#include "tests/support/golden.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <string>

#include "test_data.h"

namespace platform::html_template {
namespace {

using namespace std::chrono_literals;

// Crosses a table of labelled values with a table of one-line templates and collects what every
// pair renders into a single text, which is compared with a stored copy. Values() supplies the
// data and kContexts the templates; the test binds each value to .X, the one name the templates
// read from their data. The order of both tables is part of the expected text, so moving, renaming
// or adding an entry changes the stored copy even when escaping behaves as before. A new value
// adds an entry under every template, a new template one section.
struct Named {
  // Starts the value's entry in the golden text. It does not own its characters, so it must point
  // at something that outlives the vector Values() returns, as the string literals there do.
  std::string_view name;
  Value value;
};

// Values of every kind, and texts that reach for each escaper's special characters.
std::vector<Named> Values() {
  // The map entry below gives its values in the order of these keys: 2.25 goes to Amount and the
  // text to Name. The template that prints .X.Name and .X.Amount relies on both.
  const auto shape = MapKeys::Make({"Amount", "Name"});
  return {
      {"null", Value()},
      {"true", Value(true)},
      {"false", Value(false)},
      {"int32", Value(std::int32_t{-7})},
      {"int64", Value(std::int64_t{1234567890123})},
      {"double", Value(1.5)},
      {"big double", Value(1e21)},
      {"small double", Value(0.0000123)},
      {"nan", Value(std::nan(""))},
      {"empty", Value("")},
      {"word", Value("plain")},
      {"tag", Value("<script>alert('x')</script>")},
      {"quotes", Value("\" onmouseover=alert(1) x='")},
      {"js url", Value(" JavaScript:alert(1)")},
      {"url", Value("http://ex.com/a b?q=1&r=<2>#f")},
      {"controls", Value(std::string("a\0b\tc\nd\re\xE2\x80\xA8"
                                     "f\x01",
                                     13))},
      {"unicode", Value("über € 日本 \xF0\x9F\x98\x80")},
      {"js breakers", Value("${x}`\\/*</script><!--")},
      {"css", Value("red; background: url(x) /* */ \\")},
      {"size", Value("10px")},
      {"refresh", Value("0; url=javascript:alert(1)")},
      {"timestamp", Value(Timestamp::FromUtc(date::year{2025} / 3 / 5, 14h, 7min, 9s))},
      {"list", Value(Value::List{Value(std::int64_t{1}), Value("a<b"), Value()})},
      {"map", Value(Value::Map(shape, {Value(2.25), Value("O'Neil & <Co>")}))},
  };
}

// One template per place a value can land; some give an error for every value, which is printed too.
constexpr std::string_view kContexts[] = {
    "<p>{{.X}}</p>",
    "<title>{{.X}}</title>",
    "<textarea>{{.X}}</textarea>",
    "<p>{{.X}}<!-- {{.X}} --></p>",
    "<input value=\"{{.X}}\">",
    "<input value='{{.X}}'>",
    "<input value={{.X}} name=n>",
    "<input {{.X}}>",
    "<input {{.X}}=\"y\">",
    "<a on{{.X}}=\"\">",
    "<{{.X}}>",
    "<a href=\"{{.X}}\">",
    "<a href={{.X}}>",
    "<a href=\"/p/{{.X}}\">",
    "<a href=\"/search?q={{.X}}&x=1\">",
    "<a href=\"mailto:{{.X}}\">",
    "<a href=\"{{.X}}{{.X}}\">",
    "<a href=\"{{.X}}:{{.X}}\">",
    "<a href=\"javascript:f('{{.X}}')\">",
    "<a href=' JavaScript:f({{.X}})'>",
    "<a data-url=\"{{.X}}\">",
    "<a xlink:href=\"{{.X}}\">",
    "<form action='{{.X}}'>",
    "<img src={{.X}}>",
    "<script>var x = {{.X}};</script>",
    "<script>var x = \"{{.X}}\";</script>",
    "<script>var x = '{{.X}}';</script>",
    "<script>var x = `{{.X}}`;</script>",
    "<script>var r = /{{.X}}/;</script>",
    "<script>// {{.X}}\nf();</script>",
    "<script type=\"text/template\">{{.X}}</script>",
    "<button onclick=\"f({{.X}})\">",
    "<button onclick='f(\"{{.X}}\")'>",
    "<button onclick={{.X}}>",
    "<button onclick=\"f(&quot;{{.X}}&quot;)\">",
    "<style>p { color: {{.X}} }</style>",
    "<style>p { font-family: \"{{.X}}\" }</style>",
    "<style>p { background: url({{.X}}) }</style>",
    "<style>/* {{.X}} */</style>",
    "<p style=\"width: {{.X}}\">",
    "<p style=\"background: url('{{.X}}')\">",
    "<iframe srcdoc=\"{{.X}}\"></iframe>",
    "<iframe srcdoc=\"<script>{{.X}}</script>\"></iframe>",
    "<meta http-equiv=\"refresh\" content=\"{{.X}}\">",
    "<meta http-equiv=\"refresh\" content=\"0;url={{.X}}\">",
    "<meta http-equiv=\"refresh\" content=\"5{{.X}}\">",
    "<meta name=\"description\" content=\"{{.X}}\">",
    "{{with .X}}<b title=\"{{.}}\">{{.}}</b>{{else}}none{{end}}",
    "{{range .X}}[{{.}}]{{else}}empty{{end}}",
    "{{.X.Name}} {{.X.Amount}}",
    "{{.X | print}} {{printf \"%v|%q\" .X .X}} {{len .X}}",
    "{{if eq .X 1.5}}one and a half{{end}}{{slice .X 1}}",
    "{{define \"in\"}}<a href=\"{{.}}\" title={{.}}>{{.}}</a>{{end}}{{template \"in\" .X}}<script>{{template \"js\" "
    ".X}}</script>"
    "{{define \"js\"}}f({{.}}){{end}}",
};

TEST(Golden, EveryContextWithEveryKindOfValue) {
  const std::vector<Named> values = Values();
  std::string all;
  for (std::string_view tmpl : kContexts) {
    // The template is written raw as the section's heading. The one with a line break after its //
    // comment therefore has a heading of two lines.
    all.append("### ").append(tmpl).append("\n");
    for (const Named& v : values) {
      all.append(v.name).append(": ");
      // A template that cannot be escaped comes back as text starting with "ERROR", so a failing
      // pair is recorded like any other and the loop goes on. For "word", the first template gives
      // the entry "word: <p>plain</p>". Line breaks in the output are kept, so one entry may span
      // several lines.
      all.append(testing::Render(tmpl, Value(Value::Map{{"X", v.value}}))).append("\n");
    }
  }
  // Comparing once, after both loops, lets a change that affects many pairs show up in full
  // instead of stopping at the first.
  tests::ExpectGolden("tests/platform/html_template/testdata/contexts.golden", all);
}

}  // namespace
}  // namespace platform::html_template
