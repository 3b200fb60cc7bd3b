#include "platform/html_template/template.h"

#include <cctype>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <sstream>

#include "platform/html_template/analysis.h"
#include "platform/html_template/exec.h"
#include "platform/html_template/node.h"
#include "platform/html_template/parser.h"

namespace platform::html_template {

Set::Set(std::string name) : name_(std::move(name)) {}
Set::~Set() = default;

Set& Set::AddFuncs(const FuncMap& funcs) {
  for (const auto& [name, fn] : funcs) funcs_[name] = fn;
  return *this;
}

namespace {

// FileError gives "<op> <path>: <system error text>", the text lower-cased at its start.
platform::Error FileError(std::string_view op, const std::string& path, int err) {
  std::string reason = std::strerror(err);
  if (!reason.empty()) reason[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(reason[0])));
  return platform::Error(std::string(op) + " " + path + ": " + reason);
}

platform::Error NoTemplate(std::string_view name, std::string_view set) {
  return platform::Error("template: no template \"" + std::string(name) + "\" in set \"" + std::string(set) + "\"");
}

}  // namespace

platform::Status Set::ParseFile(const std::string& path) {
  errno = 0;
  std::ifstream in(path, std::ios::binary);
  if (!in) return Fail(FileError("open", path, errno != 0 ? errno : ENOENT));
  std::ostringstream text;
  // An empty file is an empty template. Streaming an empty buffer marks the copy as failed, so only a
  // file with something to read is streamed, and a failed read shows in the file stream.
  if (in.peek() != std::ifstream::traits_type::eof()) text << in.rdbuf();
  if (in.bad() || text.fail()) return Fail(FileError("read", path, errno != 0 ? errno : EIO));
  const size_t slash = path.find_last_of('/');
  return Parse(slash == std::string::npos ? path : path.substr(slash + 1), text.str());
}

platform::Status Set::Parse(std::string_view name, std::string_view text) {
  auto trees = internal::ParseTrees(name, text, funcs_);
  if (!trees) return Fail(trees.error());
  for (internal::Tree& tree : *trees) {
    auto it = templates_.find(tree.name);
    // An empty body (a file of defines only, an empty block) never replaces a template with content.
    if (it != templates_.end() && tree.empty && !it->second->empty) continue;
    std::string key = tree.name;
    templates_.insert_or_assign(std::move(key), std::make_shared<const internal::Tree>(std::move(tree)));
  }
  analyses_.clear();
  return {};
}

bool Set::Has(std::string_view name) const { return templates_.contains(name); }

platform::Status Set::Analyze(std::string_view name) {
  if (!templates_.contains(name)) return Fail(NoTemplate(name, name_));
  bool calls_missing = false;
  auto analysis = internal::Analyze(templates_, name, &calls_missing);
  // A call of a template the set lacks is an error of executing it, as for a template never analysed.
  if (!analysis && calls_missing) return {};
  platform::Status result = analysis ? platform::Status{} : platform::Status(Fail(analysis.error()));
  analyses_.insert_or_assign(std::string(name), std::move(analysis));
  return result;
}

platform::Status Set::Execute(platform::ByteSink& out, std::string_view name, const Value& data) const {
  if (templates_.empty()) {
    return Fail("template: \"" + std::string(name) + "\" is an incomplete or empty template");
  }
  if (auto it = analyses_.find(name); it != analyses_.end()) {
    if (!it->second) return Fail(it->second.error());
    return internal::Execute(**it->second, data, out, step_limit_);
  }
  if (!templates_.contains(name)) return Fail(NoTemplate(name, name_));
  auto analysis = internal::Analyze(templates_, name);
  if (!analysis) return Fail(analysis.error());
  return internal::Execute(**analysis, data, out, step_limit_);
}

}  // namespace platform::html_template
