/*
 * Turns template source into one flat token list in a single forward pass. LexText takes the text
 * up to the next opening delimiter and hands over to LexAction, which reads tokens through
 * LexToken until the closing one. pos_ moves only in Advance, which keeps line_ in step, and
 * trim_right_ carries a closing trim marker over to the text after it. A failure appends its
 * message as the last token and sets failed_, which stops the loops.
 */
#include "platform/html_template/lexer.h"

#include <algorithm>
#include <cctype>

namespace platform::html_template::internal {
namespace {

constexpr std::string_view kLeft = "{{";
constexpr std::string_view kRight = "}}";

bool IsSpace(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }
// Bytes from 0x80 up count as letters, so a UTF-8 name passes byte by byte without being decoded.
bool IsAlnum(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' ||
         static_cast<unsigned char>(c) >= 0x80;
}

class Lexer {
 public:
  explicit Lexer(std::string_view src) : src_(src) {}

  std::vector<Token> Run() {
    while (pos_ < src_.size() && !failed_) LexText();
    // The list thus ends in one kEof or kError, which the parser relies on to stay inside it.
    if (!failed_) Emit(Token::Kind::kEof, "");
    return std::move(tokens_);
  }

 private:
  void Emit(Token::Kind kind, std::string text, bool spaced = false) {
    tokens_.push_back(Token{kind, std::move(text), line_, spaced});
  }
  void Fail(std::string msg) {
    Emit(Token::Kind::kError, std::move(msg));
    failed_ = true;
  }
  // Counts the newlines it steps over, so n must not reach past the end of the source. A token
  // emitted after its Advance carries the line it ends on.
  void Advance(size_t n) {
    line_ += static_cast<int>(std::count(src_.begin() + pos_, src_.begin() + pos_ + n, '\n'));
    pos_ += n;
  }

  // LexText reads literal text up to the next action and then the action itself.
  void LexText() {
    size_t open = src_.find(kLeft, pos_);
    size_t end = open == std::string_view::npos ? src_.size() : open;
    std::string_view text = src_.substr(pos_, end - pos_);
    // The marker needs white space after the dash: {{- 3}} trims, while {{-3}} is the number -3.
    bool trim_left =
        open != std::string_view::npos && src_.size() > open + 3 && src_[open + 2] == '-' && IsSpace(src_[open + 3]);
    if (trim_right_) {
      size_t skip = 0;
      while (skip < text.size() && IsSpace(text[skip])) ++skip;
      Advance(skip);
      text.remove_prefix(skip);
      trim_right_ = false;
    }
    std::string_view kept = text;
    if (trim_left) {
      while (!kept.empty() && IsSpace(kept.back())) kept.remove_suffix(1);
    }
    if (!kept.empty()) Emit(Token::Kind::kText, std::string(kept));
    // Advances over the whole text, not just the kept part, so that newlines in trimmed space are
    // still counted.
    Advance(text.size());
    if (open == std::string_view::npos) return;
    LexAction(trim_left);
  }

  void LexAction(bool trim_left) {
    // Saved before the delimiter is passed, since the white space of a trim marker may be a
    // newline; an unclosed action is also reported on this line.
    const int start_line = line_;
    Advance(kLeft.size() + (trim_left ? 2 : 0));
    size_t body = pos_;
    while (body < src_.size() && IsSpace(src_[body])) ++body;
    if (src_.substr(body).starts_with("/*")) {
      LexComment(body);
      return;
    }
    tokens_.push_back(Token{Token::Kind::kLeftDelim, "", start_line});
    bool spaced = false;
    while (!failed_) {
      if (pos_ >= src_.size()) {
        line_ = start_line;
        Fail("unclosed action");
        return;
      }
      char c = src_[pos_];
      if (IsSpace(c)) {
        // " -}}" closes the action and trims what follows.
        size_t j = pos_;
        while (j < src_.size() && IsSpace(src_[j])) ++j;
        // The dash is a marker only after white space; in {{3-}} it goes to LexToken and starts a
        // number.
        if (src_.substr(j).starts_with("-}}")) {
          Advance(j + 3 - pos_);
          Emit(Token::Kind::kRightDelim, "");
          trim_right_ = true;
          return;
        }
        Advance(j - pos_);
        spaced = true;
        continue;
      }
      if (src_.substr(pos_).starts_with(kRight)) {
        Advance(kRight.size());
        Emit(Token::Kind::kRightDelim, "");
        return;
      }
      LexToken(spaced);
      spaced = false;
    }
  }

  void LexComment(size_t body) {
    size_t close = src_.find("*/", body + 2);
    if (close == std::string_view::npos) {
      Fail("unclosed comment");
      return;
    }
    size_t after = close + 2;
    size_t j = after;
    while (j < src_.size() && IsSpace(src_[j])) ++j;
    if (src_.substr(j).starts_with("-}}") && j > after) {
      Advance(j + 3 - pos_);
      trim_right_ = true;
    } else if (src_.substr(after).starts_with(kRight)) {
      Advance(after + 2 - pos_);
    } else {
      Advance(close - pos_);
      Fail("comment ends before closing delimiter");
    }
  }

