#include "platform/html_template/exec.h"

#include <algorithm>
#include <array>
#include <deque>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/html_template/builtins.h"
#include "platform/html_template/escape.h"
#include "platform/html_template/value_text.h"

namespace platform::html_template::internal {
namespace {

constexpr size_t kChunk = 8192;
// A call of a built-in with up to this many plain arguments gathers their places on the stack.
constexpr size_t kArgsOnStack = 8;
const Value kNull;

void ApplyText(Escaper e, std::string_view in, std::string& out) {
  switch (e) {
    case Escaper::kHtml:
      EscapeHtml(in, out);
      break;
    case Escaper::kHtmlUnquoted:
      EscapeHtmlUnquoted(in, out);
      break;
    case Escaper::kAttrName:
      FilterAttrName(in, out);
      break;
    case Escaper::kUrlFilter:
      FilterUrl(in, out);
      break;
    case Escaper::kRefreshStart:
      FilterRefresh(in, /*after_delay=*/false, out);
      break;
    case Escaper::kRefreshDelay:
      FilterRefresh(in, /*after_delay=*/true, out);
      break;
    case Escaper::kUrlNormalize:
      NormalizeUrl(in, out);
      break;
    case Escaper::kUrlEscape:
      EscapeUrl(in, out);
      break;
    case Escaper::kMailtoAddress:
      EscapeMailtoAddress(in, out);
      break;
    case Escaper::kJsValue:
      AppendJsValue(Value(in), out);
      break;
    case Escaper::kJsString:
      EscapeJsString(in, out);
      break;
    case Escaper::kJsRegexp:
      EscapeJsRegexp(in, out);
      break;
    case Escaper::kJsMarkupBreak:
      BreakJsMarkup(in, out);
      break;
    case Escaper::kCssValue:
      FilterCssValue(in, out);
      break;
    case Escaper::kCssString:
      EscapeCss(in, out);
      break;
    case Escaper::kDrop:
      break;
  }
}

// Ref is what an evaluation gives: a value that already exists (in the data, among the template's
// literals, or made by an enclosing evaluation that outlives this one), referred to in place; or a value
// made by the evaluation itself, held here. Printing, branching and calling templates then copy nothing.
class Ref {
 public:
  Ref() : Ref(&kNull) {}
  explicit Ref(const Value* v) : in_place_(v) {}
  explicit Ref(Value&& v) : own_(std::move(v)) {}
  Ref(Ref&& other) noexcept : own_(std::move(other.own_)), in_place_(other.in_place_) {}
  Ref& operator=(Ref&& other) noexcept {
    own_ = std::move(other.own_);
    in_place_ = other.in_place_;
    return *this;
  }

  const Value& get() const { return in_place_ != nullptr ? *in_place_ : own_; }
  // in_place tells that the value is not held here, so that its place outlives this Ref.
  bool in_place() const { return in_place_ != nullptr; }
  Value Take() && { return in_place_ != nullptr ? *in_place_ : std::move(own_); }

 private:
  Value own_;
  const Value* in_place_ = nullptr;
};

class Executor {
 public:
  // A sink that collects into a string of its own is written in place; any other gets the output in chunks.
  Executor(const Program& program, platform::ByteSink& sink, std::uint64_t step_limit)
      : program_(program),
        sink_(sink),
        direct_(sink.Buffer() != nullptr),
        buf_(direct_ ? *sink.Buffer() : chunk_),
        step_limit_(step_limit) {}

  platform::Status Run(const Analysis& analysis, const Value& data) {
    root_ = &data;
    dot_ = &data;
    tree_ = program_.entry_tree;
    const std::size_t start = buf_.size();
    if (direct_) buf_.reserve(start + analysis.last_size.load(std::memory_order_relaxed));
    const bool done = Loop(program_.entry);
    if (direct_) analysis.last_size.store(buf_.size() - start, std::memory_order_relaxed);
    // What was made before a failure still goes out.
    if (auto flushed = Flush(); !flushed && done) return flushed;
    if (!done) return platform::Fail(std::move(*failure_));
    return {};
  }

 private:
  // Var is a variable of the template being executed. Its value is its own: a later assignment to it, or
  // to the variable it was set from, must not change what was read from it before.
  struct Var {
    const std::string* name;  // its declaration's, in the parsed tree, which outlives the execution
    Value value;
  };

