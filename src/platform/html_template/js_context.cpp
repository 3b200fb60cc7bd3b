// The script reader: follows JS text far enough to know, at each point, whether a value lands in code, a
// string, a template literal, a regular expression or a comment. Where it cannot tell for sure (a "/"
// after "}", a "-->" whose line start branches disagree on) it refuses instead of guessing.
#include <algorithm>
#include <array>
#include <cstdint>

#include "platform/html_template/context_readers.h"

namespace platform::html_template::internal {
namespace {

bool IsWordChar(char c) {
  return IsLetter(c) || (c >= '0' && c <= '9') || c == '_' || c == '$' || static_cast<unsigned char>(c) >= 0x80;
}

// IsLineSeparator tells U+2028 and U+2029 (in UTF-8) at the start of `s`: JS ends lines and "//" comments
// there as at a line break.
bool IsLineSeparator(std::string_view s) { return s.starts_with("\xE2\x80\xA8") || s.starts_with("\xE2\x80\xA9"); }

// Words after which a / starts a regular expression rather than a division.
bool IsKeywordBeforeExpression(std::string_view w) {
  static constexpr std::array<std::string_view, 14> kWords = {"return", "typeof",     "case",  "do",    "else",
                                                              "in",     "instanceof", "new",   "throw", "void",
                                                              "delete", "yield",      "await", "of"};
  return std::find(kWords.begin(), kWords.end(), w) != kWords.end();
}

// Words whose parenthesised condition is followed by a statement, which may begin with a regular
// expression: after `if (x)` a / starts one, after `f(x)` it divides.
bool IsConditionKeyword(std::string_view w) { return w == "if" || w == "while" || w == "for" || w == "with"; }

// kMaxParens bounds the parentheses tracked in a script (the width of Context::paren_conditions).
constexpr std::uint8_t kMaxParens = 32;

class JsReader {
 public:
  explicit JsReader(Context& c) : c_(c) {}

  platform::Status Read(std::string_view s) {
    for (size_t i = 0; i < s.size(); ++i) {
      const char ch = s[i];
      const char next = i + 1 < s.size() ? s[i + 1] : '\0';
      switch (c_.state) {
        case State::kJs:
          if (auto st = Code(s, i); !st) return st;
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
          if (ch == '\n' || ch == '\r' || IsLineSeparator(s.substr(i))) {
            if (ch == '\xE2') i += 2;
            c_.state = State::kJs;
            c_.js_line = JsLine::kLineStart;
          }
          break;
        case State::kJsBlockCmt:
          if (ch == '*' && next == '/') {
            ++i;
            c_.state = State::kJs;
          } else if (ch == '\n' || ch == '\r' || IsLineSeparator(s.substr(i))) {
            if (ch == '\xE2') i += 2;
            c_.js_line = JsLine::kLineStart;  // so a --> after the comment still starts a comment
          }
          break;
        default:
          break;
      }
    }
    return {};
  }

 private:
  platform::Status Code(std::string_view s, size_t& i) {
    const char ch = s[i];
    const char next = i + 1 < s.size() ? s[i + 1] : '\0';
    const std::string_view rest = s.substr(i);
    if (ch == '\n' || ch == '\r' || IsLineSeparator(rest)) {
      if (ch == '\xE2') i += 2;
      c_.js_line = JsLine::kLineStart;
      return {};
    }
    if (IsHtmlSpace(ch)) {
      if (c_.js_line == JsLine::kSourceStart) c_.js_line = JsLine::kLineStart;
      return {};
    }
    // A script may open with a "#!" line, a comment; anywhere else "#!" is no valid script.
    if (c_.js_line == JsLine::kSourceStart && rest.starts_with("#!")) {
      c_.state = State::kJsLineCmt;
      ++i;
      return {};
    }
    // Scripts keep the old HTML comment markers as line comments: "<!--" anywhere, "-->" first on a line.
    if (rest.starts_with("-->") && c_.js_line == JsLine::kUnknown) {
      return platform::Fail(ContextError("\"-->\" where branches disagree on whether a script line starts there"));
    }
    if (rest.starts_with("<!--") || (c_.js_line != JsLine::kMidLine && rest.starts_with("-->"))) {
      c_.state = State::kJsLineCmt;
      i += 2;
      return {};
    }
    if (ch == '/' && (next == '/' || next == '*')) {
      c_.state = next == '/' ? State::kJsLineCmt : State::kJsBlockCmt;
      ++i;
      return {};
    }
    c_.js_line = JsLine::kMidLine;
    switch (ch) {
      case '"':
        c_.state = State::kJsDqStr;
        return {};
      case '\'':
        c_.state = State::kJsSqStr;
        return {};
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
      while (end < s.size() && (IsWordChar(s[end]) || (number && s[end] == '.')) && !IsLineSeparator(s.substr(end))) {
        ++end;
      }
      const std::string_view word = s.substr(i, end - i);
      // After a dot a word is a property name, whatever it spells: x.return / 2 divides.
      if (c_.js == JsCtx::kAfterDot || number) {
        c_.js = JsCtx::kDivOp;
      } else if (IsConditionKeyword(word)) {
        c_.js = JsCtx::kAfterCondition;
      } else if (word == "await" && c_.js == JsCtx::kAfterCondition) {
        // for await (x of xs) /re/ ...: the head is still a loop's.
      } else {
        c_.js = IsKeywordBeforeExpression(word) ? JsCtx::kRegexp : JsCtx::kDivOp;
      }
      i = end - 1;
      return {};
    }
    c_.js = JsCtx::kRegexp;
    return {};
  }

  Context& c_;
};

}  // namespace

platform::Status ReadJs(Context& c, std::string_view s) { return JsReader(c).Read(s); }

}  // namespace platform::html_template::internal
