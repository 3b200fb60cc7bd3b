#include "platform/html_template/template.h"

namespace platform::html_template {
namespace internal {
struct Tree {};
struct Analysis {};
}  // namespace internal

Set::Set(std::string name) : name_(std::move(name)) {}
Set::~Set() = default;
Set& Set::AddFuncs(const FuncMap& funcs) {
  for (const auto& [k, f] : funcs) funcs_[k] = f;
  return *this;
}
platform::Status Set::ParseFile(const std::string& path) { return Fail("open " + path + ": not implemented"); }
platform::Status Set::Parse(std::string_view, std::string_view) { return Fail("template: not implemented"); }
bool Set::Has(std::string_view name) const { return templates_.contains(name); }
platform::Status Set::Execute(platform::ByteSink&, std::string_view name, const Value&) const {
  return Fail("template: \"" + std::string(name) + "\" is an incomplete or empty template");
}

}  // namespace platform::html_template
