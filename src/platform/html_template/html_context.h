// HTML context tracking: where in the document a point of a template is.
//
// The escaping analysis runs each literal text of a template through Advance, which follows the HTML
// tokenizer (text, tags, attribute names and values, raw text elements, comments) and, inside scripts,
// style sheets and URL attributes, enough of JS, CSS and URL syntax to know whether a value lands in code,
// a string, a regular expression, a comment or a URL part. EscapersFor then names the escaping chain for an
// action at that point, and AfterAction the context that follows it.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/base/error.h"
#include "platform/html_template/node.h"

namespace platform::html_template::internal {

enum class State : std::uint8_t {
  kText,          // HTML text
  kTagName,       // a tag name has been read up to a template boundary
  kTag,           // inside a tag, where an attribute name may start
  kAttrName,      // an attribute name has been read up to a template boundary
  kAfterName,     // after an attribute name, before = or the next name
  kBeforeValue,   // after =
  kAttr,          // inside a plain attribute value
  kRcdata,        // inside title or textarea
  kHtmlComment,   // inside <!-- -->, dropped from the output
  kUrl,           // inside a URL attribute value
  kJs,            // JS code
  kJsDqStr,       // "..."
  kJsSqStr,       // '...'
  kJsTmplLit,     // `...`
  kJsRegexp,      // /.../
  kJsRegexpClass, // [...] inside /.../, where / does not end the expression
  kJsLineCmt,     // // ...
  kJsBlockCmt,    // /* ... */
  kCss,           // CSS
  kCssDqStr,      // "..."
  kCssSqStr,      // '...'
  kCssUrl,        // url(...)
  kCssDqUrl,      // url("...")
  kCssSqUrl,      // url('...')
  kCssBlockCmt,   // /* ... */
};

enum class Delim : std::uint8_t { kNone, kDouble, kSingle, kSpace };
enum class Element : std::uint8_t { kNone, kScript, kStyle, kTextarea, kTitle, kMeta };
// kRefresh is the content of a <meta>, which a browser follows as a redirect when it reads
// "delay; url=URL" (for http-equiv="refresh", which may come before or after it).
enum class AttrType : std::uint8_t { kNone, kPlain, kUrl, kJs, kCss, kHtml, kRefresh };
// Until a URL has its first ":", "/", "?" or "#", its scheme is still open: kScheme when only template
// text was written so far, kSchemeData once an action printed into it.
enum class UrlPart : std::uint8_t { kNone, kScheme, kSchemeData, kPreQuery, kQueryOrFrag, kUnknown };
// What a "/" in JS code means next: kAfterDot and kAfterCondition say why a following word or "(" is not
// what it would be elsewhere.
enum class JsCtx : std::uint8_t { kRegexp, kDivOp, kUnknown, kAfterDot, kAfterCondition };
// How far a refresh content has got: only blanks, a delay (digits and dots, or a printed value that may
// hold one), or text that can no longer be a redirect.
enum class RefreshPart : std::uint8_t { kStart, kDelay, kPlain };
// What a srcdoc value holds so far: a printed value is only safe there as the whole value.
enum class SrcdocPart : std::uint8_t { kEmpty, kText, kPrinted };

struct Context {
  State state = State::kText;
  Delim delim = Delim::kNone;      // the attribute value's delimiter while inside one
  Element element = Element::kNone;
  AttrType attr = AttrType::kNone;
  UrlPart url = UrlPart::kNone;
  JsCtx js = JsCtx::kRegexp;
  bool tmpl_expr = false;           // inside ${ } of a JS template literal
  std::uint8_t braces = 0;          // open { inside that ${ }
  // Open parentheses of the script, innermost in bit 0 of `paren_conditions`, which is set for the
  // parentheses of if, while, for and with: after those a "/" starts a regular expression.
  std::uint8_t parens = 0;
  std::uint32_t paren_conditions = 0;
  bool js_line_start = true;        // only blanks and comments so far on this line of the script
  bool script_comment = false;      // a "<!--" in the script's text is not yet closed by "-->"
  RefreshPart refresh = RefreshPart::kStart;
  SrcdocPart srcdoc = SrcdocPart::kEmpty;

  friend bool operator==(const Context&, const Context&) = default;
  std::string Describe() const;
};

// ClassifyAttr gives the kind of value an attribute of that name holds.
AttrType ClassifyAttr(std::string_view name);

// Advance moves `c` over the literal `text`, appending to `out` what of it is written (HTML comments
// are not). An error names the construct that cannot be escaped safely.
platform::Result<Context> Advance(Context c, std::string_view text, std::string& out);

// EscapersFor gives the escaping chain of an action in `c`, or an error when no safe one exists there.
platform::Result<std::vector<Escaper>> EscapersFor(const Context& c);

// RefreshUrlStart is where the URL of a refresh content starts, given `s` that begins right after its
// delay: blanks, one ";" or ",", blanks, an optional "url =" and an optional quote are skipped.
std::size_t RefreshUrlStart(std::string_view s);

// EnterValue is the context at the start of an attribute value with delimiter `d`.
Context EnterValue(Context c, Delim d);

// AfterAction is the context after an action printed in `c`.
Context AfterAction(Context c);

// Join merges the contexts in which two branches end, or fails when they cannot be reconciled.
platform::Result<Context> Join(const Context& a, const Context& b);

}  // namespace platform::html_template::internal
