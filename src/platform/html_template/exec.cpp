#include "platform/html_template/exec.h"

#include <string>
#include <utility>
#include <vector>

#include "platform/html_template/builtins.h"
#include "platform/html_template/escape.h"
#include "platform/html_template/value_text.h"

namespace platform::html_template::internal {
namespace {

constexpr size_t kChunk = 8192;
const Value kNull;

enum class Flow { kNormal, kBreak, kContinue };

void ApplyText(Escaper e, std::string_view in, std::string& out) {
  switch (e) {
    case Escaper::kHtml: EscapeHtml(in, out); break;
    case Escaper::kHtmlUnquoted: EscapeHtmlUnquoted(in, out); break;
    case Escaper::kAttrName: FilterAttrName(in, out); break;
    case Escaper::kUrlFilter: FilterUrl(in, out); break;
    case Escaper::kUrlNormalize: NormalizeUrl(in, out); break;
    case Escaper::kUrlEscape: EscapeUrl(in, out); break;
    case Escaper::kJsValue: AppendJsValue(Value(in), out); break;
    case Escaper::kJsString: EscapeJsString(in, out); break;
    case Escaper::kJsRegexp: EscapeJsRegexp(in, out); break;
    case Escaper::kCssValue: FilterCssValue(in, out); break;
    case Escaper::kCssString: EscapeCss(in, out); break;
    case Escaper::kDrop: break;
  }
}

class Executor {
 public:
  Executor(platform::ByteSink& sink, std::uint64_t step_limit) : sink_(sink), step_limit_(step_limit) {}

  platform::Status Run(const Instance& entry, const Value& data) {
    vars_.emplace_back("$", data);
    auto flow = Walk(entry, entry.body, data);
    auto flushed = Flush();
    if (!flow) return platform::Fail(flow.error());
    return flushed;
  }

 private:
  platform::Status Flush() {
    if (buf_.empty()) return {};
    auto st = sink_.Write(buf_);
    buf_.clear();
    return st;
  }

  platform::Status Write(std::string_view s) {
    buf_.append(s);
    if (buf_.size() >= kChunk) return Flush();
    return {};
  }

  std::unexpected<platform::Error> Fail(const Instance& inst, int line, std::string what) {
    return platform::Fail(Prefix(inst, line) + ": " + what);
  }
  static std::string Prefix(const Instance& inst, int line) {
    return "template: " + inst.tree->source + ":" + std::to_string(line) + ": executing \"" + inst.tree->name + "\"";
  }

  platform::Result<Flow> Walk(const Instance& inst, const std::vector<Node>& nodes, const Value& dot) {
    if (nodes.empty()) return Flow::kNormal;
    if (depth_ >= kMaxDepth) {
      return Fail(inst, nodes.front().line, "exceeded maximum template depth (" + std::to_string(kMaxDepth) + ")");
    }
    ++depth_;
    const size_t scope = vars_.size();
    platform::Result<Flow> flow = Flow::kNormal;
    for (const Node& n : nodes) {
      if (step_limit_ != 0 && ++steps_ > step_limit_) {
        flow = Fail(inst, n.line, "execution step limit exceeded");
      } else {
        flow = One(inst, n, dot);
      }
      if (!flow || *flow != Flow::kNormal) break;
    }
    vars_.resize(scope);
    --depth_;
    return flow;
  }

  platform::Result<Flow> One(const Instance& inst, const Node& n, const Value& dot) {
    switch (n.kind) {
      case Node::Kind::kText:
        if (auto st = Write(n.text); !st) return platform::Fail(st.error());
        return Flow::kNormal;
      case Node::Kind::kAction: {
        if (IsPlain(*n.pipe)) {
          std::string error;
          const Value* v = Lookup(n.pipe->cmds[0].words[0], dot, error);
          if (v == nullptr) return Fail(inst, n.pipe->line, error);
          if (auto st = Print(*v, n.escapers); !st) return platform::Fail(st.error());
          return Flow::kNormal;
        }
        auto v = EvalPipe(inst, *n.pipe, dot);
        if (!v) return platform::Fail(v.error());
        if (!n.pipe->decl.empty()) return Flow::kNormal;
        if (auto st = Print(*v, n.escapers); !st) return platform::Fail(st.error());
        return Flow::kNormal;
      }
      case Node::Kind::kIf:
      case Node::Kind::kWith: return Conditional(inst, n, dot);
      case Node::Kind::kRange: return Range(inst, n, dot);
      case Node::Kind::kTemplate: return Call(inst, n, dot);
      case Node::Kind::kBreak: return Flow::kBreak;
      case Node::Kind::kContinue: return Flow::kContinue;
    }
    return Flow::kNormal;
  }