  // Frame is an open node list or control structure. Closing it brings back the variables and dot of where
  // it was opened, and releases the value it kept. It is small, as many lists open one; what ranges need
  // besides is on a stack of its own.
  struct Frame {
    enum class Kind : std::uint8_t { kList, kBranch, kRange };
    Kind kind = Kind::kList;
    bool keeps = false;      // the last of kept_ is its own
    std::uint32_t loop = 0;  // kRange: the pc of its kNext
    std::size_t vars = 0;
    const Value* dot = nullptr;
  };
  // Iteration is what a range iterates, and its next element.
  struct Iteration {
    const Value::List* list = nullptr;
    const Map* map = nullptr;
    std::size_t next = 0;
    std::size_t size = 0;
  };
  // Caller is an open template call: where its caller goes on, and what the caller had as dot, $, first
  // variable, template and depth. A call needs no frame besides: its instance ends with the frames it
  // opened closed, and the caller's own variables end where the callee's begin.
  struct Caller {
    const Instr* return_to = nullptr;
    bool keeps = false;  // the last of kept_ is the callee's dot
    const Value* dot = nullptr;
    const Value* root = nullptr;
    std::size_t var_base = 0;
    const Tree* tree = nullptr;
    int depth = 0;
  };

  platform::Status Flush() {
    if (direct_ || buf_.empty()) return {};
    auto st = sink_.Write(buf_);
    buf_.clear();
    return st;
  }

  // Written hands the buffer on once it holds a chunk. It follows every print, so it must stay small enough
  // to inline there: handing on, rare, is kept out of it.
  bool Written() { return direct_ || buf_.size() < kChunk || FlushChunk(); }
  [[gnu::cold]] bool FlushChunk() {
    if (auto st = Flush(); !st) return Failed(std::move(st.error()));
    return true;
  }

  bool Failed(platform::Error error) {
    failure_ = std::move(error);
    return false;
  }
  bool Failed(int line, std::string what) { return Failed(Fail(line, what).error()); }
  std::unexpected<platform::Error> Fail(int line, std::string what) const {
    return platform::Fail(Prefix(line) + ": " + what);
  }
  std::string Prefix(int line) const {
    return "template: " + tree_->source + ":" + std::to_string(line) + ": executing \"" + tree_->name + "\"";
  }

  // Loop runs the program from `entry` until the instance it starts in returns; false on failure.
  bool Loop(std::uint32_t entry) {
    const Instr* const code = program_.code.data();
    const char* const text = program_.text.data();  // held here, not looked up through the program each time
    // The instruction to run is held by its address, not by its index, which would be multiplied by the
    // size of an instruction every time.
    const Instr* next = code + entry;
    const bool counts_steps = step_limit_ != 0;
    for (;;) {
      const Instr& in = *next;
      if (in.starts_list && !OpenList(in)) return false;
      if (counts_steps && in.steps != 0) {
        if (in.steps > step_limit_ - steps_) return StepLimitReached(in);
        steps_ += in.steps;
      }
      if (in.text_pieces != 0) {
        buf_.append(text + in.text_begin, in.text_size);
        if (!Written()) return false;
      }
      // Prints are most instructions; tested first, they cost a well-predicted branch instead of a jump
      // through the switch's table.
      if (in.op == Instr::Op::kPrint) {
        const Value* v = Lookup(*in.operand, *dot_);
        if (v == nullptr) return Failed(in.pipe->line, LookupError(*in.operand, *dot_));
        if (!Print(*v, in)) return false;
        ++next;
        continue;
      }
      switch (in.op) {
        case Instr::Op::kText:
          ++next;
          break;
        case Instr::Op::kPrint:
          break;
        case Instr::Op::kAction:
          if (!Action(in)) return false;
          ++next;
          break;
        case Instr::Op::kIf:
        case Instr::Op::kWith: {
          auto truth = Condition(in);
          if (!truth) return false;
          next = *truth ? next + 1 : code + in.target;
          break;
        }
        case Instr::Op::kEndWith:
          dot_ = replaced_dots_[depth_ + in.nesting];
          next = code + in.target;
          break;
        case Instr::Op::kJump:
          next = code + in.target;
          break;
        case Instr::Op::kRange:
          if (!StartRange(in)) return false;
          next = iterations_.back().next == 0 ? code + in.target : next + 1;
          break;
        case Instr::Op::kNext:
          next = code + (NextElement(in, frames_.back().vars, iterations_.back()) ? in.target : in.end);
          break;
        case Instr::Op::kBreak:
        case Instr::Op::kContinue:
          while (frames_.back().kind != Frame::Kind::kRange || frames_.back().loop != in.loop) Pop();
          next = code + in.target;
          break;
        case Instr::Op::kPop:
          Pop();
          ++next;
          break;
        case Instr::Op::kCall:
          if (!Call(in, next + 1)) return false;
          next = code + in.target;
          break;
        case Instr::Op::kReturn:
          if (callers_.empty()) return true;
          next = Return();
          break;
      }
    }
  }

  // OpenList opens the node list that `in` starts; its first node is the first of the leading text, if any.
  bool OpenList(const Instr& in) {
    if (depth_ + in.nesting > kMaxDepth) {
      const int line = in.text_pieces != 0 ? program_.pieces[in.first_piece].line : in.line;
      return Failed(line, "exceeded maximum template depth (" + std::to_string(kMaxDepth) + ")");
    }
    if (in.opens_scope) Open(Frame::Kind::kList);
    return true;
  }

