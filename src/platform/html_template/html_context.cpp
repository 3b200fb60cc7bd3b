#include "platform/html_template/html_context.h"

#include <algorithm>
#include <array>
#include <cstdint>

#include "platform/html_template/char_refs.h"

namespace platform::html_template::internal {
namespace {

bool IsHtmlSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\f' || c == '\r'; }
bool IsLetter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool IsWordChar(char c) {
  return IsLetter(c) || (c >= '0' && c <= '9') || c == '_' || c == '$' || static_cast<unsigned char>(c) >= 0x80;
}
char Lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }
std::string LowerCopy(std::string_view s) {
  std::string r;
  for (char c : s) r += Lower(c);
  return r;
}
bool StartsWithNoCase(std::string_view s, std::string_view prefix) {
  if (s.size() < prefix.size()) return false;
  for (size_t i = 0; i < prefix.size(); ++i) {
    if (Lower(s[i]) != prefix[i]) return false;
  }
  return true;
}
// A tag or attribute name runs until white space, / or >; attribute names also stop at =.
bool EndsTagName(char c) { return IsHtmlSpace(c) || c == '/' || c == '>'; }
bool EndsAttrName(char c) { return EndsTagName(c) || c == '='; }

Element ElementOf(std::string_view name) {
  const std::string n = LowerCopy(name);
  if (n == "script") return Element::kScript;
  if (n == "style") return Element::kStyle;
  if (n == "textarea") return Element::kTextarea;
  if (n == "title") return Element::kTitle;
  if (n == "meta") return Element::kMeta;
  return Element::kNone;
}

std::string_view ElementName(Element e) {
  switch (e) {
    case Element::kScript: return "script";
    case Element::kStyle: return "style";
    case Element::kTextarea: return "textarea";
    case Element::kTitle: return "title";
    case Element::kMeta: return "meta";
    case Element::kNone: break;
  }
  return "";
}

bool IsJsState(State s) { return s >= State::kJs && s <= State::kJsBlockCmt; }
bool IsSchemePart(UrlPart p) { return p == UrlPart::kNone || p == UrlPart::kScheme || p == UrlPart::kSchemeData; }
bool IsCssState(State s) { return s >= State::kCss && s <= State::kCssBlockCmt; }
bool IsCssUrlState(State s) { return s == State::kCssUrl || s == State::kCssDqUrl || s == State::kCssSqUrl; }

// Words after which a / starts a regular expression rather than a division.
bool IsKeywordBeforeExpression(std::string_view w) {
  static constexpr std::array<std::string_view, 14> kWords = {
      "return", "typeof", "case", "do", "else", "in", "instanceof", "new", "throw", "void", "delete", "yield",
      "await", "of"};
  return std::find(kWords.begin(), kWords.end(), w) != kWords.end();
}

// Words whose parenthesised condition is followed by a statement, which may begin with a regular
// expression: after `if (x)` a / starts one, after `f(x)` it divides.
bool IsConditionKeyword(std::string_view w) { return w == "if" || w == "while" || w == "for" || w == "with"; }

// kMaxParens bounds the parentheses tracked in a script (the width of Context::paren_conditions).
constexpr std::uint8_t kMaxParens = 32;

bool IsDelayChar(char c) { return (c >= '0' && c <= '9') || c == '.'; }

// AttrOfPrintedName is the kind of attribute whose name an action printed: in a <meta> it may be the
// content of a refresh.
AttrType AttrOfPrintedName(const Context& c) { return c.element == Element::kMeta ? AttrType::kRefresh : AttrType::kPlain; }

platform::Error ContextError(std::string what) { return platform::Error(std::move(what)); }

// DecodedValueMatters reports whether the decoded text of an attribute value is parsed further in `c`:
// as JS, CSS, the scheme of a URL, a redirect or a document.
bool DecodedValueMatters(const Context& c) {
  if (c.attr == AttrType::kPlain || c.attr == AttrType::kNone) return false;
  return c.state != State::kUrl || IsSchemePart(c.url) || c.url == UrlPart::kUnknown;
}

// A value printed into part of a srcdoc document lands in markup whose own context is not tracked.
platform::Error SrcdocError() { return ContextError("an action in srcdoc must be the attribute's whole value"); }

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