  // Called on a character that is neither white space nor the start of }}. Each path consumes at
  // least one character or fails, which is what ends the loop in LexAction.
  void LexToken(bool spaced) {
    char c = src_[pos_];
    auto single = [&](Token::Kind kind) {
      Advance(1);
      Emit(kind, std::string(1, c), spaced);
    };
    switch (c) {
      case '(':
        return single(Token::Kind::kLeftParen);
      case ')':
        return single(Token::Kind::kRightParen);
      case '|':
        return single(Token::Kind::kPipe);
      case ',':
        return single(Token::Kind::kComma);
      case '=':
        return single(Token::Kind::kAssign);
      case ':':
        if (src_.substr(pos_).starts_with(":=")) {
          Advance(2);
          Emit(Token::Kind::kDeclare, ":=", spaced);
          return;
        }
        return Fail("unexpected \":\" in command");
      case '"':
        return LexQuoted(spaced);
      case '`':
        return LexRaw(spaced);
      case '\'':
        return LexChar(spaced);
      case '$': {
        size_t end = pos_ + 1;
        while (end < src_.size() && IsAlnum(src_[end])) ++end;
        std::string name(src_.substr(pos_, end - pos_));
        Advance(end - pos_);
        Emit(Token::Kind::kVariable, std::move(name), spaced);
        return;
      }
      case '.': {
        // .5 is a number, .A a field; .A.B gives two field tokens, which the parser joins because
        // no space divides them.
        if (pos_ + 1 < src_.size() && src_[pos_ + 1] >= '0' && src_[pos_ + 1] <= '9') return LexNumber(spaced);
        size_t end = pos_ + 1;
        while (end < src_.size() && IsAlnum(src_[end])) ++end;
        std::string name(src_.substr(pos_ + 1, end - pos_ - 1));
        Advance(end - pos_);
        const Token::Kind kind = name.empty() ? Token::Kind::kDot : Token::Kind::kField;
        Emit(kind, std::move(name), spaced);
        return;
      }
      default:
        break;
    }
    if ((c >= '0' && c <= '9') || c == '-' || c == '+') return LexNumber(spaced);
    if (IsAlnum(c)) {
      size_t end = pos_;
      while (end < src_.size() && IsAlnum(src_[end])) ++end;
      std::string word(src_.substr(pos_, end - pos_));
      Advance(end - pos_);
      Emit(Token::Kind::kIdentifier, std::move(word), spaced);
      return;
    }
    Fail(std::string("unexpected \"") + c + "\" in command");
  }

  // Takes the longest run that could be a number and leaves its syntax to ParseNumber. A sign
  // inside the run counts only after an exponent letter: 1e-5 is one token, 1-5 is the two tokens
  // 1 and -5.
  void LexNumber(bool spaced) {
    size_t end = pos_;
    if (src_[end] == '-' || src_[end] == '+') ++end;
    while (end < src_.size() &&
           (IsAlnum(src_[end]) || src_[end] == '.' ||
            ((src_[end] == '-' || src_[end] == '+') &&
             (src_[end - 1] == 'e' || src_[end - 1] == 'E' || src_[end - 1] == 'p' || src_[end - 1] == 'P')))) {
      ++end;
    }
    std::string text(src_.substr(pos_, end - pos_));
    Advance(end - pos_);
    Emit(Token::Kind::kNumber, std::move(text), spaced);
  }

  void LexQuoted(bool spaced) {
    std::string value;
    size_t i = pos_ + 1;
    for (;; ++i) {
      if (i >= src_.size() || src_[i] == '\n') return Fail("unterminated quoted string");
      char c = src_[i];
      if (c == '"') break;
      if (c != '\\') {
        value += c;
        continue;
      }
      if (++i >= src_.size()) return Fail("unterminated quoted string");
      switch (src_[i]) {
        case 'n':
          value += '\n';
          break;
        case 't':
          value += '\t';
          break;
        case 'r':
          value += '\r';
          break;
        case '\\':
          value += '\\';
          break;
        case '"':
          value += '"';
          break;
        case '\'':
          value += '\'';
          break;
        case 'x': {
          // i is on the x, so the digits must exist at i + 1 and i + 2. \x41 gives the byte 65,
          // and i is left on the last digit for the loop to step past.
          if (i + 2 >= src_.size()) return Fail("bad escape in quoted string");
          std::string hex(src_.substr(i + 1, 2));
          if (!std::all_of(hex.begin(), hex.end(), [](char h) { return std::isxdigit(static_cast<unsigned char>(h)); }))
            return Fail("bad escape in quoted string");
          value += static_cast<char>(std::stoi(hex, nullptr, 16));
          i += 2;
          break;
        }
        default:
          return Fail("bad escape in quoted string");
      }
    }
    Advance(i + 1 - pos_);
    Emit(Token::Kind::kString, std::move(value), spaced);
  }

  // Newlines may occur inside, so the token carries the line where the string ends, while the
  // error for a missing quote names the line where it starts.
  void LexRaw(bool spaced) {
    size_t close = src_.find('`', pos_ + 1);
    if (close == std::string_view::npos) return Fail("unterminated raw quoted string");
    std::string value(src_.substr(pos_ + 1, close - pos_ - 1));
    Advance(close + 1 - pos_);
    Emit(Token::Kind::kString, std::move(value), spaced);
  }

  // Checks only the length, one character or a backslash and one more. The backslash stays in the
  // text: '\n' gives two characters for ParseChar to decode.
  void LexChar(bool spaced) {
    size_t i = pos_ + 1;
    if (i < src_.size() && src_[i] == '\\') ++i;
    ++i;
    if (i >= src_.size() || src_[i] != '\'') return Fail("unterminated character constant");
    std::string text(src_.substr(pos_ + 1, i - pos_ - 1));
    Advance(i + 1 - pos_);
    Emit(Token::Kind::kChar, std::move(text), spaced);
  }

  // A view only: the source must live until Run returns, while the tokens hold copies of their
  // text.
  std::string_view src_;
  size_t pos_ = 0;
  int line_ = 1;
  bool trim_right_ = false;
  bool failed_ = false;
  std::vector<Token> tokens_;
};

}  // namespace

std::vector<Token> Lex(std::string_view src) { return Lexer(src).Run(); }

}  // namespace platform::html_template::internal