  // StepLimitReached fails at the node that goes past the limit: a text node of the leading text, or the
  // instruction's own node. The text nodes before it are written first, as they would have been one by one.
  bool StepLimitReached(const Instr& in) {
    const std::uint64_t allowed = std::min<std::uint64_t>(step_limit_ - steps_, in.text_pieces);
    std::size_t written = 0;
    for (std::uint64_t i = 0; i < allowed; ++i) written += program_.pieces[in.first_piece + i].size;
    buf_.append(program_.TextOf(in).substr(0, written));
    const int line = allowed < in.text_pieces ? program_.pieces[in.first_piece + allowed].line : in.line;
    return Failed(line, "execution step limit exceeded");
  }

  // Open opens a frame at the variables and dot as they are. It is written where it lives: built aside and
  // copied, its small fields were read back before their stores had landed, a stall on every list.
  Frame& Open(Frame::Kind kind) {
    Frame& f = frames_.emplace_back();
    f.kind = kind;
    f.vars = vars_.size();
    f.dot = dot_;
    return f;
  }

  // Pop closes the innermost frame.
  void Pop() {
    const Frame& f = frames_.back();
    vars_.resize(f.vars);
    dot_ = f.dot;
    if (f.kind == Frame::Kind::kRange) iterations_.pop_back();
    if (f.keeps) kept_.pop_back();
    frames_.pop_back();
  }

  // Keep keeps a value made by an evaluation for as long as the innermost frame is open, and gives its place.
  const Value* Keep(Ref&& v) {
    frames_.back().keeps = true;
    return &kept_.emplace_back(std::move(v)).get();
  }

  // Condition evaluates the pipeline of an if or with and gives its truth; a true with's value becomes dot.
  std::optional<bool> Condition(const Instr& in) {
    if (in.framed) Open(Frame::Kind::kBranch);
    const bool with = in.op == Instr::Op::kWith;
    if (in.operand != nullptr) {
      const Value* v = Lookup(*in.operand, *dot_);
      if (v == nullptr) {
        Failed(in.pipe->line, LookupError(*in.operand, *dot_));
        return std::nullopt;
      }
      const bool truth = Truth(*v);
      if (with && truth) {
        replaced_dots_[depth_ + in.nesting] = dot_;
        dot_ = v;
      }
      return truth;
    }
    if (!with) {
      auto truth = Test(*in.pipe, *dot_);
      if (!truth) {
        Failed(std::move(truth.error()));
        return std::nullopt;
      }
      return *truth;
    }
    auto v = EvalPipe(*in.pipe, *dot_);
    if (!v) {
      Failed(std::move(v.error()));
      return std::nullopt;
    }
    const bool truth = Truth(v->get());
    if (truth) dot_ = v->in_place() ? &v->get() : Keep(std::move(*v));
    return truth;
  }

  // StartRange opens the frame of a range and starts its first iteration; the frame's `next` stays 0
  // when there is nothing to iterate.
  bool StartRange(const Instr& in) {
    Open(Frame::Kind::kRange).loop = in.loop;
    auto v = EvalPipe(*in.pipe, *dot_);
    if (!v) return Failed(std::move(v.error()));
    const Value& over = v->get();
    Iteration& it = iterations_.emplace_back();
    it.list = over.Get<Value::List>();
    it.map = over.Get<Value::Map>();
    it.size = it.list != nullptr ? it.list->size() : it.map != nullptr ? it.map->size() : 0;
    if (it.list == nullptr && it.map == nullptr && !over.IsNull()) {
      return Failed(in.line, "range can't iterate over " + DefaultText(over));
    }
    // The elements live as long as the list or map, which the data holds or the frame does.
    if (!v->in_place()) Keep(std::move(*v));
    NextElement(in, frames_.back().vars, it);
    return true;
  }

  // NextElement makes the next element of a range dot, and gives it to the range's variables (the key, a
  // list index or a map key, becomes a value only for a variable that receives it); false after the last.
  bool NextElement(const Instr& in, std::size_t vars, Iteration& f) {
    if (f.next >= f.size) return false;
    const std::size_t i = f.next++;
    const auto& decl = in.pipe->decl;
    // Declared variables were pushed holding the whole value; assigned ones ({{range $e = ...}}) are the
    // template's own.
    auto set = [&](std::size_t k, const Value& value) {
      if (in.pipe->assign) {
        Assign(decl[k], in.pipe->assigned[k], value);
      } else {
        vars_[vars + k].value = value;
      }
    };
    if (f.list != nullptr) {
      dot_ = &(*f.list)[i];
      if (decl.size() == 2) set(0, Value(static_cast<std::int64_t>(i)));
    } else {
      const auto entry = *Map::Iterator(f.map, i);
      dot_ = &entry.second;
      if (decl.size() == 2) set(0, Value(entry.first));
    }
    if (!decl.empty()) set(decl.size() - 1, *dot_);
    return true;
  }

