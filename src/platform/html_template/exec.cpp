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

// Flow is how a walk over nodes ended. On kFailed the executor holds the error, and every walk above
// ends at once.
enum class Flow { kNormal, kBreak, kContinue, kFailed };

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
  Value Take() && { return in_place_ != nullptr ? *in_place_ : std::move(own_); }

 private:
  Value own_;
  const Value* in_place_ = nullptr;
};

class Executor {
 public:
  // A sink that collects into a string of its own is written in place; any other gets the output in chunks.
  Executor(platform::ByteSink& sink, std::uint64_t step_limit)
      : sink_(sink),
        direct_(sink.Buffer() != nullptr),
        buf_(direct_ ? *sink.Buffer() : chunk_),
        step_limit_(step_limit) {}

  platform::Status Run(const Analysis& analysis, const Value& data) {
    root_ = &data;
    const std::size_t start = buf_.size();
    if (direct_) buf_.reserve(start + analysis.last_size.load(std::memory_order_relaxed));
    const Flow flow = Walk(*analysis.entry, analysis.entry->body, data);
    if (direct_) analysis.last_size.store(buf_.size() - start, std::memory_order_relaxed);
    // What was made before a failure still goes out.
    if (auto flushed = Flush(); !flushed && flow != Flow::kFailed) return flushed;
    if (flow == Flow::kFailed) return platform::Fail(std::move(*failure_));
    return {};
  }

 private:
  // Var is a variable of the template being executed. Its value is its own: a later assignment to it, or
  // to the variable it was set from, must not change what was read from it before.
  struct Var {
    std::string_view name;  // in the parsed tree, which outlives the execution
    Value value;
  };

  platform::Status Flush() {
    if (direct_ || buf_.empty()) return {};
    auto st = sink_.Write(buf_);
    buf_.clear();
    return st;
  }

  // Written hands the buffer on once it holds a chunk.
  Flow Written() {
    if (direct_ || buf_.size() < kChunk) return Flow::kNormal;
    return FlushChunk();
  }
  Flow FlushChunk() {
    if (auto st = Flush(); !st) return Failed(std::move(st.error()));
    return Flow::kNormal;
  }

  Flow Failed(platform::Error error) {
    failure_ = std::move(error);
    return Flow::kFailed;
  }
  Flow Failed(const Instance& inst, int line, std::string what) { return Failed(Fail(inst, line, what).error()); }
  std::unexpected<platform::Error> Fail(const Instance& inst, int line, std::string what) {
    return platform::Fail(Prefix(inst, line) + ": " + what);
  }
  static std::string Prefix(const Instance& inst, int line) {
    return "template: " + inst.tree->source + ":" + std::to_string(line) + ": executing \"" + inst.tree->name + "\"";
  }

  Flow Walk(const Instance& inst, const std::vector<Node>& nodes, const Value& dot) {
    if (nodes.empty()) return Flow::kNormal;
    if (depth_ >= kMaxDepth) {
      return Failed(inst, nodes.front().line, "exceeded maximum template depth (" + std::to_string(kMaxDepth) + ")");
    }
    ++depth_;
    const size_t scope = vars_.size();
    Flow flow = Flow::kNormal;
    for (const Node& n : nodes) {
      if (step_limit_ != 0 && ++steps_ > step_limit_) {
        flow = Failed(inst, n.line, "execution step limit exceeded");
      } else {
        flow = One(inst, n, dot);
      }
      if (flow != Flow::kNormal) break;
    }
    vars_.resize(scope);
    --depth_;
    return flow;
  }

  Flow One(const Instance& inst, const Node& n, const Value& dot) {
    // Text and actions are most nodes; tested first, they cost a well-predicted branch instead of a jump
    // through the switch's table.
    if (n.kind == Node::Kind::kText) {
      buf_.append(n.text);
      return Written();
    }
    if (n.kind == Node::Kind::kAction) return Action(inst, n, dot);
    switch (n.kind) {
      case Node::Kind::kText:
      case Node::Kind::kAction:
        break;
      case Node::Kind::kIf:
      case Node::Kind::kWith:
        return Conditional(inst, n, dot);
      case Node::Kind::kRange:
        return Range(inst, n, dot);
      case Node::Kind::kTemplate:
        return Call(inst, n, dot);
      case Node::Kind::kBreak:
        return Flow::kBreak;
      case Node::Kind::kContinue:
        return Flow::kContinue;
    }
    return Flow::kNormal;
  }

