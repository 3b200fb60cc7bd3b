/*
 * Builds syntax trees from the lexer's tokens by recursive descent. ParseList reads the nodes of a
 * body and reports through Stop what ended it; ParseControl calls it again for nested bodies,
 * while ParsePipe and ParseOperand read the commands inside an action. Names are resolved as they
 * are met, functions against the caller's map and the built-ins, variables against vars_, so an
 * unknown name is a parse error. Definitions are lifted out of the surrounding body into trees_,
 * each with a scope of its own. The first error throws a ParseError, which ParseTrees turns into a
 * failed result.
 */
#include "platform/html_template/parser.h"

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <string>

#include "platform/html_template/builtins.h"
#include "platform/html_template/lexer.h"

namespace platform::html_template::internal {
namespace {

using Kind = Token::Kind;

const std::string kRootName = "$";

// ParseError is thrown inside the parser only and turned into an Error at its boundary; it keeps the
// recursive descent free of error plumbing.
struct ParseError {
  int line;
  std::string what;
};

bool IsSpaceText(std::string_view s) { return s.find_first_not_of(" \t\r\n") == std::string_view::npos; }

Node NewNode(Node::Kind kind, int line) {
  Node n;
  n.kind = kind;
  n.line = line;
  return n;
}

// True for no nodes as well. A definition leaves no node behind, so a source holding only
// definitions and white space counts as empty.
bool IsEmptyBody(const std::vector<Node>& body) {
  for (const Node& n : body) {
    if (n.kind != Node::Kind::kText || !IsSpaceText(n.text)) return false;
  }
  return true;
}

class Parser {
 public:
  Parser(std::string_view name, std::string_view text, const FuncMap& funcs)
      : name_(name), tokens_(Lex(text)), funcs_(funcs) {}

  std::vector<Tree> Run() {
    // Built as a local because definitions push onto trees_ during the parse, and that growth
    // would move a body still being filled in there.
    Tree top{name_, name_, {}, true};
    trees_.emplace_back();  // the top-level template goes first once complete
    vars_ = {&kRootName};
    Stop stop = ParseList(top.body, /*top_level=*/true);
    if (stop != Stop::kEof) Throw(stop == Stop::kEnd ? "unexpected {{end}}" : "unexpected {{else}}");
    top.empty = IsEmptyBody(top.body);
    trees_.front() = std::move(top);
    return std::move(trees_);
  }

 private:
  enum class Stop { kEof, kEnd, kElse };

  // Nesting bounds the depth of control structures and parentheses, and with it the parser's recursion.
  class Nesting {
   public:
    // A control structure holds one level and its pipeline briefly takes another, so with a limit
    // of 100 it is the pipeline of the 100th nested {{if}} that throws. The destructor does not
    // run after that throw, but the parse ends with it anyway.
    explicit Nesting(Parser& p) : p_(p) {
      if (++p_.depth_ > kMaxNesting) p_.Throw("nesting deeper than " + std::to_string(kMaxNesting) + " levels");
    }
    ~Nesting() { --p_.depth_; }
    Nesting(const Nesting&) = delete;
    Nesting& operator=(const Nesting&) = delete;

   private:
    Parser& p_;
  };
  static constexpr int kMaxNesting = 100;

  // Reports the line of the next unread token, so callers that have already consumed the offending
  // one step back first.
  [[noreturn]] void Throw(std::string what) { throw ParseError{Peek().line, std::move(what)}; }
  const Token& Peek() const { return tokens_[pos_]; }
  // Does not move past kEof and throws on kError; since the token list ends in one of the two,
  // Peek stays in range. The reference stays valid, as tokens_ does not change after construction.
  const Token& Next() {
    const Token& t = tokens_[pos_];
    if (t.kind == Kind::kError) throw ParseError{t.line, t.text};
    if (t.kind != Kind::kEof) ++pos_;
    return t;
  }
  void Expect(Kind kind, std::string_view context) {
    const Token& t = Next();
    if (t.kind != kind) {
      --pos_;
      Throw(Describe(t) + " in " + std::string(context));
    }
  }
  static std::string Describe(const Token& t) {
    switch (t.kind) {
      case Kind::kEof:
        return "unexpected EOF";
      case Kind::kRightDelim:
        return "unexpected \"}}\"";
      case Kind::kString:
        return "unexpected quoted string";
      default:
        return "unexpected \"" + (t.kind == Kind::kField ? "." + t.text : t.text) + "\"";
    }
  }
  bool PeekKeyword(std::string_view word) const { return Peek().kind == Kind::kIdentifier && Peek().text == word; }

