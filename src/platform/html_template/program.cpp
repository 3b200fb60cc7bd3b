#include "platform/html_template/program.h"

#include <algorithm>
#include <map>
#include <optional>
#include <utility>

namespace platform::html_template::internal {
namespace {

// Declares tells whether evaluating `pipe` may declare variables, in itself or in a parenthesised
// pipeline within it.
bool Declares(const Pipe& pipe) {
  if (!pipe.decl.empty() && !pipe.assign) return true;
  for (const Command& cmd : pipe.cmds) {
    for (const Operand& op : cmd.words) {
      if (op.kind == Operand::Kind::kPipe && Declares(*op.pipe)) return true;
    }
  }
  return false;
}

// ReadInPlace gives the operand of a pipeline whose value may be read where it is while the nodes under
// it run (a variable may be assigned meanwhile), or nullptr.
const Operand* ReadInPlace(const Pipe* pipe) {
  if (pipe == nullptr || pipe->plain == nullptr || pipe->plain->kind == Operand::Kind::kVariable) return nullptr;
  return pipe->plain;
}

class Compiler {
 public:
  Program Run(const Analysis& analysis) && {
    for (const auto& inst : analysis.instances) {
      entries_[inst.get()] = Pc();
      List(inst->body);
      Emit(Instr{.op = Instr::Op::kReturn});
    }
    for (auto& [pc, target] : calls_) program_.code[pc].target = entries_.at(target);
    ReturnInPlace();
    program_.entry = entries_.at(analysis.entry);
    program_.entry_tree = analysis.entry->tree;
    return std::move(program_);
  }

 private:
  // Loop gathers the jumps out of a range body, which are known once the loop is laid out.
  struct Loop {
    std::vector<std::uint32_t> breaks;
    std::vector<std::uint32_t> continues;
  };

  std::uint32_t Pc() const { return static_cast<std::uint32_t>(program_.code.size()); }

  // ReturnInPlace makes a jump to a bare kReturn, and the end of a with's true branch that leads to one,
  // a kReturn itself: the return brings back the caller's dot, which the with's end would have.
  void ReturnInPlace() {
    for (Instr& in : program_.code) {
      if (in.op != Instr::Op::kJump && in.op != Instr::Op::kEndWith) continue;
      const Instr& to = program_.code[in.target];
      if (to.op == Instr::Op::kReturn && to.text_pieces == 0) in.op = Instr::Op::kReturn;
    }
  }

  // Emit adds an instruction; the text laid out just before it, if any, becomes its leading text.
  std::uint32_t Emit(Instr in) {
    if (leading_.text_pieces != 0) {
      in.text_begin = leading_.text_begin;
      in.text_size = leading_.text_size;
      in.first_piece = leading_.first_piece;
      in.text_pieces = leading_.text_pieces;
      in.steps += leading_.text_pieces;
      if (in.op == Instr::Op::kText) in.line = leading_.line;
      leading_ = Instr{};
    }
    program_.code.push_back(in);
    return Pc() - 1;
  }

  void List(const std::vector<Node>& nodes) {
    if (nodes.empty()) return;
    ++nesting_;
    const std::uint32_t first = Pc();
    for (std::size_t i = 0; i < nodes.size();) {
      if (nodes[i].kind == Node::Kind::kText) {
        i = Text(nodes, i);
      } else {
        One(nodes[i++]);
      }
    }
    Instr& start = program_.code[first];
    start.starts_list = true;
    start.nesting = nesting_;
    start.opens_scope = std::any_of(nodes.begin(), nodes.end(), DeclaresInList);
    if (start.opens_scope) Emit(Instr{.op = Instr::Op::kPop});
    --nesting_;
  }

  // DeclaresInList tells whether node `n` may declare variables in the scope of the list it is in. Control
  // structures that may declare have frames of their own.
  static bool DeclaresInList(const Node& n) {
    return (n.kind == Node::Kind::kAction || n.kind == Node::Kind::kTemplate) && n.pipe != nullptr && Declares(*n.pipe);
  }

  // Text lays out the run of text nodes starting at `i` as the leading text of the instruction after it,
  // and gives the node after it. A list of text alone is a kText, which opens the list; other text that
  // ends a list is left for the structure around the list to place (see EndText).
  std::size_t Text(const std::vector<Node>& nodes, std::size_t i) {
    const bool whole_list = i == 0;
    leading_ = Instr{.line = nodes[i].line};
    leading_.text_begin = static_cast<std::uint32_t>(program_.text.size());
    leading_.first_piece = static_cast<std::uint32_t>(program_.pieces.size());
    for (; i < nodes.size() && nodes[i].kind == Node::Kind::kText; ++i) {
      program_.text += nodes[i].text;
      program_.pieces.push_back(TextPiece{nodes[i].line, static_cast<std::uint32_t>(nodes[i].text.size())});
      ++leading_.text_pieces;
    }
    leading_.text_size = static_cast<std::uint32_t>(program_.text.size()) - leading_.text_begin;
    if (i == nodes.size() && whole_list) Emit(Instr{.op = Instr::Op::kText});
    return i;
  }

