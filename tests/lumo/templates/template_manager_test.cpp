/*
 * Builds a TemplateManager over small scratch trees and checks which files reach each page's set,
 * which definition wins when several share a name, and what a failure leaves behind. The fixture
 * writes a complete tree in which each page prints its own path, so the output tells which file
 * was used. A test first changes the tree, then builds the manager, then renders, because changes
 * made after the build are not what it checks. Faults in loading or parsing stop the build, while
 * faults in running or escaping show up at render and concern one page.
 */
#include "lumo/templates/template_manager.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "tests/lumo/templates/temp_tree.h"

namespace lumo::templates {
namespace {

using platform::StringSink;
using platform::html_template::Value;
using ::testing::HasSubstr;
using ::testing::StartsWith;

// The same text is expected for each unknown name, and it does not mention the page asked for.
constexpr char kUnknownPage[] = R"(template: "error" is an incomplete or empty template)";

// A tree where every page exists and says which file it is; the layout wraps the content in brackets.
class TemplateManagerTest : public ::testing::Test {
 protected:
  // Runs before each test body, so a test can overwrite or remove single files and still have the
  // rest of a valid tree.
  TemplateManagerTest() {
    tree_.Write("layouts/base.html", R"({{define "base"}}[{{template "content" .}}]{{end}})");
    for (std::string_view page : kPages) {
      tree_.Write(std::string(page), "{{define \"content\"}}" + std::string(page) + "{{end}}");
    }
    // The "table.html" pages and the document views are appended to other pages, where a "content" of
    // their own would win; like the shipped ones, they define names of their own.
    for (const char* dir : {"customers", "products", "purchase-orders", "enquiries", "documents"}) {
      tree_.Write(std::string(dir) + "/table.html", "{{define \"table\"}}" + std::string(dir) + " table{{end}}");
    }
    for (std::string_view view : kDocElements) {
      tree_.Write(std::string(view), "{{define \"doc\"}}" + std::string(view) + "{{end}}");
    }
  }

  // Returns null after a failed build, having recorded the reason, so callers assert on the
  // pointer before they use it.
  std::shared_ptr<const TemplateManager> Build() {
    auto manager = TemplateManager::New(tree_.root());
    EXPECT_TRUE(manager) << manager.error().message();
    return manager ? *manager : nullptr;
  }

  // Without a status argument an error fails the test; with one, the error is handed to the caller
  // to check. Either way the text written before the error is returned.
  static std::string Render(const TemplateManager& m, std::string_view page, platform::Status* status = nullptr) {
    StringSink out;
    auto st = m.Render(out, page, Value(Value::Map{}));
    if (status != nullptr) {
      *status = st;
    } else {
      EXPECT_TRUE(st) << st.error().message();
    }
    return out.str();
  }

