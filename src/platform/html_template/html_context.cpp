// The HTML reader of the context tracker: follows the tokenizer through text, tags, attributes, comments,
// the content of script, style and RCDATA elements, and svg and math content, and hands the text of
// scripts, style sheets and URLs to their readers (context_readers.h).
#include "platform/html_template/html_context.h"

#include <algorithm>
#include <array>
#include <cstdint>

#include "platform/html_template/char_refs.h"
#include "platform/html_template/context_readers.h"
#include "platform/html_template/html_names.h"

namespace platform::html_template::internal {
namespace {

std::string LowerCopy(std::string_view s) {
  std::string r;
  for (char c : s) r += Lower(c);
  return r;
}
// A tag or attribute name runs until white space, / or >; attribute names also stop at =.
bool EndsTagName(char c) { return IsHtmlSpace(c) || c == '/' || c == '>'; }
bool EndsAttrName(char c) { return EndsTagName(c) || c == '='; }

template <size_t N>
bool IsOneOf(std::string_view name, const std::array<std::string_view, N>& names) {
  return std::find(names.begin(), names.end(), name) != names.end();
}

// The elements of svg and math content that the tracker models: their content is text (an integration
// point's is HTML text) and their attributes are read by ForeignAttr. Any other tag there ends what the
// tracker can follow: HTML elements end the foreign content where the browser decides, script and style
// are read as markup with references decoded, animation elements write other attributes.
constexpr std::array<std::string_view, 31> kForeignElements = {
    "svg",      "math",     "a",     "g",     "line",  "rect", "circle", "ellipse",        "path",
    "polyline", "polygon",  "text",  "tspan", "title", "desc", "defs",   "lineargradient", "radialgradient",
    "stop",     "clippath", "mi",    "mo",    "mn",    "ms",   "mtext",  "mrow",           "msup",
    "msub",     "mfrac",    "msqrt", "mroot"};
// The svg and math elements whose content a browser reads as HTML (svg's title and desc, math's text
// elements): the tracker follows their text only.
constexpr std::array<std::string_view, 7> kIntegrationPoints = {"title", "desc", "mi", "mo", "mn", "ms", "mtext"};
// The attributes of svg and math elements known to hold plain text.
constexpr std::array<std::string_view, 42> kForeignPlainAttrs = {"class",
                                                                 "id",
                                                                 "x",
                                                                 "y",
                                                                 "x1",
                                                                 "y1",
                                                                 "x2",
                                                                 "y2",
                                                                 "cx",
                                                                 "cy",
                                                                 "r",
                                                                 "rx",
                                                                 "ry",
                                                                 "dx",
                                                                 "dy",
                                                                 "width",
                                                                 "height",
                                                                 "d",
                                                                 "points",
                                                                 "transform",
                                                                 "viewbox",
                                                                 "fill",
                                                                 "fill-opacity",
                                                                 "fill-rule",
                                                                 "stroke",
                                                                 "stroke-width",
                                                                 "stroke-linecap",
                                                                 "stroke-linejoin",
                                                                 "stroke-dasharray",
                                                                 "stroke-opacity",
                                                                 "opacity",
                                                                 "font-size",
                                                                 "font-family",
                                                                 "font-weight",
                                                                 "text-anchor",
                                                                 "dominant-baseline",
                                                                 "role",
                                                                 "focusable",
                                                                 "preserveaspectratio",
                                                                 "offset",
                                                                 "stop-color",
                                                                 "lang"};
// kMaxForeign bounds the svg and math elements nested in one another (the width of foreign_kinds).
constexpr std::uint8_t kMaxForeign = 32;

// ForeignAttr gives the kind of an attribute of an svg or math element: URLs, handlers and styles as on
// HTML elements, plain text for the names known to hold it, and kUnknown for every other name.
AttrType ForeignAttr(std::string_view raw) {
  const AttrType html = ClassifyAttr(raw);
  if (html != AttrType::kPlain) return html;
  const std::string name = LowerCopy(raw);
  return name.starts_with("aria-") || IsOneOf(name, kForeignPlainAttrs) ? AttrType::kPlain : AttrType::kUnknown;
}

// ElementOf gives the element that an HTML start tag `name` (lower case) opens.
Element ElementOf(std::string_view name) {
  switch (ContentOf(name)) {
    case ElementContent::kScript:
      return Element::kScript;
    case ElementContent::kStyle:
      return Element::kStyle;
    case ElementContent::kRcdata:
      return name == "title" ? Element::kTitle : Element::kTextarea;
    case ElementContent::kRawText:
    case ElementContent::kPlaintext:
      return Element::kRawText;
    case ElementContent::kMarkup:
      break;
  }
  if (name == "meta") return Element::kMeta;
  if (name == "svg") return Element::kSvg;
  if (name == "math") return Element::kMath;
  return Element::kNone;
}

// RawTextName is the static spelling of a raw text element's name, for the refusal's message.
std::string_view RawTextName(std::string_view name) {
  static constexpr std::array<std::string_view, 6> kNames = {"xmp",      "iframe",   "noembed",
                                                             "noframes", "noscript", "plaintext"};
  const auto it = std::find(kNames.begin(), kNames.end(), name);
  return it == kNames.end() ? "raw text" : *it;
}

std::string_view ElementName(Element e) {
  switch (e) {
    case Element::kScript:
      return "script";
    case Element::kStyle:
      return "style";
    case Element::kTextarea:
      return "textarea";
    case Element::kTitle:
      return "title";
    case Element::kMeta:
      return "meta";
    default:
      break;
  }
  return "";
}

bool IsJsState(State s) { return s >= State::kJs && s <= State::kJsBlockCmt; }
bool IsJsStringState(State s) { return s >= State::kJsDqStr && s <= State::kJsRegexpClass; }
bool IsSchemePart(UrlPart p) { return p == UrlPart::kNone || p == UrlPart::kScheme || p == UrlPart::kSchemeData; }
bool IsCssState(State s) { return s >= State::kCss && s <= State::kCssBlockCmt; }
bool IsCssUrlState(State s) { return s == State::kCssUrl || s == State::kCssDqUrl || s == State::kCssSqUrl; }

// InForeignTag tells that the tag being read is an svg or math element's.
bool InForeignTag(const Context& c) {
  return c.foreign > 0 || c.element == Element::kSvg || c.element == Element::kMath;
}

// AttrOfPrintedName is the kind of attribute whose name an action printed: in a <meta> it may be the
// content of a refresh.
AttrType AttrOfPrintedName(const Context& c) {
  return c.element == Element::kMeta ? AttrType::kRefresh : AttrType::kPlain;
}

// DecodedValueMatters reports whether the decoded text of an attribute value is parsed further in `c`:
// as JS, CSS, the scheme or address of a URL, a redirect or a document.
bool DecodedValueMatters(const Context& c) {
  if (c.attr == AttrType::kPlain || c.attr == AttrType::kNone) return false;
  return c.state != State::kUrl || IsSchemePart(c.url) || c.url == UrlPart::kUnknown ||
         c.url == UrlPart::kMailtoAddress || c.url == UrlPart::kDataDocument;
}

// A value printed into part of a srcdoc document lands in markup whose own context is not tracked.
platform::Error SrcdocError() { return ContextError("an action in srcdoc must be the attribute's whole value"); }

platform::Error RefusalError(const Context& c) {
  switch (c.refusal) {
    case Refusal::kRawText:
      return ContextError("an action inside or after <" + std::string(c.refused_element) +
                          ">, whose content the browser reads as raw text the escaper does not model");
    case Refusal::kForeignElement:
      return ContextError("an action after a tag inside svg or math content that the escaper does not model there");
    case Refusal::kForeignCdata:
      return ContextError(
          "an action after a CDATA section inside svg or math content, which the escaper does not model");
    case Refusal::kIntegrationTag:
      return ContextError(
          "an action after a tag inside an svg title or desc or a math text element, whose markup the escaper does "
          "not model");
    case Refusal::kNone:
      break;
  }
  return ContextError("an action the escaper cannot place");
}

// Document keeps of `c` what lasts across tags: the svg and math content around it.
Context Document(const Context& c) {
  Context d;
  d.foreign = c.foreign;
  d.foreign_kinds = c.foreign_kinds;
  d.integration = c.integration;
  return d;
}

// The markers a browser acts on inside the raw text of an element named `name`, which text written later
// may complete: its end tag, and in scripts the comment markers and "<script" that hide the end tag.
bool IsMarkerStart(std::string_view lower_tail, std::string_view name) {
  auto starts = [&](std::string_view marker) {
    return lower_tail.size() < marker.size() && marker.starts_with(lower_tail);
  };
  if (lower_tail.size() >= 2 && lower_tail.starts_with("</") &&
      std::string_view(name).starts_with(lower_tail.substr(2))) {
    return true;
  }
  if (lower_tail == "<" || lower_tail == "</") return true;
  return name == "script" && (starts("<!--") || starts("-->") || starts("<script"));
}

class Tracker {
 public:
  Tracker(Context c, std::string& out) : c_(c), out_(out) {}

