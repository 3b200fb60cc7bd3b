// Template sets: files, the replacement rule, the errors of missing templates and files, and concurrent
// execution of one set.
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <span>
#include <string>
#include <thread>
#include <vector>

#include "test_data.h"

namespace platform::html_template {
namespace {

// Folds both outcomes into one string, so a test can check success or failure with a single
// comparison. Output written before an error is dropped here; tests that care about partial output
// keep their own StringSink.
std::string Exec(const Set& set, std::string_view name, const Value& data = testing::TestData()) {
  StringSink out;
  if (auto st = set.Execute(out, name, data); !st) return "ERROR: " + st.error().message();
  return out.Take();
}

// Gives each test a directory of its own, named after the process id and the test, so tests
// running in parallel processes don't touch each other's files.
class SetFiles : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = std::filesystem::temp_directory_path() / ("html_template_set_" + std::to_string(::getpid()) + "_" +
                                                     ::testing::UnitTest::GetInstance()->current_test_info()->name());
    // This creates dir_ itself as well, as the parent of "layouts".
    std::filesystem::create_directories(dir_ / "layouts");
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }
  // The stream is a temporary that closes at the end of its statement, so the file is complete on
  // disk before its path is returned. The directory part of `rel` must already exist, which holds
  // for dir_ and "layouts".
  std::string Write(const std::string& rel, std::string_view text) {
    std::ofstream(dir_ / rel) << text;
    return (dir_ / rel).string();
  }
  std::filesystem::path dir_;
};

TEST_F(SetFiles, FileAddsItsBaseNameAndItsDefines) {
  Set set("index.html");
  ASSERT_TRUE(
      set.ParseFile(Write("layouts/base.html", "{{define \"base\"}}<h1>{{template \"content\" .}}</h1>{{end}}")));
  // "base" already calls "content", which only this second file defines: names are looked up
  // across the whole set, so a layout can be parsed before the page that fills it.
  ASSERT_TRUE(set.ParseFile(Write("index.html", "{{define \"content\"}}{{.S}}{{end}}")));
  EXPECT_TRUE(set.Has("base.html"));
  EXPECT_TRUE(set.Has("base"));
  EXPECT_TRUE(set.Has("index.html"));
  EXPECT_EQ(set.name(), "index.html");
  EXPECT_EQ(Exec(set, "base"), "<h1>hello</h1>");
}

TEST_F(SetFiles, UnreadableFileNamesPathAndSystemError) {
  Set set("x");
  const std::string path = (dir_ / "missing.html").string();
  auto st = set.ParseFile(path);
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().message(), "open " + path + ": no such file or directory");
}

// Opening a directory for reading succeeds on POSIX systems and only the read fails, hence "read"
// rather than "open" at the start of the message.
TEST_F(SetFiles, DirectoryIsNoTemplate) {
  Set set("x");
  auto st = set.ParseFile((dir_ / "layouts").string());
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().message(), "read " + (dir_ / "layouts").string() + ": is a directory");
}

TEST_F(SetFiles, EmptyFileIsAnEmptyTemplate) {
  Set set("empty.html");
  ASSERT_TRUE(set.ParseFile(Write("empty.html", "")));
  // A file without a byte still registers its name, unlike a set into which nothing was parsed,
  // whose own name fails to execute (see ExecutingMissingNames).
  EXPECT_TRUE(set.Has("empty.html"));
  EXPECT_EQ(Exec(set, "empty.html"), "");
}

TEST_F(SetFiles, ParseErrorNamesTheFile) {
  Set set("x");
  auto st = set.ParseFile(Write("bad.html", "ok\n{{if .X}}\n{{currency .Y}}{{end}}"));
  ASSERT_FALSE(st);
  // The error carries the base name of the file, neither its full path nor the set's name "x".
  // Functions are resolved while parsing, so no execution is needed to find the unknown one.
  EXPECT_EQ(st.error().message(), "template: bad.html:3: function \"currency\" not defined");
}