  // Call opens a template call. A called template sees only its own $ and variables. An argument read in
  // place, the usual one, is passed as it is, with no Ref made for it.
  bool Call(const Instr& in, const Instr* return_to) {
    const Value* arg = &kNull;
    bool keeps = false;  // a value the call made for its argument, kept until it returns
    if (in.operand != nullptr) {
      arg = Lookup(*in.operand, *dot_);
      if (arg == nullptr) return Failed(in.pipe->line, LookupError(*in.operand, *dot_));
    } else if (in.pipe != nullptr) {
      auto v = EvalPipe(*in.pipe, *dot_);
      if (!v) return Failed(std::move(v.error()));
      keeps = !v->in_place();
      arg = keeps ? &kept_.emplace_back(std::move(*v)).get() : &v->get();
    }
    Enter(in, return_to, keeps);
    root_ = dot_ = arg;
    return true;
  }

  // Enter opens the call `in` and keeps where the caller goes on; Call then sets the callee's $ and dot.
  void Enter(const Instr& in, const Instr* return_to, bool keeps) {
    callers_.emplace_back(return_to, keeps, dot_, root_, frame_, tree_, depth_);
    depth_ += in.nesting;
    frame_ = vars_.size();
    tree_ = in.tree;
  }

  // Return closes the innermost call, bringing back what its caller had, and gives where the caller goes on.
  const Instr* Return() {
    const Caller& c = callers_.back();
    vars_.resize(frame_);
    dot_ = c.dot;
    root_ = c.root;
    frame_ = c.var_base;
    tree_ = c.tree;
    depth_ = c.depth;
    if (c.keeps) kept_.pop_back();
    const Instr* return_to = c.return_to;
    callers_.pop_back();
    return return_to;
  }

  // A variable (not $) may be assigned while a value read from it is still in use.
  static bool IsAssignable(const Operand& op) { return op.kind == Operand::Kind::kVariable; }

  // InPlace gives the operand of a plain pipeline whose value may be used in place, or nullptr.
  static const Operand* InPlace(const Pipe& pipe) {
    return pipe.plain != nullptr && !IsAssignable(*pipe.plain) ? pipe.plain : nullptr;
  }

  // Action evaluates the pipeline of a kAction and prints its value, or gives it to the variables the
  // pipeline declares. Pipelines of one command, nearly all, pass no result through the pipeline: a
  // declaration takes the value where the command leaves it, and a built-in whose result is a piece of an
  // argument's text (`slice .Date 0 10`) prints the piece from where it is, with no value made for it.
  // It is kept out of the loop, so that the loop has room to inline conditions, which are more frequent.
  [[gnu::noinline]] bool Action(const Instr& in) {
    const Pipe& pipe = *in.pipe;
    if (pipe.text_call != nullptr) {
      const Operand& head = pipe.text_call->words[0];
      const auto words = std::span(pipe.text_call->words).subspan(1);
      if (InPlaceArgs(head, words.size())) {
        if (auto piece = CallTextInPlace(head, words, *dot_)) return PrintText(*piece, in.escapers, in.escaper_count);
      }
    }
    if (!pipe.decl.empty() && pipe.cmds.size() == 1) {
      auto v = EvalCommand(pipe, pipe.cmds[0], *dot_, nullptr);
      if (!v) return Failed(std::move(v.error()));
      Declare(pipe, v->get());
      return true;
    }
    auto v = EvalPipe(pipe, *dot_);
    if (!v) return Failed(std::move(v.error()));
    return !pipe.decl.empty() || Print(v->get(), in);
  }

  // Print writes a value through its escaping chain. The digits and sign of an integer are themselves
  // escaped for HTML text, so an integer printed there is written as it is, with no text made for it first.
  // Other chains and values are left to PrintTextChain and PrintValue, kept out of line so that printing
  // into HTML, nearly every print, saves no registers for them; what is left is inlined where prints are
  // made, as a call of its own cost a print as much again in saved registers.
  [[gnu::always_inline]] bool Print(const Value& v, const Instr& in) {
    const Text* text = v.Get<Text>();
    if (text != nullptr && (in.escaper_count == 0 || in.escapers[0] != Escaper::kJsValue)) {
      return PrintText(*text, in.escapers, in.escaper_count);
    }
    if (auto i = AsInt(v); i && in.escaper_count == 1 && in.escapers[0] == Escaper::kHtml) {
      AppendInt(*i, buf_);
      return Written();
    }
    return PrintValue(v, std::span(in.escapers, in.escaper_count));
  }

  // PrintText writes text through an escaping chain. Text into HTML is most prints of a page, so it is
  // tested here, where the callers inline it, and the rest is left to PrintTextChain.
  bool PrintText(std::string_view text, const Escaper* escapers, std::uint32_t count) {
    if (count == 1 && escapers[0] == Escaper::kHtml) {
      EscapeHtml(text, buf_);
      return Written();
    }
    return PrintTextChain(text, std::span(escapers, count));
  }

