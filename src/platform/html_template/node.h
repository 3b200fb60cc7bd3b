// The syntax tree of a parsed template, and the escaping decisions the analysis writes into its copies.
//
// Pipelines are immutable and shared between a template and the per-context copies the escaping analysis
// makes of it; the node lists themselves are copied, so each copy carries its own escapers, its own literal
// text (HTML comments removed) and its own resolved template calls.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/html_template/builtins.h"
#include "platform/html_template/template.h"
#include "platform/html_template/value.h"

namespace platform::html_template::internal {

struct Pipe;

// VarRef is where the parser found a variable declared: the declaration's name in its pipeline, and the
// place that variable takes among those of its template once every declaration in scope before it has been
// made. The executor finds the variable there, without a search by name, whenever that declaration is the
// one there; a declaration that was skipped (an argument of and/or that was not evaluated) moves the later
// ones, and the search by name is left for them.
struct VarRef {
  std::uint32_t slot = 0;
  const std::string* decl = nullptr;
};

// Operand is one word of a command: a literal, `.`, `$`, `$x`, a field chain, a function or a parenthesised
// pipeline. Field chains follow `.`, a variable or a parenthesised pipeline (`.A.B`, `$x.A`, `(f).A`).
struct Operand {
  enum class Kind { kLiteral, kDot, kRoot, kVariable, kFunction, kPipe };
  enum class Builtin { kNone, kAnd, kOr };  // the two that evaluate their arguments lazily
  Kind kind = Kind::kLiteral;
  Value literal;
  // Field is one field of a chain, with where it was last found, so that rows of one shape are read
  // without a search.
  struct Field {
    std::string name;
    KeyHint hint;
  };
  std::string name;           // variable name with its `$`, or function name
  VarRef var;                 // kVariable
  std::vector<Field> fields;  // the field chain read after the operand itself
  std::shared_ptr<const Pipe> pipe;
  Function function;                           // a function of the caller's map
  BuiltinFunction builtin_function = nullptr;  // else a built-in
  BuiltinTest builtin_test = nullptr;          // and its truth alone, when it gives one
  BuiltinText builtin_text = nullptr;          // and its result as a piece of an argument's text
  Comparison comparison = Comparison::kNone;   // and which comparison it is, if it is one
  Builtin builtin = Builtin::kNone;
  // A function's arguments in its command are all plain (see IsPlain), so that they can be read in place.
  bool plain_args = true;
};

// IsPlain tells an operand that names a value where it is: dot, a variable or a literal, with its field chain.
inline bool IsPlain(const Operand& op) {
  return op.kind != Operand::Kind::kPipe && op.kind != Operand::Kind::kFunction;
}

struct Command {
  std::vector<Operand> words;  // words[0] is the function when it is one; else the command is one operand
};

struct Pipe {
  Pipe() = default;
  Pipe(const Pipe&) = delete;  // `plain`, `comparison` and `text_call` point into `cmds`
  Pipe& operator=(const Pipe&) = delete;

  int line = 0;
  std::vector<std::string> decl;  // variables declared (`:=`) or assigned (`=`)
  bool assign = false;
  std::vector<VarRef> assigned;  // for an assignment, where each variable of `decl` was declared
  std::vector<Command> cmds;
  std::string text;  // the source of the pipeline, for error messages
  // The commonest pipeline, {{.Field.Chain}} or {{$x.Field}}: one literal, dot or variable operand with
  // its field chain, declaring nothing. Its value is read where it is.
  const Operand* plain = nullptr;
  // The commonest condition, {{if eq .Kind "x"}}: one comparison of two plain operands, declaring nothing.
  // The executor compares them itself when they are of the kinds pages compare.
  const Command* comparison = nullptr;
  // The commonest call whose result is printed, {{slice .Date 0 10}}: one call of a built-in whose result
  // may be a piece of an argument's text, with plain arguments, declaring nothing.
  const Command* text_call = nullptr;
};

// Escaper is one step of the escaping chain of an action. The first step receives the value itself (JS
// needs its kind); the later steps receive the text the earlier ones made.
enum class Escaper : std::uint8_t {
  kHtml,           // text, RCDATA and quoted attribute values
  kHtmlUnquoted,   // unquoted attribute values
  kAttrName,       // a whole attribute name
  kUrlFilter,      // replaces a URL with an unsafe scheme by a placeholder
  kUrlNormalize,   // percent-escapes what cannot stand in a URL, keeps its structure
  kUrlEscape,      // percent-escapes everything but unreserved characters (query values)
  kMailtoAddress,  // as kUrlNormalize, and also ? & #, which would start a mailto: URL's header fields
  kJsValue,        // a JS literal of the value's kind
  kJsString,       // content of a JS string or template literal
  kJsRegexp,       // content of a JS regular expression literal
  kJsMarkupBreak,  // escapes the first character, which could complete "<!--" or "</script" before it
  kCssValue,       // a CSS value of a safe character set, else a placeholder
  kCssString,      // content of a CSS string or url()
  kRefreshStart,   // the start of a <meta> content: a redirect it makes must go to a safe URL
  kRefreshDelay,   // the same, after the content's delay may have begun
  kDrop,           // comments: evaluated, printed nowhere
};

struct Instance;

struct Node {
  enum class Kind { kText, kAction, kIf, kRange, kWith, kTemplate, kBreak, kContinue };
  Kind kind = Kind::kText;
  int line = 0;
  std::string text;                  // kText: the literal; after analysis, what is written
  std::shared_ptr<const Pipe> pipe;  // kAction, kIf, kRange, kWith, kTemplate (may be null there)
  std::vector<Node> body;
  std::vector<Node> else_body;  // `else if` and `else with` are one nested node here
  std::string callee;           // kTemplate
  // Written by the escaping analysis into its copies:
  std::vector<Escaper> escapers;
  const Instance* target = nullptr;  // kTemplate
};

// Tree is one named template as parsed.
struct Tree {
  std::string name;
  std::string source;  // the name given to Parse, used in error texts
  std::vector<Node> body;
  bool empty = true;  // nothing but white space text
};

// Instance is a template escaped for one start context.
struct Instance {
  const Tree* tree = nullptr;
  std::vector<Node> body;
};

}  // namespace platform::html_template::internal
