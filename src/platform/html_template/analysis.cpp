/*
 * Walks a template's nodes in order while tracking the output context, puts escapers on printing
 * actions and rewritten text on text nodes, then compiles the result. Escape begins a body for one
 * start context, List passes the context from node to node, and One handles a single node, going
 * back to List for branches, to Range for loops and to Escape for calls. The memo, the loop stack
 * and the work count are shared by the whole walk. The first error ends it, before anything is
 * compiled.
 */
#include "platform/html_template/analysis.h"

#include <cstdint>
#include <optional>
#include <vector>

#include "platform/html_template/html_context.h"

namespace platform::html_template::internal {
namespace {

// Serves one Analyze call. It holds references to the template set and to the Analysis it fills,
// so both must outlive it.
class Analyzer {
 public:
  Analyzer(const Templates& templates, Analysis& result) : templates_(templates), result_(result) {}

  // calls_missing tells that the analysis stopped at a call of a template the set lacks.
  bool calls_missing() const { return calls_missing_; }

  // Escape gives the instance of template `name` for `start` and the context it ends in.
  platform::Result<Context> Escape(const Tree& tree, const Context& start, const Instance** inst) {
    for (Memo& m : memo_) {
      if (m.tree == &tree && m.start == start) {
        *inst = m.instance;
        if (m.end) return *m.end;
        m.recursive = true;  // assume the recursive call ends where it starts; checked below
        return start;
      }
    }
    result_.instances.push_back(std::make_unique<Instance>(Instance{&tree, tree.body}));
    Instance* created = result_.instances.back().get();
    const size_t index = memo_.size();
    // Recorded before the body is walked, so that a call of the same template from inside that
    // body finds this entry instead of copying the body endlessly. Nested calls may grow memo_ and
    // move its entries, hence the index instead of a reference; the instance stays put behind its
    // unique_ptr.
    memo_.push_back(Memo{&tree, start, created, std::nullopt, false});
    *inst = created;
    // The caller's loops are set aside, so that a break in this body cannot be matched with a
    // {{range}} around the call.
    std::vector<RangeFrame> outer_ranges = std::exchange(ranges_, {});
    auto end = List(tree, created->body, start);
    ranges_ = std::move(outer_ranges);
    if (!end) return end;
    // Whatever follows the recursive call was escaped as if that call ended in start, so a body
    // that ends elsewhere makes those escapers wrong.
    if (memo_[index].recursive && *end != start) {
      return Fail(tree, 0,
                  "recursive template \"" + tree.name +
                      "\" ends in a different context than it starts: " + start.Describe() + " and " + end->Describe());
    }
    memo_[index].end = *end;
    return end;
  }

 private:
  struct Memo {
    const Tree* tree;
    Context start;
    Instance* instance;
    std::optional<Context> end;
    bool recursive;
  };
  struct RangeFrame {
    Context start;
  };

  std::unexpected<platform::Error> Fail(const Tree& tree, int line, std::string what) {
    return platform::Fail("template: " + tree.source + ":" + std::to_string(line) + ": " + std::move(what));
  }

  // Each node starts where the one before it ended. An empty list gives back c, so an if without
  // an else joins its body with the context before it.
  platform::Result<Context> List(const Tree& tree, std::vector<Node>& nodes, Context c) {
    for (Node& n : nodes) {
      // Nested loops may each be escaped twice; a bound keeps deep nesting from taking exponential time.
      if (++work_ > kMaxWork) return Fail(tree, n.line, "template too complex to escape");
      auto next = One(tree, n, c);
      if (!next) return next;
      c = *next;
    }
    return c;
  }