  // IsPlain tells the commonest action, {{.Field.Chain}} or {{$var.Field}}, which prints a value in place.
  static bool IsPlain(const Pipe& pipe) {
    if (!pipe.decl.empty() || pipe.cmds.size() != 1 || pipe.cmds[0].words.size() != 1) return false;
    const Operand::Kind kind = pipe.cmds[0].words[0].kind;
    return kind != Operand::Kind::kPipe && kind != Operand::Kind::kFunction;
  }

  platform::Result<Flow> Conditional(const Instance& inst, const Node& n, const Value& dot) {
    const size_t scope = vars_.size();
    auto v = EvalPipe(inst, *n.pipe, dot);
    if (!v) return platform::Fail(v.error());
    platform::Result<Flow> flow = Flow::kNormal;
    if (Truth(*v)) {
      flow = Walk(inst, n.body, n.kind == Node::Kind::kWith ? *v : dot);
    } else {
      flow = Walk(inst, n.else_body, dot);
    }
    vars_.resize(scope);
    return flow;
  }

  platform::Result<Flow> Range(const Instance& inst, const Node& n, const Value& dot) {
    const size_t scope = vars_.size();
    auto v = EvalPipe(inst, *n.pipe, dot);
    if (!v) return platform::Fail(v.error());
    const auto& decl = n.pipe->decl;
    // Declared variables were pushed holding the whole value; each iteration sets them.
    auto iterate = [&](const Value& key, const Value& elem) -> platform::Result<Flow> {
      if (decl.size() == 1) vars_[scope].second = elem;
      if (decl.size() == 2) {
        vars_[scope].second = key;
        vars_[scope + 1].second = elem;
      }
      return Walk(inst, n.body, elem);
    };
    bool any = false;
    platform::Result<Flow> flow = Flow::kNormal;
    if (const auto* list = v->Get<Value::List>()) {
      for (size_t i = 0; i < list->size() && flow && *flow != Flow::kBreak; ++i) {
        any = true;
        flow = iterate(Value(static_cast<std::int64_t>(i)), (*list)[i]);
      }
    } else if (const auto* map = v->Get<Value::Map>()) {
      for (auto it = map->begin(); it != map->end() && flow && *flow != Flow::kBreak; ++it) {
        any = true;
        flow = iterate(Value(it->first), it->second);
      }
    } else if (!v->IsNull()) {
      vars_.resize(scope);
      return Fail(inst, n.line, "range can't iterate over " + DefaultText(*v));
    }
    if (flow && !any) flow = Walk(inst, n.else_body, dot);
    vars_.resize(scope);
    if (!flow) return flow;
    return Flow::kNormal;
  }

  platform::Result<Flow> Call(const Instance& inst, const Node& n, const Value& dot) {
    Value arg;
    if (n.pipe) {
      auto v = EvalPipe(inst, *n.pipe, dot);
      if (!v) return platform::Fail(v.error());
      arg = std::move(*v);
    }
    // A called template sees only its own $ and variables.
    std::vector<std::pair<std::string, Value>> outer = std::exchange(vars_, {{"$", arg}});
    auto flow = Walk(*n.target, n.target->body, arg);
    vars_ = std::move(outer);
    if (!flow) return flow;
    return Flow::kNormal;
  }