  platform::Result<Context> Run(std::string_view s) {
    bool boundary = true;
    while (!s.empty()) {
      if (boundary && (c_.state == State::kTagName || c_.state == State::kAttrName)) {
        // A name cut by an action or a branch cannot be classified.
        if (!EndsAttrName(s[0])) {
          return platform::Fail(ContextError(c_.state == State::kTagName
                                                 ? "a tag name is split by a template action or branch"
                                                 : "an attribute name is split by a template action or branch"));
        }
        c_.state = c_.state == State::kTagName ? State::kTag : State::kAfterName;
      }
      boundary = false;
      platform::Status st = Step(s);
      if (!st) return platform::Fail(st.error());
    }
    return c_;
  }

 private:
  void Emit(std::string_view s) { out_.append(s); }

  // Refuse makes the rest of the document one the tracker does not follow.
  void Refuse(Refusal why) {
    c_.state = State::kRefused;
    c_.refusal = why;
  }

  // Step consumes a prefix of `s`.
  platform::Status Step(std::string_view& s) {
    if (c_.state == State::kRefused) {
      Emit(s);
      s = {};
      return {};
    }
    if (c_.delim != Delim::kNone) return AttrValue(s);
    switch (c_.state) {
      case State::kText:
        Text(s);
        return {};
      case State::kTag:
        Tag(s);
        return {};
      case State::kAfterName:
        AfterName(s);
        return {};
      case State::kBeforeValue:
        BeforeValue(s);
        return {};
      case State::kHtmlComment:
        Comment(s);
        return {};
      case State::kBogusComment:
        BogusComment(s);
        return {};
      case State::kTagName:
      case State::kAttrName:
        c_.state = c_.state == State::kTagName ? State::kTag : State::kAfterName;
        return {};
      default:
        return ElementContent(s);
    }
  }