  [[gnu::noinline]] bool PrintTextChain(std::string_view text, std::span<const Escaper> chain) {
    // A JS literal tells text from other kinds, so it is made from a value.
    if (!chain.empty() && chain[0] == Escaper::kJsValue) return PrintValue(Value(text), chain);
    return Escape(text, chain);
  }

  // PrintValue writes a value that is not text, or one whose chain starts with a JS literal.
  [[gnu::noinline]] bool PrintValue(const Value& v, std::span<const Escaper> chain) {
    if (chain.empty() || chain[0] == Escaper::kDrop) return true;
    scratch_[0].clear();
    if (chain[0] == Escaper::kJsValue) {
      AppendJsValue(v, scratch_[0]);
      chain = chain.subspan(1);
      if (chain.empty()) {
        buf_.append(scratch_[0]);
        return Written();
      }
    } else if (!v.IsNull()) {  // null leaves its place empty
      AppendDefaultText(v, scratch_[0]);
    }
    return Escape(scratch_[0], chain);
  }

  // Escape writes text through the escapers of a chain. Each step but the last writes into scratch text
  // (never the one it reads, which may be scratch_[0]); the last writes into the output buffer.
  bool Escape(std::string_view text, std::span<const Escaper> chain) {
    if (chain.empty() || chain[0] == Escaper::kDrop) return true;
    int cur = 1;
    for (size_t i = 0; i + 1 < chain.size(); ++i) {
      scratch_[cur].clear();
      ApplyText(chain[i], text, scratch_[cur]);
      text = scratch_[cur];
      cur ^= 1;
    }
    ApplyText(chain.back(), text, buf_);
    return Written();
  }

  // Test gives the truth of a pipeline where nothing but its truth is used. A test built-in on plain
  // operands, and and/or over such, give it without making a value; the rest are evaluated.
  platform::Result<bool> Test(const Pipe& pipe, const Value& dot) {
    if (auto quick = QuickTest(pipe, dot)) return *quick;
    return TestCalling(pipe, dot);
  }
  // TestCalling is Test where the comparison is not made in place. It is a call of its own, so that a
  // comparison made in place saves no registers for it.
  [[gnu::noinline]] platform::Result<bool> TestCalling(const Pipe& pipe, const Value& dot) {
    if (pipe.decl.empty() && pipe.cmds.size() == 1) {
      const Operand& head = pipe.cmds[0].words[0];
      const auto words = std::span(pipe.cmds[0].words).subspan(1);
      if (head.builtin_test != nullptr && InPlaceArgs(head, words.size())) return TestInPlace(pipe, head, words, dot);
      if (head.builtin != Operand::Builtin::kNone && !words.empty()) return TestLazily(pipe, head, words, dot);
    }
    auto v = EvalPipe(pipe, dot);
    if (!v) return platform::Fail(std::move(v.error()));
    return Truth(v->get());
  }

  // QuickTest gives the truth of a pipeline that compares two plain texts or integers, as the comparison
  // built-in would, with no call and no result that could be an error; nullopt leaves the rest to Test, and
  // an argument that can't be read to the call, which fails on it.
  std::optional<bool> QuickTest(const Pipe& pipe, const Value& dot) const {
    if (pipe.comparison == nullptr) return std::nullopt;
    const auto& words = pipe.comparison->words;
    const Value* a = Lookup(words[1], dot);
    const Value* b = Lookup(words[2], dot);
    if (a == nullptr || b == nullptr) return std::nullopt;
    return QuickCompare(words[0].comparison, *a, *b);
  }

  // InPlaceArgs tells that the `count` arguments of a call of `fn` are all plain and few enough to be
  // gathered on the stack.
  static bool InPlaceArgs(const Operand& fn, size_t count) { return fn.plain_args && count <= kArgsOnStack; }

  // TestInPlace calls the test form of the built-in `fn` whose arguments are all plain, read in place as
  // CallBuiltinInPlace reads them.
  platform::Result<bool> TestInPlace(const Pipe& pipe, const Operand& fn, std::span<const Operand> words,
                                     const Value& dot) {
    std::array<const Value*, kArgsOnStack> at;
    if (const Operand* bad = LookupArgs(words, dot, at.data())) return Fail(pipe.line, LookupError(*bad, dot));
    auto r = fn.builtin_test(Args(std::span<const Value* const>(at.data(), words.size())));
    if (!r) return CallError(pipe, fn, std::move(r.error()));
    return r;
  }

  // CallTextInPlace gives the piece of an argument's text that the text form of the built-in `fn`, whose
  // arguments are all plain, gives. Where it gives none, an argument that can't be read among the causes,
  // the call is made as any other, which makes the result or fails as it would have.
  std::optional<std::string_view> CallTextInPlace(const Operand& fn, std::span<const Operand> words,
                                                  const Value& dot) const {
    std::array<const Value*, kArgsOnStack> at;
    if (LookupArgs(words, dot, at.data()) != nullptr) return std::nullopt;
    return fn.builtin_text(Args(std::span<const Value* const>(at.data(), words.size())));
  }

