// Program: the escaped instances of an analysed template laid out, once, as one flat list of instructions
// that the executor runs without walking the tree.
//
// The program only lays out what the escaping analysis decided: the escapers of each print are those the
// analysis wrote into its node, and the calls are those it resolved. Each instance becomes a run of
// instructions that ends in kReturn; a call names the first instruction of its callee. A jump to that
// kReturn, with nothing left to write there, is a kReturn itself. The program holds nothing that changes
// while it runs, so any number of executions share it.
//
// Text that comes before another node of its list is written by that node's instruction, as its leading
// text, so that the page's literal text costs no dispatch of its own. Text that ends a list is written by
// the instruction after the list when only the list's end leads there (the jump over an else branch, the
// kEndWith of a with, the kNext of a loop without continue, the kPop of a list's scope, the kReturn);
// elsewhere, and as the whole of a list, it is a kText.
//
// A node list that is not empty starts at an instruction marked `starts_list`, where the nesting depth is
// checked: the nesting of a list within its template is known here, so the depth of an execution is the
// depth its calls were made at plus that. A list that declares variables also opens a frame there, closed
// by a kPop at its end, which closes its variables as the list's scope does in the template. Control
// structures that change dot, hold a value or may declare variables in their pipeline open a frame of their
// own, closed by kPop; but a with whose value is read in place only changes dot, and keeps the dot it
// replaces in a place of its nesting, brought back by the kEndWith that ends its true branch, with no frame.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/html_template/node.h"

namespace platform::html_template::internal {

struct Instr {
  enum class Op : std::uint8_t {
    kText,      // writes its leading text and nothing else: text that ends a list where nothing else can
    kPrint,     // prints the value of a plain operand, read in place
    kAction,    // evaluates a pipeline; prints its value unless the pipeline declares variables
    kIf,        // evaluates a condition; jumps to `target` (the else branch or the end) when it is false
    kWith,      // as kIf, and the true branch runs with the value as dot
    kEndWith,   // ends the true branch of a kWith with no frame: brings back the dot it replaced, and goes on
                // at `target`, past the else branch
    kJump,      // to `target`
    kRange,     // evaluates what to iterate; starts the first iteration, or jumps to `target` (the else
                // branch or the end) when there is none. `loop` is the pc of the loop's kNext.
    kNext,      // starts the next iteration at `target` (the body), or jumps to `end` after the last
    kBreak,     // leaves the loop whose kNext is `loop`, at `target` (its end)
    kContinue,  // goes on at `target`, the kNext of its loop
    kPop,       // closes the innermost list or control structure
    kCall,      // executes the instance starting at `target` with the value of the pipeline (if any)
    kReturn,    // ends the instance
  };

  Op op = Op::kText;
  // kIf and kWith: the structure has a frame of its own (kWith unless its value is read in place).
  bool framed = false;
  // The first instruction of a node list: opening the list (which checks the nesting depth) comes first.
  bool starts_list = false;
  bool opens_scope = false;  // and the list declares variables: it opens a frame
  // The nesting of the list the instruction is in, within its template (1 for the body), set where the
  // depth matters: at the start of a list and at a call; and at a kWith with no frame and its kEndWith, as
  // the place of the dot the with replaces (no other with in the nodes under it has the same).
  int nesting = 0;
  // Nodes of the template this instruction stands for, each one step of the execution's step limit: its
  // text nodes and its own node. Instructions the layout adds count none.
  std::uint32_t steps = 0;
  int line = 0;  // of its own node; of the first text node for a kText
  std::uint32_t target = 0;
  std::uint32_t loop = 0;  // kRange, kBreak: the loop's kNext
  std::uint32_t end = 0;   // kNext: the pc after the loop
  // The leading text: a span of Program::text, made of `text_pieces` text nodes from `first_piece` on in
  // Program::pieces (a text node may have become empty, so there may be pieces and no text).
  std::uint32_t text_begin = 0;
  std::uint32_t text_size = 0;
  std::uint32_t first_piece = 0;
  std::uint32_t text_pieces = 0;
  const Pipe* pipe = nullptr;         // kAction, kIf, kWith, kRange, kNext, kCall (may be null)
  const Operand* operand = nullptr;   // kPrint; kIf, kWith and kCall when their value is read in place
  const Escaper* escapers = nullptr;  // kPrint, kAction: the chain the analysis chose
  std::uint32_t escaper_count = 0;
  const Tree* tree = nullptr;  // kCall: the callee, for its error texts
};

// TextPiece is one text node of a leading text, so that a step limit reached inside merged text stops
// exactly where the nodes would have.
struct TextPiece {
  int line = 0;
  std::uint32_t size = 0;
};

struct Program {
  std::vector<Instr> code;
  std::string text;
  std::vector<TextPiece> pieces;
  std::uint32_t entry = 0;
  const Tree* entry_tree = nullptr;

  std::string_view TextOf(const Instr& in) const { return std::string_view(text.data() + in.text_begin, in.text_size); }
};

// Analysis is the escaped form of one entry template and of everything it calls, with its program.
struct Analysis {
  std::vector<std::unique_ptr<Instance>> instances;
  const Instance* entry = nullptr;
  Program program;
  // How long the last output made in place was, so that the next one may reserve its room at once
  // instead of growing its string step by step.
  mutable std::atomic<std::size_t> last_size{0};
};

// Compile lays out the instances of a finished analysis as its program. The program points into the
// instances, which must stay as they are from then on.
Program Compile(const Analysis& analysis);

}  // namespace platform::html_template::internal