  void Text(std::string_view& s) {
    size_t lt = s.find('<');
    Emit(s.substr(0, lt));
    if (lt == std::string_view::npos) {
      s = {};
      return;
    }
    s.remove_prefix(lt);
    if (s.starts_with("<!--")) {
      c_.state = State::kHtmlComment;
      s.remove_prefix(4);
      return;
    }
    if (c_.foreign > 0 && s.starts_with("<![CDATA[")) {
      Refuse(Refusal::kForeignCdata);
      return;
    }
    // "<!" and "<!-" before an action might become a comment with what the action prints.
    if (s == "<!" || s == "<!-") {
      Emit(s);
      s = {};
      c_.state = State::kTagName;
      return;
    }
    const bool end_tag = s.size() > 1 && s[1] == '/';
    const size_t name_at = end_tag ? 2 : 1;
    if (s.size() == name_at) {  // "<" or "</" right before an action
      Emit(s);
      s = {};
      c_.state = State::kTagName;
      c_.element = Element::kNone;
      return;
    }
    if (!IsLetter(s[name_at])) {
      if (s[1] == '!' || s[1] == '?' || (end_tag && s[name_at] != '>')) {  // a comment to the browser
        c_.state = State::kBogusComment;
        Emit(s.substr(0, 2));
        s.remove_prefix(2);
        return;
      }
      const size_t skip = end_tag ? 3 : 1;  // "</>" is dropped by the browser, "<" and a non-letter is text
      Emit(s.substr(0, skip));
      s.remove_prefix(skip);
      return;
    }
    size_t end = name_at;
    while (end < s.size() && !EndsTagName(s[end])) ++end;
    const std::string name = LowerCopy(s.substr(name_at, end - name_at));
    c_.state = end == s.size() ? State::kTagName : State::kTag;
    Emit(s.substr(0, end));
    s.remove_prefix(end);
    if (end_tag) {
      EndTag(name);
    } else {
      StartTag(name);
    }
  }

  void StartTag(const std::string& name) {
    if (c_.integration) return Refuse(Refusal::kIntegrationTag);
    if (c_.foreign == 0) {
      c_.element = ElementOf(name);
      if (c_.element == Element::kRawText) c_.refused_element = RawTextName(name);
      return;
    }
    if (!IsOneOf(name, kForeignElements)) return Refuse(Refusal::kForeignElement);
    c_.element = name == "svg"                       ? Element::kSvg
                 : name == "math"                    ? Element::kMath
                 : IsOneOf(name, kIntegrationPoints) ? Element::kIntegrationPoint
                                                     : Element::kNone;
  }

