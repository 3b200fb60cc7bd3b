// ActiveContent: what in an HTML document can run script or pull in code, as a real HTML5 parser reads it.
//
// The escaping oracle renders one template twice, with plain data and with hostile data, and compares the
// two lists: data that is escaped properly changes texts and attribute values but never adds an element,
// an event handler, a style, a srcdoc document or a URL with a scheme that runs or embeds content, and
// never changes the shape of a script (JsSkeleton).
//
//   ActiveContent("<a href=\"x\">")                 // {"<html", "<head", "<body", "<a"}
//   ActiveContent("<a href=\" JavaScript:f(1)\">")   // {..., "<a", "a@href=javascript:i(n)"}
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace lumo::fuzz {

// ActiveContent lists, in document order, each element ("<tag"; "<svg:tag", "<math:tag" outside HTML) and
// a script element's skeleton ("js:..."), each event handler with its skeleton ("tag@onx:..."), each style
// and srcdoc attribute ("tag@name"), each URL attribute whose scheme is javascript, vbscript or data
// ("tag@name=scheme", a javascript: URL with the skeleton of its percent-decoded script; a meta refresh's
// content counts as a URL), and the CSS constructs that fetch or run something ("css:url(" and the like,
// once per occurrence) in style elements and attributes. A srcdoc value is parsed as the document it is,
// and its list follows in brackets.
[[nodiscard]] std::vector<std::string> ActiveContent(std::string_view html);

}  // namespace lumo::fuzz
