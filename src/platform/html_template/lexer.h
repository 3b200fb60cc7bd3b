// Lexer: splits template source into literal text and the tokens of `{{ }}` actions.
//
// Trim markers (`{{- ` and ` -}}`) are applied here, to the neighbouring text; comments (`{{/* */}}`)
// vanish here. An error (an unclosed action, a bad character) ends the token list with a kError token whose
// text is the message.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace platform::html_template::internal {

struct Token {
  enum class Kind {
    kText,
    kLeftDelim,
    kRightDelim,
    kIdentifier,
    kField,
    kDot,
    kVariable,
    kString,
    kNumber,
    kChar,
    kLeftParen,
    kRightParen,
    kPipe,
    kDeclare,
    kAssign,
    kComma,
    kEof,
    kError
  };
  Kind kind;
  std::string text;  // kString: the unquoted value; kField: the name without the dot
  int line;
  bool spaced = false;  // white space separates this token from the one before
};

std::vector<Token> Lex(std::string_view src);

}  // namespace platform::html_template::internal