  // ParseList reads nodes until EOF, `{{end}}` (consumed) or `{{else` (the rest left for the caller).
  Stop ParseList(std::vector<Node>& out, bool top_level = false) {
    for (;;) {
      if (Peek().kind == Kind::kEof || Peek().kind == Kind::kError) {
        Next();  // raises a lexer error
        return Stop::kEof;
      }
      const Token& t = Next();
      if (t.kind == Kind::kText) {
        Node text = NewNode(Node::Kind::kText, t.line);
        text.text = t.text;
        out.push_back(std::move(text));
        continue;
      }
      const int line = t.line;
      if (PeekKeyword("end")) {
        Next();
        Expect(Kind::kRightDelim, "end");
        return Stop::kEnd;
      }
      if (PeekKeyword("else")) {
        // Stops right after the word else, so that ParseControl can tell {{else}} from {{else
        // if}}.
        Next();
        return Stop::kElse;
      }
      if (PeekKeyword("define")) {
        // Only Run passes top_level, so a define within a control structure or another definition
        // is refused; a block is allowed there.
        if (!top_level) Throw("unexpected {{define}} inside a template body");
        Next();
        ParseDefine();
        continue;
      }
      out.push_back(ParseAction(line));
    }
  }

  Node ParseAction(int line) {
    for (auto [word, kind] : {std::pair{"if", Node::Kind::kIf}, std::pair{"range", Node::Kind::kRange},
                              std::pair{"with", Node::Kind::kWith}}) {
      if (PeekKeyword(word)) {
        Next();
        return ParseControl(kind, line, word);
      }
    }
    if (PeekKeyword("template") || PeekKeyword("block")) {
      const bool block = Next().text == "block";
      return ParseCall(line, block);
    }
    if (PeekKeyword("break") || PeekKeyword("continue")) {
      bool is_break = Next().text == "break";
      if (range_depth_ == 0) Throw(is_break ? "{{break}} outside {{range}}" : "{{continue}} outside {{range}}");
      Expect(Kind::kRightDelim, is_break ? "break" : "continue");
      return NewNode(is_break ? Node::Kind::kBreak : Node::Kind::kContinue, line);
    }
    Node n = NewNode(Node::Kind::kAction, line);
    n.pipe = ParsePipe("command", Kind::kRightDelim, /*range=*/false);
    return n;
  }

  Node ParseControl(Node::Kind kind, int line, std::string_view context) {
    const Nesting nest(*this);
    // Taken before the pipeline is read, so the variables it declares are visible in both bodies
    // and dropped after {{end}}.
    const size_t scope = vars_.size();
    Node n = NewNode(kind, line);
    n.pipe = ParsePipe(context, Kind::kRightDelim, kind == Node::Kind::kRange);
    // Raised for the main body alone: a {{break}} in the else part belongs to an enclosing range,
    // or is an error without one.
    if (kind == Node::Kind::kRange) ++range_depth_;
    Stop stop = ParseList(n.body);
    if (kind == Node::Kind::kRange) --range_depth_;
    if (stop == Stop::kEof) Throw("unexpected EOF");
    if (stop == Stop::kElse) {
      if (kind != Node::Kind::kRange && PeekKeyword(context)) {
        // `else if` / `else with` chains share the one {{end}}.
        const int else_line = Peek().line;
        Next();
        // The nested call consumes the shared {{end}}, so this one must not look for another. Each
        // link of the chain runs inside the Nesting of the one before and counts towards the
        // limit.
        n.else_body.push_back(ParseControl(kind, else_line, context));
      } else {
        Expect(Kind::kRightDelim, "else");
        const Stop else_stop = ParseList(n.else_body);
        if (else_stop == Stop::kElse) Throw("unexpected {{else}} after {{else}}");
        if (else_stop == Stop::kEof) Throw("unexpected EOF");
      }
    }
    vars_.resize(scope);
    return n;
  }