  Flow Action(const Instance& inst, const Node& n, const Value& dot) {
    if (n.pipe->plain != nullptr) {  // printed at once, so even a variable is read in place
      std::string error;
      const Value* v = Lookup(*n.pipe->plain, dot, error);
      if (v == nullptr) return Failed(inst, n.pipe->line, error);
      return Print(*v, n.escapers);
    }
    auto v = EvalPipe(inst, *n.pipe, dot);
    if (!v) return Failed(std::move(v.error()));
    if (!n.pipe->decl.empty()) return Flow::kNormal;
    return Print(v->get(), n.escapers);
  }

  // An operand is plain when it is dot, a variable or a literal, with its field chain.
  static bool IsPlain(const Operand& op) {
    return op.kind != Operand::Kind::kPipe && op.kind != Operand::Kind::kFunction;
  }
  // A variable (not $) may be assigned while a value read from it is still in use.
  static bool IsAssignable(const Operand& op) { return op.kind == Operand::Kind::kVariable; }

  // InPlace gives the operand of a plain pipeline whose value may be used in place while the nodes under
  // it run, or nullptr.
  static const Operand* InPlace(const Pipe& pipe) {
    return pipe.plain != nullptr && !IsAssignable(*pipe.plain) ? pipe.plain : nullptr;
  }

  Flow Conditional(const Instance& inst, const Node& n, const Value& dot) {
    if (const Operand* op = InPlace(*n.pipe)) {
      std::string error;
      const Value* v = Lookup(*op, dot, error);
      if (v == nullptr) return Failed(inst, n.pipe->line, error);
      return Truth(*v) ? Walk(inst, n.body, n.kind == Node::Kind::kWith ? *v : dot) : Walk(inst, n.else_body, dot);
    }
    const size_t scope = vars_.size();
    auto v = EvalPipe(inst, *n.pipe, dot);
    if (!v) return Failed(std::move(v.error()));
    const Flow flow = Truth(v->get()) ? Walk(inst, n.body, n.kind == Node::Kind::kWith ? v->get() : dot)
                                      : Walk(inst, n.else_body, dot);
    vars_.resize(scope);
    return flow;
  }

  Flow Range(const Instance& inst, const Node& n, const Value& dot) {
    const size_t scope = vars_.size();
    auto v = EvalPipe(inst, *n.pipe, dot);
    if (!v) return Failed(std::move(v.error()));
    const Value& over = v->get();
    const auto& decl = n.pipe->decl;
    // Declared variables were pushed holding the whole value; assigned ones ({{range $e = ...}}) are the
    // template's own. Each iteration sets them.
    auto set = [&](std::size_t i, const Value& value) {
      if (n.pipe->assign) {
        Assign(decl[i], value);
      } else {
        vars_[scope + i].value = value;
      }
    };
    // The key (a list index or a map key) becomes a value only for a variable that receives it.
    auto iterate = [&](const auto& key, const Value& elem) {
      if (decl.size() == 1) set(0, elem);
      if (decl.size() == 2) {
        set(0, Value(key));
        set(1, elem);
      }
      return Walk(inst, n.body, elem);
    };
    auto going = [](Flow f) { return f != Flow::kFailed && f != Flow::kBreak; };
    bool any = false;
    Flow flow = Flow::kNormal;
    if (const auto* list = over.Get<Value::List>()) {
      for (size_t i = 0; i < list->size() && going(flow); ++i) {
        any = true;
        flow = iterate(static_cast<std::int64_t>(i), (*list)[i]);
      }
    } else if (const auto* map = over.Get<Value::Map>()) {
      for (auto it = map->begin(); it != map->end() && going(flow); ++it) {
        any = true;
        flow = iterate(it->first, it->second);
      }
    } else if (!over.IsNull()) {
      vars_.resize(scope);
      return Failed(inst, n.line, "range can't iterate over " + DefaultText(over));
    }
    if (flow != Flow::kFailed && !any) flow = Walk(inst, n.else_body, dot);
    vars_.resize(scope);
    return flow == Flow::kFailed ? flow : Flow::kNormal;
  }