// Space and comments alone count as empty, in whichever order the definitions come. A block counts
// as a definition too, so its default replaces an earlier define, as the last case shows.
TEST(Set, LaterDefinitionReplacesEarlierButEmptyNeverReplacesContent) {
  struct Case {
    std::vector<std::string_view> sources;
    std::string_view want;
  };
  const Case kCases[] = {
      {{"{{define \"c\"}}layout{{end}}", "{{define \"c\"}}partial{{end}}"}, "partial"},
      {{"{{define \"c\"}}layout{{end}}", "{{define \"c\"}} \n {{/* nothing */}} {{end}}"}, "layout"},
      {{"{{define \"c\"}}  {{end}}", "{{define \"c\"}}page{{end}}"}, "page"},
      {{"{{block \"c\" .}}default{{end}}", "{{define \"c\"}}page{{end}}"}, "page"},
      {{"{{define \"c\"}}page{{end}}", "{{block \"c\" .}}default{{end}}"}, "default"},
  };
  for (const Case& c : kCases) {
    Set set("s");
    for (size_t i = 0; i < c.sources.size(); ++i) {
      // Each source gets its own name (f0, f1), so "c" is the only name they compete for.
      ASSERT_TRUE(set.Parse("f" + std::to_string(i), c.sources[i]));
    }
    SCOPED_TRACE(c.sources.back());
    EXPECT_EQ(Exec(set, "c"), c.want);
  }
}

TEST(Set, ExecutingMissingNames) {
  Set empty("error");
  // The set's own name with nothing parsed gives a different message from a name that a filled set
  // doesn't know.
  EXPECT_EQ(Exec(empty, "error"), "ERROR: template: \"error\" is an incomplete or empty template");
  Set set("page.html");
  ASSERT_TRUE(set.Parse("page.html", "x"));
  EXPECT_EQ(Exec(set, "base"), "ERROR: template: no template \"base\" in set \"page.html\"");
}

TEST(Set, EscapingErrorIsReportedOnEveryExecution) {
  Set set("s");
  // Parsing accepts this template; the conflict between the two branches, one ending after an
  // attribute name and one still inside the tag, shows only when the set is executed.
  ASSERT_TRUE(set.Parse("s", "<a {{if .X}}href{{end}}=\"{{.X}}\">"));
  const std::string first = Exec(set, "s");
  // rfind from position 0 can match only at the start, so this tests the prefix and leaves the
  // rest of the message open.
  EXPECT_EQ(first.rfind("ERROR: template: s:1: {{if}} branches end in different contexts", 0), 0u) << first;
  EXPECT_EQ(Exec(set, "s"), first);
}

// The depth limit can't end this template, since it counts nesting and not the total work; only
// the step limit does.
TEST(Set, StepLimitEndsRunawayExecution) {
  Set set("s");
  // Each level calls the next twice: 2^30 calls, none deeper than 30.
  std::string text = "{{define \"t30\"}}x{{end}}";
  for (int i = 0; i < 30; ++i) {
    const std::string next = "{{template \"t" + std::to_string(i + 1) + "\"}}";
    text += "{{define \"t" + std::to_string(i) + "\"}}" + next + next + "{{end}}";
  }
  ASSERT_TRUE(set.Parse("s", text + "{{template \"t0\"}}"));
  set.set_step_limit(10000);
  EXPECT_EQ(Exec(set, "s"), "ERROR: template: s:1: executing \"t30\": execution step limit exceeded");
}

TEST(Set, StepLimitCountsEachTextBetweenComments) {
  // The comments leave three texts side by side; the limit stops before the third, after the first two.
  Set set("s");
  ASSERT_TRUE(set.Parse("s", "a\n{{/* one */}}b\n{{/* two */}}c"));
  set.set_step_limit(2);
  StringSink out;
  auto st = set.Execute(out, "s", Value());
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().message(), "template: s:3: executing \"s\": execution step limit exceeded");
  // Text written before the limit was hit stays in the sink.
  EXPECT_EQ(out.Take(), "a\nb\n");
  // The limit can be changed after an execution and applies to the next one.
  set.set_step_limit(3);
  EXPECT_EQ(Exec(set, "s"), "a\nb\nc");
}

// StepLimitCase is what a template writes, and the error it ends with ("" for none), under a step limit.
struct StepLimitCase {
  std::uint64_t limit;
  std::string out;
  std::string error;
};

// Runs template "s" once per case. The set is left with the limit of the last case.
void ExpectStepLimits(Set& set, const Value& data, std::span<const StepLimitCase> cases) {
  for (const StepLimitCase& c : cases) {
    set.set_step_limit(c.limit);
    StringSink out;
    auto st = set.Execute(out, "s", data);
    EXPECT_EQ(st ? "" : st.error().message(), c.error) << c.limit;
    EXPECT_EQ(out.Take(), c.out) << c.limit;
  }
}