  // ParseCall reads `template "name" [pipeline]`; a `block` also defines the name with the body that follows.
  Node ParseCall(int line, bool block) {
    const std::string_view clause = block ? "block clause" : "template clause";
    Node n = NewNode(Node::Kind::kTemplate, line);
    if (Peek().kind != Kind::kString) Throw(Describe(Peek()) + " in " + std::string(clause));
    n.callee = Next().text;
    if (Peek().kind == Kind::kRightDelim) {
      Next();
    } else {
      n.pipe = ParsePipe(clause, Kind::kRightDelim, false);
    }
    if (block) ParseDefinitionBody(n.callee);
    return n;
  }

  void ParseDefine() {
    if (Peek().kind != Kind::kString) Throw(Describe(Peek()) + " in define clause");
    std::string name = Next().text;
    Expect(Kind::kRightDelim, "define clause");
    ParseDefinitionBody(name);
  }

  // The body starts with only $ in scope and outside any range, so a {{block}} inside {{range}}
  // can use neither the loop's variables nor a {{break}} for that loop. The tree is added once
  // complete, so nested blocks precede the definition around them, and a name defined twice gives
  // two trees.
  void ParseDefinitionBody(const std::string& name) {
    std::vector<const std::string*> outer = std::exchange(vars_, {&kRootName});
    const int outer_range = std::exchange(range_depth_, 0);
    Tree tree{name, name_, {}, true};
    if (ParseList(tree.body) != Stop::kEnd) Throw("unexpected EOF");
    tree.empty = IsEmptyBody(tree.body);
    trees_.push_back(std::move(tree));
    vars_ = std::move(outer);
    range_depth_ = outer_range;
  }

  std::shared_ptr<const Pipe> ParsePipe(std::string_view context, Kind end, bool range) {
    const Nesting nest(*this);
    auto pipe = std::make_shared<Pipe>();
    pipe->line = Peek().line;
    ParseDeclarations(*pipe, range);
    for (;;) {
      Command cmd;
      while (Peek().kind != Kind::kPipe && Peek().kind != end) {
        if (Peek().kind == Kind::kRightDelim || Peek().kind == Kind::kRightParen || Peek().kind == Kind::kEof)
          Throw(Describe(Peek()) + " in " + std::string(context));
        cmd.words.push_back(ParseOperand());
      }
      // An empty command is an error, but {{$x := }} passes through here, since it has a
      // declaration and no command yet, and is caught after the loop.
      if (cmd.words.empty()) {
        if (Peek().kind == Kind::kPipe) Throw("missing command before \"|\"");
        if (pipe->cmds.empty() && pipe->decl.empty()) Throw("missing value for " + std::string(context));
        if (!pipe->cmds.empty()) Throw("missing command after \"|\"");
      } else {
        CheckCommand(cmd, pipe->cmds.size());
        cmd.words[0].plain_args = std::all_of(cmd.words.begin() + 1, cmd.words.end(), IsPlain);
        pipe->cmds.push_back(std::move(cmd));
      }
      if (Next().kind == end) break;
    }
    if (pipe->cmds.empty()) Throw("missing value for " + std::string(context));
    // The shortcut pointers are set only after the last push_back, as growth of cmds would move
    // the operands they point to.
    if (pipe->decl.empty() && pipe->cmds.size() == 1 && pipe->cmds[0].words.size() == 1) {
      const Operand& only = pipe->cmds[0].words[0];
      if (IsPlain(only)) pipe->plain = &only;
    }
    if (pipe->decl.empty() && pipe->cmds.size() == 1) {
      const Command& only = pipe->cmds[0];
      const Operand& head = only.words[0];
      // Three words are the comparison and two operands; {{if eq .A 1 2}} has four and leaves the
      // pointer null.
      if (head.comparison != Comparison::kNone && only.words.size() == 3 && head.plain_args) {
        pipe->comparison = &only;
      }
      if (head.builtin_text != nullptr && head.plain_args) pipe->text_call = &only;
    }
    // Declared variables come into scope after their pipeline, in the order the executor makes them.
    if (!pipe->assign) {
      // These point to strings inside the heap-allocated Pipe, whose decl no longer changes, so
      // they stay valid while a node holds the pipeline, even when that node is moved.
      for (const std::string& name : pipe->decl) vars_.push_back(&name);
    }
    return pipe;
  }

