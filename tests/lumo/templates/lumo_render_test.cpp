// lumo-render as a person runs it: a real process with files, standard input and an exit status.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "tests/lumo/templates/temp_tree.h"

namespace lumo::templates {
namespace {

using ::testing::AllOf;
using ::testing::HasSubstr;
using ::testing::StartsWith;

// The status stays -1 unless the process exited normally, so a crash cannot pass for an exit code.
struct ToolRun {
  int status = -1;
  std::string out;
  std::string err;
};

// Makes one shell word of any text. Nothing is special inside single quotes except the quote
// itself, which closes the word, adds an escaped quote and opens it again: it's becomes 'it'\''s'.
std::string Quote(const std::string& s) {
  std::string q = "'";
  for (char c : s) q += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return q + "'";
}

// Reads the bytes as they are. A file that cannot be opened gives an empty string, not a failure.
std::string Slurp(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

class LumoRenderTest : public ::testing::Test {
 protected:
  // RunTool starts lumo-render with `args`, feeding `stdin_text` on standard input.
  ToolRun RunTool(const std::vector<std::string>& args, const std::string& stdin_text = "") {
    // Written on each run, even when empty, so the tool reads end of file instead of waiting on
    // the terminal of whoever runs the tests. The names "stdin", "out" and "err" in the tree are
    // taken by this method; a template of the same name would be overwritten.
    tree_.Write("stdin", stdin_text);
    std::string cmd = Quote(LUMO_RENDER_PATH);
    for (const auto& a : args) cmd += " " + Quote(a);
    cmd += " <" + Quote(tree_.Path("stdin")) + " >" + Quote(tree_.Path("out")) + " 2>" + Quote(tree_.Path("err"));
    ToolRun r;
    // The shell truncates "out" and "err" before the tool starts, so a second run in the same test
    // sees nothing of the first.
    const int raw = std::system(cmd.c_str());
    // system() returns a wait status, not the exit code, so the code has to be extracted before it
    // can be compared with 1 or 2.
    r.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
    r.out = Slurp(tree_.Path("out"));
    r.err = Slurp(tree_.Path("err"));
    return r;
  }

  testing::TempTree tree_;
};

TEST_F(LumoRenderTest, PreviewsTheQuotesPageWithSampleData) {
  tree_.Write("sample.json", R"({
    "User": "Jane",
    "ExpiringSoonQuotes": [{"ID": 7, "EnquiryRef": "ENQ-7", "CustomerName": "Acme & Co",
      "CustomerEmail": "a@acme.example", "Username": "Bob", "DateIssued": "2025-03-01T00:00:00Z",
      "ValidUntil": "2025-03-12T00:00:00Z", "ValidUntilRelative": "expires in 2 days",
      "DaysUntilExpiry": 2, "DaysSinceExpiry": -2, "LatestReminderSent": "",
      "LatestReminderType": "No Reminder"}],
    "RecentlyExpiredQuotes": []
  })");
  const std::string t = std::string(LUMO_SOURCE_DIR) + "/templates/";
  // The name is needed because the tool otherwise runs the first file given, as the next test
  // shows, and here the whole page hangs on the "base" definition.
  ToolRun r = RunTool({"--name", "base", "--data", tree_.Path("sample.json"), t + "layouts/base.html",
                       t + "partials/header.html", t + "partials/footer.html", t + "partials/empty.html",
                       t + "quotes/index.html", t + "quotes/table.html"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "");
  // "translate(2 1)" comes from DaysUntilExpiry 2: column 2 of the week, first quote in the stack.
  // The last text shows that the empty list got its message while the other list had a row.
  EXPECT_THAT(r.out, AllOf(StartsWith("<!DOCTYPE html>"), HasSubstr("Hello, Jane"), HasSubstr("Acme &amp; Co"),
                           HasSubstr("expires in 2 days"), HasSubstr("translate(2 1)"),
                           HasSubstr("No quotes expired in the last sixty days.")));
}

TEST_F(LumoRenderTest, ReadsDataFromStandardInputAndRunsTheFirstFileByDefault) {
  tree_.Write("letter.html",
              "<p>{{.Name}} {{.Count}} {{if eq .Count 3}}int{{end}} {{.Rate}} {{.Ok}} {{.Nothing}} "
              "{{index .List 1}} {{.Big}} {{currency .Rate}} {{truncate .Name 2}}</p>\n"
              "{{define \"other\"}}other {{.Name}}{{end}}");
  // The last number is 2^64 - 1, too large for a signed 64-bit integer.
  const std::string data =
      R"({"Name": "<b>Ann</b>", "Count": 3, "Rate": 2.5, "Ok": true, "Nothing": null, "List": ["a", "b"],)"
      R"( "Big": 18446744073709551615})";
  ToolRun r = RunTool({tree_.Path("letter.html")}, data);
  EXPECT_EQ(r.status, 0) << r.err;
  // Count stays an integer, or the comparison with 3 would not print "int". Null prints nothing,
  // which leaves two spaces before "b", and the oversized number falls back to floating point.
  // Truncation comes before escaping: "<b" plus dots is cut first, then becomes "&lt;b...".
  EXPECT_EQ(r.out, "<p>&lt;b&gt;Ann&lt;/b&gt; 3 int 2.5 true  b 1.8446744073709552e+19 $2.50 &lt;b...</p>\n");

  // The short options, with "-" naming standard input outright. The output has no trailing
  // newline, since only the body of the definition runs.
  r = RunTool({"-n", "other", "-d", "-", tree_.Path("letter.html")}, data);
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "other &lt;b&gt;Ann&lt;/b&gt;");
}

TEST_F(LumoRenderTest, ErrorsGoToStandardErrorWithStatusOne) {
  tree_.Write("bad.html", "fine\n{{if .X}}never closed\n");
  // Parses well and fails only when run, on the negative length, after "before " has already gone
  // out.
  tree_.Write("cut.html", "before {{truncate .S -1}} after");
  struct Case {
    const char* what;
    std::vector<std::string> args;
    std::string stdin_text;
    std::string err_prefix;
  };
  // Each case has one fault only: the one with a missing data file names a template that exists,
  // so the error must come from the data. Only the start of each message is compared, which leaves
  // the wording after it free.
  const Case kCases[] = {
      {"parse error", {tree_.Path("bad.html")}, "{}", "lumo-render: template: bad.html:"},
      {"missing file",
       {tree_.Path("nowhere.html")},
       "{}",
       "lumo-render: open " + tree_.Path("nowhere.html") + ": no such file or directory"},
      {"missing data file",
       {"-d", tree_.Path("nowhere.json"), tree_.Path("cut.html")},
       "",
       "lumo-render: open " + tree_.Path("nowhere.json") + ": no such file or directory"},
      {"bad JSON", {tree_.Path("cut.html")}, "{\"S\": ", "lumo-render: invalid JSON data"},
      {"execution error", {tree_.Path("cut.html")}, R"({"S": "text"})", "lumo-render: template: cut.html:1:"},
      {"no such template", {"-n", "nope", tree_.Path("cut.html")}, "{}", "lumo-render: template: no template"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.what);
    ToolRun r = RunTool(c.args, c.stdin_text);
    EXPECT_EQ(r.status, 1);
    EXPECT_THAT(r.err, StartsWith(c.err_prefix));
  }
  // What was written before an execution error stays written, as it would in a response.
  EXPECT_EQ(RunTool({tree_.Path("cut.html")}, R"({"S": "text"})").out, "before ");
  // With no arguments the status is 2, which keeps a wrong call apart from the failures above.
  EXPECT_EQ(RunTool({}).status, 2);
}

}  // namespace
}  // namespace lumo::templates