  testing::TempTree tree_;
};

TEST_F(TemplateManagerTest, EveryPageGetsItsSetAndItsExtraFiles) {
  auto m = Build();
  ASSERT_TRUE(m);
  for (std::string_view page : kPages) {
    SCOPED_TRACE(page);
    const auto* set = m->Find(page);
    ASSERT_NE(set, nullptr);
    // A set is named after the last part of the path: "customers/index.html" gives "index.html".
    // For a page without a slash, npos + 1 wraps to 0 and the whole name is kept.
    EXPECT_EQ(set->name(), page.substr(page.rfind('/') + 1));
  }
  for (const char* page : {"customers/index.html", "products/index.html", "purchase-orders/index.html",
                           "enquiries/index.html", "documents/index.html"}) {
    SCOPED_TRACE(page);
    EXPECT_TRUE(m->Find(page)->Has("table.html"));
  }
  // The optional tables are absent here, and a "table.html" is never added to a page that is no index.
  EXPECT_FALSE(m->Find("index.html")->Has("table.html"));
  EXPECT_FALSE(m->Find("quotes/index.html")->Has("table.html"));
  EXPECT_FALSE(m->Find("customers/show.html")->Has("table.html"));

  const auto* view = m->Find("documents/view.html");
  // The views are found by base name, so the directory is cut off before the lookup.
  for (std::string_view doc : kDocElements) EXPECT_TRUE(view->Has(doc.substr(doc.find('/') + 1))) << doc;
  StringSink out;
  // Each view defines "doc", so running it shows which view was parsed last and replaced the
  // others.
  ASSERT_TRUE(view->Execute(out, "doc", Value()));
  EXPECT_EQ(out.str(), "documents/packinglist-view.html");  // parsed last
  EXPECT_FALSE(m->Find("documents/show.html")->Has("quote-view.html"));

  EXPECT_EQ(Render(*m, "customers/index.html"), "[customers/index.html]");
}

TEST_F(TemplateManagerTest, OptionalTablesOfTheRootAndTheQuotesPage) {
  // The fixture leaves these two files out. Both define "content", the same name as the page, so
  // the output shows which definition prevailed.
  tree_.Write("table.html", R"({{define "content"}}root table{{end}})");
  tree_.Write("quotes/table.html", R"({{define "content"}}quotes table{{end}})");
  auto m = Build();
  ASSERT_TRUE(m);
  // An appended file is parsed after the page, so its definitions win.
  EXPECT_EQ(Render(*m, "index.html"), "[root table]");
  EXPECT_EQ(Render(*m, "quotes/index.html"), "[quotes table]");
}

TEST_F(TemplateManagerTest, LaterFilesWin) {
  // Layouts in name order (dot files included, other extensions ignored), then partials, then the page.
  tree_.Write("layouts/base.html",
              R"({{define "base"}}{{template "a" .}} {{template "b" .}} {{template "c" .}} {{template "d" .}}{{end}})");
  tree_.Write("layouts/.early.html", R"({{define "a"}}dot layout{{end}}{{define "b"}}dot layout{{end}})");
  tree_.Write("layouts/z.html",
              R"({{define "b"}}z layout{{end}}{{define "c"}}z layout{{end}}{{define "d"}}z layout{{end}})");
  // Sorts after the other layouts, so if it were loaded its "a" would replace the one from the dot
  // file and show in the output.
  tree_.Write("layouts/zz.txt", R"({{define "a"}}not a template file{{end}})");
  tree_.Write("partials/p.html", R"({{define "c"}}partial{{end}}{{define "d"}}partial{{end}})");
  tree_.Write("products/show.html", R"({{define "d"}}page{{end}})");
  auto m = Build();
  ASSERT_TRUE(m);
  // Each word names the last file to define it: "a" is only in the dot file, "b" is replaced by
  // z.html, "c" by the partial after that, and "d" by the page at the end.
  EXPECT_EQ(Render(*m, "products/show.html"), "dot layout z layout partial page");
}

// The empty directory is the working directory: its layouts are "layouts/", never "/layouts/".
TEST_F(TemplateManagerTest, EmptyDirectoryIsTheWorkingDirectory) {
  const std::filesystem::path before = std::filesystem::current_path();
  std::filesystem::current_path(tree_.root());
  auto m = TemplateManager::New("");
  // Restored before any assertion, since a failed one would return and leave later tests in a
  // directory about to be deleted. The render below therefore also shows that the files were read
  // during New.
  std::filesystem::current_path(before);
  ASSERT_TRUE(m) << m.error().message();
  EXPECT_EQ(Render(**m, "customers/index.html"), "[customers/index.html]");
}

TEST_F(TemplateManagerTest, MissingLayoutsIsNoErrorButThereIsNoBase) {
  tree_.Remove("layouts");
  auto m = Build();
  ASSERT_TRUE(m);
  platform::Status st;
  EXPECT_EQ(Render(*m, "quotes/index.html", &st), "");
  ASSERT_FALSE(st);
  // The build succeeds without layouts and the lack shows only at render, where the error names
  // the absent definition.
  EXPECT_THAT(st.error().message(), HasSubstr("\"base\""));

  // "base" may come from any file in the set, not just a layout. This one does not call "content",
  // so the page's own text is absent from the output.
  tree_.Write("partials/base.html", R"({{define "base"}}from a partial{{end}})");
  m = Build();
  ASSERT_TRUE(m);
  EXPECT_EQ(Render(*m, "quotes/index.html"), "from a partial");
}

TEST_F(TemplateManagerTest, UnknownPageWritesNothing) {
  auto m = Build();
  ASSERT_TRUE(m);
  // Near misses of real names: a leading slash, another case, no extension, a layout that is a
  // file but no page, and the empty name. Lookup is by exact match.
  for (const char* name : {"/quotes/index.html", "Quotes/index.html", "quotes/index", "layouts/base.html", ""}) {
    SCOPED_TRACE(name);
    platform::Status st;
    EXPECT_EQ(Render(*m, name, &st), "");
    ASSERT_FALSE(st);
    EXPECT_EQ(st.error().message(), kUnknownPage);
  }
}

TEST_F(TemplateManagerTest, TheFirstFailureStopsTheBuildUnchanged) {
  {
    SCOPED_TRACE("a missing page");
    tree_.Remove("documents/orderack-view.html");
    // The root is given with a redundant "/./", and the expected message shows the path without
    // it.
    auto m = TemplateManager::New(tree_.root() + "/./");
    ASSERT_FALSE(m);
    EXPECT_EQ(m.error().message(), "open " + tree_.root() + "/documents/orderack-view.html: no such file or directory");
    // The tree is mended before the next block, so that each block meets only its own fault. An
    // empty file will do, as the page only has to exist and parse.
    tree_.Write("documents/orderack-view.html", "");
  }
  {
    SCOPED_TRACE("a page that does not parse");
    tree_.Write("enquiries/form.html", "line one\n{{if .X}}never closed");
    auto m = TemplateManager::New(tree_.root());
    ASSERT_FALSE(m);
    // The position is the base name and the line of the unclosed "if", which is why the template
    // starts with a plain first line.
    EXPECT_THAT(m.error().message(), StartsWith("template: form.html:2:"));
    tree_.Write("enquiries/form.html", "");
  }
  {
    SCOPED_TRACE("a function the map lacks, in a partial every page shares");
    // An unknown function is refused while parsing, before any render, and the error names the
    // partial instead of the page that pulled it in.
    tree_.Write("partials/p.html", R"({{define "p"}}{{shout .}}{{end}})");
    auto m = TemplateManager::New(tree_.root());
    ASSERT_FALSE(m);
    EXPECT_THAT(m.error().message(), AllOf(StartsWith("template: p.html:1:"), HasSubstr("shout")));
  }
}

TEST_F(TemplateManagerTest, FunctionErrorStopsThePageButKeepsWhatWasWritten) {
  tree_.Write("quotes/index.html",
              R"({{define "content"}}{{truncate "quotation" 5}} {{currency 0.125}} {{truncate "x" -1}} never{{end}})");
  auto m = Build();
  ASSERT_TRUE(m);
  platform::Status st;
  // "quotation" is cut to five letters plus dots. 0.125 is exact in binary, so the tie goes to the
  // even digit and gives $0.12. The opening bracket is the layout's; the closing one is missing
  // because the error stopped the layout as well.
  EXPECT_EQ(Render(*m, "quotes/index.html", &st), "[quota... $0.12 ");
  ASSERT_FALSE(st);
  EXPECT_THAT(st.error().message(), AllOf(StartsWith("template: index.html:1:"), HasSubstr("negative length")));
}

// A page whose escaping cannot be decided does not stop the build: it is listed with its error, which each
// render of it returns without writing anything, while every other page renders.
TEST_F(TemplateManagerTest, APageWhoseEscapingCannotBeDecidedFailsAloneAtEveryRender) {
  tree_.Write("customers/show.html", "{{define \"content\"}}\n<xmp></xmp><p>{{.Name}}</p>{{end}}");
  auto m = Build();
  ASSERT_TRUE(m);
  ASSERT_EQ(m->EscapingErrors().size(), 1u);
  EXPECT_EQ(m->EscapingErrors()[0].page, "customers/show.html");
  const std::string want =
      "template: show.html:2: an action inside or after <xmp>, whose content the browser reads as raw text the "
      "escaper does not model";
  EXPECT_EQ(m->EscapingErrors()[0].error.message(), want);
  // Rendered twice, because the error must stay with the page and not be reported just the first
  // time.
  for (int i = 0; i < 2; ++i) {
    platform::Status st;
    EXPECT_EQ(Render(*m, "customers/show.html", &st), "");
    ASSERT_FALSE(st);
    EXPECT_EQ(st.error().message(), want);
  }
  EXPECT_EQ(Render(*m, "quotes/index.html"), "[quotes/index.html]");
}

}  // namespace
}  // namespace lumo::templates