  // Tries to read a declaration and rewinds when there is none: {{$x | f}} takes $x, sees no := or
  // =, and returns with pos_ back on $x. The comma form, $i, $v, is accepted for range alone.
  void ParseDeclarations(Pipe& pipe, bool range) {
    const size_t start = pos_;
    std::vector<std::string> names;
    while (Peek().kind == Kind::kVariable) {
      names.push_back(Next().text);
      if (Peek().kind == Kind::kDeclare || Peek().kind == Kind::kAssign) {
        pipe.assign = Next().kind == Kind::kAssign;
        if (pipe.assign) {
          for (const std::string& v : names) pipe.assigned.push_back(RequireVariable(v));
        }
        if (names.size() > (range ? 2u : 1u)) Throw("too many declarations in command");
        pipe.decl = std::move(names);
        return;
      }
      if (Peek().kind != Kind::kComma || !range || names.size() == 2) break;
      Next();
    }
    pos_ = start;  // not a declaration: the variables are operands
  }

  // RequireVariable finds the innermost declaration of `name` in scope. The first entry of vars_ is $,
  // which the executor keeps apart, so the template's own variables are placed from 0 after it.
  VarRef RequireVariable(const std::string& name) {
    // Searches from the back, so a redeclared name hides the earlier one. With $, $x, $x in scope,
    // $x matches at index 2, which gives slot 1.
    for (size_t i = vars_.size(); i-- > 0;) {
      if (*vars_[i] == name) return VarRef{.slot = static_cast<std::uint32_t>(i - 1), .decl = vars_[i]};
    }
    Throw("undefined variable \"" + name + "\"");
  }

  // stage counts from 0. Only a function can take arguments or a piped value, so {{.A 1}} and {{.A
  // | .B}} both fail, the latter naming stage 2.
  void CheckCommand(const Command& cmd, size_t stage) {
    const bool is_function = cmd.words[0].kind == Operand::Kind::kFunction;
    if (!is_function && cmd.words.size() > 1) Throw("can't give argument to non-function");
    if (!is_function && stage > 0) Throw("non executable command in pipeline stage " + std::to_string(stage + 1));
  }

  Operand ParseOperand() {
    Operand op;
    const Token& t = Next();
    switch (t.kind) {
      case Kind::kDot:
        op.kind = Operand::Kind::kDot;
        break;
      case Kind::kField:
        op.kind = Operand::Kind::kDot;
        op.fields.push_back(Operand::Field{.name = t.text, .hint = {}});
        break;
      case Kind::kVariable:
        op.var = RequireVariable(t.text);
        op.kind = t.text == "$" ? Operand::Kind::kRoot : Operand::Kind::kVariable;
        op.name = t.text;
        break;
      case Kind::kString:
        op.literal = Value(t.text);
        break;
      case Kind::kNumber:
        op.literal = ParseNumber(t.text);
        break;
      case Kind::kChar:
        op.literal = Value(ParseChar(t.text));
        break;
      case Kind::kLeftParen:
        op.kind = Operand::Kind::kPipe;
        op.pipe = ParsePipe("parenthesized pipeline", Kind::kRightParen, false);
        break;
      case Kind::kIdentifier:
        ResolveIdentifier(t.text, op);
        break;
      default:
        --pos_;
        Throw(Describe(t) + " in operand");
    }
    // The spaced flag separates .A.B, one operand with two fields, from .A .B, which is two
    // operands.
    while (Peek().kind == Kind::kField && !Peek().spaced) {
      if (op.kind == Operand::Kind::kLiteral || op.kind == Operand::Kind::kFunction)
        Throw("unexpected . after term \"" + t.text + "\"");
      op.fields.push_back(Operand::Field{.name = Next().text, .hint = {}});
    }
    return op;
  }

