#include "js_skeleton.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <vector>

namespace lumo::fuzz {
namespace {

// Names after which an operand follows, so that a "/" there starts a regular expression.
constexpr std::array<std::string_view, 12> kOperandKeywords = {"return", "typeof", "instanceof", "in",   "of", "new",
                                                               "delete", "void",   "throw",      "case", "do", "else"};

bool IsNameChar(unsigned char c) { return std::isalnum(c) || c == '_' || c == '$' || c == '\\' || c >= 0x80; }

// SkipQuoted moves past a string or template literal that opens at js[at]; a template's ${ } parts are
// taken as part of it, nested braces counted.
std::size_t SkipQuoted(std::string_view js, std::size_t at) {
  const char quote = js[at];
  int depth = 0;
  for (std::size_t i = at + 1; i < js.size(); ++i) {
    const char c = js[i];
    if (c == '\\') {
      ++i;
    } else if (quote == '`' && c == '$' && i + 1 < js.size() && js[i + 1] == '{') {
      ++depth;
      ++i;
    } else if (depth > 0 && c == '}') {
      --depth;
    } else if (depth == 0 && c == quote) {
      return i + 1;
    }
  }
  return js.size();
}

// SkipRegExp moves past a regular expression literal that opens at js[at], with its flags.
std::size_t SkipRegExp(std::string_view js, std::size_t at) {
  bool in_class = false;
  std::size_t i = at + 1;
  for (; i < js.size(); ++i) {
    const char c = js[i];
    if (c == '\\') {
      ++i;
    } else if (c == '[') {
      in_class = true;
    } else if (c == ']') {
      in_class = false;
    } else if (c == '/' && !in_class) {
      ++i;
      break;
    } else if (c == '\n') {
      break;
    }
  }
  while (i < js.size() && IsNameChar(static_cast<unsigned char>(js[i]))) ++i;
  return i;
}

// LineEnd is where the line comment that starts at js[at] ends: at a line break, U+2028 or U+2029.
std::size_t LineEnd(std::string_view js, std::size_t at) {
  std::size_t end = std::min(js.find('\n', at), js.size());
  for (std::string_view separator : {"\xE2\x80\xA8", "\xE2\x80\xA9"}) end = std::min(end, js.find(separator, at));
  return end;
}

}  // namespace

std::string JsSkeleton(std::string_view js) {
  std::string out;
  bool operand_before = false;  // the last token ends an operand, so "/" divides
  // For each open "(": whether it holds the head of an if, while, for or with, after which a statement
  // begins, so that a "/" after its ")" starts a regular expression.
  std::vector<bool> parens;
  std::string_view last_name;
  std::string_view name_before;  // the name before last_name, for "for await ("
  // A script may open with a "#!" line, a comment.
  for (std::size_t i = js.starts_with("#!") ? LineEnd(js, 0) : 0; i < js.size();) {
    const unsigned char c = static_cast<unsigned char>(js[i]);
    if (std::isspace(c)) {
      ++i;
      continue;
    }
    if (js.substr(i, 3) == "\xE2\x80\xA8" || js.substr(i, 3) == "\xE2\x80\xA9") {  // line terminators too
      i += 3;
      continue;
    }
    if (js.substr(i, 2) == "//" || js.substr(i, 4) == "<!--" || js.substr(i, 3) == "-->") {
      i = LineEnd(js, i);
    } else if (js.substr(i, 2) == "/*") {
      const std::size_t end = js.find("*/", i + 2);
      i = end == std::string_view::npos ? js.size() : end + 2;
    } else if (c == '"' || c == '\'' || c == '`') {
      out += c == '`' ? 't' : 's';
      i = SkipQuoted(js, i);
      operand_before = true;
    } else if (c == '/' && !operand_before) {
      out += 'r';
      i = SkipRegExp(js, i);
      operand_before = true;
    } else if (std::isdigit(c) ||
               (c == '.' && i + 1 < js.size() && std::isdigit(static_cast<unsigned char>(js[i + 1])))) {
      out += 'n';
      while (i < js.size() && (IsNameChar(static_cast<unsigned char>(js[i])) || js[i] == '.')) ++i;
      operand_before = true;
    } else if (IsNameChar(c)) {
      const std::size_t start = i;
      while (i < js.size() && IsNameChar(static_cast<unsigned char>(js[i]))) ++i;
      out += 'i';
      name_before = last_name;
      last_name = js.substr(start, i - start);
      operand_before = std::ranges::find(kOperandKeywords, last_name) == kOperandKeywords.end();
      continue;
    } else {
      out += static_cast<char>(c);
      operand_before = c == ')' || c == ']' || c == '}';
      if (c == '(') {
        parens.push_back(last_name == "if" || last_name == "while" || last_name == "for" || last_name == "with" ||
                         (last_name == "await" && name_before == "for"));
      } else if (c == ')' && !parens.empty()) {
        operand_before = !parens.back();
        parens.pop_back();
      }
      ++i;
    }
    last_name = name_before = {};
  }
  return out;
}

}  // namespace lumo::fuzz