  // TestLazily gives the truth of and/or: that of the first argument that decides it, or else of the last.
  // Like the call, it evaluates no argument after the deciding one.
  platform::Result<bool> TestLazily(const Pipe& pipe, const Operand& fn, std::span<const Operand> words,
                                    const Value& dot) {
    bool truth = false;
    for (const Operand& w : words) {
      auto t = w.kind == Operand::Kind::kPipe && w.fields.empty() ? Test(*w.pipe, dot) : TestOperand(pipe, w, dot);
      if (!t) return t;
      truth = *t;
      if (truth == (fn.builtin == Operand::Builtin::kOr)) break;
    }
    return truth;
  }

  platform::Result<bool> TestOperand(const Pipe& pipe, const Operand& op, const Value& dot) {
    auto v = EvalOperand(pipe, op, dot);
    if (!v) return platform::Fail(std::move(v.error()));
    return Truth(v->get());
  }

  // EvalPipe evaluates a pipeline. Most are one command that declares nothing; the rest are left to
  // EvalChain, so that this stays small enough to inline.
  platform::Result<Ref> EvalPipe(const Pipe& pipe, const Value& dot) {
    if (const Operand* op = InPlace(pipe)) return EvalOperand(pipe, *op, dot);
    if (pipe.decl.empty() && pipe.cmds.size() == 1) return EvalCommand(pipe, pipe.cmds[0], dot, nullptr);
    return EvalChain(pipe, dot);
  }

  platform::Result<Ref> EvalChain(const Pipe& pipe, const Value& dot) {
    Ref result;
    bool piped = false;
    for (const Command& cmd : pipe.cmds) {
      auto v = EvalCommand(pipe, cmd, dot, piped ? &result.get() : nullptr);
      if (!v) return v;
      result = std::move(*v);
      piped = true;
    }
    if (!pipe.decl.empty()) Declare(pipe, result.get());
    return result;
  }

  // Declare gives the variables of a pipeline its value: a declaration opens them, an assignment changes
  // the one it names.
  void Declare(const Pipe& pipe, const Value& value) {
    if (pipe.assign) return Assign(pipe.decl[0], pipe.assigned[0], value);
    for (const std::string& name : pipe.decl) vars_.emplace_back(&name, value);
  }

  // Assign gives the variable `name`, which the parser found declared at `ref`, a new value; "$" is the
  // data the template was called with.
  void Assign(const std::string& name, VarRef ref, const Value& value) {
    if (name == "$") {
      root_ = &assigned_roots_.emplace_back(value);
      return;
    }
    if (const size_t i = PlaceOf(ref); i < vars_.size()) {
      vars_[i].value = value;
      return;
    }
    for (auto it = vars_.rbegin(); it != vars_.rend(); ++it) {
      if (*it->name == name) {
        it->value = value;
        return;
      }
    }
  }

  platform::Result<Ref> EvalCommand(const Pipe& pipe, const Command& cmd, const Value& dot, const Value* piped) {
    const Operand& head = cmd.words[0];
    if (head.kind != Operand::Kind::kFunction) return EvalOperand(pipe, head, dot);
    return CallFunction(pipe, head, std::span(cmd.words).subspan(1), dot, piped);
  }

  platform::Result<Ref> CallFunction(const Pipe& pipe, const Operand& fn, std::span<const Operand> words,
                                     const Value& dot, const Value* piped) {
    const size_t count = words.size() + (piped != nullptr ? 1 : 0);
    if (fn.builtin != Operand::Builtin::kNone) {
      // and/or stop at the first argument that decides the result.
      if (count == 0) return Fail(pipe.line, "wrong number of args for " + fn.name + ": want at least 1 got 0");
      Ref last;
      for (size_t i = 0; i < count; ++i) {
        if (i < words.size()) {
          auto v = EvalOperand(pipe, words[i], dot);
          if (!v) return v;
          last = std::move(*v);
        } else {
          last = Ref(Value(*piped));  // a copy: the piped value is the result this one will replace
        }
        if (Truth(last.get()) == (fn.builtin == Operand::Builtin::kOr)) return last;
      }
      return last;
    }
    if (fn.builtin_function != nullptr) return CallBuiltin(pipe, fn, words, dot, piped);
    // Arguments are gathered on one stack for the whole execution; a nested call stacks its own above.
    const size_t base = args_.size();
    for (const Operand& w : words) {
      auto v = EvalOperand(pipe, w, dot);
      if (!v) {
        args_.resize(base);
        return v;
      }
      args_.push_back(std::move(*v).Take());
    }
    if (piped != nullptr) args_.push_back(*piped);
    auto r = fn.function(std::span<const Value>(args_).subspan(base));
    args_.resize(base);
    return Returned(pipe, fn, std::move(r));
  }

