// Character references inside attribute values, read the way the browser's tokenizer reads them.
//
// The browser decodes an attribute's references before its value reaches the JS, CSS or URL parser, so
// the context tracker must follow the template's text in decoded form: `&quot;`, `&QUOT` and `&#x22` are
// all a quote to the script of an event handler.
#pragma once

#include <string>
#include <string_view>

namespace platform::html_template::internal {

// DecodeAttrRefs decodes the references in attribute text: numeric ones with or without ";" (0, surrogates
// and values past U+10FFFF become U+FFFD; 0x80 to 0x9F are read as windows-1252, as browsers do), and
// named ones by the longest name of the HTML table, where a legacy name without ";" stays undecoded when
// "=" or a letter or digit follows it.
std::string DecodeAttrRefs(std::string_view s);

// EndsInOpenRef reports whether `s` ends in what text that follows could still turn into a reference:
// "&", "&#", "&#x" or "&" and letters or digits.
bool EndsInOpenRef(std::string_view s);

}  // namespace platform::html_template::internal
