// The language itself: actions, pipelines, control structures, built-ins and errors, as a table of
// (template, expected output or error) run against one fixed data value.
#include <gtest/gtest.h>

#include "platform/html_template/value_text.h"
#include "test_data.h"

namespace platform::html_template {
namespace {

using testing::Render;
using testing::TestData;

struct Case {
  std::string_view tmpl;
  std::string_view want;
};

void RunCases(std::span<const Case> cases) {
  for (const Case& c : cases) {
    SCOPED_TRACE(c.tmpl);
    EXPECT_EQ(Render(c.tmpl), c.want);
  }
}

TEST(Language, ActionsAndPipelines) {
  const Case kCases[] = {
      {"plain text", "plain text"},
      {"{{.S}}", "hello"},
      {"{{.Nested.Inner.Name}}", "deep"},
      {"{{.Missing}}", ""},
      {"{{.I32}} {{.I64}} {{.F}} {{.True}}", "7 42 1.5 true"},
      {"{{.L}} {{.M}}", "[1 2 3] map[a:1 b:2]"},
      {"{{.Ts}}", "2025-03-05 14:07:09 +0000 UTC"},
      {"{{\"quoted\\t\"}}|{{`raw\\n`}}", "quoted\t|raw\\n"},
      {"{{1}} {{-2}} {{0x1F}} {{2.50}} {{1e6}} {{'a'}} {{nil}}", "1 -2 31 2.5 1e+06 97 "},
      {"{{$x := .S}}{{$x}}{{$x = \"bye\"}} {{$x}}", "hello bye"},
      // A variable holds its own value: assigning the one it was set from does not change it.
      {"{{$a := .I32}}{{$b := $a}}{{$a = 2}}{{$b}} {{$a}}", "7 2"},
      {"{{$n := len .S}}{{$p := .S | printf \"%s!\"}}{{$ = 3}}{{$n}} {{$p}} {{$}}", "5 hello! 3"},
      {"{{$.S}}", "hello"},
      {"{{.S | printf \"%s!\"}}", "hello!"},
      {"{{printf \"%d-%d\" 1 2 | len}}", "3"},
      {"{{(index .L 1)}} {{(index .Nested \"Inner\").Name}}", "2 deep"},
      {"a  {{- .S -}}  b", "ahellob"},
      {"a {{/* a comment */}} b{{- /* trimmed */ -}} c", "a  bc"},
      {"{{\"a\"}}{{- 3}}", "a3"},
      {"x\n{{- /* multi\nline */ -}}\ny", "xy"},
  };
  RunCases(kCases);
}

TEST(Language, NullLeavesItsPlaceEmptyWhereverHtmlPrintsIt) {
  const Case kCases[] = {
      {"<p title=\"{{.Missing}}\">{{.Nil}}</p>", "<p title=\"\"></p>"},
      {"<a href=\"/q?x={{.Missing}}\">{{.Nested.Missing}}</a>", "<a href=\"/q?x=\"></a>"},
      {"<style>p { color: {{.Missing}} }</style>", "<style>p { color:  }</style>"},
      {"<script>var x = {{.Missing}};</script>", "<script>var x =  null ;</script>"},    // a script needs its literal
      {"{{print .Missing}}|{{.Missing | print}}", "&lt;no value&gt;|&lt;no value&gt;"},  // text made from null
  };
  RunCases(kCases);
}

TEST(Language, RowsOfManyShapesReadTheirOwnFields) {
  // A field read remembers where it found its key; rows of another shape, or of no shared shape, must
  // still be read by key.
  const auto ab = MapKeys::Make({"A", "B"});
  const auto bc = MapKeys::Make({"B", "C"});
  ASSERT_TRUE(ab && bc);
  EXPECT_EQ(MapKeys::Make({"B", "A"}), nullptr);  // not in byte order
  Value::Map grown{{"C", Value("c")}};
  grown.insert_or_assign("B", Value("grown"));
  const Value rows(Value::List{
      Value(Value::Map(ab, {Value("a1"), Value("b1")})),
      Value(Value::Map(bc, {Value("b2"), Value("c2")})),
      Value(Value::Map(ab, {Value("a3"), Value("b3")})),
      Value(Value::Map{{"Z", Value("z")}, {"B", Value("b4")}}),
      Value(Value::Map(bc, {Value("b5")})),
      Value(std::move(grown)),
  });
  EXPECT_EQ(Render("{{range .}}{{.B}},{{.C}};{{end}}", rows), "b1,;b2,c2;b3,;b4,;b5,;grown,c;");
}

TEST(Language, ControlStructures) {
  const Case kCases[] = {
      {"{{if .True}}yes{{else}}no{{end}}", "yes"},
      {"{{if .Empty}}yes{{else if .I32}}seven{{else}}no{{end}}", "seven"},
      {"{{if .NoItems}}y{{else}}n{{end}}{{if .Nil}}y{{else}}n{{end}}{{if .Ts}}y{{end}}", "nny"},
      {"{{with .Nested.Inner}}{{.Name}}{{end}}", "deep"},
      {"{{with .Missing}}x{{else with .S}}{{.}}{{else}}none{{end}}", "hello"},
      // Dot comes back after a with, also one that the template called from inside another with runs.
      {"{{define \"w\"}}{{with .Inner}}{{template \"w\" .}}{{end}}({{.Name}}){{end}}{{template \"w\" .Nested}}",
       "(deep)()"},
      {"{{define \"e\"}}{{with .}}[{{.}}]{{else}}-{{end}}{{end}}"
       "{{with .S}}{{template \"e\" .}}{{.}}{{end}}{{template \"e\" .Missing}}",
       "[hello]hello-"},
      {"{{with $v := .S}}{{$v}}{{end}}", "hello"},
      {"{{range .L}}({{.}}){{end}}", "(1)(2)(3)"},
      {"{{range $i, $e := .Words}}{{$i}}={{$e}};{{end}}", "0=a;1=b;"},
      {"{{range $k, $v := .M}}{{$k}}:{{$v}} {{end}}", "a:1 b:2 "},
      {"{{range .NoItems}}x{{else}}empty{{end}}", "empty"},
      {"{{range .Nil}}x{{else}}nil is empty{{end}}", "nil is empty"},
      {"{{range .L}}{{if eq . 2}}{{continue}}{{end}}{{if eq . 3}}{{break}}{{end}}{{.}}{{end}}", "1"},
      // break and continue leave the structures and variables opened inside the loop body; from the else of
      // an inner range they belong to the outer one.
      {"{{range .L}}{{with .}}{{if eq . 2}}{{break}}{{end}}{{.}}{{end}}{{end}}", "1"},
      {"{{range .Words}}{{range $.L}}{{if eq . 2}}{{break}}{{end}}{{.}}{{end}}{{.}}{{end}}", "1a1b"},
      {"{{range .L}}{{range $.NoItems}}{{else}}{{if eq . 2}}{{continue}}{{end}}{{.}}{{end}};{{end}}", "1;3;"},
      {"{{range .L}}{{$x := .}}{{with $y := $x}}{{if eq $y 2}}{{continue}}{{end}}{{end}}{{$x}}{{end}}", "13"},
      {"{{range $e := .L}}{{$e}}{{end}}", "123"},
      {"{{$x := 1}}{{if .True}}{{$x = 2}}{{end}}{{$x}}", "2"},
      {"{{$e := 0}}{{range $e = .L}}{{end}}{{$e}}", "3"},
      {"{{$i := 0}}{{$e := 0}}{{range $i, $e = .Words}}{{end}}{{$i}}{{$e}}", "1b"},
      {"{{range $ = .L}}{{$}}{{end}}", "123"},
      {"{{define \"p\"}}[{{.}}]{{end}}{{template \"p\" .S}}{{template \"p\"}}", "[hello][]"},
      {"{{block \"b\" .I32}}block {{.}}{{end}}", "block 7"},
      {"{{define \"v\"}}{{$}}{{end}}{{$x := 1}}{{template \"v\" 5}}", "5"},
  };
  RunCases(kCases);
}

// A variable is found where the parser placed it among those of its template; a declaration in an argument
// that and/or never evaluate is never made, so the variables after it are found elsewhere.
TEST(Language, VariablesAreFoundWhateverWasDeclaredBeforeThem) {
  const Case kCases[] = {
      {"{{$x := 1}}{{with .True}}{{$x := 2}}{{$x}}{{end}}{{$x}}", "21"},
      {"{{$a := 1}}{{$b := and 0 ($c := 3)}}{{$b}}{{$a}}[{{$c}}]", "01[]"},
      {"{{$a := 1}}{{$b := or 2 ($c := 3)}}{{$b = 4}}{{$c = 5}}{{$b}}{{$a}}[{{$c}}]", "41[]"},
      {"{{$a := 1}}{{$b := and 1 ($c := 3)}}{{$c = 5}}{{$b}}{{$a}}{{$c}}", "315"},
      {"{{range $i, $e := .Words}}{{$d := and 0 ($s := 9)}}{{$i}}{{$e}}{{$d}}{{end}}", "0a01b0"},
      // Each call has its own variables, placed after its caller's.
      {"{{define \"r\"}}{{$n := len .}}{{if gt $n 1}}{{template \"r\" slice . 1}}{{end}}{{$n}}{{end}}"
       "{{$x := 7}}{{template \"r\" \"abc\"}}{{$x}}",
       "1237"},
  };
  RunCases(kCases);
}

TEST(Language, ConditionsTakeTheTruthOfWhatTheirPipelineGives) {
  // Conditions take the truth of comparisons without making their value; it, and every error, must be as
  // if the value had been made first.
  const Case kCases[] = {
      {"and (ge .I32 0) (le .I32 7)", "y"},
      {"or (lt .I32 0) (gt .I32 7) (eq .S \"x\" \"y\")", "n"},
      {"and (eq .S \"hello\") .Empty", "n"},
      {"or .Empty (ne .S \"x\")", "y"},
      {"not .Empty", "y"},
      // Texts and integers of either width are compared without calling the built-in; every comparison,
      // each way, must still agree with it.
      {"and (eq .S \"hello\") (ne 7 .I64) (lt .I32 .I64) (le .I32 7) (gt .I64 .I32) (ge .I32 7)", "y"},
      {"or (eq .I32 8) (ne .I32 7) (lt .I64 .I32) (le .I64 7) (gt .I32 .I64) (ge .I32 8)", "n"},
      {"and (lt \"a\" \"ab\") (gt \"b\" \"ab\") (le \"ab\" \"ab\") (lt \"z\" \"\u00e9\")", "y"},
      {"or (eq .S \"hell\") (ge \"a\" \"ab\") (lt \"ab\" \"ab\")", "n"},
      {"le .I32 7.5", "y"},           // other kinds are left to the built-in
      {"and .False (lt .S 1)", "n"},  // and and or stop before the failing argument
      {"or 1 (lt .S 1)", "y"},
      {"and (eq .I32 7).X 1", "ERROR: template: t:1: executing \"t\": can't evaluate field X in type bool"},
      {"lt .S 1",
       "ERROR: template: t:1: executing \"t\": error calling lt: invalid type for comparison: string and int64"},
      {"and .True (eq .S 1)",
       "ERROR: template: t:1: executing \"t\": error calling eq: incompatible types for comparison: string and int64"},
      {"ne 1", "ERROR: template: t:1: executing \"t\": error calling ne: wrong number of args for ne: want 2 got 1"},
      {"eq .S.X 1", "ERROR: template: t:1: executing \"t\": can't evaluate field X in type string"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.tmpl);
    EXPECT_EQ(Render("{{if " + std::string(c.tmpl) + "}}y{{else}}n{{end}}"), c.want);
    EXPECT_EQ(Render("{{$v := " + std::string(c.tmpl) + "}}{{if $v}}y{{else}}n{{end}}"), c.want);
  }
}

TEST(Language, Builtins) {
  const Case kCases[] = {
      {"{{and 1 0 2}} {{and 1 2}} {{or 0 \"\" 3}} {{or 0 false}} {{not .Empty}}", "0 2 3 false true"},
      {"{{and .False (index .L 99)}}", "false"},  // and stops before the failing argument
      {"{{len .S}} {{len .L}} {{len .M}}", "5 3 2"},
      {"{{index .L 0}} {{index .M \"b\"}} {{index .M \"zz\"}}", "1 2 "},
      {"{{slice .S 1 3}} {{slice .L 1}} {{slice .S}}", "el [2 3] hello"},
      // A piece of text is printed from where it is, through the escaping of where it lands.
      {"<a href=\"/{{slice .S 0 2}}?q={{slice .S 2}}\">{{slice .S 4 5}}</a>", "<a href=\"/he?q=llo\">o</a>"},
      {"<script>var s = {{slice .S 1 3}};</script>", "<script>var s =  \"el\" ;</script>"},
      {"{{eq .I32 7}} {{eq .I64 42}} {{eq .I32 7.0}} {{eq .S \"x\" \"hello\"}} {{eq .Nil nil}}",
       "true true true true true"},
      {"{{ne .I32 8}} {{lt .I32 .I64}} {{le 2 2}} {{gt .F 1}} {{ge \"b\" \"a\"}}", "true true true true true"},
      {"{{print 1 2 \"a\" \"b\" 3}}|{{println 1 \"a\"}}", "1 2ab3|1 a\n"},
      // Short argument lists are gathered on the stack, long ones and piped ones past that held apart.
      {"{{print 1 2 3 4 5 6 7 8}}|{{print 1 2 3 4 5 6 7 8 9}}|{{.S | print 1 2 3 4 5 6 7 8}}",
       "1 2 3 4 5 6 7 8|1 2 3 4 5 6 7 8 9|1 2 3 4 5 6 7 8hello"},
      {"{{printf \"%5d|%-4s|%05.1f|%x|%X|%q|%v|%t|%c|%%\" 42 \"ab\" 3.14159 255 \"hi\" \"q\" .L true 65}}",
       "   42|ab  |003.1|ff|6869|&#34;q&#34;|[1 2 3]|true|A|%"},
      {"{{printf \"%.2f %e %g %s\" 1234.5 1000000.0 0.000012 .Ts}}",
       "1234.50 1.000000e+06 1.2e-05 2025-03-05 14:07:09 +0000 UTC"},
      {"{{printf \"%d %s\" \"x\" 5}}|{{printf \"%d\"}}|{{printf \"%d\" 1 2}}",
       "%!d(string=x) %!s(int64=5)|%!d(MISSING)|1%!(EXTRA int64=2)"},
      {"{{html \"<a href='x'>\"}}", "&amp;lt;a href=&amp;#39;x&amp;#39;&amp;gt;"},
      {"{{urlquery \"a b&c\"}}", "a+b%26c"},
  };
  RunCases(kCases);
}

TEST(Language, DefaultText) {
  using namespace std::chrono_literals;
  EXPECT_EQ(DefaultText(Value()), "<no value>");
  EXPECT_EQ(DefaultText(Value(0.1)), "0.1");
  EXPECT_EQ(DefaultText(Value(100.0)), "100");
  EXPECT_EQ(DefaultText(Value(123456.0)), "123456");
  EXPECT_EQ(DefaultText(Value(1234567.0)), "1.234567e+06");
  EXPECT_EQ(DefaultText(Value(0.0001)), "0.0001");
  EXPECT_EQ(DefaultText(Value(0.00001)), "1e-05");
  EXPECT_EQ(DefaultText(Value(-2.5)), "-2.5");
  EXPECT_EQ(DefaultText(Value(std::int64_t{INT64_MIN})), "-9223372036854775808");
  const auto at = Timestamp::FromUtc(date::year{2025} / 1 / 2, 3h, 4min, 5s);
  EXPECT_EQ(DefaultText(Value(Timestamp(at.instant() + 250ms, 11h))), "2025-01-02 14:04:05.25 +1100 +1100");
  EXPECT_EQ(DefaultText(Value(Timestamp(at.instant(), -(5h + 30min)))), "2025-01-01 21:34:05 -0530 -0530");
}

TEST(Language, ParseErrorsNameTemplateAndLine) {
  const Case kCases[] = {
      {"line1\n{{nosuch .S}}", "ERROR: template: t:2: function \"nosuch\" not defined"},
      {"a\nb\n{{.S", "ERROR: template: t:3: unclosed action"},
      {"{{if .S}}x", "ERROR: template: t:1: unexpected EOF"},
      {"x\n{{end}}", "ERROR: template: t:2: unexpected {{end}}"},
      {"{{else}}", "ERROR: template: t:1: unexpected {{else}}"},
      {"{{if 1}}\n{{else}}\n{{else}}{{end}}", "ERROR: template: t:3: unexpected {{else}} after {{else}}"},
      {"{{range .L}}{{end}}{{break}}", "ERROR: template: t:1: {{break}} outside {{range}}"},
      {"{{$nope}}", "ERROR: template: t:1: undefined variable \"$nope\""},
      {"{{if}}{{end}}", "ERROR: template: t:1: missing value for if"},
      {"{{.S 1}}", "ERROR: template: t:1: can't give argument to non-function"},
      {"{{1 | .S}}", "ERROR: template: t:1: non executable command in pipeline stage 2"},
      {"{{\"abc}}", "ERROR: template: t:1: unterminated quoted string"},
      {"{{/* open }}", "ERROR: template: t:1: unclosed comment"},
      {"{{template .S}}", "ERROR: template: t:1: unexpected \".S\" in template clause"},
      {"{{if .S}}{{define \"x\"}}{{end}}{{end}}", "ERROR: template: t:1: unexpected {{define}} inside a template body"},
      {"{{(1}}", "ERROR: template: t:1: unexpected \"}}\" in parenthesized pipeline"},
      {"{{3x}}", "ERROR: template: t:1: bad number syntax: \"3x\""},
  };
  RunCases(kCases);
}

TEST(Language, ExecutionErrorsNameTemplateAndLine) {
  const Case kCases[] = {
      {"\n\n{{.S.Field}}", "ERROR: template: t:3: executing \"t\": can't evaluate field Field in type string"},
      // The field that fails is named wherever the chain is read: a condition, a call, a variable, a result.
      {"{{if .Nested.Inner.Name.X}}{{end}}",
       "ERROR: template: t:1: executing \"t\": can't evaluate field X in type string"},
      {"{{define \"d\"}}{{end}}{{template \"d\" .I32.X}}",
       "ERROR: template: t:1: executing \"t\": can't evaluate field X in type int32"},
      {"{{$x := .L}}{{eq $x.X 1}}", "ERROR: template: t:1: executing \"t\": can't evaluate field X in type list"},
      {"{{(print .S).X}}", "ERROR: template: t:1: executing \"t\": can't evaluate field X in type string"},
      {"{{index .L 5}}", "ERROR: template: t:1: executing \"t\": error calling index: index out of range: 5"},
      {"{{len 3}}", "ERROR: template: t:1: executing \"t\": error calling len: len of type int64"},
      {"{{slice .S.X 1}}", "ERROR: template: t:1: executing \"t\": can't evaluate field X in type string"},
      {"{{slice .S 2 9}}", "ERROR: template: t:1: executing \"t\": error calling slice: slice index out of range: 2:9"},
      {"{{slice .S 0 .S}}",
       "ERROR: template: t:1: executing \"t\": error calling slice: cannot index slice/array with type string"},
      {"{{slice .I32 1}}",
       "ERROR: template: t:1: executing \"t\": error calling slice: can't slice item of type int32"},
      {"{{slice .S 0 1 2}}",
       "ERROR: template: t:1: executing \"t\": error calling slice: wrong number of args for slice: want 1 to 3"},
      {"{{lt .S 1}}",
       "ERROR: template: t:1: executing \"t\": error calling lt: invalid type for comparison: string and int64"},
      {"{{eq .S 1}}",
       "ERROR: template: t:1: executing \"t\": error calling eq: incompatible types for comparison: string and int64"},
      {"{{range .S}}{{end}}", "ERROR: template: t:1: executing \"t\": range can't iterate over hello"},
      {"{{template \"nowhere\"}}", "ERROR: template: t:1: no such template \"nowhere\""},
      {"{{define \"r\"}}{{template \"r\"}}{{end}}{{template \"r\"}}",
       "ERROR: template: t:1: executing \"r\": exceeded maximum template depth (1000)"},
      // Every list counts, the caller's too: the 1001st list down is the with's, on line 3.
      {"{{define \"r\"}}\n{{if 1}}\n{{with 1}}\n{{template \"r\"}}{{end}}{{end}}{{end}}{{if 1}}{{template "
       "\"r\"}}{{end}}",
       "ERROR: template: t:3: executing \"r\": exceeded maximum template depth (1000)"},
  };
  RunCases(kCases);
}

TEST(Language, FunctionErrorStopsExecutionAndKeepsItsCause) {
  const Error kBoom = Error::Sentinel("negative length");
  Set set("t");
  set.AddFuncs({{"fail", [&](std::span<const Value>) -> Result<Value> { return Fail(kBoom); }},
                {"upper", [](std::span<const Value> a) -> Result<Value> {
                   std::string s(a[0].Get<Text>()->view());
                   for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
                   return Value(s);
                 }}});
  ASSERT_TRUE(set.Parse("t", "{{.S | upper}} before\n{{fail}} after"));
  StringSink out;
  auto st = set.Execute(out, "t", TestData());
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().message(), "template: t:2: executing \"t\": error calling fail: negative length");
  EXPECT_TRUE(Is(st.error(), kBoom));
  EXPECT_EQ(out.str(), "HELLO before\n");  // what was written stays written
}

}  // namespace
}  // namespace platform::html_template