  platform::Result<Context> One(const Tree& tree, Node& n, const Context& c) {
    switch (n.kind) {
      case Node::Kind::kText: {
        std::string out;
        auto next = Advance(c, n.text, out);
        if (!next) return Fail(tree, n.line, next.error().message());
        n.text = std::move(out);
        return next;
      }
      case Node::Kind::kAction: {
        if (!n.pipe->decl.empty()) return c;  // declarations print nothing
        auto chain = EscapersFor(c);
        // A refusal already says where the action is: after what the tracker could not follow.
        if (!chain) {
          return Fail(tree, n.line,
                      chain.error().message() + (c.state == State::kRefused ? "" : " in " + c.Describe()));
        }
        n.escapers = std::move(*chain);
        return n.escapers == std::vector{Escaper::kDrop} ? c : AfterAction(c);
      }
      case Node::Kind::kIf:
      case Node::Kind::kWith: {
        auto body = List(tree, n.body, c);
        if (!body) return body;
        auto other = List(tree, n.else_body, c);
        if (!other) return other;
        return JoinAt(tree, n, *body, *other, n.kind == Node::Kind::kIf ? "{{if}}" : "{{with}}");
      }
      case Node::Kind::kRange:
        return Range(tree, n, c);
      case Node::Kind::kTemplate: {
        auto it = templates_.find(n.callee);
        if (it == templates_.end()) {
          calls_missing_ = true;
          return Fail(tree, n.line, "no such template \"" + n.callee + "\"");
        }
        auto end = Escape(*it->second, c, &n.target);
        return end;
      }
      case Node::Kind::kBreak:
      case Node::Kind::kContinue: {
        // A jump leads to the next round or out of the loop, and both assume the loop's start
        // context; the context here must join into it without changing it. ranges_ must hold a
        // frame.
        auto joined = Join(c, ranges_.back().start);
        if (!joined || *joined != ranges_.back().start) {
          return Fail(tree, n.line,
                      std::string(n.kind == Node::Kind::kBreak ? "{{break}}" : "{{continue}}") +
                          " in a different context than its {{range}}: " + c.Describe());
        }
        return c;
      }
    }
    return c;
  }

  platform::Result<Context> JoinAt(const Tree& tree, const Node& n, const Context& a, const Context& b,
                                   std::string_view what) {
    auto joined = Join(a, b);
    if (!joined) return Fail(tree, n.line, std::string(what) + " " + joined.error().message());
    return joined;
  }

  // Range escapes the loop body for the context it is entered in; the body may run again from where it
  // ends, so when that differs the body is escaped once more from the joined context, which must hold.
  platform::Result<Context> Range(const Tree& tree, Node& n, const Context& c) {
    // A pass changes the nodes in place, so a second pass over them would take rewritten text as
    // its source.
    const std::vector<Node> pristine = n.body;
    Context start = c;
    for (int attempt = 0; attempt < 2; ++attempt) {
      n.body = pristine;
      ranges_.push_back(RangeFrame{start});
      auto end = List(tree, n.body, start);
      ranges_.pop_back();
      if (!end) return end;
      auto loop = JoinAt(tree, n, start, *end, "{{range}}");
      if (!loop) return loop;
      // Entered in A and ending in B, a body is settled if A joined with B is A. If the join is J,
      // the second pass starts from J and must join back to J.
      if (*loop == start) {
        // The else part runs when there is nothing to loop over, so it starts from c even if the
        // body was settled from a joined context.
        auto other = List(tree, n.else_body, c);
        if (!other) return other;
        return JoinAt(tree, n, *loop, *other, "{{range}}");
      }
      start = *loop;
    }
    return Fail(tree, n.line, "{{range}} body ends in a context it cannot start from");
  }

  const Templates& templates_;
  Analysis& result_;
  bool calls_missing_ = false;
  std::vector<Memo> memo_;
  std::vector<RangeFrame> ranges_;
  // Counts visited nodes over the whole analysis, repeats included: ten nested ranges may walk the
  // innermost body 1024 times.
  static constexpr std::uint64_t kMaxWork = 1'000'000;
  std::uint64_t work_ = 0;
};

}  // namespace

platform::Result<std::shared_ptr<const Analysis>> Analyze(const Templates& templates, std::string_view entry,
                                                          bool* calls_missing) {
  auto result = std::make_shared<Analysis>();
  auto it = templates.find(entry);
  Analyzer analyzer(templates, *result);
  auto end = analyzer.Escape(*it->second, Context{}, &result->entry);
  // Written on success as well as on failure, and before the error return.
  if (calls_missing != nullptr) *calls_missing = analyzer.calls_missing();
  if (!end) return platform::Fail(end.error());
  result->program = Compile(*result);
  return std::shared_ptr<const Analysis>(std::move(result));
}

}  // namespace platform::html_template::internal
