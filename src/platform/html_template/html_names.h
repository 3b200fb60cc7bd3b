// HTML names whose meaning decides what a browser runs: the attributes that hold URLs, the rule that makes
// an attribute an event handler, and the elements whose content the tokenizer does not read as markup.
//
// The escaper's context tracker and the escaping oracle of the fuzz tree both read documents through these
// lists, so a name added here is one that both know; neither keeps a list of its own.
//
//   IsUrlAttribute("href")          // true
//   IsEventHandler("onerror")       // true
//   ContentOf("xmp")                // ElementContent::kRawText
#pragma once

#include <array>
#include <string_view>

namespace platform::html_template {

// kUrlAttributes are the attributes whose value a browser loads or navigates to as a URL. dynsrc and lowsrc
// are images' legacy source attributes: browsers that still read them load the URL.
inline constexpr std::array<std::string_view, 20> kUrlAttributes = {
    "action", "archive",  "background", "cite",     "classid", "codebase", "data",    "dynsrc", "formaction", "href",
    "icon",   "longdesc", "lowsrc",     "manifest", "ping",    "poster",   "profile", "src",    "srcset",     "usemap"};

// IsUrlAttribute reports whether `lower_name` (lower case, without a namespace prefix) is in kUrlAttributes.
[[nodiscard]] bool IsUrlAttribute(std::string_view lower_name);

// IsEventHandler reports whether an attribute named `lower_name` (lower case) holds script run on an event:
// browsers add handlers under new "on" names often enough that any such name must count as one.
[[nodiscard]] bool IsEventHandler(std::string_view lower_name);

// ElementContent is how the HTML tokenizer reads what follows an element's start tag.
enum class ElementContent {
  kMarkup,     // tags, text and character references, as everywhere else
  kScript,     // script data, up to </script>
  kStyle,      // raw text read as a style sheet, up to </style>
  kRcdata,     // text with character references but no tags, up to the element's end tag (title, textarea)
  kRawText,    // text without references or tags up to the end tag (xmp, iframe, noembed, noframes, and
               // noscript, which is raw text when scripting is on)
  kPlaintext,  // everything to the end of the document is text
};

// ContentOf gives how the content of the HTML element `lower_name` (lower case) is read.
[[nodiscard]] ElementContent ContentOf(std::string_view lower_name);

}  // namespace platform::html_template