  platform::Status Print(const Value& v, const std::vector<Escaper>& chain) {
    if (chain.empty() || chain[0] == Escaper::kDrop) return {};
    // Each step but the last writes into scratch text; the last writes into the output buffer.
    std::string_view text;
    if (chain[0] == Escaper::kJsValue) {
      scratch_[0].clear();
      AppendJsValue(v, scratch_[0]);
      text = scratch_[0];
      if (chain.size() == 1) return Write(text);
    } else if (const auto* s = v.Get<std::string>()) {
      text = *s;
    } else {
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
    if (buf_.size() >= kChunk) return Flush();
    return {};
  }

  platform::Result<Value> EvalPipe(const Instance& inst, const Pipe& pipe, const Value& dot) {
    Value result;
    bool piped = false;
    for (const Command& cmd : pipe.cmds) {
      auto v = EvalCommand(inst, pipe, cmd, dot, piped ? &result : nullptr);
      if (!v) return v;
      result = std::move(*v);
      piped = true;
    }
    if (!pipe.decl.empty()) {
      if (pipe.assign) {
        for (auto it = vars_.rbegin(); it != vars_.rend(); ++it) {
          if (it->first == pipe.decl[0]) {
            it->second = result;
            break;
          }
        }
      } else {
        for (const std::string& name : pipe.decl) vars_.emplace_back(name, result);
      }
    }
    return result;
  }

  platform::Result<Value> EvalCommand(const Instance& inst, const Pipe& pipe, const Command& cmd, const Value& dot,
                                      const Value* piped) {
    const Operand& head = cmd.words[0];
    if (head.kind != Operand::Kind::kFunction) return EvalOperand(inst, pipe, head, dot);
    return CallFunction(inst, pipe, head, std::span(cmd.words).subspan(1), dot, piped);
  }

  platform::Result<Value> CallFunction(const Instance& inst, const Pipe& pipe, const Operand& fn,
                                       std::span<const Operand> words, const Value& dot, const Value* piped) {
    const size_t count = words.size() + (piped != nullptr ? 1 : 0);
    if (fn.builtin != Operand::Builtin::kNone) {
      // and/or stop at the first argument that decides the result.
      if (count == 0) return Fail(inst, pipe.line, "wrong number of args for " + fn.name + ": want at least 1 got 0");
      Value last;
      for (size_t i = 0; i < count; ++i) {
        if (i < words.size()) {
          auto v = EvalOperand(inst, pipe, words[i], dot);
          if (!v) return v;
          last = std::move(*v);
        } else {
          last = *piped;
        }
        if (Truth(last) == (fn.builtin == Operand::Builtin::kOr)) return last;
      }
      return last;
    }
    std::vector<Value> args;
    args.reserve(count);
    for (const Operand& w : words) {
      auto v = EvalOperand(inst, pipe, w, dot);
      if (!v) return v;
      args.push_back(std::move(*v));
    }
    if (piped != nullptr) args.push_back(*piped);
    auto r = fn.function(args);
    if (!r) return platform::Fail(platform::Wrap(Prefix(inst, pipe.line) + ": error calling " + fn.name, r.error()));
    return r;
  }

  // Fields reads the field chain from `v` in place; on a value that is not a map it gives nullptr and the
  // error text.
  static const Value* Fields(const Value* v, std::span<const std::string> fields, std::string& error) {
    for (const std::string& field : fields) {
      if (v->Get<Value::Map>() == nullptr) {
        error = "can't evaluate field " + field + " in type " + std::string(KindName(*v));
        return nullptr;
      }
      const Value* found = v->Find(field);
      v = found != nullptr ? found : &kNull;
    }
    return v;
  }

  // Lookup finds the value a plain operand (dot, a variable or a literal, with its field chain) names,
  // without copying it.
  const Value* Lookup(const Operand& op, const Value& dot, std::string& error) {
    const Value* v = &op.literal;
    if (op.kind == Operand::Kind::kDot) v = &dot;
    if (op.kind == Operand::Kind::kVariable) {
      for (auto it = vars_.rbegin(); it != vars_.rend(); ++it) {
        if (it->first == op.name) {
          v = &it->second;
          break;
        }
      }
    }
    return Fields(v, op.fields, error);
  }

  platform::Result<Value> EvalOperand(const Instance& inst, const Pipe& pipe, const Operand& op, const Value& dot) {
    std::string error;
    if (op.kind != Operand::Kind::kPipe && op.kind != Operand::Kind::kFunction) {
      const Value* v = Lookup(op, dot, error);
      if (v == nullptr) return Fail(inst, pipe.line, error);
      return *v;
    }
    auto base = op.kind == Operand::Kind::kPipe ? EvalPipe(inst, *op.pipe, dot)
                                                 : CallFunction(inst, pipe, op, {}, dot, nullptr);
    if (!base || op.fields.empty()) return base;
    const Value* v = Fields(&*base, op.fields, error);
    if (v == nullptr) return Fail(inst, pipe.line, error);
    return Value(*v);
  }

  platform::ByteSink& sink_;
  const std::uint64_t step_limit_;
  std::uint64_t steps_ = 0;
  int depth_ = 0;
  std::string buf_;
  std::string scratch_[2];
  std::vector<std::pair<std::string, Value>> vars_;
};

}  // namespace

platform::Status Execute(const Analysis& analysis, const Value& data, platform::ByteSink& out,
                         std::uint64_t step_limit) {
  return Executor(out, step_limit).Run(*analysis.entry, data);
}

}  // namespace platform::html_template::internal
