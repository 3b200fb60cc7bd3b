// html_template: the double-brace template language with contextual auto-escaping.
//
// A Set holds named templates. Parsing a file adds the template named after the file's base name and every
// `define` in it; a later definition of a name replaces an earlier one, except that a definition whose body
// is empty (nothing but white space and comments) never replaces one that has content. Executing a template
// streams its output into a ByteSink.
//
// Every value an action prints is escaped for the place where it lands in the HTML: text, RCDATA (title,
// textarea), attribute names, quoted and unquoted attribute values, URLs (unsafe schemes become
// "#ZlumoZ", values are percent-escaped, and ? & # too in the address of a template's own mailto: URL; a
// template's own javascript: or data: URL, however its scheme is written, takes no value),
// `<script>` and `on*` handlers (values become JS literals or escaped string content), `<style>` and
// `style=` (unsafe values become "ZlumoZ"), HTML comments (dropped with their content), and the text and
// plain attributes of svg and math content. A place that cannot be escaped safely (an action inside a tag
// name, branches ending in different contexts) is an error, and so is every action past what the escaper
// does not model: the content of raw text elements other than script and style (xmp, iframe, noembed,
// noframes, noscript, plaintext), and svg or math elements and attributes beyond the few it knows. Analyze works the
// contexts out once for an entry template, before the set is shared, so that executing it only applies the chosen
// escapers and takes no lock; a template not analysed beforehand is analysed afresh by each execution. Text values are
// always untrusted: there is no "safe HTML" kind. The template author's literal text is trusted.
//
//   platform::html_template::Set set("page.html");
//   set.AddFuncs({{"upper", Upper}});
//   if (auto st = set.Parse("page.html", "<p title={{.Title}}>{{.Body | upper}}</p>"); !st) ...
//   platform::StringSink out;
//   auto st = set.Execute(out, "page.html", Value(Value::Map{{"Title", Value("a b")}}));
//
// Error texts:
//   parse and execution errors   template: <source>:<line>: <what>      (source: the name given to Parse,
//                                                                        the file's base name for ParseFile)
//   execution of an empty set    template: "NAME" is an incomplete or empty template
//   a name the set lacks         template: no template "NAME" in set "SET"
//   unopenable file              open <path>: <system error text, first letter lower-cased>
//                                (read <path>: ... when it opens but cannot be read, as a directory)
//
// An action that prints null (a missing map key reads as null) writes nothing, as a page author expects of
// an absent value; inside a script it is the literal null. Text made from null by a function keeps its form
// ({{print nil}} is "<no value>"). Parse and Analyze must not run while another thread executes the set.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <span>
#include <string>
#include <string_view>

#include "platform/base/byte_sink.h"
#include "platform/base/error.h"
#include "platform/html_template/value.h"

namespace platform::html_template {

// Function is an entry of the function map: it gets the evaluated arguments and gives a value or an error,
// which stops execution.
using Function = std::function<platform::Result<Value>(std::span<const Value> args)>;
using FuncMap = std::map<std::string, Function, std::less<>>;

namespace internal {
struct Tree;
struct Analysis;
}  // namespace internal

class Set {
 public:
  explicit Set(std::string name);
  ~Set();
  Set(const Set&) = delete;
  Set& operator=(const Set&) = delete;

  // AddFuncs installs functions before parsing; a call of a name that is neither here nor a built-in is a
  // parse error. A function of the map shadows a built-in of the same name.
  Set& AddFuncs(const FuncMap& funcs);
  // ParseFile adds the template named after the file's base name, plus every define in it.
  platform::Status ParseFile(const std::string& path);
  // Parse adds the template `name` with `text`, plus every define in it.
  platform::Status Parse(std::string_view name, std::string_view text);
  // Analyze decides the escaping of template `name` and of everything it calls, once, for every later
  // execution of it; an error names the place that cannot be escaped, and every later execution of `name`
  // returns that error without writing anything. A call of a template the set lacks is no error here:
  // executing `name` reports it. Parsing again forgets the analysis.
  platform::Status Analyze(std::string_view name);
  // Has reports whether the set holds a template `name` (with content or not).
  bool Has(std::string_view name) const;
  const std::string& name() const { return name_; }

  // Execute writes template `name` with `data` into `out` as it goes. Many threads may execute one set at
  // once; what was written before an error stays written.
  platform::Status Execute(platform::ByteSink& out, std::string_view name, const Value& data) const;

  // set_step_limit bounds the nodes one execution may visit (0, the default: no bound), for running
  // templates of unknown origin. Execution is always bounded to a nesting depth of 1000
  // (template calls and control structures).
  void set_step_limit(std::uint64_t steps) { step_limit_ = steps; }

 private:
  std::string name_;
  FuncMap funcs_;
  std::map<std::string, std::shared_ptr<const internal::Tree>, std::less<>> templates_;
  std::uint64_t step_limit_ = 0;
  // The escaping of each analysed entry template, or why it has none.
  std::map<std::string, platform::Result<std::shared_ptr<const internal::Analysis>>, std::less<>> analyses_;
};

}  // namespace platform::html_template
