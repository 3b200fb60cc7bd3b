// The named character references of HTML, as browsers decode them.
//
// Each name is spelled as written after "&": most end in ";", and the legacy ones that browsers also
// accept without it ("amp", "QUOT", "eacute", ...) appear a second time without. The table is generated
// by scripts/gen_char_refs and sorted by name in byte order, so a name is found by binary search.
#pragma once

#include <cstddef>
#include <span>
#include <string_view>

namespace platform::html_template::internal {

struct NamedRef {
  std::string_view name;  // without the leading "&"
  std::string_view text;  // the UTF-8 text it stands for
};

// kLongestRefName is the length of the longest name in the table.
inline constexpr std::size_t kLongestRefName = 32;

// NamedRefs is the whole table, sorted by name.
std::span<const NamedRef> NamedRefs();

}  // namespace platform::html_template::internal
