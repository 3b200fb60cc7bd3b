// JsSkeleton: the shape of a piece of JavaScript, with every literal reduced to its kind.
//
// Data that is escaped properly for a script only ever becomes (part of) a literal, so the skeleton of a
// script is the same whatever the data; data that runs as code changes it.
//
//   JsSkeleton("f('a', 12, /x/g); // c")   // "i(s,n,r);"
//   JsSkeleton("f('a'+alert(1))")          // "i(s+i(n))"
#pragma once

#include <string>
#include <string_view>

namespace lumo::fuzz {

// JsSkeleton gives one letter per literal or name ("s" string, "t" template literal, "r" regular
// expression, "n" number, "i" name or keyword) and punctuation as it is; comments and white space are
// dropped. A "/" is read as a regular expression where an operand is expected, as a division after one
// (the ")" closing the head of an if, while, for, for await or with ends none).
//
// This reading is not independent of the escaper's: where a "/" starts a regular expression, where
// "<!--", "-->", "//" and "#!" start comments, and that U+2028 and U+2029 end them are decided by the
// same rules as in the escaper's script reader (src/platform/html_template/js_context.cpp). A script that
// both misread alike shows no difference here; the browser judge of the fuzz tree, which runs the page,
// is what catches that.
[[nodiscard]] std::string JsSkeleton(std::string_view js);

}  // namespace lumo::fuzz