  // Step consumes a prefix of `s`.
  platform::Status Step(std::string_view& s) {
    if (c_.delim != Delim::kNone) return AttrValue(s);
    switch (c_.state) {
      case State::kText: Text(s); return {};
      case State::kTag: Tag(s); return {};
      case State::kAfterName: AfterName(s); return {};
      case State::kBeforeValue: BeforeValue(s); return {};
      case State::kHtmlComment: Comment(s); return {};
      case State::kTagName:
      case State::kAttrName:
        c_.state = c_.state == State::kTagName ? State::kTag : State::kAfterName;
        return {};
      default: return ElementContent(s);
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
    const size_t name_at = s.size() > 1 && s[1] == '/' ? 2 : 1;
    if (s.size() == name_at) {  // "<" or "</" right before an action
      Emit(s);
      s = {};
      c_.state = State::kTagName;
      c_.element = Element::kNone;
      return;
    }
    if (!IsLetter(s[name_at])) {
      Emit(s.substr(0, 1));
      s.remove_prefix(1);
      return;
    }
    size_t end = name_at;
    while (end < s.size() && !EndsTagName(s[end])) ++end;
    c_.element = name_at == 1 ? ElementOf(s.substr(1, end - 1)) : Element::kNone;
    c_.state = end == s.size() ? State::kTagName : State::kTag;
    Emit(s.substr(0, end));
    s.remove_prefix(end);
  }

  void Tag(std::string_view& s) {
    size_t i = 0;
    while (i < s.size() && (IsHtmlSpace(s[i]) || s[i] == '/')) ++i;
    Emit(s.substr(0, i));
    s.remove_prefix(i);
    if (s.empty()) return;
    if (s[0] == '>') {
      Emit(">");
      s.remove_prefix(1);
      EnterContent();
      return;
    }
    size_t end = 1;  // the first character belongs to the name even when it is =
    while (end < s.size() && !EndsAttrName(s[end])) ++end;
    c_.attr = ClassifyAttr(s.substr(0, end));
    if (c_.element == Element::kMeta && LowerCopy(s.substr(0, end)) == "content") c_.attr = AttrType::kRefresh;
    c_.state = end == s.size() ? State::kAttrName : State::kAfterName;
    Emit(s.substr(0, end));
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

  void EnterContent() {
    switch (c_.element) {
      case Element::kScript: c_.state = State::kJs; c_.js = JsCtx::kRegexp; break;
      case Element::kStyle: c_.state = State::kCss; break;
      case Element::kTextarea:
      case Element::kTitle: c_.state = State::kRcdata; break;
      case Element::kMeta:
      case Element::kNone: c_.state = State::kText; break;
    }
    c_.attr = AttrType::kNone;
  }

  platform::Status AttrValue(std::string_view& s) {
    size_t end = 0;
    switch (c_.delim) {
      case Delim::kDouble: end = s.find('"'); break;
      case Delim::kSingle: end = s.find('\''); break;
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
    c_ = Context{};
    c_.state = State::kTag;
    c_.element = element;
    return {};
  }

  platform::Status ElementContent(std::string_view& s) {
    // The raw text ends at the element's end tag, whatever JS or CSS construct it stands in.
    const std::string_view name = ElementName(c_.element);
    size_t end = std::string_view::npos;
    for (size_t at = s.find("</"); at != std::string_view::npos; at = s.find("</", at + 1)) {
      std::string_view rest = s.substr(at + 2);
      if (StartsWithNoCase(rest, name) && (rest.size() == name.size() || EndsTagName(rest[name.size()]))) {
        end = at;
        break;
      }
    }
    std::string_view content = s.substr(0, end);
    Emit(content);
    if (c_.element == Element::kScript) {
      if (auto st = ScriptEscapes(content); !st) return st;
    }
    if (auto st = Inner(content); !st) return st;
    if (end == std::string_view::npos) {
      s = {};
      return {};
    }
    const size_t tag_len = 2 + name.size();
    Emit(s.substr(end, tag_len));
    s.remove_prefix(end + tag_len);
    c_ = Context{};
    c_.state = State::kTag;
    return {};
  }

  // ScriptEscapes follows the "<!--" and "-->" of script text: between them a "<script" makes the browser
  // ignore the next "</script>", so the script would run on past where the tracker sees it end.
  platform::Status ScriptEscapes(std::string_view s) {
    for (size_t i = 0; i < s.size(); ++i) {
      const std::string_view rest = s.substr(i);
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

  // Inner follows the JS, CSS or URL syntax of content whose HTML boundaries are already known.
  platform::Status Inner(std::string_view s) {
    if (IsJsState(c_.state)) return Js(s);
    if (IsCssState(c_.state)) return Css(s);
    if (c_.state == State::kUrl) return Url(s);
    if (c_.state == State::kAttr && c_.attr == AttrType::kRefresh) return Refresh(s);
    return {};
  }

  // Refresh follows a <meta> content up to its delay; what follows the delay is the redirect's URL.
  platform::Status Refresh(std::string_view s) {
    for (size_t i = 0; i < s.size() && c_.refresh != RefreshPart::kPlain; ++i) {
      const char ch = s[i];
      if (IsDelayChar(ch)) {
        c_.refresh = RefreshPart::kDelay;
      } else if (c_.refresh == RefreshPart::kDelay && (IsHtmlSpace(ch) || ch == ';' || ch == ',')) {
        // From here on the value is a URL, escaped as any URL attribute is (a javascript: URL included).
        c_.state = State::kUrl;
        c_.attr = AttrType::kUrl;
        c_.url = UrlPart::kNone;
        const std::string_view rest = s.substr(i);
        return Url(rest.substr(RefreshUrlStart(rest)));
      } else if (!IsHtmlSpace(ch)) {
        c_.refresh = RefreshPart::kPlain;
      }
    }
    return {};
  }

  platform::Status Url(std::string_view s) {
    if (c_.url == UrlPart::kNone) {
      // A javascript: URL written by the template is a script: what is printed into it must be escaped as
      // JS, and then percent-escaped, since the browser percent-decodes the URL before running it.
      size_t start = 0;
      while (start < s.size() && IsHtmlSpace(s[start])) ++start;
      if (StartsWithNoCase(s.substr(start), "javascript:")) {
        c_.state = State::kJs;
        c_.js = JsCtx::kRegexp;
        return Js(s.substr(start + 11));
      }
    }
    for (char ch : s) {
      if (ch == '?' || ch == '#') {
        c_.url = UrlPart::kQueryOrFrag;
      } else if (!IsSchemePart(c_.url) && c_.url != UrlPart::kUnknown) {
        continue;  // past the scheme, where ":" and "/" change nothing
      } else if (ch == ':') {
        if (c_.url == UrlPart::kSchemeData || c_.url == UrlPart::kUnknown) {
          return platform::Fail(ContextError(
              "\":\" after an action at the start of a URL would let the printed value choose the URL scheme"));
        }
        c_.url = UrlPart::kPreQuery;
      } else if (ch == '/') {
        if (c_.url != UrlPart::kUnknown) c_.url = UrlPart::kPreQuery;
      } else if (c_.url == UrlPart::kNone && !IsHtmlSpace(ch)) {
        c_.url = UrlPart::kScheme;
      }
    }
    return {};
  }

  platform::Status Js(std::string_view s) {
    for (size_t i = 0; i < s.size(); ++i) {
      const char ch = s[i];
      const char next = i + 1 < s.size() ? s[i + 1] : '\0';
      switch (c_.state) {
        case State::kJs:
          if (auto st = JsCode(s, i); !st) return st;
          break;
        case State::kJsDqStr:
        case State::kJsSqStr:
          if (ch == '\\') {
            ++i;
          } else if (ch == (c_.state == State::kJsDqStr ? '"' : '\'')) {
            c_.state = State::kJs;
            c_.js = JsCtx::kDivOp;
          }
          break;
        case State::kJsTmplLit:
          if (ch == '\\') {
            ++i;
          } else if (ch == '`') {
            c_.state = State::kJs;
            c_.js = JsCtx::kDivOp;
          } else if (ch == '$' && next == '{') {
            ++i;
            c_.state = State::kJs;
            c_.js = JsCtx::kRegexp;
            c_.tmpl_expr = true;
            c_.braces = 0;
          }
          break;
        case State::kJsRegexp:
          if (ch == '\\') {
            ++i;
          } else if (ch == '[') {
            c_.state = State::kJsRegexpClass;
          } else if (ch == '/') {
            c_.state = State::kJs;
            c_.js = JsCtx::kDivOp;
          }
          break;
        case State::kJsRegexpClass:
          if (ch == '\\') {
            ++i;
          } else if (ch == ']') {
            c_.state = State::kJsRegexp;
          }
          break;
        case State::kJsLineCmt:
          if (ch == '\n' || ch == '\r') {
            c_.state = State::kJs;
            c_.js_line_start = true;
          }
          break;
        case State::kJsBlockCmt:
          if (ch == '*' && next == '/') {
            ++i;
            c_.state = State::kJs;
          } else if (ch == '\n' || ch == '\r') {
            c_.js_line_start = true;  // so a --> after the comment still starts a comment
          }
          break;
        default:
          break;
      }
    }
    return {};
  }

  platform::Status JsCode(std::string_view s, size_t& i) {
    const char ch = s[i];
    const char next = i + 1 < s.size() ? s[i + 1] : '\0';
    if (ch == '\n' || ch == '\r') {
      c_.js_line_start = true;
      return {};
    }
    if (IsHtmlSpace(ch)) return {};
    // Scripts keep the old HTML comment markers as line comments: "<!--" anywhere, "-->" first on a line.
    const std::string_view rest = s.substr(i);
    if (rest.starts_with("<!--") || (c_.js_line_start && rest.starts_with("-->"))) {
      c_.state = State::kJsLineCmt;
      i += 2;
      return {};
    }
    if (ch == '/' && (next == '/' || next == '*')) {
      c_.state = next == '/' ? State::kJsLineCmt : State::kJsBlockCmt;
      ++i;
      return {};
    }
    c_.js_line_start = false;
    switch (ch) {
      case '"': c_.state = State::kJsDqStr; return {};
      case '\'': c_.state = State::kJsSqStr; return {};
      case '`':
        if (c_.tmpl_expr) return platform::Fail(ContextError("a JS template literal inside ${ } is not supported"));
        c_.state = State::kJsTmplLit;
        return {};
      case '/':
        if (c_.js == JsCtx::kUnknown) {
          return platform::Fail(ContextError("'/' could start a division or a regular expression"));
        }
        if (c_.js == JsCtx::kDivOp) {
          c_.js = JsCtx::kRegexp;
        } else {
          c_.state = State::kJsRegexp;
        }
        return {};
      case '(':
        if (c_.parens == kMaxParens) {
          return platform::Fail(ContextError("parentheses nested more than 32 deep in a script"));
        }
        c_.paren_conditions = (c_.paren_conditions << 1) | (c_.js == JsCtx::kAfterCondition ? 1u : 0u);
        ++c_.parens;
        c_.js = JsCtx::kRegexp;
        return {};
      case ')':
        // A stray ")" closes nothing the tracker saw open, so what it ends is unknown.
        if (c_.parens == 0) {
          c_.js = JsCtx::kUnknown;
          return {};
        }
        c_.js = (c_.paren_conditions & 1u) != 0 ? JsCtx::kRegexp : JsCtx::kDivOp;
        c_.paren_conditions >>= 1;
        --c_.parens;
        return {};
      case '{':
        if (c_.tmpl_expr) {
          if (c_.braces == 255) return platform::Fail(ContextError("too many nested braces in ${ }"));
          ++c_.braces;
        }
        c_.js = JsCtx::kRegexp;
        return {};
      case '}':
        if (c_.tmpl_expr && c_.braces == 0) {
          c_.tmpl_expr = false;
          c_.state = State::kJsTmplLit;
          return {};
        }
        if (c_.tmpl_expr) --c_.braces;
        // The end of a block (a / after it starts a regular expression) or of an object or function
        // expression (a / after it divides): which one takes a parser.
        c_.js = JsCtx::kUnknown;
        return {};
      case ']':
        c_.js = JsCtx::kDivOp;
        return {};
      case '+':
      case '-':
        // x++ / y divides; ++/re/ is no valid script at all.
        if (next == ch) {
          ++i;
          c_.js = JsCtx::kDivOp;
          return {};
        }
        break;
      case '.':
        if (next < '0' || next > '9') {
          c_.js = JsCtx::kAfterDot;
          return {};
        }
        break;
      default:
        break;
    }
    if (IsWordChar(ch) || ch == '.') {
      size_t end = i + 1;
      const bool number = ch == '.' || (ch >= '0' && ch <= '9');
      while (end < s.size() && (IsWordChar(s[end]) || (number && s[end] == '.'))) ++end;
      const std::string_view word = s.substr(i, end - i);
      // After a dot a word is a property name, whatever it spells: x.return / 2 divides.
      if (c_.js == JsCtx::kAfterDot || number) {
        c_.js = JsCtx::kDivOp;
      } else if (IsConditionKeyword(word)) {
        c_.js = JsCtx::kAfterCondition;
      } else {
        c_.js = IsKeywordBeforeExpression(word) ? JsCtx::kRegexp : JsCtx::kDivOp;
      }
      i = end - 1;
      return {};
    }
    c_.js = JsCtx::kRegexp;
    return {};
  }

  platform::Status Css(std::string_view s) {
    for (size_t i = 0; i < s.size(); ++i) {
      const char ch = s[i];
      const char next = i + 1 < s.size() ? s[i + 1] : '\0';
      switch (c_.state) {
        case State::kCss:
          if (ch == '"' || ch == '\'') {
            c_.state = ch == '"' ? State::kCssDqStr : State::kCssSqStr;
          } else if (ch == '/' && next == '*') {
            c_.state = State::kCssBlockCmt;
            ++i;
          } else if (StartsWithNoCase(s.substr(i), "url(") && (i == 0 || !IsWordChar(s[i - 1]) || s[i - 1] == '$')) {
            i += 4;
            while (i < s.size() && IsHtmlSpace(s[i])) ++i;
            c_.url = UrlPart::kNone;
            if (i < s.size() && (s[i] == '"' || s[i] == '\'')) {
              c_.state = s[i] == '"' ? State::kCssDqUrl : State::kCssSqUrl;
            } else {
              c_.state = State::kCssUrl;
              --i;
            }
          }
          break;
        case State::kCssDqStr:
        case State::kCssSqStr:
          if (ch == '\\') {
            ++i;
          } else if (ch == (c_.state == State::kCssDqStr ? '"' : '\'')) {
            c_.state = State::kCss;
          }
          break;
        case State::kCssUrl:
        case State::kCssDqUrl:
        case State::kCssSqUrl: {
          const char close = c_.state == State::kCssUrl ? ')' : c_.state == State::kCssDqUrl ? '"' : '\'';
          if (ch == '\\') {
            ++i;
          } else if (ch == close) {
            c_.state = State::kCss;
            c_.url = UrlPart::kNone;
          } else if (ch == '?' || ch == '#') {
            c_.url = UrlPart::kQueryOrFrag;
          } else if (c_.url == UrlPart::kNone && !IsHtmlSpace(ch)) {
            c_.url = UrlPart::kPreQuery;
          }
          break;
        }
        case State::kCssBlockCmt:
          if (ch == '*' && next == '/') {
            ++i;
            c_.state = State::kCss;
          }
          break;
        default:
          break;
      }
    }
    return {};
  }

  Context c_;
  std::string& out_;
};

}  // namespace

// EnterValue is the context at the start of an attribute value with delimiter `d`.
Context EnterValue(Context c, Delim d) {
  const Element element = c.element;
  const AttrType attr = c.attr;
  c = Context{};
  c.element = element;
  c.attr = attr;
  c.delim = d;
  switch (c.attr) {
    case AttrType::kUrl: c.state = State::kUrl; break;
    case AttrType::kJs: c.state = State::kJs; break;
    case AttrType::kCss: c.state = State::kCss; break;
    default: c.state = State::kAttr; break;
  }
  return c;
}

std::size_t RefreshUrlStart(std::string_view s) {
  size_t i = 0;
  auto skip_space = [&] {
    while (i < s.size() && IsHtmlSpace(s[i])) ++i;
  };
  skip_space();
  if (i < s.size() && (s[i] == ';' || s[i] == ',')) ++i;
  skip_space();
  if (StartsWithNoCase(s.substr(i), "url")) {
    size_t eq = i + 3;
    while (eq < s.size() && IsHtmlSpace(s[eq])) ++eq;
    if (eq < s.size() && s[eq] == '=') {
      i = eq + 1;
      skip_space();
    }
  }
  if (i < s.size() && (s[i] == '"' || s[i] == '\'')) ++i;
  return i;
}

AttrType ClassifyAttr(std::string_view raw) {
  std::string name = LowerCopy(raw);
  if (name.starts_with("xmlns")) return AttrType::kUrl;
  if (size_t colon = name.find(':'); colon != std::string::npos) name.erase(0, colon + 1);
  if (name.starts_with("data-")) name.erase(0, 5);
  if (name.starts_with("on")) return AttrType::kJs;
  if (name == "style") return AttrType::kCss;
  if (name == "srcdoc") return AttrType::kHtml;
  // dynsrc and lowsrc are images' legacy source attributes; browsers that still read them load the URL.
  static constexpr std::array<std::string_view, 20> kUrlAttrs = {
      "action",   "archive", "background", "cite",   "classid", "codebase", "data",   "dynsrc", "formaction",
      "href",     "icon",    "longdesc",   "lowsrc", "manifest", "ping",    "poster", "profile", "src",
      "srcset",   "usemap"};
  for (std::string_view u : kUrlAttrs) {
    if (name == u) return AttrType::kUrl;
  }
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
      case UrlPart::kSchemeData: chain = {Escaper::kUrlFilter, Escaper::kUrlNormalize}; break;
      case UrlPart::kPreQuery: chain = {Escaper::kUrlNormalize}; break;
      case UrlPart::kQueryOrFrag: chain = {Escaper::kUrlEscape}; break;
      case UrlPart::kUnknown:
        return platform::Fail(ContextError("an action in a URL where branches disagree on the URL part"));
    }
    return {};
  };
  switch (c.state) {
    case State::kText:
    case State::kRcdata: return std::vector{Escaper::kHtml};
    case State::kTag:
    case State::kAfterName: return std::vector{Escaper::kAttrName};
    case State::kTagName: return platform::Fail(ContextError("an action inside a tag name"));
    case State::kAttrName: return platform::Fail(ContextError("an action inside an attribute name"));
    case State::kBeforeValue: return EscapersFor(EnterValue(c, Delim::kSpace));
    case State::kHtmlComment:
    case State::kJsLineCmt:
    case State::kJsBlockCmt:
    case State::kCssBlockCmt: return std::vector{Escaper::kDrop};
    case State::kAttr:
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
    case State::kJs: chain = {Escaper::kJsValue}; break;
    case State::kJsDqStr:
    case State::kJsSqStr:
    case State::kJsTmplLit: chain = {Escaper::kJsString}; break;
    case State::kJsRegexp:
    case State::kJsRegexpClass: chain = {Escaper::kJsRegexp}; break;
    case State::kCss: chain = {Escaper::kCssValue}; break;
    case State::kCssDqStr:
    case State::kCssSqStr: chain = {Escaper::kCssString}; break;
    case State::kCssUrl:
    case State::kCssDqUrl:
    case State::kCssSqUrl:
      if (auto st = url_chain(c.url); !st) return platform::Fail(st.error());
      chain.push_back(Escaper::kCssString);
      break;
  }
  if (IsJsState(c.state) && c.attr == AttrType::kUrl) chain.push_back(Escaper::kUrlEscape);  // javascript: URLs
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
    case State::kBeforeValue: return AfterAction(EnterValue(c, Delim::kSpace));
    case State::kJs:
      c.js = JsCtx::kDivOp;
      c.js_line_start = false;
      return c;
    case State::kUrl:
      if (c.url == UrlPart::kNone || c.url == UrlPart::kScheme) c.url = UrlPart::kSchemeData;
      return c;
    case State::kAttr:
      if (c.attr == AttrType::kHtml) c.srcdoc = SrcdocPart::kPrinted;
      // The printed value may be a delay, or end in one.
      if (c.attr == AttrType::kRefresh && c.refresh == RefreshPart::kStart) c.refresh = RefreshPart::kDelay;
      return c;
    default: return c;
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
    case State::kBeforeValue: return EnterValue(c, Delim::kSpace);
    case State::kAfterName: c.state = State::kAttrName; return c;
    default: return c;
  }
}

}  // namespace

