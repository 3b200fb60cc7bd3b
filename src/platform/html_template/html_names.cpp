/*
 * Classifies attribute and element names by stateless, case-sensitive comparison, so callers must
 * lower-case them first: "HREF" is not found among the URL attributes.
 */
#include "platform/html_template/html_names.h"

#include <algorithm>

namespace platform::html_template {

bool IsUrlAttribute(std::string_view lower_name) {
  return std::find(kUrlAttributes.begin(), kUrlAttributes.end(), lower_name) != kUrlAttributes.end();
}

// A bare prefix test, so "on" itself and "once" count too.
bool IsEventHandler(std::string_view lower_name) { return lower_name.starts_with("on"); }

ElementContent ContentOf(std::string_view lower_name) {
  if (lower_name == "script") return ElementContent::kScript;
  if (lower_name == "style") return ElementContent::kStyle;
  if (lower_name == "title" || lower_name == "textarea") return ElementContent::kRcdata;
  if (lower_name == "xmp" || lower_name == "iframe" || lower_name == "noembed" || lower_name == "noframes" ||
      lower_name == "noscript") {
    return ElementContent::kRawText;
  }
  if (lower_name == "plaintext") return ElementContent::kPlaintext;
  // Any name not matched above, the empty one included, falls through to markup.
  return ElementContent::kMarkup;
}

}  // namespace platform::html_template
