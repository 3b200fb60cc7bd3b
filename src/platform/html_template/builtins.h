// Built-in functions of the template language: not len index slice eq ne lt le gt ge print printf println
// html js urlquery (and and or, which the executor evaluates lazily), plus the truth rule they share.
//
// Numbers compare by value across kinds: eq of an int32 7 and the literal 7 (int64) or 7.0 is true.
#pragma once

#include <string>
#include <string_view>

#include "platform/html_template/template.h"

namespace platform::html_template::internal {

// FindBuiltin gives the built-in named `name`, or nullptr (also for `and` and `or`).
const Function* FindBuiltin(std::string_view name);

// Truth: false, 0, null, "" and empty lists and maps are false; everything else is true.
bool Truth(const Value& v);

// Sprintf formats like printf: verbs %v %s %d %q %f %e %g %x %X %t %c %%, flags - + 0 space #, width
// and precision. A value of the wrong kind prints as %!d(string=abc).
std::string Sprintf(std::string_view format, std::span<const Value> args);

}  // namespace platform::html_template::internal