  // CallBuiltin gives a built-in its arguments where they are.
  platform::Result<Ref> CallBuiltin(const Pipe& pipe, const Operand& fn, std::span<const Operand> words,
                                    const Value& dot, const Value* piped) {
    const size_t count = words.size() + (piped != nullptr ? 1 : 0);
    if (InPlaceArgs(fn, count)) {
      return CallBuiltinInPlace(pipe, fn, words, dot, piped);
    }
    return CallBuiltinHeld(pipe, fn, words, dot, piped);
  }

  // CallBuiltinHeld holds the values that arguments evaluate to. A variable is read in place unless a
  // parenthesised argument, evaluated after it, could assign it or declare one beside it.
  platform::Result<Ref> CallBuiltinHeld(const Pipe& pipe, const Operand& fn, std::span<const Operand> words,
                                        const Value& dot, const Value* piped) {
    const bool vars_in_place =
        std::none_of(words.begin(), words.end(), [](const Operand& w) { return w.kind == Operand::Kind::kPipe; });
    const size_t first = arg_values_.size();
    const size_t base = held_.size();
    auto unwind = [&] {
      arg_values_.resize(first);
      held_.resize(base);
    };
    for (const Operand& w : words) {
      if (IsPlain(w) && (vars_in_place || !IsAssignable(w))) {
        const Value* v = Lookup(w, dot);
        if (v == nullptr) {
          unwind();
          return Fail(pipe.line, LookupError(w, dot));
        }
        arg_values_.push_back(v);
        continue;
      }
      auto v = EvalOperand(pipe, w, dot);
      if (!v) {
        unwind();
        return v;
      }
      held_.push_back(std::move(*v));
      arg_values_.push_back(nullptr);  // its place is known once every argument is held
    }
    // Holding an argument may move those held before it, so their places are taken only now.
    for (size_t i = first, h = base; i < arg_values_.size(); ++i) {
      if (arg_values_[i] == nullptr) arg_values_[i] = &held_[h++].get();
    }
    if (piped != nullptr) arg_values_.push_back(piped);
    auto r = fn.builtin_function(Args(std::span<const Value* const>(arg_values_).subspan(first)));
    unwind();
    return Returned(pipe, fn, std::move(r));
  }

  // CallBuiltinInPlace calls a built-in whose arguments are all plain (`eq .Kind "x"`, `slice . 0 10`, most
  // calls of a page): nothing is evaluated between reading them, so every one, variables too, is read in
  // place, and their places fit on the stack.
  platform::Result<Ref> CallBuiltinInPlace(const Pipe& pipe, const Operand& fn, std::span<const Operand> words,
                                           const Value& dot, const Value* piped) {
    const size_t count = words.size() + (piped != nullptr ? 1 : 0);
    std::array<const Value*, kArgsOnStack> at;
    if (const Operand* bad = LookupArgs(words, dot, at.data())) return Fail(pipe.line, LookupError(*bad, dot));
    if (piped != nullptr) at[words.size()] = piped;
    return Returned(pipe, fn, fn.builtin_function(Args(std::span<const Value* const>(at.data(), count))));
  }

  // LookupArgs reads plain arguments in place into `at`; it gives the first that can't be read, or nullptr.
  const Operand* LookupArgs(std::span<const Operand> words, const Value& dot, const Value** at) const {
    for (const Operand& word : words) {
      *at = Lookup(word, dot);
      if (*at++ == nullptr) return &word;
    }
    return nullptr;
  }

  // Returned gives the result of a function, or its error named after the call.
  platform::Result<Ref> Returned(const Pipe& pipe, const Operand& fn, platform::Result<Value>&& r) {
    if (!r) return CallError(pipe, fn, std::move(r.error()));
    return platform::Result<Ref>(std::in_place, std::move(*r));
  }

  std::unexpected<platform::Error> CallError(const Pipe& pipe, const Operand& fn, platform::Error cause) {
    return platform::Fail(platform::Wrap(Prefix(pipe.line) + ": error calling " + fn.name, std::move(cause)));
  }

  // FieldsRead is how far a field chain was read: the value the last field read gave, and the first field
  // left unread (the chain's end when all were read).
  struct FieldsRead {
    const Value* value;
    const Operand::Field* unread;
  };
  // ReadFields reads the field chain of `op` from `v` in place, as far as maps lead.
  static FieldsRead ReadFields(const Value* v, const Operand& op) {
    const Operand::Field* const end = op.fields.data() + op.fields.size();
    for (const Operand::Field* field = op.fields.data(); field != end; ++field) {
      const Value::Map* map = v->Get<Value::Map>();
      if (map == nullptr) return {v, field};
      const Value* found = map->Find(field->name, field->hint);
      v = found != nullptr ? found : &kNull;
    }
    return {v, end};
  }

  // Fields gives the value the field chain of `op` names from `v`, or nullptr where it meets a value that
  // is not a map.
  static const Value* Fields(const Value* v, const Operand& op) {
    const FieldsRead read = ReadFields(v, op);
    return read.unread == op.fields.data() + op.fields.size() ? read.value : nullptr;
  }