  void ResolveIdentifier(const std::string& word, Operand& op) {
    if (word == "true" || word == "false") {
      op.literal = Value(word == "true");
      return;
    }
    if (word == "nil") return;  // a null literal
    op.kind = Operand::Kind::kFunction;
    op.name = word;
    // The caller's map comes before the built-ins, so a function named eq there replaces the
    // built-in, and the built-in pointers stay null so that no shortcut bypasses it. true, false
    // and nil are settled earlier and cannot be replaced.
    if (auto it = funcs_.find(word); it != funcs_.end()) {
      op.function = it->second;
      return;
    }
    if (word == "and" || word == "or") {
      op.builtin = word == "and" ? Operand::Builtin::kAnd : Operand::Builtin::kOr;
      return;
    }
    op.builtin_function = FindBuiltin(word);
    if (op.builtin_function == nullptr) Throw("function \"" + word + "\" not defined");
    op.builtin_test = FindBuiltinTest(word);
    op.builtin_text = FindBuiltinText(word);
    op.comparison = FindComparison(word);
  }

  // Tries an integer first, then floating point for base 10. The sign and the prefix are removed
  // by hand, as from_chars into an unsigned value takes neither: -0x1_0 becomes base 16 with body
  // 10, magnitude 16, and yields -16.
  Value ParseNumber(const std::string& text) {
    std::string digits;
    for (char c : text) {
      if (c != '_') digits += c;
    }
    std::string_view s = digits;
    bool negative = false;
    if (!s.empty() && (s[0] == '-' || s[0] == '+')) {
      negative = s[0] == '-';
      s.remove_prefix(1);
    }
    int base = 10;
    if (s.size() > 2 && s[0] == '0' && (s[1] == 'x' || s[1] == 'X')) base = 16;
    if (s.size() > 2 && s[0] == '0' && (s[1] == 'o' || s[1] == 'O')) base = 8;
    if (s.size() > 2 && s[0] == '0' && (s[1] == 'b' || s[1] == 'B')) base = 2;
    std::string_view body = base == 10 ? s : s.substr(2);
    std::uint64_t magnitude = 0;
    auto [p, ec] = std::from_chars(body.data(), body.data() + body.size(), magnitude, base);
    if (ec == std::errc() && p == body.data() + body.size() && !body.empty()) {
      if (magnitude <= static_cast<std::uint64_t>(INT64_MAX)) {
        auto v = static_cast<std::int64_t>(magnitude);
        return Value(negative ? -v : v);
      }
      // INT64_MIN is handled apart because its magnitude, 9223372036854775808, does not fit a
      // positive int64. Without the minus the same decimal digits fall through to double.
      if (negative && magnitude == static_cast<std::uint64_t>(INT64_MAX) + 1) return Value(INT64_MIN);
    }
    if (base == 10) {
      double d = 0;
      auto [fp, fec] = std::from_chars(s.data(), s.data() + s.size(), d);
      if (fec == std::errc() && fp == s.data() + s.size()) return Value(negative ? -d : d);
    }
    Throw("bad number syntax: \"" + text + "\"");
  }

  // Yields the character's code as an integer, so 'a' is 97; the cast keeps bytes from 0x80 up
  // from becoming negative.
  std::int32_t ParseChar(const std::string& text) {
    if (text.size() == 2 && text[0] == '\\') {
      switch (text[1]) {
        case 'n':
          return '\n';
        case 't':
          return '\t';
        case 'r':
          return '\r';
        case '\\':
          return '\\';
        case '\'':
          return '\'';
        default:
          Throw("bad character constant");
      }
    }
    if (text.size() != 1) Throw("bad character constant");
    return static_cast<unsigned char>(text[0]);
  }

  std::string name_;
  std::vector<Token> tokens_;
  const FuncMap& funcs_;
  size_t pos_ = 0;
  // The variables in scope, as the names in their declarations, $ first.
  std::vector<const std::string*> vars_;
  // Counts the ranges around the current position within one definition; break and continue need
  // it above 0.
  int range_depth_ = 0;
  int depth_ = 0;
  std::vector<Tree> trees_;
};

}  // namespace

platform::Result<std::vector<Tree>> ParseTrees(std::string_view name, std::string_view text, const FuncMap& funcs) {
  try {
    // Catches parse errors alone, and the trees built so far are lost with the parser. A message
    // reads like template: page:3: missing value for command.
    return Parser(name, text, funcs).Run();
  } catch (const ParseError& e) {
    return Fail("template: " + std::string(name) + ":" + std::to_string(e.line) + ": " + e.what);
  }
}

}  // namespace platform::html_template::internal