TEST(Set, StepLimitStopsAtTheTextOrTheActionAfterIt) {
  // Steps: a, b, c on line 3, the action on line 4, the last text (which starts on line 4).
  Set set("s");
  ASSERT_TRUE(set.Parse("s", "a\n{{/* one */}}b\n{{/* two */}}c\n{{.}}\nd"));
  const StepLimitCase kCases[] = {
      {2, "a\nb\n", "template: s:3: executing \"s\": execution step limit exceeded"},
      {3, "a\nb\nc\n", "template: s:4: executing \"s\": execution step limit exceeded"},
      {4, "a\nb\nc\nx", "template: s:4: executing \"s\": execution step limit exceeded"},
      {5, "a\nb\nc\nx\nd", ""},
  };
  ExpectStepLimits(set, Value("x"), kCases);
}

TEST(Set, StepLimitStopsInTextThatEndsAList) {
  // Text ends the body of the "d" template (whose list declares $x), of the if before its else, and of the
  // range; each is a step of its own wherever it is written.
  Set set("s");
  ASSERT_TRUE(set.Parse("s",
                        "{{range .L}}{{if eq . 2}}{{.}}two\n{{else}}{{template \"d\" .}}{{end}}\n{{end}}"
                        "{{define \"d\"}}{{$x := .}}{{$x}}d\n{{end}}"));
  const StepLimitCase kCases[] = {
      {5, "1", "template: s:3: executing \"d\": execution step limit exceeded"},
      {6, "1d\n", "template: s:2: executing \"s\": execution step limit exceeded"},
      {9, "1d\n\n2", "template: s:1: executing \"s\": execution step limit exceeded"},
      {10, "1d\n\n2two\n", "template: s:2: executing \"s\": execution step limit exceeded"},
      {17, "1d\n\n2two\n\n3d\n\n", ""},
  };
  ExpectStepLimits(set, testing::TestData(), kCases);
}

// A sink that fails once it holds enough, as a client that went away.
class ClosingSink final : public ByteSink {
 public:
  Status Write(std::string_view bytes) override {
    // The check comes before the count, so the write that crosses 10000 is still accepted and the
    // next one is refused.
    if (written_ > 10000) return Fail("broken pipe");
    written_ += bytes.size();
    return {};
  }
  size_t written_ = 0;
};

TEST(Set, StreamsInChunksAndStopsOnSinkError) {
  Set set("s");
  ASSERT_TRUE(set.Parse("s", "{{range .}}<p>{{.}}</p>\n{{end}}"));
  // Each row renders to 11 bytes, 220000 in all, so an execution that ignored the refusal would be
  // far from finished when the sink fails.
  Value::List rows(20000, Value("row"));
  ClosingSink sink;
  auto st = set.Execute(sink, "s", Value(rows));
  ASSERT_FALSE(st);
  // The sink's error comes back as it is, without the "template:" prefix of execution errors.
  EXPECT_EQ(st.error().message(), "broken pipe");
  EXPECT_LT(sink.written_, 40000u);  // stopped soon after the first refusal, not after the whole page
}

TEST(Set, ManyThreadsExecuteOneSet) {
  Set set("page");
  ASSERT_TRUE(set.Parse("page",
                        "{{define \"cell\"}}<td title=\"{{.}}\">{{.}}</td>{{end}}"
                        "<table>{{range .L}}<tr>{{template \"cell\" .}}</tr>{{end}}</table>"
                        "<script>var s = {{.S}};</script>"));
  const std::string want = Exec(set, "page");  // the analysis is made here at the latest
  // This second set isn't executed before the threads start, so their first calls compete to make
  // its analysis. The expected text comes from the other set, so that computing it doesn't prepare
  // this one.
  Set fresh("page");
  ASSERT_TRUE(fresh.Parse("page",
                          "{{define \"cell\"}}<td title=\"{{.}}\">{{.}}</td>{{end}}"
                          "<table>{{range .L}}<tr>{{template \"cell\" .}}</tr>{{end}}</table>"
                          "<script>var s = {{.S}};</script>"));
  std::vector<std::thread> threads;
  // Sized before the threads start: each thread writes only its own element, and a growing vector
  // would move the strings under them.
  std::vector<std::string> got(8);
  for (size_t t = 0; t < got.size(); ++t) {
    // `t` is captured by value because the loop changes it while the threads run.
    threads.emplace_back([&, t] {
      for (int i = 0; i < 50; ++i) got[t] = Exec(fresh, "page");
    });
  }
  for (auto& th : threads) th.join();
  for (const std::string& g : got) EXPECT_EQ(g, want);
}

}  // namespace
}  // namespace platform::html_template