  // FieldError tells why Fields gave nullptr. Reading is pure, so the chain is read again only to fail,
  // and reads that succeed make no error text.
  static std::string FieldError(const Value* v, const Operand& op) {
    const FieldsRead read = ReadFields(v, op);
    return "can't evaluate field " + read.unread->name + " in type " + std::string(KindName(*read.value));
  }

  // PlaceOf gives the place in vars_ of the variable of the current template that `ref` names, where the
  // parser placed it, or vars_.size() when another is there (see VarRef).
  size_t PlaceOf(VarRef ref) const {
    const size_t i = frame_ + ref.slot;
    return i < vars_.size() && vars_[i].name == ref.decl ? i : vars_.size();
  }

  // Variable finds the variable `op` names in the current template, where the parser placed it or else by
  // name; the parser saw that it is declared. It is kept out of Lookup: inlined there, it made every lookup,
  // most of them fields of dot, save and restore registers that only variables use.
  [[gnu::noinline]] const Value* Variable(const Operand& op) const {
    if (const size_t i = PlaceOf(op.var); i < vars_.size()) return &vars_[i].value;
    return VariableNamed(op.name);
  }
  // VariableNamed searches for a variable by name, where a skipped declaration moved it. It is a call of its
  // own, so that finding a variable in its place saves no registers for the search.
  [[gnu::noinline]] const Value* VariableNamed(std::string_view name) const {
    for (size_t i = vars_.size(); i > frame_; --i) {
      if (*vars_[i - 1].name == name) return &vars_[i - 1].value;
    }
    return &kNull;
  }

  // Lookup finds the value a plain operand (dot, a variable or a literal, with its field chain) names,
  // without copying it. What it gives may change with the next assignment to a variable.
  const Value* Lookup(const Operand& op, const Value& dot) const {
    const Value* v = Base(op, dot);
    return op.fields.empty() ? v : Fields(v, op);
  }
  std::string LookupError(const Operand& op, const Value& dot) const { return FieldError(Base(op, dot), op); }

  // Base gives the value a plain operand starts its field chain from. Dot, the commonest, is tested first.
  const Value* Base(const Operand& op, const Value& dot) const {
    if (op.kind == Operand::Kind::kDot) return &dot;
    if (op.kind == Operand::Kind::kVariable) return Variable(op);
    return op.kind == Operand::Kind::kRoot ? root_ : &op.literal;
  }

  platform::Result<Ref> EvalOperand(const Pipe& pipe, const Operand& op, const Value& dot) {
    if (IsPlain(op)) {
      const Value* v = Lookup(op, dot);
      if (v == nullptr) return Fail(pipe.line, LookupError(op, dot));
      // A variable may be assigned while the value is still in use: take a copy of its value.
      if (IsAssignable(op)) return Ref(Value(*v));
      return Ref(v);
    }
    auto base = op.kind == Operand::Kind::kPipe ? EvalPipe(*op.pipe, dot) : CallFunction(pipe, op, {}, dot, nullptr);
    if (!base || op.fields.empty()) return base;
    const Value* v = Fields(&base->get(), op);
    if (v == nullptr) return Fail(pipe.line, FieldError(&base->get(), op));
    return Ref(Value(*v));
  }

  const Program& program_;
  platform::ByteSink& sink_;
  const bool direct_;
  std::string chunk_;
  std::string& buf_;  // the sink's own string, or chunk_
  const std::uint64_t step_limit_;
  std::uint64_t steps_ = 0;
  int depth_ = 0;  // the nesting the template being executed was called at
  const Value* dot_ = nullptr;
  const Tree* tree_ = nullptr;  // of the instance being executed
  std::vector<Frame> frames_;
  std::vector<Iteration> iterations_;
  std::vector<Caller> callers_;
  // The dots that withs with no frame replaced, by the nesting of the with in the execution, which the
  // depth limit bounds and no with under another shares. Only those of open withs are ever read.
  std::array<const Value*, kMaxDepth + 1> replaced_dots_;
  std::deque<Ref> kept_;  // values that open frames keep
  std::string scratch_[2];
  std::vector<Var> vars_;
  size_t frame_ = 0;                  // the first variable of the template being executed
  const Value* root_ = nullptr;       // its $
  std::deque<Value> assigned_roots_;  // values given to $ by {{$ = ...}}, which may still be read
  std::vector<Value> args_;
  std::optional<platform::Error> failure_;
  std::vector<Ref> held_;                 // the arguments of built-ins being called
  std::vector<const Value*> arg_values_;  // and where their values are
};

}  // namespace

platform::Status Execute(const Analysis& analysis, const Value& data, platform::ByteSink& out,
                         std::uint64_t step_limit) {
  return Executor(analysis.program, out, step_limit).Run(analysis, data);
}

}  // namespace platform::html_template::internal