platform::Result<Context> Join(const Context& a_in, const Context& b_in) {
  if (a_in == b_in) return a_in;
  if (Nudge(a_in) == b_in) return b_in;
  if (a_in == Nudge(b_in)) return a_in;
  // Differences that the more careful of the two contexts covers: a scheme that a printed value may have
  // begun, a redirect delay that may have begun, a script line that may be at its start.
  Context a = a_in, b = b_in;
  if (IsSchemePart(a.url) && IsSchemePart(b.url)) a.url = b.url = std::max(a.url, b.url);
  if (a.refresh != b.refresh) a.refresh = b.refresh = RefreshPart::kDelay;
  if (a.js_line_start != b.js_line_start) a.js_line_start = b.js_line_start = true;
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
  static constexpr std::string_view kStates[] = {
      "text", "tag name", "tag", "attribute name", "after attribute name", "before attribute value",
      "attribute value", "RCDATA", "HTML comment", "URL", "JS", "JS double-quoted string",
      "JS single-quoted string", "JS template literal", "JS regexp", "JS regexp class", "JS line comment",
      "JS block comment",
      "CSS", "CSS double-quoted string", "CSS single-quoted string", "CSS url()", "CSS url(\"\")",
      "CSS url('')", "CSS comment"};
  static constexpr std::string_view kDelims[] = {"", " delimited by \"", " delimited by '", " unquoted"};
  std::string s = "{";
  s += kStates[static_cast<int>(state)];
  s += kDelims[static_cast<int>(delim)];
  if (element != Element::kNone) {
    s += " in <";
    s += ElementName(element);
    s += '>';
  }
  s += '}';
  return s;
}

}  // namespace platform::html_template::internal