  void EndTag(const std::string& name) {
    c_.element = Element::kNone;
    if (c_.integration) {
      if (!IsOneOf(name, kIntegrationPoints)) return Refuse(Refusal::kIntegrationTag);
      c_.integration = false;
      return;
    }
    if (c_.foreign == 0) return;
    if (!IsOneOf(name, kForeignElements)) return Refuse(Refusal::kForeignElement);
    if (name == "svg" || name == "math") {
      // Only the innermost of them ends here; any other would end where the browser's stack says.
      if ((name == "math") != ((c_.foreign_kinds & 1u) != 0)) return Refuse(Refusal::kForeignElement);
      c_.foreign_kinds >>= 1;
      --c_.foreign;
    }
  }

  void Tag(std::string_view& s) {
    size_t i = 0;
    while (i < s.size() && (IsHtmlSpace(s[i]) || s[i] == '/')) ++i;
    Emit(s.substr(0, i));
    const bool self_closing = i > 0 && s[i - 1] == '/';
    s.remove_prefix(i);
    if (s.empty()) return;
    if (s[0] == '>') {
      Emit(">");
      s.remove_prefix(1);
      EnterContent(self_closing);
      return;
    }
    size_t end = 1;  // the first character belongs to the name even when it is =
    while (end < s.size() && !EndsAttrName(s[end])) ++end;
    const std::string_view name = s.substr(0, end);
    c_.attr = InForeignTag(c_) ? ForeignAttr(name) : ClassifyAttr(name);
    if (c_.element == Element::kMeta && LowerCopy(name) == "content") c_.attr = AttrType::kRefresh;
    c_.state = end == s.size() ? State::kAttrName : State::kAfterName;
    Emit(name);
    s.remove_prefix(end);
  }

  void AfterName(std::string_view& s) {
    size_t i = 0;
    while (i < s.size() && IsHtmlSpace(s[i])) ++i;
    Emit(s.substr(0, i));
    s.remove_prefix(i);
    if (s.empty()) return;
    if (s[0] == '=') {
      Emit("=");
      s.remove_prefix(1);
      c_.state = State::kBeforeValue;
      return;
    }
    c_.state = State::kTag;  // another attribute, or the end of the tag
    c_.attr = AttrType::kNone;
  }

  void BeforeValue(std::string_view& s) {
    size_t i = 0;
    while (i < s.size() && IsHtmlSpace(s[i])) ++i;
    Emit(s.substr(0, i));
    s.remove_prefix(i);
    if (s.empty()) return;
    if (s[0] == '>') {  // an empty value ends the tag
      c_.state = State::kTag;
      c_.attr = AttrType::kNone;
      return;
    }
    Delim d = Delim::kSpace;
    if (s[0] == '"' || s[0] == '\'') {
      d = s[0] == '"' ? Delim::kDouble : Delim::kSingle;
      Emit(s.substr(0, 1));
      s.remove_prefix(1);
    }
    c_ = EnterValue(c_, d);
  }

  void Comment(std::string_view& s) {
    size_t end = s.find("-->");
    if (end == std::string_view::npos) {
      s = {};
      return;
    }
    s.remove_prefix(end + 3);
    c_.state = State::kText;
  }

  void BogusComment(std::string_view& s) {
    const size_t end = s.find('>');
    Emit(s.substr(0, end == std::string_view::npos ? s.size() : end + 1));
    if (end == std::string_view::npos) {
      s = {};
      return;
    }
    s.remove_prefix(end + 1);
    c_.state = State::kText;
  }

  void EnterContent(bool self_closing) {
    c_.attr = AttrType::kNone;
    c_.state = State::kText;
    switch (c_.element) {
      case Element::kScript:
        c_.state = State::kJs;
        c_.js = JsCtx::kRegexp;
        c_.js_line = JsLine::kSourceStart;
        break;
      case Element::kStyle:
        c_.state = State::kCss;
        break;
      case Element::kTextarea:
      case Element::kTitle:
        c_.state = State::kRcdata;
        break;
      case Element::kRawText:
        Refuse(Refusal::kRawText);
        break;
      case Element::kSvg:
      case Element::kMath:
        if (self_closing) break;
        if (c_.foreign == kMaxForeign) return Refuse(Refusal::kForeignElement);
        c_.foreign_kinds = (c_.foreign_kinds << 1) | (c_.element == Element::kMath ? 1u : 0u);
        ++c_.foreign;
        break;
      case Element::kIntegrationPoint:
        c_.integration = !self_closing;
        break;
      case Element::kMeta:
      case Element::kNone:
        break;
    }
  }