  Flow Call(const Instance& inst, const Node& n, const Value& dot) {
    Ref arg;
    if (const Operand* op = n.pipe ? InPlace(*n.pipe) : nullptr) {
      std::string error;
      const Value* v = Lookup(*op, dot, error);
      if (v == nullptr) return Failed(inst, n.pipe->line, error);
      arg = Ref(v);
    } else if (n.pipe) {
      auto v = EvalPipe(inst, *n.pipe, dot);
      if (!v) return Failed(std::move(v.error()));
      arg = std::move(*v);
    }
    // A called template sees only its own $ and variables.
    const size_t outer_frame = std::exchange(frame_, vars_.size());
    const Value* outer_root = std::exchange(root_, &arg.get());
    const Flow flow = Walk(*n.target, n.target->body, arg.get());
    root_ = outer_root;
    frame_ = outer_frame;
    return flow == Flow::kFailed ? flow : Flow::kNormal;
  }

  // Print writes a value through its escaping chain. Text into HTML is most prints of a page, so it is
  // tested here, where the callers inline it, and the rest is left to PrintChain.
  Flow Print(const Value& v, const std::vector<Escaper>& chain) {
    const std::string* text_value = v.Get<std::string>();
    if (text_value != nullptr && chain.size() == 1 && chain[0] == Escaper::kHtml) {
      EscapeHtml(*text_value, buf_);
      return Written();
    }
    return PrintChain(v, text_value, chain);
  }

  Flow PrintChain(const Value& v, const std::string* text_value, const std::vector<Escaper>& chain) {
    if (chain.empty() || chain[0] == Escaper::kDrop) return Flow::kNormal;
    // Each step but the last writes into scratch text; the last writes into the output buffer.
    std::string_view text;
    if (chain[0] == Escaper::kJsValue) {
      scratch_[0].clear();
      AppendJsValue(v, scratch_[0]);
      text = scratch_[0];
      if (chain.size() == 1) {
        buf_.append(text);
        return Written();
      }
    } else if (text_value != nullptr) {
      text = *text_value;
    } else if (!v.IsNull()) {  // null leaves its place empty
      scratch_[0].clear();
      AppendDefaultText(v, scratch_[0]);
      text = scratch_[0];
    }
    const size_t first = chain[0] == Escaper::kJsValue ? 1 : 0;
    int cur = 1;
    for (size_t i = first; i + 1 < chain.size(); ++i) {
      scratch_[cur].clear();
      ApplyText(chain[i], text, scratch_[cur]);
      text = scratch_[cur];
      cur ^= 1;
    }
    ApplyText(chain.back(), text, buf_);
    return Written();
  }

  // EvalPipe evaluates a pipeline. Most are one command that declares nothing; the rest are left to
  // EvalChain, so that this stays small enough to inline.
  platform::Result<Ref> EvalPipe(const Instance& inst, const Pipe& pipe, const Value& dot) {
    if (const Operand* op = InPlace(pipe)) return EvalOperand(inst, pipe, *op, dot);
    if (pipe.decl.empty() && pipe.cmds.size() == 1) return EvalCommand(inst, pipe, pipe.cmds[0], dot, nullptr);
    return EvalChain(inst, pipe, dot);
  }

  platform::Result<Ref> EvalChain(const Instance& inst, const Pipe& pipe, const Value& dot) {
    Ref result;
    bool piped = false;
    for (const Command& cmd : pipe.cmds) {
      auto v = EvalCommand(inst, pipe, cmd, dot, piped ? &result.get() : nullptr);
      if (!v) return v;
      result = std::move(*v);
      piped = true;
    }
    if (!pipe.decl.empty()) {
      if (pipe.assign) {
        Assign(pipe.decl[0], result.get());
      } else {
        for (const std::string& name : pipe.decl) vars_.push_back(Var{name, result.get()});
      }
    }
    return result;
  }

