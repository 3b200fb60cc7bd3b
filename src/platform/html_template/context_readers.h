// The readers of the languages an HTML document embeds, as the context tracker (html_context.cpp) uses
// them: once the HTML tokenizer has found where a script, a style sheet or a URL ends, its reader follows
// the text in between and moves the context along. Each reader is in a file of its own.
#pragma once

#include <string>
#include <string_view>

#include "platform/base/error.h"
#include "platform/html_template/html_context.h"

namespace platform::html_template::internal {

// ReadJs follows script text in one of the JS states of `c` (js_context.cpp).
platform::Status ReadJs(Context& c, std::string_view s);
// ReadCss follows style sheet text in one of the CSS states of `c` (css_context.cpp).
platform::Status ReadCss(Context& c, std::string_view s);
// ReadUrl follows the text of a URL; a javascript: scheme that the template writes turns `c` into a script
// (url_context.cpp).
platform::Status ReadUrl(Context& c, std::string_view s);
// ReadRefresh follows a <meta> content up to its delay; what follows the delay is a URL (url_context.cpp).
platform::Status ReadRefresh(Context& c, std::string_view s);

// What the readers share.
inline bool IsHtmlSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\f' || c == '\r'; }
inline bool IsLetter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
inline char Lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }
inline bool StartsWithNoCase(std::string_view s, std::string_view lower_prefix) {
  if (s.size() < lower_prefix.size()) return false;
  for (size_t i = 0; i < lower_prefix.size(); ++i) {
    if (Lower(s[i]) != lower_prefix[i]) return false;
  }
  return true;
}
inline platform::Error ContextError(std::string what) { return platform::Error(std::move(what)); }

}  // namespace platform::html_template::internal