  platform::Status AttrValue(std::string_view& s) {
    size_t end = 0;
    switch (c_.delim) {
      case Delim::kDouble:
        end = s.find('"');
        break;
      case Delim::kSingle:
        end = s.find('\'');
        break;
      default:
        while (end < s.size() && !IsHtmlSpace(s[end]) && s[end] != '>') ++end;
        if (end == s.size()) end = std::string_view::npos;
    }
    std::string_view value = s.substr(0, end);
    Emit(value);
    if (c_.attr == AttrType::kHtml && !value.empty()) {
      if (c_.srcdoc == SrcdocPart::kPrinted) return platform::Fail(SrcdocError());
      c_.srcdoc = SrcdocPart::kText;
    }
    if (auto st = Inner(DecodeAttrRefs(value)); !st) return st;
    // Text that an action completes ("&quo" + "t;") would decode to what the tracker never saw.
    if (end == std::string_view::npos && DecodedValueMatters(c_) && EndsInOpenRef(value)) {
      return platform::Fail(ContextError("a character reference is split by a template action or branch"));
    }
    if (end == std::string_view::npos) {
      s = {};
      return {};
    }
    if (c_.delim != Delim::kSpace) ++end;  // the closing quote
    Emit(s.substr(value.size(), end - value.size()));
    s.remove_prefix(end);
    const Element element = c_.element;
    const std::string_view refused_element = c_.refused_element;
    c_ = Document(c_);
    c_.state = State::kTag;
    c_.element = element;
    c_.refused_element = refused_element;
    return {};
  }

  platform::Status ElementContent(std::string_view& s) {
    // The raw text ends at the element's end tag, whatever JS or CSS construct it stands in. What the
    // browser reads there is the text written before (as far as it may start a marker) and then `s`.
    const std::string_view name = ElementName(c_.element);
    const size_t tail_len = c_.tail_len;
    std::string read(c_.tail.data(), tail_len);
    read.append(s);
    size_t end = std::string_view::npos;
    for (size_t at = read.find("</"); at != std::string_view::npos; at = read.find("</", at + 1)) {
      std::string_view rest = std::string_view(read).substr(at + 2);
      if (StartsWithNoCase(rest, name) && (rest.size() == name.size() || EndsTagName(rest[name.size()]))) {
        end = at;
        break;
      }
    }
    if (end != std::string_view::npos && end < tail_len) {
      return platform::Fail(ContextError("an end tag split by a template action or branch"));
    }
    std::string_view content = s.substr(0, end == std::string_view::npos ? end : end - tail_len);
    Emit(content);
    if (c_.element == Element::kScript) {
      if (auto st = ScriptEscapes(std::string_view(read).substr(0, end), tail_len); !st) return st;
    }
    if (auto st = Inner(content); !st) return st;
    if (end == std::string_view::npos) {
      KeepTail(read, name);
      s = {};
      return {};
    }
    const size_t tag_len = 2 + name.size();
    Emit(s.substr(content.size(), tag_len));
    s.remove_prefix(content.size() + tag_len);
    c_ = Document(c_);
    c_.state = State::kTag;
    return {};
  }

  // KeepTail remembers the end of `read` when it starts a marker the browser acts on in this element.
  void KeepTail(std::string_view read, std::string_view name) {
    c_.tail = {};
    c_.tail_len = 0;
    for (size_t len = std::min(read.size(), c_.tail.size()); len > 0; --len) {
      const std::string tail = LowerCopy(read.substr(read.size() - len));
      if (IsMarkerStart(tail, name)) {
        std::copy(tail.begin(), tail.end(), c_.tail.begin());
        c_.tail_len = static_cast<std::uint8_t>(len);
        return;
      }
    }
  }

