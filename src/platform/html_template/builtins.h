// Built-in functions of the template language: not len index slice eq ne lt le gt ge print printf println
// html js urlquery (and and or, which the executor evaluates lazily), plus the truth rule they share.
//
// Numbers compare by value across kinds: eq of an int32 7 and the literal 7 (int64) or 7.0 is true.
#pragma once

#include <compare>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "platform/html_template/template.h"

namespace platform::html_template::internal {

// Args is the argument list of a built-in: the values where they already are (in the data, among the
// template's literals, or made by the evaluation of an argument), so that a call copies none of them.
class Args {
 public:
  class Iterator {
   public:
    using difference_type = std::ptrdiff_t;
    using value_type = Value;
    explicit Iterator(const Value* const* at) : at_(at) {}
    const Value& operator*() const { return **at_; }
    Iterator& operator++() {
      ++at_;
      return *this;
    }
    bool operator==(const Iterator& other) const { return at_ == other.at_; }

   private:
    const Value* const* at_;
  };

  explicit Args(std::span<const Value* const> values) : values_(values) {}
  std::size_t size() const { return values_.size(); }
  bool empty() const { return values_.empty(); }
  const Value& operator[](std::size_t i) const { return *values_[i]; }
  Args subspan(std::size_t from) const { return Args(values_.subspan(from)); }
  Iterator begin() const { return Iterator(values_.data()); }
  Iterator end() const { return Iterator(values_.data() + values_.size()); }

 private:
  std::span<const Value* const> values_;
};

// AsInt gives the value of an integer of either width, or nullopt for any other kind.
inline std::optional<std::int64_t> AsInt(const Value& v) {
  if (auto* i = v.Get<std::int32_t>()) return *i;
  if (auto* i = v.Get<std::int64_t>()) return *i;
  return std::nullopt;
}

using BuiltinFunction = platform::Result<Value> (*)(Args args);

// FindBuiltin gives the built-in named `name`, or nullptr (also for `and` and `or`).
BuiltinFunction FindBuiltin(std::string_view name);

// BuiltinTest is a built-in whose result is a truth (not eq ne lt le gt ge), called where only the truth
// matters, as in a condition, so that no Value is made for it. Its errors are those of the built-in.
using BuiltinTest = platform::Result<bool> (*)(Args args);

// FindBuiltinTest gives the built-in named `name` as a test, or nullptr when its result is no truth.
BuiltinTest FindBuiltinTest(std::string_view name);

// Comparison names the comparison built-ins, so that the executor may compare the kinds that pages compare
// without calling them.
enum class Comparison : std::uint8_t { kNone, kEq, kNe, kLt, kLe, kGt, kGe };

// FindComparison gives the comparison named `name`, or kNone when `name` is no comparison.
Comparison FindComparison(std::string_view name);

// QuickCompare gives what the comparison `c` of `a` and `b` gives when both are texts or both integers, the
// comparisons of a page; nullopt leaves every other case, errors among them, to the built-in itself.
inline std::optional<bool> QuickCompare(Comparison c, const Value& a, const Value& b) {
  std::strong_ordering order = std::strong_ordering::equal;
  if (auto* x = a.Get<Text>(), *y = b.Get<Text>(); x && y) {
    if (c == Comparison::kEq || c == Comparison::kNe) return (*x == *y) == (c == Comparison::kEq);
    order = *x <=> *y;
  } else if (auto i = AsInt(a), j = AsInt(b); i && j) {
    order = *i <=> *j;
  } else {
    return std::nullopt;
  }
  switch (c) {
    case Comparison::kEq:
      return order == 0;
    case Comparison::kNe:
      return order != 0;
    case Comparison::kLt:
      return order < 0;
    case Comparison::kLe:
      return order <= 0;
    case Comparison::kGt:
      return order > 0;
    case Comparison::kGe:
      return order >= 0;
    case Comparison::kNone:
      break;
  }
  return std::nullopt;
}

// BuiltinText is a built-in whose result may be a piece of the text of an argument (slice of a text),
// called where the result is only printed, so that the piece is printed where it is instead of being
// copied into a Value. It gives nullopt whenever the result is no such piece, failures included: the
// built-in itself is then called to make the result or the error, so that a piece costs neither.
using BuiltinText = std::optional<std::string_view> (*)(Args args);

// FindBuiltinText gives the built-in named `name` as a text, or nullptr when its result is never a piece.
BuiltinText FindBuiltinText(std::string_view name);

// Truth: false, 0, null, "" and empty lists and maps are false; everything else is true. It is inline, as
// every condition takes it.
inline bool Truth(const Value& v) {
  if (auto* s = v.Get<Text>()) return !s->empty();  // the commonest, first
  if (v.IsNull()) return false;
  if (auto* b = v.Get<bool>()) return *b;
  if (auto i = AsInt(v)) return *i != 0;
  if (auto* d = v.Get<double>()) return *d != 0;
  if (auto* l = v.Get<Value::List>()) return !l->empty();
  if (auto* m = v.Get<Value::Map>()) return !m->empty();
  return true;  // timestamps
}

// Sprintf formats like printf: verbs %v %s %d %q %f %e %g %x %X %t %c %%, flags - + 0 space #, width
// and precision. A value of the wrong kind prints as %!d(string=abc).
std::string Sprintf(std::string_view format, Args args);

}  // namespace platform::html_template::internal
