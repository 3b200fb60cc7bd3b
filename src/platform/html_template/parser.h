// Parser: builds the syntax trees of one source text (the top-level template and every define in it).
//
// Function names are resolved here, against the caller's function map first and the built-ins second, so
// a call of an unknown function is a parse error; so is the use of an undeclared variable.
#pragma once

#include <string_view>
#include <vector>

#include "platform/base/error.h"
#include "platform/html_template/node.h"
#include "platform/html_template/template.h"

namespace platform::html_template::internal {

// ParseTrees gives the template `name` first, then the defined templates in source order.
platform::Result<std::vector<Tree>> ParseTrees(std::string_view name, std::string_view text, const FuncMap& funcs);

}  // namespace platform::html_template::internal