  // EndText lays out the text that ended the list just laid out as a kText. It is called where the next
  // instruction may be reached by a jump that must not write that text; the instructions reached only from
  // the list's end (a jump over an else branch, the kNext of a loop without continue, a list's kPop, the
  // kReturn) take it as their leading text instead. A jump to where the text stood lands on them, and
  // writes it, as it would have.
  void EndText() {
    if (leading_.text_pieces != 0) Emit(Instr{.op = Instr::Op::kText});
  }

  void One(const Node& n) {
    switch (n.kind) {
      case Node::Kind::kText:
        break;
      case Node::Kind::kAction: {
        Instr in = Step(n, n.pipe->plain != nullptr ? Instr::Op::kPrint : Instr::Op::kAction);
        in.operand = n.pipe->plain;
        in.escapers = n.escapers.data();
        in.escaper_count = static_cast<std::uint32_t>(n.escapers.size());
        Emit(in);
        break;
      }
      case Node::Kind::kIf:
      case Node::Kind::kWith:
        Conditional(n);
        break;
      case Node::Kind::kRange:
        Range(n);
        break;
      case Node::Kind::kTemplate: {
        Instr in = Step(n, Instr::Op::kCall);
        in.operand = ReadInPlace(n.pipe.get());
        in.tree = n.target->tree;
        in.nesting = nesting_;
        calls_.emplace_back(Emit(in), n.target);
        break;
      }
      case Node::Kind::kBreak:
        loops_.back().breaks.push_back(Emit(Step(n, Instr::Op::kBreak)));
        break;
      case Node::Kind::kContinue:
        loops_.back().continues.push_back(Emit(Step(n, Instr::Op::kContinue)));
        break;
    }
  }

  // Step starts the instruction of node `n`, one step of the limit.
  static Instr Step(const Node& n, Instr::Op op) {
    return Instr{.op = op, .steps = 1, .line = n.line, .pipe = n.pipe.get()};
  }

  // A condition read in place and declaring nothing needs no frame: nothing is held, nothing is declared,
  // and dot stays as it is or, for a with, is brought back by a kEndWith.
  void Conditional(const Node& n) {
    const bool with = n.kind == Node::Kind::kWith;
    Instr head = Step(n, with ? Instr::Op::kWith : Instr::Op::kIf);
    head.operand = ReadInPlace(n.pipe.get());
    head.framed = head.operand == nullptr && (with || Declares(*n.pipe));
    const bool swaps_dot = with && !head.framed;
    if (swaps_dot) head.nesting = nesting_;
    const std::uint32_t at = Emit(head);
    List(n.body);
    // The true branch leaves past the else branch. A with that swapped dot brings it back as it leaves, and
    // only then: the else branch runs with dot as it was.
    std::optional<std::uint32_t> leave;
    if (swaps_dot) {
      leave = Emit(Instr{.op = Instr::Op::kEndWith, .nesting = nesting_});
    } else if (!n.else_body.empty()) {
      leave = Emit(Instr{.op = Instr::Op::kJump});
    } else {
      EndText();
    }
    program_.code[at].target = Pc();
    List(n.else_body);
    EndText();
    if (leave) program_.code[*leave].target = Pc();
    if (head.framed) Emit(Instr{.op = Instr::Op::kPop});
  }

  void Range(const Node& n) {
    const std::uint32_t at = Emit(Step(n, Instr::Op::kRange));
    const std::uint32_t body = Pc();
    loops_.emplace_back();
    List(n.body);
    const Loop loop = std::move(loops_.back());
    loops_.pop_back();
    if (!loop.continues.empty()) EndText();
    const std::uint32_t next = Emit(Instr{.op = Instr::Op::kNext, .target = body, .pipe = n.pipe.get()});
    program_.code[at].target = Pc();
    List(n.else_body);
    EndText();
    const std::uint32_t end = Emit(Instr{.op = Instr::Op::kPop});
    program_.code[at].loop = next;
    program_.code[next].end = end;
    for (std::uint32_t pc : loop.breaks) {
      program_.code[pc].target = end;
      program_.code[pc].loop = next;
    }
    for (std::uint32_t pc : loop.continues) {
      program_.code[pc].target = next;
      program_.code[pc].loop = next;
    }
  }

  Program program_;
  std::map<const Instance*, std::uint32_t> entries_;
  std::vector<std::pair<std::uint32_t, const Instance*>> calls_;
  std::vector<Loop> loops_;
  int nesting_ = 0;
  Instr leading_;  // text laid out for the next instruction
};

}  // namespace

Program Compile(const Analysis& analysis) { return Compiler().Run(analysis); }

}  // namespace platform::html_template::internal
