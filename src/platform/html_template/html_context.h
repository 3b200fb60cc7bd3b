// HTML context tracking: where in the document a point of a template is.
//
// The escaping analysis runs each literal text of a template through Advance, which follows the HTML
// tokenizer (text, tags, attribute names and values, script, style and RCDATA elements, comments, svg and
// math content) and hands the content of scripts, style sheets and URLs to the reader of that language
// (js_context.cpp, css_context.cpp, url_context.cpp), which follows enough of it to know whether a value
// lands in code, a string, a regular expression, a comment or a URL part. EscapersFor then names the
// escaping chain for an action at that point, and AfterAction the context that follows it.
//
// The tracker is closed-world: it knows an explicit set of elements, attributes and syntax. Past anything
// else (an element whose raw text it does not read, an element of svg or math content it does not know)
// the context becomes kRefused, and an action there is an error naming what the tracker could not follow;
// it never guesses how a browser reads what it does not model.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/base/error.h"
#include "platform/html_template/node.h"

namespace platform::html_template::internal {

enum class State : std::uint8_t {
  kText,           // HTML text
  kTagName,        // a tag name has been read up to a template boundary
  kTag,            // inside a tag, where an attribute name may start
  kAttrName,       // an attribute name has been read up to a template boundary
  kAfterName,      // after an attribute name, before = or the next name
  kBeforeValue,    // after =
  kAttr,           // inside a plain attribute value
  kRcdata,         // inside title or textarea
  kHtmlComment,    // inside <!-- -->, dropped from the output
  kUrl,            // inside a URL attribute value
  kJs,             // JS code
  kJsDqStr,        // "..."
  kJsSqStr,        // '...'
  kJsTmplLit,      // `...`
  kJsRegexp,       // /.../
  kJsRegexpClass,  // [...] inside /.../, where / does not end the expression
  kJsLineCmt,      // // ...
  kJsBlockCmt,     // /* ... */
  kCss,            // CSS
  kCssDqStr,       // "..."
  kCssSqStr,       // '...'
  kCssUrl,         // url(...)
  kCssDqUrl,       // url("...")
  kCssSqUrl,       // url('...')
  kCssBlockCmt,    // /* ... */
  kBogusComment,   // "<!x", "<?x" or "</" and a non-letter: a comment to the browser, up to the next ">"
  kRefused,        // past something the tracker does not model; `refusal` says what
};

// Refusal is what the tracker could not follow, so that no action after it can be escaped.
enum class Refusal : std::uint8_t {
  kNone,
  kRawText,         // the content of an element the browser reads as raw text (`refused_element` names it)
  kForeignElement,  // a start or end tag inside svg or math content that the tracker does not model there
  kForeignCdata,    // a CDATA section inside svg or math content
  kIntegrationTag,  // a tag inside an svg title or desc, or a math text element, whose content is HTML
};

enum class Delim : std::uint8_t { kNone, kDouble, kSingle, kSpace };
// kRawText is an element the browser reads as raw text that the tracker does not model (xmp, iframe, ...);
// kSvg and kMath open foreign content, kIntegrationPoint is an element of it whose own content the browser
// reads as HTML text (svg title and desc, math mi, mo, mn, ms and mtext).
enum class Element : std::uint8_t {
  kNone,
  kScript,
  kStyle,
  kTextarea,
  kTitle,
  kMeta,
  kRawText,
  kSvg,
  kMath,
  kIntegrationPoint
};
// kRefresh is the content of a <meta>, which a browser follows as a redirect when it reads
// "delay; url=URL" (for http-equiv="refresh", which may come before or after it).
// kUnknown is an attribute of svg or math content whose kind the tracker does not know.
enum class AttrType : std::uint8_t { kNone, kPlain, kUrl, kJs, kCss, kHtml, kRefresh, kUnknown };
// Until a URL has its first ":", "/", "?" or "#", its scheme is still open: kScheme when only template
// text was written so far, kSchemeData once an action printed into it. kMailtoAddress is the address part
// of a mailto: URL that the template wrote, up to its "?" or "#"; kDataDocument all that follows the scheme
// of a data: URL that the template wrote, which the browser may read as a document of its own.
enum class UrlPart : std::uint8_t {
  kNone,
  kScheme,
  kSchemeData,
  kPreQuery,
  kQueryOrFrag,
  kUnknown,
  kMailtoAddress,
  kDataDocument
};
// What a "/" in JS code means next: kAfterDot and kAfterCondition say why a following word or "(" is not
// what it would be elsewhere.
enum class JsCtx : std::uint8_t { kRegexp, kDivOp, kUnknown, kAfterDot, kAfterCondition };
// Where a point of a script is on its line: at the very start of the script (where "#!" begins a comment),
// at the start of a line (where "-->" begins one), further on, or unknown after branches that disagree.
enum class JsLine : std::uint8_t { kSourceStart, kLineStart, kMidLine, kUnknown };
// How far a refresh content has got: only blanks, a delay (digits and dots, or a printed value that may
// hold one), or text that can no longer be a redirect.
enum class RefreshPart : std::uint8_t { kStart, kDelay, kPlain };
// What a srcdoc value holds so far: a printed value is only safe there as the whole value.
enum class SrcdocPart : std::uint8_t { kEmpty, kText, kPrinted };

// kSchemeRoom is how much of a URL's scheme a context keeps: "javascript" is the longest it must know.
inline constexpr std::uint8_t kSchemeRoom = 10;

struct Context {
  State state = State::kText;
  Delim delim = Delim::kNone;  // the attribute value's delimiter while inside one
  Element element = Element::kNone;
  AttrType attr = AttrType::kNone;
  UrlPart url = UrlPart::kNone;
  JsCtx js = JsCtx::kRegexp;
  bool tmpl_expr = false;   // inside ${ } of a JS template literal
  std::uint8_t braces = 0;  // open { inside that ${ }
  // Open parentheses of the script, innermost in bit 0 of `paren_conditions`, which is set for the
  // parentheses of if, while, for and with: after those a "/" starts a regular expression.
  std::uint8_t parens = 0;
  std::uint32_t paren_conditions = 0;
  JsLine js_line = JsLine::kSourceStart;
  bool script_comment = false;  // a "<!--" in the script's text is not yet closed by "-->"
  // The end of the raw text written so far in a script, style or RCDATA element when it is the start of a
  // marker the browser acts on ("</script", "<!--", ...), lower-cased: what follows may complete it.
  std::array<char, 10> tail{};
  std::uint8_t tail_len = 0;
  // The scheme of a URL as far as the template wrote it, as the browser reads it: lower-cased, without the
  // tabs and line breaks it drops. Only its first kSchemeRoom letters are kept: no scheme the tracker
  // tells apart is longer; scheme_len is kSchemeRoom + 1 for a longer one.
  std::array<char, kSchemeRoom> scheme{};
  std::uint8_t scheme_len = 0;
  std::uint8_t foreign = 0;         // svg and math elements open around this point
  std::uint32_t foreign_kinds = 0;  // which of them are math, innermost in bit 0
  bool integration = false;         // inside an Element::kIntegrationPoint of that content
  Refusal refusal = Refusal::kNone;
  std::string_view refused_element;  // for Refusal::kRawText: the element's name (a static text)
  RefreshPart refresh = RefreshPart::kStart;
  SrcdocPart srcdoc = SrcdocPart::kEmpty;

  friend bool operator==(const Context&, const Context&) = default;
  std::string Describe() const;
};

// ClassifyAttr gives the kind of value an attribute of that name holds on an HTML element.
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