  // ScriptEscapes follows the "<!--" and "-->" of script text: between them a "<script" makes the browser
  // ignore the next "</script>", so the script would run on past where the tracker sees it end. The first
  // `joined` bytes of `s` were written before this text; a marker that starts there and ends in this text
  // is one that the script's code reader, which reads each text apart, would not see.
  platform::Status ScriptEscapes(std::string_view s, size_t joined) {
    for (size_t i = 0; i < s.size(); ++i) {
      const std::string_view rest = s.substr(i);
      const bool comment_marker = rest.starts_with("<!--") || rest.starts_with("-->");
      if (comment_marker && i < joined && c_.state == State::kJs) {
        return platform::Fail(
            ContextError("an HTML comment marker in a script is split by a template action or branch"));
      }
      if (rest.starts_with("<!--")) {
        c_.script_comment = true;
      } else if (rest.starts_with("-->")) {
        c_.script_comment = false;
      } else if (c_.script_comment && rest.starts_with('<') && StartsWithNoCase(rest.substr(1), "script") &&
                 (rest.size() == 7 || EndsTagName(rest[7]))) {
        return platform::Fail(ContextError("\"<script\" after \"<!--\" inside a script hides its end tag"));
      }
    }
    return {};
  }

  // Inner hands content whose HTML boundaries are already known to the reader of its language.
  platform::Status Inner(std::string_view s) {
    if (IsJsState(c_.state)) return ReadJs(c_, s);
    if (IsCssState(c_.state)) return ReadCss(c_, s);
    if (c_.state == State::kUrl) return ReadUrl(c_, s);
    if (c_.state == State::kAttr && c_.attr == AttrType::kRefresh) return ReadRefresh(c_, s);
    return {};
  }