  // Assign gives the variable `name`, which the parser found declared, a new value; "$" is the data the
  // template was called with.
  void Assign(const std::string& name, const Value& value) {
    if (name == "$") {
      root_ = &assigned_roots_.emplace_back(value);
      return;
    }
    for (auto it = vars_.rbegin(); it != vars_.rend(); ++it) {
      if (it->name == name) {
        it->value = value;
        return;
      }
    }
  }

  platform::Result<Ref> EvalCommand(const Instance& inst, const Pipe& pipe, const Command& cmd, const Value& dot,
                                    const Value* piped) {
    const Operand& head = cmd.words[0];
    if (head.kind != Operand::Kind::kFunction) return EvalOperand(inst, pipe, head, dot);
    return CallFunction(inst, pipe, head, std::span(cmd.words).subspan(1), dot, piped);
  }

  platform::Result<Ref> CallFunction(const Instance& inst, const Pipe& pipe, const Operand& fn,
                                     std::span<const Operand> words, const Value& dot, const Value* piped) {
    const size_t count = words.size() + (piped != nullptr ? 1 : 0);
    if (fn.builtin != Operand::Builtin::kNone) {
      // and/or stop at the first argument that decides the result.
      if (count == 0) return Fail(inst, pipe.line, "wrong number of args for " + fn.name + ": want at least 1 got 0");
      Ref last;
      for (size_t i = 0; i < count; ++i) {
        if (i < words.size()) {
          auto v = EvalOperand(inst, pipe, words[i], dot);
          if (!v) return v;
          last = std::move(*v);
        } else {
          last = Ref(Value(*piped));  // a copy: the piped value is the result this one will replace
        }
        if (Truth(last.get()) == (fn.builtin == Operand::Builtin::kOr)) return last;
      }
      return last;
    }
    if (fn.builtin_function != nullptr) return CallBuiltin(inst, pipe, fn, words, dot, piped);
    // Arguments are gathered on one stack for the whole execution; a nested call stacks its own above.
    const size_t base = args_.size();
    for (const Operand& w : words) {
      auto v = EvalOperand(inst, pipe, w, dot);
      if (!v) {
        args_.resize(base);
        return v;
      }
      args_.push_back(std::move(*v).Take());
    }
    if (piped != nullptr) args_.push_back(*piped);
    auto r = fn.function(std::span<const Value>(args_).subspan(base));
    args_.resize(base);
    return Returned(inst, pipe, fn, std::move(r));
  }

  // CallBuiltin gives a built-in its arguments where they are.
  platform::Result<Ref> CallBuiltin(const Instance& inst, const Pipe& pipe, const Operand& fn,
                                    std::span<const Operand> words, const Value& dot, const Value* piped) {
    const size_t count = words.size() + (piped != nullptr ? 1 : 0);
    if (count <= kArgsOnStack && std::all_of(words.begin(), words.end(), IsPlain)) {
      return CallBuiltinInPlace(inst, pipe, fn, words, dot, piped);
    }
    return CallBuiltinHeld(inst, pipe, fn, words, dot, piped);
  }

