// Escaping analysis: decides, once per entry template, the context of every action and the escapers that
// make it safe there.
//
// A template is copied for each context it is called in, so a partial called from text and from inside an
// attribute value is escaped correctly in both. Branches of if, with and range must end in one context.
#pragma once

#include <map>
#include <memory>
#include <string>
#include <string_view>

#include "platform/base/error.h"
#include "platform/html_template/program.h"

namespace platform::html_template::internal {

using Templates = std::map<std::string, std::shared_ptr<const Tree>, std::less<>>;

// Analyze escapes `entry` (which must be in `templates`) and every template it reaches, and lays out the
// program that executes them. When it fails at a
// call of a template that `templates` lacks, `*calls_missing` is set.
platform::Result<std::shared_ptr<const Analysis>> Analyze(const Templates& templates, std::string_view entry,
                                                          bool* calls_missing = nullptr);

}  // namespace platform::html_template::internal