  Context c_;
  std::string& out_;
};

}  // namespace

Context EnterValue(Context c, Delim d) {
  const Element element = c.element;
  const std::string_view refused_element = c.refused_element;
  const AttrType attr = c.attr;
  c = Document(c);
  c.element = element;
  c.refused_element = refused_element;
  c.attr = attr;
  c.delim = d;
  switch (c.attr) {
    case AttrType::kUrl:
      c.state = State::kUrl;
      break;
    case AttrType::kJs:
      c.state = State::kJs;
      break;
    case AttrType::kCss:
      c.state = State::kCss;
      break;
    default:
      c.state = State::kAttr;
      break;
  }
  return c;
}

AttrType ClassifyAttr(std::string_view raw) {
  std::string name = LowerCopy(raw);
  if (name.starts_with("xmlns")) return AttrType::kUrl;
  if (size_t colon = name.find(':'); colon != std::string::npos) name.erase(0, colon + 1);
  if (name.starts_with("data-")) name.erase(0, 5);
  if (IsEventHandler(name)) return AttrType::kJs;
  if (name == "style") return AttrType::kCss;
  if (name == "srcdoc") return AttrType::kHtml;
  if (IsUrlAttribute(name)) return AttrType::kUrl;
  if (name.find("url") != std::string::npos || name.find("uri") != std::string::npos) return AttrType::kUrl;
  return AttrType::kPlain;
}

platform::Result<Context> Advance(Context c, std::string_view text, std::string& out) {
  return Tracker(c, out).Run(text);
}

platform::Result<std::vector<Escaper>> EscapersFor(const Context& c) {
  std::vector<Escaper> chain;
  auto url_chain = [&](UrlPart part) -> platform::Status {
    switch (part) {
      case UrlPart::kNone:
      case UrlPart::kScheme:
      case UrlPart::kSchemeData:
        chain = {Escaper::kUrlFilter, Escaper::kUrlNormalize};
        break;
      case UrlPart::kPreQuery:
        chain = {Escaper::kUrlNormalize};
        break;
      case UrlPart::kMailtoAddress:
        chain = {Escaper::kMailtoAddress};
        break;
      case UrlPart::kQueryOrFrag:
        chain = {Escaper::kUrlEscape};
        break;
      case UrlPart::kUnknown:
        return platform::Fail(ContextError("an action in a URL where branches disagree on the URL part"));
      case UrlPart::kDataDocument:
        // Percent-escaping does not hold there: the browser decodes the URL's data into the document.
        return platform::Fail(ContextError("an action in a data: URL, whose data the browser may read as a document"));
    }
    return {};
  };
  // After the start of an end tag or of a marker in raw text a value could complete it.
  const bool after_marker_start = c.tail_len > 0;
  switch (c.state) {
    case State::kRefused:
      return platform::Fail(RefusalError(c));
    case State::kRcdata:
      if (after_marker_start) {
        return platform::Fail(ContextError("an action right after \"" + std::string(c.tail.data(), c.tail_len) +
                                           "\" could complete the element's end tag"));
      }
      return std::vector{Escaper::kHtml};
    case State::kText:
    case State::kBogusComment:
      return std::vector{Escaper::kHtml};
    case State::kTag:
    case State::kAfterName:
      if (InForeignTag(c)) {
        return platform::Fail(ContextError("an action printing an attribute name of svg or math content"));
      }
      return std::vector{Escaper::kAttrName};
    case State::kTagName:
      return platform::Fail(ContextError("an action inside a tag name"));
    case State::kAttrName:
      return platform::Fail(ContextError("an action inside an attribute name"));
    case State::kBeforeValue:
      return EscapersFor(EnterValue(c, Delim::kSpace));
    case State::kHtmlComment:
    case State::kJsLineCmt:
    case State::kJsBlockCmt:
    case State::kCssBlockCmt:
      return std::vector{Escaper::kDrop};
    case State::kAttr:
      if (c.attr == AttrType::kUnknown) {
        return platform::Fail(
            ContextError("an action in an attribute of svg or math content whose kind the escaper does not know"));
      }
      if (c.attr == AttrType::kHtml) {
        if (c.srcdoc != SrcdocPart::kEmpty) return platform::Fail(SrcdocError());
        chain = {Escaper::kHtml};
      } else if (c.attr == AttrType::kRefresh && c.refresh != RefreshPart::kPlain) {
        chain = {c.refresh == RefreshPart::kStart ? Escaper::kRefreshStart : Escaper::kRefreshDelay};
      }
      break;
    case State::kUrl:
      if (auto st = url_chain(c.url); !st) return platform::Fail(st.error());
      break;
    case State::kJs:
      chain = {Escaper::kJsValue};
      break;
    case State::kJsDqStr:
    case State::kJsSqStr:
    case State::kJsTmplLit:
      chain = {Escaper::kJsString};
      break;
    case State::kJsRegexp:
    case State::kJsRegexpClass:
      chain = {Escaper::kJsRegexp};
      break;
    case State::kCss:
      chain = {Escaper::kCssValue};
      break;
    case State::kCssDqStr:
    case State::kCssSqStr:
      chain = {Escaper::kCssString};
      break;
    case State::kCssUrl:
    case State::kCssDqUrl:
    case State::kCssSqUrl:
      if (auto st = url_chain(c.url); !st) return platform::Fail(st.error());
      chain.push_back(Escaper::kCssString);
      break;
  }
  if (after_marker_start && IsCssState(c.state)) {
    return platform::Fail(ContextError("an action right after \"" + std::string(c.tail.data(), c.tail_len) +
                                       "\" could complete the element's end tag"));
  }
  // A value printed as code starts with a blank; one in a string or regular expression could go on with
  // the script text's "<!-" or "</scrip" unless its first character is escaped.
  // ("-" and "--" need nothing: the ">" that would complete "-->" is always escaped there.)
  if (after_marker_start && c.tail[0] == '<' && IsJsStringState(c.state)) chain.push_back(Escaper::kJsMarkupBreak);
  // What a javascript: URL's script ends with, the browser shows as the page when it is a string, so a
  // printed value there is HTML whatever it was escaped as: `javascript:{{.X}}`, `javascript:x={{.X}}` or
  // `javascript:f('{{.X}}')` with f returning its argument. Which value a script ends with cannot be told
  // from its text, so no value is printed into one.
  if (IsJsState(c.state) && c.attr == AttrType::kUrl) {
    return platform::Fail(
        ContextError("an action in a javascript: URL, whose script's result the browser may show as the page's HTML"));
  }
  if (c.delim != Delim::kNone) chain.push_back(c.delim == Delim::kSpace ? Escaper::kHtmlUnquoted : Escaper::kHtml);
  return chain;
}

Context AfterAction(Context c) {
  switch (c.state) {
    case State::kTag:
    case State::kAfterName:
      c.state = State::kAttrName;
      c.attr = AttrOfPrintedName(c);
      return c;
    case State::kBeforeValue:
      return AfterAction(EnterValue(c, Delim::kSpace));
    case State::kJs:
      c.js = JsCtx::kDivOp;
      c.js_line = JsLine::kMidLine;
      return c;
    case State::kUrl:
      if (c.url == UrlPart::kNone || c.url == UrlPart::kScheme) {
        c.url = UrlPart::kSchemeData;
        c.scheme = {};
        c.scheme_len = 0;
      }
      return c;
    case State::kAttr:
      if (c.attr == AttrType::kHtml) c.srcdoc = SrcdocPart::kPrinted;
      // The printed value may hold the delay and the start of the redirect's URL: the rest is URL, whose
      // scheme the value may have begun.
      if (c.attr == AttrType::kRefresh && c.refresh != RefreshPart::kPlain) {
        c.state = State::kUrl;
        c.attr = AttrType::kUrl;
        c.url = UrlPart::kSchemeData;
      }
      return c;
    default:
      return c;
  }
}

namespace {

// Nudge is the context that `c` becomes once any character arrives where a value may start.
Context Nudge(Context c) {
  switch (c.state) {
    case State::kTag:
      c.state = State::kAttrName;
      c.attr = AttrOfPrintedName(c);
      return c;
    case State::kBeforeValue:
      return EnterValue(c, Delim::kSpace);
    case State::kAfterName:
      c.state = State::kAttrName;
      return c;
    default:
      return c;
  }
}

// SchemeMatters tells that the scheme written so far may still become one the tracker reads differently
// from any other (javascript, mailto, data).
bool SchemeMatters(const Context& c) {
  if (c.scheme_len > kSchemeRoom) return false;
  const std::string_view written(c.scheme.data(), c.scheme_len);
  return std::string_view("javascript").starts_with(written) || std::string_view("mailto").starts_with(written) ||
         std::string_view("data").starts_with(written);
}

}  // namespace

platform::Result<Context> Join(const Context& a_in, const Context& b_in) {
  if (a_in.state == State::kRefused) return a_in;
  if (b_in.state == State::kRefused) return b_in;
  if (a_in == b_in) return a_in;
  if (Nudge(a_in) == b_in) return b_in;
  if (a_in == Nudge(b_in)) return a_in;
  // Differences that the more careful of the two contexts covers: a scheme that a printed value may have
  // begun, or that is none the tracker tells apart either way; a redirect delay that may have begun.
  Context a = a_in, b = b_in;
  if (IsSchemePart(a.url) && IsSchemePart(b.url)) {
    if (a.scheme != b.scheme || a.scheme_len != b.scheme_len) {
      const bool printed = a.url == UrlPart::kSchemeData || b.url == UrlPart::kSchemeData;
      if (printed || (!SchemeMatters(a) && !SchemeMatters(b))) {
        a.scheme = b.scheme = {};
        a.scheme_len = b.scheme_len = printed ? 0 : kSchemeRoom + 1;
      }
    }
    a.url = b.url = std::max(a.url, b.url);
  }
  if (a.refresh != b.refresh) a.refresh = b.refresh = RefreshPart::kDelay;
  // A script line that one branch leaves at its start and the other does not: a "-->" there is refused.
  if (a.js_line != b.js_line) {
    const bool both_start = a.js_line != JsLine::kMidLine && a.js_line != JsLine::kUnknown &&
                            b.js_line != JsLine::kMidLine && b.js_line != JsLine::kUnknown;
    a.js_line = b.js_line = both_start ? JsLine::kLineStart : JsLine::kUnknown;
  }
  if (a == b) return a;
  Context x = a, y = b;
  x.url = y.url = UrlPart::kUnknown;
  if (x == y && (a.state == State::kUrl || IsCssUrlState(a.state))) return x;
  x = a, y = b;
  x.js = y.js = JsCtx::kUnknown;
  if (x == y) return x;
  return platform::Fail(ContextError("branches end in different contexts: " + a.Describe() + " and " + b.Describe()));
}

std::string Context::Describe() const {
  static constexpr std::string_view kStates[] = {"text",
                                                 "tag name",
                                                 "tag",
                                                 "attribute name",
                                                 "after attribute name",
                                                 "before attribute value",
                                                 "attribute value",
                                                 "RCDATA",
                                                 "HTML comment",
                                                 "URL",
                                                 "JS",
                                                 "JS double-quoted string",
                                                 "JS single-quoted string",
                                                 "JS template literal",
                                                 "JS regexp",
                                                 "JS regexp class",
                                                 "JS line comment",
                                                 "JS block comment",
                                                 "CSS",
                                                 "CSS double-quoted string",
                                                 "CSS single-quoted string",
                                                 "CSS url()",
                                                 "CSS url(\"\")",
                                                 "CSS url('')",
                                                 "CSS comment",
                                                 "bogus comment",
                                                 "refused"};
  static constexpr std::string_view kDelims[] = {"", " delimited by \"", " delimited by '", " unquoted"};
  std::string s = "{";
  s += kStates[static_cast<int>(state)];
  s += kDelims[static_cast<int>(delim)];
  if (const std::string_view name = ElementName(element); !name.empty()) {
    s += " in <";
    s += name;
    s += '>';
  }
  if (foreign > 0) s += " in svg or math content";
  s += '}';
  return s;
}

}  // namespace platform::html_template::internal