  // CallBuiltinHeld holds the values that arguments evaluate to. A variable is read in place unless a
  // parenthesised argument, evaluated after it, could assign it or declare one beside it.
  platform::Result<Ref> CallBuiltinHeld(const Instance& inst, const Pipe& pipe, const Operand& fn,
                                        std::span<const Operand> words, const Value& dot, const Value* piped) {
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
        std::string error;
        const Value* v = Lookup(w, dot, error);
        if (v == nullptr) {
          unwind();
          return Fail(inst, pipe.line, error);
        }
        arg_values_.push_back(v);
        continue;
      }
      auto v = EvalOperand(inst, pipe, w, dot);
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
    return Returned(inst, pipe, fn, std::move(r));
  }

  // CallBuiltinInPlace calls a built-in whose arguments are all plain (`eq .Kind "x"`, `slice . 0 10`, most
  // calls of a page): nothing is evaluated between reading them, so every one, variables too, is read in
  // place, and their places fit on the stack.
  platform::Result<Ref> CallBuiltinInPlace(const Instance& inst, const Pipe& pipe, const Operand& fn,
                                           std::span<const Operand> words, const Value& dot, const Value* piped) {
    const size_t count = words.size() + (piped != nullptr ? 1 : 0);
    std::array<const Value*, kArgsOnStack> at;
    std::string error;
    for (size_t i = 0; i < words.size(); ++i) {
      at[i] = Lookup(words[i], dot, error);
      if (at[i] == nullptr) return Fail(inst, pipe.line, error);
    }
    if (piped != nullptr) at[words.size()] = piped;
    return Returned(inst, pipe, fn, fn.builtin_function(Args(std::span<const Value* const>(at.data(), count))));
  }

  // Returned gives the result of a function, or its error named after the call.
  platform::Result<Ref> Returned(const Instance& inst, const Pipe& pipe, const Operand& fn,
                                 platform::Result<Value>&& r) {
    if (!r) return CallError(inst, pipe, fn, std::move(r.error()));
    return platform::Result<Ref>(std::in_place, std::move(*r));
  }

  std::unexpected<platform::Error> CallError(const Instance& inst, const Pipe& pipe, const Operand& fn,
                                             platform::Error cause) {
    return platform::Fail(platform::Wrap(Prefix(inst, pipe.line) + ": error calling " + fn.name, std::move(cause)));
  }

  // Fields reads the field chain of `op` from `v` in place; on a value that is not a map it gives nullptr
  // and the error text.
  static const Value* Fields(const Value* v, const Operand& op, std::string& error) {
    for (size_t i = 0; i < op.fields.size(); ++i) {
      const Value::Map* map = v->Get<Value::Map>();
      if (map == nullptr) {
        error = "can't evaluate field " + op.fields[i] + " in type " + std::string(KindName(*v));
        return nullptr;
      }
      const Value* found = map->Find(op.fields[i], op.hints[i]);
      v = found != nullptr ? found : &kNull;
    }
    return v;
  }

  // Variable finds a variable of the current template by name; the parser saw that it is declared.
  const Value* Variable(std::string_view name) const {
    for (size_t i = vars_.size(); i > frame_; --i) {
      if (vars_[i - 1].name == name) return &vars_[i - 1].value;
    }
    return &kNull;
  }

  // Lookup finds the value a plain operand (dot, a variable or a literal, with its field chain) names,
  // without copying it. What it gives may change with the next assignment to a variable.
  const Value* Lookup(const Operand& op, const Value& dot, std::string& error) const {
    const Value* v = &op.literal;
    if (op.kind == Operand::Kind::kDot) v = &dot;
    if (op.kind == Operand::Kind::kRoot) v = root_;
    if (op.kind == Operand::Kind::kVariable) v = Variable(op.name);
    return op.fields.empty() ? v : Fields(v, op, error);
  }

  platform::Result<Ref> EvalOperand(const Instance& inst, const Pipe& pipe, const Operand& op, const Value& dot) {
    std::string error;
    if (op.kind != Operand::Kind::kPipe && op.kind != Operand::Kind::kFunction) {
      const Value* v = Lookup(op, dot, error);
      if (v == nullptr) return Fail(inst, pipe.line, error);
      // A variable may be assigned while the value is still in use: take a copy of its value.
      if (IsAssignable(op)) return Ref(Value(*v));
      return Ref(v);
    }
    auto base = op.kind == Operand::Kind::kPipe ? EvalPipe(inst, *op.pipe, dot)
                                                : CallFunction(inst, pipe, op, {}, dot, nullptr);
    if (!base || op.fields.empty()) return base;
    const Value* v = Fields(&base->get(), op, error);
    if (v == nullptr) return Fail(inst, pipe.line, error);
    return Ref(Value(*v));
  }

  platform::ByteSink& sink_;
  const bool direct_;
  std::string chunk_;
  std::string& buf_;  // the sink's own string, or chunk_
  const std::uint64_t step_limit_;
  std::uint64_t steps_ = 0;
  int depth_ = 0;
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
  return Executor(out, step_limit).Run(analysis, data);
}

}  // namespace platform::html_template::internal
